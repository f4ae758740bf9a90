/*
 * Computes 64-bit FNV-1a hashes of single files and of ordered file lists. FilesHash chains each
 * path with that file's FileHash, which keeps its results by path, so an unchanged file costs two
 * file system queries and no read.
 */
#include "Quorvex.SourceHash.h"

#include "Quorvex.UsesGraph.Files.h"

#include <fstream>
#include <string_view>

namespace Quorvex {

namespace {

constexpr std::uint64_t FnvOffset = 14695981039346656037ull;
constexpr std::uint64_t FnvPrime = 1099511628211ull;

std::uint64_t Fnv(std::uint64_t hash, std::string_view bytes) {
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= FnvPrime;
  }
  return hash;
}

// Feeds in exactly eight bytes, lowest first, so the result does not depend on the machine's byte
// order.
std::uint64_t FnvNumber(std::uint64_t hash, std::uint64_t value) {
  for (int i = 0; i < 8; ++i, value >>= 8) {
    hash ^= value & 0xFF;
    hash *= FnvPrime;
  }
  return hash;
}

} // namespace

std::uint64_t TSourceHashCache::FileHash(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Taken before the content is read: if a write during the read moves the time on, the next call
  // reads again.
  const fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec)
    return FnvNumber(FnvOffset, 0); // gone or unreadable: one value for all such files
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec)
    return FnvNumber(FnvOffset, 0);
  if (const auto it = FEntries.find(path); it != FEntries.end() && it->second.Time == time && it->second.Size == size)
    return it->second.Hash;
  std::uint64_t hash = FnvNumber(FnvOffset, size);
  std::ifstream in(path, std::ios::binary);
  if (size <= UsesGraph::MaxSourceBytes && in) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken is hashed over the bytes actually read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    hash = Fnv(hash, bytes);
  } else {
    hash = FnvNumber(hash, static_cast<std::uint64_t>(time.time_since_epoch().count()));
  }
  FEntries[path] = {time, size, hash};
  return hash;
}

std::uint64_t TSourceHashCache::FilesHash(const std::vector<std::string> &paths) {
  std::uint64_t hash = FnvOffset;
  for (const std::string &path : paths) {
    // The path counts too, so a rename shows even with equal content. An empty list gives
    // FnvOffset.
    hash = Fnv(hash, path);
    hash = FnvNumber(hash, FileHash(path));
  }
  return hash;
}

} // namespace Quorvex
