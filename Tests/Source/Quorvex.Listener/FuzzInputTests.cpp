// The fuzz target's seed requests and every input it once failed on, run through the same request path.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "FuzzListener.h"

namespace {

std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned Feed(const std::string &bytes) {
  return FuzzListener::OneRequest(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

TEST(ListenerFuzzInputs, SeedRequestsAreAnswered) {
  const std::filesystem::path dir = QUORVEX_FUZZ_DIR "/corpus";
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(Feed(ReadFile(entry.path())), 200u) << entry.path();
}

TEST(ListenerFuzzInputs, FormerFindingsPass) {
  // The target traps on a broken invariant, so running each input is the check.
  for (const auto &entry : std::filesystem::directory_iterator(QUORVEX_FUZZ_DIR "/regressions"))
    if (entry.is_regular_file() && entry.path().filename() != "README")
      Feed(ReadFile(entry.path()));
}

} // namespace
