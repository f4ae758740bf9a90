/*
 * Prepares and undoes the surroundings of a locator test: files on disk, source text with named
 * cursor positions, and environment variables. Destructors remove the directory and restore the
 * variables, so a test that returns early through a fatal assertion cleans up too. Markup is
 * parsed once at construction; later lookups only read the recorded points.
 */
#include "LocatorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace LocatorTests {

namespace fs = std::filesystem;

// The process id and a per-process counter keep the names of concurrent tests apart. Clearing
// first drops what an earlier process with the same id left behind.
TTempDir::TTempDir() {
  static std::atomic<int> counter{0};
  FPath = fs::temp_directory_path() /
          ("quorvex-locator-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::remove_all(FPath);
  fs::create_directories(FPath);
}

TTempDir::~TTempDir() {
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ec;
  fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(FPath, ec);
}

std::string TTempDir::operator/(std::string_view relative) const { return (FPath / relative).string(); }

std::string TTempDir::Write(std::string_view relative, std::string_view bytes) const {
  const fs::path path = FPath / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

std::string TTempDir::MakeDir(std::string_view relative) const {
  fs::create_directories(FPath / relative);
  return (FPath / relative).string();
}

// A "$" is a mark only when lowercase letters and then "^" follow, so "{$I" stays in the text. In
// "  $own^X" the point is column 3, where X stands once the mark is gone.
TMarkup::TMarkup(std::string_view marked) {
  int line = 1, col = 1;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (marked[i] == '$') {
      std::size_t j = i + 1;
      while (j < marked.size() && std::islower(static_cast<unsigned char>(marked[j])))
        ++j;
      if (j > i + 1 && j < marked.size() && marked[j] == '^') {
        FPoints[std::string(marked.substr(i + 1, j - i - 1))] = {line, col};
        i = j;
        continue;
      }
    }
    FText += marked[i];
    if (marked[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
}

TMarkup::TPoint TMarkup::Point(const std::string &name) const {
  const auto it = FPoints.find(name);
  if (it == FPoints.end()) {
    ADD_FAILURE() << "the markup has no point $" << name << "^";
    return {0, 0};
  }
  return it->second;
}

TEnvironment::TEnvironment(std::initializer_list<std::pair<std::string, std::string>> values) {
  for (const auto &[name, value] : values) {
    const char *old = std::getenv(name.c_str());
    // An empty optional records that the variable was unset, which is not the same as set to an
    // empty string.
    FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
}

TEnvironment::~TEnvironment() {
  // Going backwards lets a name listed twice end with the value saved first, the one from before
  // the constructor.
  for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

} // namespace LocatorTests
