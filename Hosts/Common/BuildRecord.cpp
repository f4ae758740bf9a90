/*
 * Stores and reads back a small text record of the last build, and separately compares file times
 * to tell whether the target is up to date. The record is a header line, a line with the state
 * word, then the command with a NUL after each argument. Writer and reader share StateWords and
 * CommandText, so a change to either makes existing records read as Unknown or changes their
 * meaning. The time check does not look at the record, so a caller needs both answers before it
 * skips a build.
 */
#include "BuildRecord.h"

#include "System/AtomicFile.h"
#include "System/SysUtils.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <set>

namespace Host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view Header = "quorvex-build 1\n";
constexpr std::size_t MaxRecordSize = 1024 * 1024;
constexpr std::size_t MaxEntries = 20000;
constexpr std::array<std::string_view, 5> SourceExtensions{".pas", ".pp", ".inc", ".dpr", ".lpr"};
constexpr std::array<std::pair<TUnitsState, std::string_view>, 3> StateWords{{
    {TUnitsState::Mixed, "mixed"},
    {TUnitsState::Consistent, "consistent"},
    {TUnitsState::Built, "built"},
}};

fs::path RecordFile(const TBuildInputs &inputs) { return fs::path(inputs.UnitOutputDirectory) / "quorvex-build"; }

// The command as one text; arguments cannot hold a NUL, so it separates them.
std::string CommandText(const std::vector<std::string> &command) {
  std::string text;
  for (const std::string &arg : command) {
    text += arg;
    text += '\0';
  }
  return text;
}

bool IsSource(const fs::path &file) {
  const std::string extension = file.extension().string();
  for (const std::string_view source : SourceExtensions)
    if (System::SameText(extension, source))
      return true;
  return false;
}

} // namespace

TUnitsState ReadUnitsState(const TBuildInputs &inputs, const std::vector<std::string> &command) {
  std::ifstream in(RecordFile(inputs), std::ios::binary);
  if (!in)
    return TUnitsState::Unknown;
  // The buffer is one byte larger than the limit, so a file over 1 MiB fills it and is rejected,
  // while one of exactly 1 MiB still passes.
  std::string text(MaxRecordSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > MaxRecordSize || !text.starts_with(Header))
    return TUnitsState::Unknown;
  std::string_view rest = std::string_view(text).substr(Header.size());
  const std::size_t newline = rest.find('\n');
  // The command must match byte for byte: one changed, added or reordered argument gives Unknown.
  if (newline == std::string_view::npos || rest.substr(newline + 1) != CommandText(command))
    return TUnitsState::Unknown;
  for (const auto &[state, word] : StateWords)
    if (rest.substr(0, newline) == word)
      return state;
  return TUnitsState::Unknown;
}

void WriteUnitsState(const TBuildInputs &inputs, const std::vector<std::string> &command, TUnitsState state) {
  std::string text(Header);
  // Unknown has no word in the table; writing it leaves the state line empty, which reads back as
  // Unknown.
  for (const auto &[s, word] : StateWords)
    if (s == state)
      text += word;
  text += '\n';
  text += CommandText(command);
  System::WriteFileAtomically(RecordFile(inputs).string(), text, "the build record");
}

bool IsTargetNewerThanSources(const TBuildInputs &inputs) {
  std::error_code error;
  if (!fs::is_regular_file(inputs.Target, error))
    return false;
  const auto built = fs::last_write_time(inputs.Target, error);
  if (error)
    return false;
  const auto older = [&](const fs::path &file) {
    std::error_code e;
    const auto time = fs::last_write_time(file, e);
    // A file with the same time as the target, or whose time cannot be read, does not count as
    // older.
    return !e && time < built;
  };
  if (!older(inputs.ProjectFile) || !older(inputs.MainSource))
    return false;

  // The set drops directories spelled alike, so a shared one is scanned and counted once.
  std::set<std::string> directories{fs::path(inputs.ProjectFile).parent_path().string(),
                                    fs::path(inputs.MainSource).parent_path().string()};
  directories.insert(inputs.UnitSearchPath.begin(), inputs.UnitSearchPath.end());
  directories.insert(inputs.IncludePath.begin(), inputs.IncludePath.end());
  std::size_t entries = 0;
  for (const std::string &directory : directories) {
    // A directory that is not there holds no sources (fpc only warns about it).
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
      // Every entry counts, not just sources, and the total runs across all directories.
      if (++entries > MaxEntries)
        return false;
      std::error_code fileError;
      if (IsSource(it->path()) && it->is_regular_file(fileError) && !older(it->path()))
        return false;
    }
  }
  return true;
}

} // namespace Host
