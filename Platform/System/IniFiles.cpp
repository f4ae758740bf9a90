/*
 * Reads and changes ini files through section and key names, with integer and boolean access
 * layered on the string operations. Nothing is cached: each TIniFile operation loads the file,
 * splits it into lines that keep their own text and line end, and looks up the section header
 * before the key. A change edits the affected lines in memory and writes the whole file back in
 * one replacement, so comments, blank lines and unknown text survive. Names are compared with
 * SameText, and when a section or key is repeated, reading uses the first one.
 */
#include "System/IniFiles.h"

#include "System/AtomicFile.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace System {

// ---------------------------------------------------------------------------------------------------------------
// TCustomIniFile: typed access through the string operations

namespace {

// Accepts an optional sign, then decimal digits or hexadecimal after "$" or "0x". Anything else,
// or a number that does not fit 32 bits, gives nullopt, which ReadInteger turns into its default.
std::optional<std::int32_t> ParseInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Catches blank text as well as a bare sign or prefix such as "-" or "$".
  if (text.empty())
    return std::nullopt;
  // One sign has been consumed already, so "--5" is refused here, as is a sign behind the prefix,
  // "$-5".
  if (text.starts_with('+') || text.starts_with('-'))
    return std::nullopt;
  const auto parsed = TryParseInt<std::uint64_t>(text, base);
  if (!parsed)
    return std::nullopt;
  const std::uint64_t magnitude = *parsed;
  if (base == 16) {
    // Hexadecimal spells the 32 bits: $FFFFFFFF is -1.
    if (magnitude > 0xFFFFFFFFull)
      return std::nullopt;
    // Negation is done on unsigned values, where wrapping is defined: "-$1" becomes 0 - 1 =
    // 0xFFFFFFFF, which is -1.
    const auto bits = static_cast<std::uint32_t>(negative ? 0u - static_cast<std::uint32_t>(magnitude)
                                                          : static_cast<std::uint32_t>(magnitude));
    return static_cast<std::int32_t>(bits);
  }
  const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  // The negative range is one larger: "-2147483648" has magnitude 0x80000000 and passes, while
  // "2147483648" passes the first test and fails the second.
  if (magnitude > 0x80000000ull || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

} // namespace

// The string is read with an empty default, so a missing key, an empty value and text that is no
// integer all end in defaultValue.
std::int32_t TCustomIniFile::ReadInteger(std::string_view section, std::string_view ident, std::int32_t defaultValue) {
  const std::string text = ReadString(section, ident, {});
  return ParseInteger(text).value_or(defaultValue);
}

void TCustomIniFile::WriteInteger(std::string_view section, std::string_view ident, std::int32_t value) {
  WriteString(section, ident, std::to_string(value));
}

// Goes through ReadInteger, so any nonzero number is true, and a word such as "yes" is no number
// and gives defaultValue.
bool TCustomIniFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

// Judged by the section's keys: a header with no key lines below it counts as not existing,
// although ReadSections does list it.
bool TCustomIniFile::SectionExists(std::string_view section) { return !ReadSection(section).empty(); }

bool TCustomIniFile::ValueExists(std::string_view section, std::string_view ident) {
  for (const std::string &name : ReadSection(section))
    if (SameText(name, ident))
      return true;
  return false;
}

// ---------------------------------------------------------------------------------------------------------------
// TIniFile: the file as a list of lines, each kept with its own line end

namespace {

constexpr std::string_view Blanks = " \t";
constexpr std::string_view Bom = "\xEF\xBB\xBF";
constexpr std::string_view NewLineEnd = "\r\n";

// The result is a view into s and must not outlive it. Text of nothing but blanks gives an empty
// view, so the length computed below always has a last non-blank character to count to.
std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(Blanks);
  if (first == std::string_view::npos)
    return {};
  return s.substr(first, s.find_last_not_of(Blanks) - first + 1);
}

enum class TLineKind { Other, Section, Key };

// Text and End are what goes back to the file; Kind, Name and Value are derived from Text by
// Classify. After a change to Text, Classify must run again, or lookups work with the old name and
// value.
struct TLine {
  std::string Text; // without line end
  std::string End;  // "\r\n", "\n", "\r" or empty for a last line without one
  TLineKind Kind = TLineKind::Other;
  std::string Name;  // section or key name, trimmed
  std::string Value; // key value as read
};

// Blank lines, lines starting with ";" and lines without "=" stay Other: lookups pass over them,
// but they are still written back.
void Classify(TLine &line) {
  const std::string_view text = TrimBlanks(line.Text);
  line.Kind = TLineKind::Other;
  if (text.empty() || text[0] == ';')
    return;
  if (text[0] == '[') {
    const std::size_t close = text.find(']');
    line.Kind = TLineKind::Section;
    // The name ends at the first "]", and text after it is ignored. Without a "]" the rest of the
    // line is the name, so "[Main" is section Main.
    line.Name = TrimBlanks(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return;
  }
  // The first "=" divides the line: "a=b=c" is key a with value "b=c".
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return;
  line.Kind = TLineKind::Key;
  line.Name = TrimBlanks(text.substr(0, equals));
  std::string_view value = TrimBlanks(text.substr(equals + 1));
  // Takes off one pair of equal quotes, so that a quoted value can keep its outer blanks. The size
  // test keeps a lone quote from being counted as both ends.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  line.Value = value;
}

struct TIniText {
  bool HasBom = false;
  std::vector<TLine> Lines;

  static TIniText Parse(std::string_view content) {
    TIniText result;
    // The mark is set aside because otherwise the first line would not begin with "[" and its
    // section would be missed.
    if (content.starts_with(Bom)) {
      result.HasBom = true;
      content.remove_prefix(Bom.size());
    }
    while (!content.empty()) {
      TLine line;
      const std::size_t end = content.find_first_of("\r\n");
      line.Text.assign(content.data(), end == std::string_view::npos ? content.size() : end);
      if (end == std::string_view::npos) {
        content = {};
      } else {
        // A CR directly followed by LF is one line end: in "a\r\nb" the end is at 1 and three
        // characters are removed, leaving "b". A lone CR or LF ends a line too.
        const bool crlf = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
        line.End = crlf ? "\r\n" : (content[end] == '\r' ? "\r" : "\n");
        content.remove_prefix(end + (crlf ? 2 : 1));
      }
      Classify(line);
      result.Lines.push_back(std::move(line));
    }
    return result;
  }

  // Gives back exactly the parsed bytes when no line was changed, because the mark, the texts and
  // the individual line ends are all kept.
  std::string Serialize() const {
    std::string out;
    if (HasBom)
      out += Bom;
    for (const TLine &line : Lines) {
      out += line.Text;
      out += line.End;
    }
    return out;
  }

  // Index of the first section header of that name, or npos.
  std::size_t FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < Lines.size(); ++i)
      if (Lines[i].Kind == TLineKind::Section && SameText(Lines[i].Name, section))
        return i;
    return std::string::npos;
  }

