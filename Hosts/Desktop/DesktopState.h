// The IDE desktop in the host's registry: a key per desktop section below a base key, a text value per name, so that
// the plug-in's windows save and load their state (SaveWindowState, LoadWindowState) as into a desktop file.
//
// The registry store lists no value names, so the section-wide calls (ReadSection, ReadSections, EraseSection)
// (and SectionExists) raise EIniFileException; a window's state is read, written and tested name by name. Errors of the
// store raise.
#pragma once

#include "System/IniFiles.h"

#include <string>

namespace Desktop {

class TRegistryDesktop final : public System::TCustomIniFile {
public:
  // baseKey: an absolute key ("\Software\Quorvex\Desktop\Desktop").
  explicit TRegistryDesktop(std::string baseKey) : TCustomIniFile(std::move(baseKey)) {}

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) override;
  void WriteString(std::string_view section, std::string_view ident, std::string_view value) override;
  bool ValueExists(std::string_view section, std::string_view ident) override;
  std::vector<std::string> ReadSection(std::string_view section) override;
  std::vector<std::string> ReadSections() override;
  void DeleteKey(std::string_view section, std::string_view ident) override;
  void EraseSection(std::string_view section) override;
  void UpdateFile() override {}

private:
  std::string KeyOf(std::string_view section) const;
};

} // namespace Desktop
