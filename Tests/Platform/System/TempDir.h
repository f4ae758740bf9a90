// A fresh private directory per test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace SystemTests {

class TTempDir {
public:
  TTempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, which then
    // holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-sys-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempDir() {
    // The overload with an error code reports failure without throwing, as a destructor should.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  // A copy would remove the same directory a second time, while the other object may still use it.
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;

  const std::filesystem::path &Path() const { return FPath; }
  std::string operator/(const std::string &name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};

} // namespace SystemTests
