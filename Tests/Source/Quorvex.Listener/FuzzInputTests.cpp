// The fuzz target's seed requests and every input it once failed on, run through the same request path.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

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

// The inputs of a folder; none at all means the folder is not where the tests look, which must not pass.
std::vector<std::filesystem::path> InputsIn(const char *folder) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEX_FUZZ_DIR) / folder;
  std::vector<std::filesystem::path> inputs;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.is_regular_file() && entry.path().filename() != "README")
      inputs.push_back(entry.path());
  EXPECT_FALSE(ec) << dir << ": " << ec.message();
  EXPECT_FALSE(inputs.empty()) << "no inputs in " << dir;
  return inputs;
}

TEST(ListenerFuzzInputs, SeedRequestsAreAnswered) {
  for (const auto &input : InputsIn("corpus"))
    EXPECT_EQ(Feed(ReadFile(input)), 200u) << input;
}

TEST(ListenerFuzzInputs, FormerFindingsPass) {
  // The target traps on a broken invariant, so running each input is the check; each is a complete request.
  for (const auto &input : InputsIn("regressions"))
    EXPECT_NE(Feed(ReadFile(input)), 0u) << input << " holds no complete request";
}

} // namespace
