/*
 * Maps the sections and names of an ini file onto registry keys and values. KeyOf builds the key
 * path from the base key, held as FileName(), and every call that touches the registry goes
 * through it and opens its own TRegistry, so no key stays open between calls. Only WriteString
 * creates a missing key.
 */
#include "DesktopState.h"

#include "System/Registry.h"

namespace Desktop {

std::string TRegistryDesktop::KeyOf(std::string_view section) const {
  // A backslash would make the section a path to a deeper key, and an empty name would leave the
  // base key with a bare trailing backslash.
  if (section.empty() || section.find('\\') != std::string_view::npos)
    throw System::EIniFileException("Desktop section \"" + std::string(section) + "\" cannot be a registry key");
  return FileName() + "\\" + std::string(section);
}

std::string TRegistryDesktop::ReadString(std::string_view section, std::string_view ident,
                                         std::string_view defaultValue) {
  System::TRegistry registry;
  // A section never written is no error: its key is not created and the default is returned.
  if (!registry.OpenKey(KeyOf(section), false))
    return std::string(defaultValue);
  switch (registry.GetDataType(ident)) {
  case System::TRegDataType::rdString:
    return registry.ReadString(ident);
  case System::TRegDataType::rdInteger: // written by hand as a number
    return std::to_string(registry.ReadInteger(ident));
  // A missing value or one of another type reads as the default.
  default:
    return std::string(defaultValue);
  }
}

void TRegistryDesktop::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  System::TRegistry registry;
  registry.OpenKey(KeyOf(section), true);
  registry.WriteString(ident, value);
}

bool TRegistryDesktop::ValueExists(std::string_view section, std::string_view ident) {
  System::TRegistry registry;
  return registry.OpenKey(KeyOf(section), false) && registry.ValueExists(ident);
}

std::vector<std::string> TRegistryDesktop::ReadSection(std::string_view section) {
  throw System::EIniFileException("The desktop in the registry lists no names (section \"" + std::string(section) +
                                  "\")");
}

std::vector<std::string> TRegistryDesktop::ReadSections() {
  throw System::EIniFileException("The desktop in the registry lists no sections");
}

void TRegistryDesktop::DeleteKey(std::string_view section, std::string_view ident) {
  System::TRegistry registry;
  // Opened without creating, so deleting from an absent section leaves no empty key behind.
  if (registry.OpenKey(KeyOf(section), false))
    registry.DeleteValue(ident);
}

void TRegistryDesktop::EraseSection(std::string_view section) {
  throw System::EIniFileException("The desktop in the registry cannot erase a section (\"" + std::string(section) +
                                  "\")");
}

} // namespace Desktop
