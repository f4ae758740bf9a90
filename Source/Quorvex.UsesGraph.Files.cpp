/*
 * Resolves unit, include and relative file names to real paths by matching them against directory
 * listings held in memory, and reads source files into UTF-8 text. Searches go through Lookup,
 * which takes its listing from Listing; FindIn walks a path with several segments by calling
 * Lookup once per segment. Two caches are shared: listings by directory, and search-path answers
 * by the name asked, misses included. A file created after its directory was listed stays
 * invisible until Forget is called for that directory.
 */
#include "Quorvex.UsesGraph.Files.h"

#include "System/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/stat.h>

namespace Quorvex::UsesGraph {

namespace fs = std::filesystem;

namespace {

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string result(dir);
  if (!result.empty() && result.back() != '/')
    result += '/';
  result += name;
  return result;
}

// A dot counts only after the last slash, so "v1.2/defs" and "../defs" have no extension while
// "../defs.inc" has one.
bool HasExtension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

} // namespace

std::string NormalPath(std::string_view path) {
  if (path.empty())
    return {};
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  // lexically_normal leaves a trailing slash on a directory: "a\b\.." becomes "a/b/.." and then
  // "a/". The loop below strips it so that one directory has one key, and stops at one character
  // so that the root stays "/".
  std::string result = fs::path(text).lexically_normal().generic_string();
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  return result;
}

std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string BaseNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A dot in first place is part of the name: ".inc" stays ".inc", while "src/Unit.Sub.pas" gives
  // "Unit.Sub".
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
    name = name.substr(0, dot);
  return std::string(name);
}

std::optional<std::string> ReadSourceFile(const std::string &fileName, std::string &error) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
  if (!file) {
    error = std::string("cannot read the file: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Zero-initialised so that a failed fstat counts as size 0; the loop further down then reads the
  // whole content.
  struct stat info {};
  if (fstat(fileno(file.get()), &info) == 0 && static_cast<std::size_t>(info.st_size) > MaxSourceBytes) {
    error = "the file has " + std::to_string(info.st_size) + " bytes, more than the " + std::to_string(MaxSourceBytes) +
            " a source may have";
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  // A file that grows while it is read is cut at the bound rather than read on without end.
  char more[4096];
  // The loop runs only if the first read filled the buffer, and each append keeps got equal to
  // bytes.size(). For an unchanged file it reads once, gets 0 and stops. The size is tested before
  // each block, so at most 4096 bytes are held beyond the bound.
  while (got == bytes.size() && bytes.size() <= MaxSourceBytes) {
    const std::size_t n = std::fread(more, 1, sizeof more, file.get());
    if (n == 0)
      break;
    bytes.append(more, n);
    got += n;
  }
  if (std::ferror(file.get())) {
    error = "cannot read the file: " + std::string(std::strerror(errno ? errno : EIO));
    return std::nullopt;
  }
  bytes.resize(got);
  // The bound applies to the bytes on disk, before any decoding.
  if (bytes.size() > MaxSourceBytes) {
    error = "the file has more than the " + std::to_string(MaxSourceBytes) + " bytes a source may have";
    return std::nullopt;
  }
  // char may be signed, and 0xFF would then never compare equal without this cast.
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)))
    return System::Utf16ToUtf8(std::string_view(bytes).substr(2), byte(0) == 0xFE);
  return bytes;
}

// Empty entries are dropped because Listing reads an empty directory name as the current
// directory.
TSourceFinder::TSourceFinder(std::vector<std::string> searchPath) {
  for (const std::string &dir : searchPath)
    if (std::string normal = NormalPath(dir); !normal.empty())
      FSearchPath.push_back(std::move(normal));
}

// The reference points into a flat map, which moves its elements when it grows, so it must not be
// kept across another call that may add a listing. A directory that cannot be opened is stored as
// an empty listing and not tried again until forgotten.
const TSourceFinder::TListing &TSourceFinder::Listing(const std::string &dir) {
  if (const auto it = FListings.find(dir); it != FListings.end())
    return it->second;
  TListing listing;
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? std::string(".") : dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps an entry whose type cannot be read from ending the iteration
    // through ec. Links are judged by their target.
    std::error_code typeEc;
    const bool directory = it->is_directory(typeEc);
    if (!directory && !it->is_regular_file(typeEc))
      continue;
    std::string name = it->path().filename().string();
    listing[System::LowerCase(name)].push_back({std::move(name), directory});
  }
  return FListings.emplace(dir, std::move(listing)).first->second;
}

