// The explorer window's client configuration: the files that tell a test process where the listener is.
//
// Before every run the window writes "QuorvexSettings.ini" next to the project's test executable, and for
// TMS WEB Core projects also "QuorvexSettings.json" into the web output directory. The listeners decide what
// goes into the ini file (IQuorvexListener::WriteClientSettings); the window tells them when the file or the
// project's platform and configuration changed (ClientSettingsChanged).
#pragma once

#include <string>
#include <string_view>

#include "System/IniFiles.h"

namespace Quorvex {

// An ini file that writes a value only when it differs from the stored one (exact comparison, a missing key
// reading as empty) and remembers whether any write changed the file. The typed writes of the base go through
// WriteString and behave the same; deleting a key does not count as a change.
class TCachedIniFile : public System::TIniFile {
public:
  using System::TIniFile::TIniFile;

  void WriteString(std::string_view section, std::string_view ident, std::string_view value) override;
  bool Changed() const noexcept { return FChanged; }

private:
  bool FChanged = false;
};

} // namespace Quorvex
