#include "Quorvex.GUI.ExplorerForm.h"

namespace Quorvex {

void TCachedIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  if (ReadString(section, ident, "") == value)
    return;
  System::TIniFile::WriteString(section, ident, value);
  FChanged = true;
}

} // namespace Quorvex
