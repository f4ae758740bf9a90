// The frame fuzz target's seed inputs and every input it once failed on, run through the same operations and
// checks: each must leave both trees and the frame's own promises intact.
#include "FuzzFrame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs every input of a folder; returns how many there were.
std::size_t ReplayFolder(const std::filesystem::path &dir) {
  std::size_t count = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README")
      continue;
    ++count;
    const std::string bytes = ReadFile(entry.path());
    for (const std::string &p : FuzzFrame::OneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()))
      ADD_FAILURE() << entry.path().filename() << ": " << p;
  }
  return count;
}

TEST(ResultsFrameFuzzInputs, SeedsKeepEveryInvariant) {
  EXPECT_GT(ReplayFolder(QUORVEX_FUZZ_DIR "/corpus"), 0u) << "no seed inputs: the folder is empty or missing";
}

TEST(ResultsFrameFuzzInputs, FormerFindingsKeepEveryInvariant) {
  EXPECT_GT(ReplayFolder(QUORVEX_FUZZ_DIR "/regressions"), 0u) << "no former findings: the folder is empty or missing";
}

} // namespace
