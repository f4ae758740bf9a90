/*
 * Writes down where a test process finds the listener: an ini file beside the project's target
 * and, for web projects, a JSON file in the web output directory. WriteClientConfig resolves the
 * directory, lets the listeners fill the ini file through TCachedIniFile and hands the resulting
 * BaseUrl to WriteTMSWebConfig, so the listeners have to write before the JSON file is made. The
 * change flag of the ini file and the remembered platform and configuration together decide
 * whether the listeners are notified.
 */
#include "Quorvex.GUI.ClientConfig.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "Quorvex.Utils.h"
#include "System/AtomicFile.h"
#include "System/Registry.h"
#include "System/SysUtils.h"
#include "ToolsAPI/ToolsAPI.h"

namespace Quorvex {

namespace fs = std::filesystem;

namespace {

// Project options are written with "\" between directories; here "/" separates them.
fs::path NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return fs::path(path);
}

// Every occurrence of what (ignoring ASCII case) replaced by with, scanning left to right.
std::string ReplaceText(std::string_view text, std::string_view what, std::string_view with) {
  std::string result;
  result.reserve(text.size());
  for (;;) {
    // The search goes on behind each replacement, so inserted text is not searched again and
    // cannot keep the loop going, even when it holds the searched text.
    const std::size_t at = System::FindText(text, what);
    if (at == std::string_view::npos)
      break;
    result.append(text.substr(0, at)).append(with);
    text.remove_prefix(at + what.size());
  }
  return result.append(text);
}

std::string ProjectName(const IOTAProjectPtr &project) {
  const std::string name = project->GetFileName();
  return name.empty() ? std::string("the project") : "project " + name;
}

} // namespace

// The comparison comes before the base write, so an equal value touches neither the file nor
// FChanged. Writing "" to a missing key counts as equal and creates no key.
void TCachedIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  if (ReadString(section, ident, "") == value)
    return;
  System::TIniFile::WriteString(section, ident, value);
  FChanged = true;
}

std::string TMSWebConfigText(std::string_view baseUrl) {
  return "{ \"baseUrl\": " + boost::json::serialize(boost::json::string(baseUrl)) + " }";
}

void TClientConfig::WriteClientConfig(const IOTAProjectPtr &project) {
  if (!project)
    throw std::invalid_argument("client configuration: no project");
  const auto options = project->GetProjectOptions();
  if (!options)
    throw std::runtime_error("client configuration: " + ProjectName(project) + " has no project options");
  // A name that ends in a separator, such as "bin\", has no file name part and is refused like an
  // empty one.
  fs::path target = NativePath(options->GetTargetName());
  if (target.empty() || !target.has_filename())
    throw std::runtime_error("client configuration: " + ProjectName(project) + " has no target file name");
  // A target given relative to the project stays beside the project, not in this process's directory.
  if (target.is_relative())
    target = NativePath(project->GetFileName()).parent_path() / target;

  // Empty when project and target are both bare names, such as P.dproj and T.exe; there is then
  // nothing to create.
  const fs::path directory = target.parent_path();
  if (!directory.empty())
    fs::create_directories(directory);
  const std::string iniName = (directory / ClientIniFileName).string();

  bool changed = false;
  {
    TCachedIniFile ini(iniName);
    for (const auto &listener : FListeners)
      listener->WriteClientSettings(project, ini);
    changed = ini.Changed();
    if (IsTMSWebProject(project))
      WriteTMSWebConfig(project, ini.ReadString("Config", "BaseUrl", ""));
  }

  const std::string key = project->GetCurrentPlatform() + "\\" + project->GetCurrentConfiguration();
  if (changed || key != FLastPlatformConfig) {
    for (const auto &listener : FListeners)
      listener->ClientSettingsChanged(project, iniName);
    // Kept only after the listeners took the notice: if one of them throws, a new platform or
    // configuration is announced again by the next write.
    FLastPlatformConfig = key;
  }
}

void TClientConfig::WriteTMSWebConfig(const IOTAProjectPtr &project, const std::string &baseUrl) {
  const auto configurations =
      ToolsAPI::Supports<ToolsAPI::IOTAProjectOptionsConfigurations>(project ? project->GetProjectOptions() : nullptr);
  const auto active = configurations ? configurations->GetActiveConfiguration() : nullptr;

  std::string outputPath = active ? GetConfigValue(active, "TMSWebOutputPath") : std::string();
  if (outputPath.empty()) {
    System::TRegistry registry;
    if (registry.OpenKey(TMSWebRegistryKey, false) && registry.ValueExists(TMSWebOutputPathValue))
      outputPath = registry.ReadString(TMSWebOutputPathValue);
  }
  if (outputPath.empty())
    return;

  const std::string configName = configurations ? configurations->GetActiveConfigurationName() : std::string();
  // "$(PlatformTMSWeb)" holds the text of "$(Platform)", so it goes first.
  outputPath = ReplaceText(outputPath, "$(PlatformTMSWeb)", "TMSWeb");
  // With the configuration Debug, "$(Platform)\$(Config)" becomes "TMSWeb\Debug", which is
  // relative and so ends up below the project's directory.
  outputPath = ReplaceText(outputPath, "$(Platform)", "TMSWeb");
  outputPath = ReplaceText(outputPath, "$(Config)", configName);

  fs::path directory = NativePath(outputPath);
  if (directory.is_relative())
    directory = NativePath(project->GetFileName()).parent_path() / directory;
  fs::create_directories(directory);

  System::WriteFileAtomically((directory / ClientJsonFileName).string(), TMSWebConfigText(baseUrl),
                              "client configuration");
}

} // namespace Quorvex