  // One past the last line of the section starting at header.
  std::size_t SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < Lines.size() && Lines[i].Kind != TLineKind::Section)
      ++i;
    return i;
  }

  // The header must be an index found by FindSection. With npos, header + 1 would wrap to 0 and
  // the lines before the first section would be searched, so callers test for npos first.
  std::size_t FindKey(std::size_t header, std::string_view ident) const {
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i)
      if (Lines[i].Kind == TLineKind::Key && SameText(Lines[i].Name, ident))
        return i;
    return std::string::npos;
  }

  // Puts a new line before index at, which may equal the number of lines to append. Indexes from
  // at onward shift by one.
  void Insert(std::size_t at, std::string text) {
    // A last line without a line end gets one first; otherwise "x=1" and a new "y=2" would run
    // together as "x=1y=2".
    if (at > 0 && Lines[at - 1].End.empty())
      Lines[at - 1].End = NewLineEnd;
    TLine line;
    line.Text = std::move(text);
    line.End = NewLineEnd;
    Classify(line);
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  }
};

std::string ErrorText(int error) { return std::strerror(error); }

// Reads the whole file. A missing file is empty; one that exists but cannot be read is an error only for a
// writer, which would otherwise replace what it could not see.
std::optional<std::string> ReadFileText(const std::string &fileName, bool forWrite) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    const int error = errno;
    std::error_code ec;
    if (!forWrite || !std::filesystem::exists(fileName, ec))
      return std::nullopt;
    throw EIniFileException("Cannot read ini file '" + fileName + "': " + ErrorText(error));
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad() && forWrite)
    throw EIniFileException("Cannot read ini file '" + fileName + "'");
  return std::move(content).str();
}

// A missing file gives an empty text, so the first write creates the file. Anything that will call
// Save must pass forWrite as true, so that an unreadable file raises an error instead of being
// replaced by an almost empty one.
TIniText Load(const std::string &fileName, bool forWrite) {
  const std::optional<std::string> content = ReadFileText(fileName, forWrite);
  return content ? TIniText::Parse(*content) : TIniText{};
}

// Turns the write error into EIniFileException, the type that the other failures here use.
void Save(const std::string &fileName, const TIniText &ini) {
  try {
    WriteFileAtomically(fileName, ini.Serialize(), "ini file");
  } catch (const EFileWriteError &e) {
    throw EIniFileException(e.what());
  }
}

// Built with append only: operator+ on literals trips a false -Wrestrict in g++ 12 at -O3.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string result;
  for (const std::string_view part : parts)
    result.append(part);
  return result;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A "]" would cut the name short when read back, "a]b" becoming "a", and a line break would split
// the header into two lines.
void CheckSection(const std::string &fileName, std::string_view section) {
  if (HasLineBreak(section) || section.find(']') != std::string_view::npos)
    throw EIniFileException("Invalid section name '" + std::string(section) + "' for ini file '" + fileName + "'");
}

