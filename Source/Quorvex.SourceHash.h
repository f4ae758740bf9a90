// Hashes of source files for the run history: equal hashes mean a test ran on the same code.
//
// A file's hash is FNV-1a over its bytes (stable across processes and builds, which std::hash is not promised to be;
// the files are small and the cache below spares re-reading them, so a faster hash would not show). A file that
// cannot be read, or is larger than the uses graph reads, hashes by its size and time instead, so that a change
// still shows. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvex {

class TSourceHashCache {
public:
  // The hash of the file's content, read again only when its modification time or size changed since the last call.
  std::uint64_t FileHash(const std::string &path);
  // One hash over the files (in the given order): their names and contents.
  std::uint64_t FilesHash(const std::vector<std::string> &paths);

private:
  struct TEntry {
    std::filesystem::file_time_type Time;
    std::uintmax_t Size = 0;
    std::uint64_t Hash = 0;
  };
  std::unordered_map<std::string, TEntry> FEntries;
};

} // namespace Quorvex
