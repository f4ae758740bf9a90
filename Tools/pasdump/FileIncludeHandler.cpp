/*
 * Finds an include file and reads it into a string. GetIncludeFileContent builds the list of
 * directories and of candidate names, FindIgnoringCase turns a pair of them into a real path, and
 * ReadWholeFile loads it. The first candidate that can be read wins.
 */
#include "FileIncludeHandler.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "System/SysUtils.h"

namespace fs = std::filesystem;

bool ReadWholeFile(const std::string &path, std::string &content) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return false;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  // An empty file sets the fail state of text, not of in, so it still counts as read, with empty
  // content.
  text << in.rdbuf();
  content = std::move(text).str();
  return !in.bad();
}

namespace {
// Resolves each part of a relative path ignoring case.
bool FindIgnoringCase(const fs::path &dir, const fs::path &relative, fs::path &found) {
  fs::path current = dir;
  std::error_code ec;
  for (const fs::path &part : relative) {
    const std::string name = part.string();
    if (name == "." || name.empty())
      continue;
    if (name == "..") {
      current = current / "..";
      continue;
    }
    // An exact match wins over one that differs in case and saves the directory scan.
    fs::path exact = current / part;
    if (fs::exists(exact, ec)) {
      current = exact;
      continue;
    }
    bool matched = false;
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec))
      if (System::SameText(it->path().filename().string(), name)) {
        current = it->path();
        matched = true;
        break;
      }
    if (!matched)
      return false;
  }
  // The loop accepts any kind of entry, so a name that ends at a directory is turned down here.
  if (!fs::is_regular_file(current, ec))
    return false;
  found = current;
  return true;
}
} // namespace

bool TFileIncludeHandler::GetIncludeFileContent(const std::string &parentFileName, const std::string &includeName,
                                                std::string &content, std::string &fileName) {
  std::string name = includeName;
  for (char &c : name)
    if (c == '\\')
      c = '/';
  std::vector<fs::path> dirs;
  dirs.push_back(fs::path(parentFileName).parent_path());
  for (const std::string &d : FSearchPath)
    dirs.emplace_back(d);
  // Names form the outer loop: "defs" is tried in each directory before "defs.inc" is tried in the
  // first.
  std::vector<std::string> candidates{name};
  if (fs::path(name).extension().empty())
    for (const char *ext : {".inc", ".pp", ".pas"})
      candidates.push_back(name + ext);
  for (const std::string &candidate : candidates) {
    const fs::path rel(candidate);
    if (rel.is_absolute()) {
      if (ReadWholeFile(candidate, content)) {
        fileName = candidate;
        return true;
      }
      continue;
    }
    for (const fs::path &dir : dirs) {
      fs::path found;
      // A parent file given without a directory yields an empty path, which can't be listed, so
      // "." stands in for it.
      if (FindIgnoringCase(dir.empty() ? fs::path(".") : dir, rel, found) && ReadWholeFile(found.string(), content)) {
        fileName = found.lexically_normal().string();
        return true;
      }
    }
  }
  return false;
}
