// Fixtures for the locator tests: temporary directories, marked-up Pascal sources, environment variables.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace LocatorTests {

// A fresh directory below the system's temporary directory, removed with everything in it at the end.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;
  const std::filesystem::path &Path() const noexcept { return FPath; }
  // Path() / relative, as a string.
  std::string operator/(std::string_view relative) const;
  // Writes the bytes to Path() / relative (directories created); returns the full path.
  std::string Write(std::string_view relative, std::string_view bytes) const;
  std::string MakeDir(std::string_view relative) const;

private:
  std::filesystem::path FPath;
};

// Pascal source with points marked "$name^" (the point is where the caret stands). Text() is the source without the
// marks.
class TMarkup {
public:
  struct TPoint {
    int Line;
    int Col;
  };
  explicit TMarkup(std::string_view marked);
  const std::string &Text() const noexcept { return FText; }
  // The named point; fails the test when the markup has none of that name.
  TPoint Point(const std::string &name) const;

private:
  std::string FText;
  std::map<std::string, TPoint> FPoints;
};

// Sets environment variables for its lifetime and puts back what was there.
class TEnvironment {
public:
  TEnvironment(std::initializer_list<std::pair<std::string, std::string>> values);
  ~TEnvironment();
  TEnvironment(const TEnvironment &) = delete;
  TEnvironment &operator=(const TEnvironment &) = delete;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

} // namespace LocatorTests