// Refuses names that Classify would read back differently: "a=b" would become key a, and a leading
// "[" or ";" would make the line a header or a comment. The first character is tested after
// trimming, as Classify does.
void CheckIdent(const std::string &fileName, std::string_view ident) {
  const std::string_view trimmed = TrimBlanks(ident);
  if (trimmed.empty() || HasLineBreak(ident) || ident.find('=') != std::string_view::npos || trimmed[0] == '[' ||
      trimmed[0] == ';')
    throw EIniFileException("Invalid key name '" + std::string(ident) + "' for ini file '" + fileName + "'");
}

} // namespace

// The default stands in only for a missing section or key; a key with nothing after "=" returns an
// empty string.
std::string TIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) {
  const TIniText ini = Load(FileName(), false);
  const std::size_t header = ini.FindSection(section);
  if (header == std::string::npos)
    return std::string(defaultValue);
  const std::size_t key = ini.FindKey(header, ident);
  return key == std::string::npos ? std::string(defaultValue) : ini.Lines[key].Value;
}

// All arguments are checked before the file is loaded, so a refused call leaves it untouched.
void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  CheckSection(FileName(), section);
  CheckIdent(FileName(), ident);
  if (HasLineBreak(value))
    throw EIniFileException("Invalid value for key '" + std::string(ident) + "' of ini file '" + FileName() +
                            "': it contains a line break");
  TIniText ini = Load(FileName(), true);
  const std::size_t header = ini.FindSection(section);
  if (header == std::string::npos) {
    ini.Insert(ini.Lines.size(), Cat({"[", section, "]"}));
    ini.Insert(ini.Lines.size(), Cat({ident, "=", value}));
  } else if (const std::size_t key = ini.FindKey(header, ident); key != std::string::npos) {
    TLine &line = ini.Lines[key];
    // Keeps the key's spelling from the file and the line's own end, but drops blanks around "=":
    // "Color = red" becomes "Color=blue".
    line.Text = Cat({line.Name, "=", value});
    Classify(line);
  } else {
    // After the section's last key, so trailing blank lines and comments stay between the sections.
    std::size_t at = header + 1;
    // With the header at 3, keys at 4 and 5 and a blank line at 6, at ends as 6 and the new key
    // goes before the blank line. A section without keys gets it directly below the header.
    for (std::size_t i = header + 1; i < ini.SectionEnd(header); ++i)
      if (ini.Lines[i].Kind == TLineKind::Key)
        at = i + 1;
    ini.Insert(at, Cat({ident, "=", value}));
  }
  Save(FileName(), ini);
}

// Key names in file order; a repeated key appears once, in its first spelling.
std::vector<std::string> TIniFile::ReadSection(std::string_view section) {
  const TIniText ini = Load(FileName(), false);
  std::vector<std::string> names;
  const std::size_t header = ini.FindSection(section);
  if (header == std::string::npos)
    return names;
  for (std::size_t i = header + 1; i < ini.SectionEnd(header); ++i) {
    const TLine &line = ini.Lines[i];
    if (line.Kind != TLineKind::Key)
      continue;
    bool seen = false;
    for (const std::string &name : names)
      seen = seen || SameText(name, line.Name);
    if (!seen)
      names.push_back(line.Name);
  }
  return names;
}

std::vector<std::string> TIniFile::ReadSections() {
  const TIniText ini = Load(FileName(), false);
  std::vector<std::string> names;
  for (const TLine &line : ini.Lines) {
    if (line.Kind != TLineKind::Section)
      continue;
    bool seen = false;
    for (const std::string &name : names)
      seen = seen || SameText(name, line.Name);
    if (!seen)
      names.push_back(line.Name);
  }
  return names;
}

// Removes every occurrence in the section, since a remaining duplicate would become the value that
// ReadString finds. The header index stays valid because only lines below it are erased. With
// nothing to remove, the file is not written.
void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  TIniText ini = Load(FileName(), true);
  const std::size_t header = ini.FindSection(section);
  if (header == std::string::npos)
    return;
  bool changed = false;
  for (std::size_t key; (key = ini.FindKey(header, ident)) != std::string::npos; changed = true)
    ini.Lines.erase(ini.Lines.begin() + static_cast<std::ptrdiff_t>(key));
  if (changed)
    Save(FileName(), ini);
}

// Removes all sections of that name, each from its header up to the next header or the end of the
// file, including the comments and blank lines in between.
void TIniFile::EraseSection(std::string_view section) {
  TIniText ini = Load(FileName(), true);
  bool changed = false;
  for (std::size_t header; (header = ini.FindSection(section)) != std::string::npos; changed = true)
    ini.Lines.erase(ini.Lines.begin() + static_cast<std::ptrdiff_t>(header),
                    ini.Lines.begin() + static_cast<std::ptrdiff_t>(ini.SectionEnd(header)));
  if (changed)
    Save(FileName(), ini);
}

} // namespace System