std::optional<std::string> TSourceFinder::Lookup(const std::string &dir, std::string_view name, bool directory) {
  const TListing &listing = Listing(dir);
  const auto it = listing.find(System::LowerCase(name));
  if (it == listing.end())
    return std::nullopt;
  // All entries of the slot are equal ignoring case: the one spelled as asked, else the first in byte order.
  const TEntry *best = nullptr;
  for (const TEntry &entry : it->second) {
    // A directory "Inc" and a file "inc" share a slot, so the kind is tested before the spelling.
    if (entry.Directory != directory)
      continue;
    if (entry.Name == name)
      return JoinPath(dir, entry.Name);
    if (!best || entry.Name < best->Name)
      best = &entry;
  }
  if (!best)
    return std::nullopt;
  return JoinPath(dir, best->Name);
}

// Relative must not be empty, since its first character is read. For "Inc/defs.inc", "Inc" must
// match a directory and "defs.inc" a regular file; the walk continues with the spelling found on
// disk.
std::optional<std::string> TSourceFinder::FindIn(const std::string &dir, std::string_view relative) {
  std::string current = relative.front() == '/' ? std::string("/") : dir;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos)
      end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    const bool last = end == relative.size();
    start = end + 1;
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      current = current.empty() ? std::string("..") : DirectoryOf(current);
      continue;
    }
    auto found = Lookup(current, part, !last);
    if (!found)
      return std::nullopt;
    current = std::move(*found);
    if (last)
      return NormalPath(current);
  }
  return std::nullopt; // the path ends in a directory
}

std::optional<std::string> TSourceFinder::FindRelative(std::string_view dir, std::string_view relative) {
  std::string name(relative);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty())
    return std::nullopt;
  return FindIn(NormalPath(dir), name);
}

std::optional<std::string> TSourceFinder::FindUnit(std::string_view unitName) {
  if (unitName.empty())
    return std::nullopt;
  // The prefix keeps units apart from includes, which share this map under "i:".
  const std::string key = "u:" + std::string(unitName);
  if (const auto it = FPathAnswers.find(key); it != FPathAnswers.end())
    return it->second;
  std::optional<std::string> answer;
  for (const std::string &dir : FSearchPath) {
    for (const char *extension : {".pas", ".pp"})
      if ((answer = Lookup(dir, std::string(unitName) + extension, false)))
        break;
    if (answer)
      break;
  }
  if (answer)
    answer = NormalPath(*answer);
  FPathAnswers.emplace(key, answer);
  return answer;
}

std::optional<std::string> TSourceFinder::FindInclude(std::string_view includingFile, std::string_view name) {
  std::string written(name);
  std::replace(written.begin(), written.end(), '\\', '/');
  if (written.empty())
    return std::nullopt;
  std::vector<std::string> candidates{written};
  if (!HasExtension(written))
    for (const char *extension : {".inc", ".pp", ".pas"})
      candidates.push_back(written + extension);
  // An absolute name replaces the starting directory in FindIn, so the empty one passed here is
  // not used.
  if (written.front() == '/') {
    for (const std::string &candidate : candidates)
      if (auto found = FindIn({}, candidate))
        return found;
    return std::nullopt;
  }
  const std::string here = DirectoryOf(NormalPath(includingFile));
  for (const std::string &candidate : candidates)
    if (auto found = FindIn(here, candidate))
      return found;
  // Only the search-path part is cached; the lookup above depends on the including file and runs
  // each time.
  const std::string key = "i:" + written;
  if (const auto it = FPathAnswers.find(key); it != FPathAnswers.end())
    return it->second;
  std::optional<std::string> answer;
  // Directories are the outer loop: "defs.pas" in the first directory wins over "defs.inc" in the
  // second.
  for (const std::string &dir : FSearchPath) {
    for (const std::string &candidate : candidates)
      if ((answer = FindIn(dir, candidate)))
        break;
    if (answer)
      break;
  }
  FPathAnswers.emplace(key, answer);
  return answer;
}

void TSourceFinder::Forget(std::string_view dir) {
  FListings.erase(NormalPath(dir));
  // Any stored answer, a miss included, may have depended on this directory, so all are dropped;
  // listings of other directories stay.
  FPathAnswers.clear();
}

} // namespace Quorvex::UsesGraph
