// Ini files in the Windows form: "[Section]" lines, "Name=Value" lines, ";" comments.
//
// Section and key names compare ignoring ASCII case; values compare as they are. Reading accepts LF or CRLF
// line ends and a UTF-8 byte-order mark. Names and values are trimmed of blanks and tabs when read, and a
// value enclosed in a matching pair of double or single quotes loses them, as a Windows reader does; nothing is
// quoted on writing. The first of duplicate sections or keys is the one read and written.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace System {

class EIniFileException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TCustomIniFile {
public:
  explicit TCustomIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
  virtual ~TCustomIniFile() = default;
  TCustomIniFile(const TCustomIniFile &) = delete;
  TCustomIniFile &operator=(const TCustomIniFile &) = delete;

  const std::string &FileName() const noexcept { return FFileName; }

  virtual std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) = 0;
  virtual void WriteString(std::string_view section, std::string_view ident, std::string_view value) = 0;
  // Decimal, or hexadecimal with "$" or "0x"; anything else (or out of range) gives the default.
  virtual std::int32_t ReadInteger(std::string_view section, std::string_view ident, std::int32_t defaultValue);
  // Written through WriteString as decimal text.
  virtual void WriteInteger(std::string_view section, std::string_view ident, std::int32_t value);
  // An integer, non-zero meaning true; written through WriteString as "1" or "0".
  virtual bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue);
  virtual void WriteBool(std::string_view section, std::string_view ident, bool value);
  // A section exists when it holds at least one key.
  virtual bool SectionExists(std::string_view section);
  virtual bool ValueExists(std::string_view section, std::string_view ident);
  // Key names of the section in file order.
  virtual std::vector<std::string> ReadSection(std::string_view section) = 0;
  virtual std::vector<std::string> ReadSections() = 0;
  virtual void DeleteKey(std::string_view section, std::string_view ident) = 0;
  virtual void EraseSection(std::string_view section) = 0;
  virtual void UpdateFile() = 0;

private:
  std::string FFileName;
};

// Reads the file on every read and writes it on every change, at once, as the private-profile routines do, so
// that other writers' sections, keys, comments, blank lines and line order survive byte for byte. New lines end
// in CRLF. A write replaces the file atomically: a new file, created exclusively under a random name beside it
// (no link is followed) and synced, is renamed over it. The file keeps its permission bits; a first write creates
// it as any new file there (0666 less the umask). A link at the file's own name is followed: the file it names is
// replaced. A missing directory raises EIniFileException. Names or values
// that would break the file's lines (line breaks, a key with "=" or starting with "[" or ";", a section with
// "]") raise EIniFileException. UpdateFile has nothing left to do.
class TIniFile : public TCustomIniFile {
public:
  explicit TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) override;
  void WriteString(std::string_view section, std::string_view ident, std::string_view value) override;
  std::vector<std::string> ReadSection(std::string_view section) override;
  std::vector<std::string> ReadSections() override;
  void DeleteKey(std::string_view section, std::string_view ident) override;
  void EraseSection(std::string_view section) override;
  void UpdateFile() override {}
};

} // namespace System
