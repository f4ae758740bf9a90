// Finding and reading the files of a uses graph: units along a search path, include files beside the file that
// includes them, paths written in "uses X in 'path'".
//
// Names compare ignoring case (ASCII letters), as the locator of Quorvex.Utils compares them: when a directory holds
// several entries that match, the first in case-insensitive order wins, then the one spelled exactly as asked, then
// byte order. "\" in a written name reads as "/". Each directory is listed once and kept; Forget drops a listing
// (a file saved there may be new).
//
// Threads: a finder belongs to one thread at a time; it keeps no global state.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex::UsesGraph {

// Sources larger than this are not read: no unit of a real project comes near it, and the graph must not hold a file
// of any size in memory because someone put it on the search path.
inline constexpr std::size_t MaxSourceBytes = 16u << 20;

// Path with "/" for "\" and "." and ".." segments resolved in the text (links are not followed).
std::string NormalPath(std::string_view path);
// The directory part of a normal path ("" for a bare name, "/" for a file in the root).
std::string DirectoryOf(std::string_view path);
// The file name without directory and without its last extension.
std::string BaseNameOf(std::string_view path);

// Reads a whole source file as UTF-8 (decoded after a UTF-16 byte-order mark, a UTF-8 mark kept for the lexer). An
// empty optional and the reason in Error when the file cannot be read or is larger than MaxSourceBytes.
std::optional<std::string> ReadSourceFile(const std::string &fileName, std::string &error);

class TSourceFinder {
public:
  explicit TSourceFinder(std::vector<std::string> searchPath);

  const std::vector<std::string> &SearchPath() const noexcept { return FSearchPath; }

  // The file of a unit: the first directory of the search path with UnitName + ".pas" or UnitName + ".pp" (".pas"
  // first within a directory).
  std::optional<std::string> FindUnit(std::string_view unitName);
  // An include file as a directive names it: the including file's directory first, then the search path. A name
  // without extension tries ".inc", ".pp" and ".pas" after the name as written. An absolute name is only itself.
  std::optional<std::string> FindInclude(std::string_view includingFile, std::string_view name);
  // A path relative to Dir (absolute paths stand alone), each segment matched ignoring case; a regular file or nothing.
  std::optional<std::string> FindRelative(std::string_view dir, std::string_view relative);
  // The directory is listed again when next needed, and searches of the path are answered afresh.
  void Forget(std::string_view dir);

private:
  struct TEntry {
    std::string Name;
    bool Directory = false;
  };
  // Entries of one directory by lower-case name; names that differ only in case share a slot.
  using TListing = boost::unordered_flat_map<std::string, std::vector<TEntry>>;

  const TListing &Listing(const std::string &dir);
  // The entry of Dir matching Name, a directory or a regular file as asked.
  std::optional<std::string> Lookup(const std::string &dir, std::string_view name, bool directory);
  std::optional<std::string> FindIn(const std::string &dir, std::string_view relative);

  std::vector<std::string> FSearchPath; // normal paths
  boost::unordered_flat_map<std::string, TListing> FListings;
  // Answers of the search path by name as asked, so that a name on no directory of a long path costs one walk.
  boost::unordered_flat_map<std::string, std::optional<std::string>> FPathAnswers;
};

} // namespace Quorvex::UsesGraph
