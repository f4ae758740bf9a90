// The client configuration: the files that tell a test process where the listener is.
//
// Before every run the window writes "QuorvexSettings.ini" next to the project's test executable, and for
// TMS WEB Core projects also "QuorvexSettings.json" into the web output directory. The listeners decide what
// goes into the ini file (IQuorvexListener::WriteClientSettings); the window tells them when the file or the
// project's platform and configuration changed (ClientSettingsChanged).
//
// Paths come from the project's options and from the registry. They are taken as the user configured them
// (backslashes, as project files write them, count as directory separators) and joined with std::filesystem;
// nothing here goes through a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quorvex.Listener.Intf.h"
#include "System/IniFiles.h"

namespace Quorvex {

inline constexpr std::string_view ClientIniFileName = "QuorvexSettings.ini";
inline constexpr std::string_view ClientJsonFileName = "QuorvexSettings.json";
// Registry key (below HKEY_CURRENT_USER) and value holding the web framework's default output directory.
inline constexpr std::string_view TMSWebRegistryKey = "\\Software\\TMSSoftware\\TMS WEB Core";
inline constexpr std::string_view TMSWebOutputPathValue = "OutputPath";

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

// The whole content of "QuorvexSettings.json": { "baseUrl": "<url>" }, one line without line end. The URL is
// escaped as a JSON string, so a quote or backslash in it cannot break the file (an ordinary URL is unchanged).
std::string TMSWebConfigText(std::string_view baseUrl);

// The explorer window's side of the client configuration: the platform/configuration of the last notice and
// the writes through the window's listeners.
//
// Main thread only. The listeners are the window's; the list must outlive this object.
class TClientConfig {
public:
  explicit TClientConfig(const std::vector<IQuorvexListenerPtr> &listeners) : FListeners(listeners) {}

  // A new current project: the next write notifies the listeners whatever it finds.
  void ProjectChanged() { FLastPlatformConfig.clear(); }

  // Writes "QuorvexSettings.ini" in the directory of the project's target (creating the directory), lets every
  // listener write its keys, writes "QuorvexSettings.json" for TMS WEB Core projects, and sends every listener
  // ClientSettingsChanged when the ini file changed or the project's platform/configuration differs from the
  // last notice. Errors of the file system and the registry propagate; a project without options or without a
  // target name is an error.
  void WriteClientConfig(const IOTAProjectPtr &project);
  // Writes "QuorvexSettings.json" with baseUrl into the project's TMS WEB output directory: the active
  // configuration's "TMSWebOutputPath", else the registry's default; nothing when neither gives one.
  void WriteTMSWebConfig(const IOTAProjectPtr &project, const std::string &baseUrl);

private:
  const std::vector<IQuorvexListenerPtr> &FListeners; // not owned: the window's list
  std::string FLastPlatformConfig;                    // "<platform>\<configuration>" at the last notice
};

} // namespace Quorvex
