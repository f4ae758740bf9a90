// Fixtures of the uses graph tests: a temporary directory to write generated sources into.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace UsesGraphTests {

// A fresh directory below the system's temporary directory, removed with everything in it at the end.
class TTempDir {
public:
  TTempDir() {
    static std::atomic<int> counter{0};
    FPath = std::filesystem::temp_directory_path() /
            ("quorvex-uses-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;

  // Path() / relative, as a string.
  std::string operator/(std::string_view relative) const { return (FPath / relative).string(); }
  // Writes the bytes to Path() / relative (directories created); returns the full path.
  std::string Write(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path path = FPath / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  const std::filesystem::path &Path() const noexcept { return FPath; }

private:
  std::filesystem::path FPath;
};

} // namespace UsesGraphTests
