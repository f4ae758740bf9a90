/*
 * Decides whether a project is a test project from its options and configuration values, and finds
 * or ends processes by the path of their executable. A project search asks IsTestProject, which
 * turns packages away and then reads the plain defines or, for TMS WEB projects, a configuration
 * value resolved through its parents. Both lists go through the same splitting and
 * case-insensitive name match. The process functions take a new snapshot per call and compare full
 * image paths, and nothing is kept between calls.
 */
#include "Quorvex.Utils.h"

#include "System/Processes.h"
#include "System/SysUtils.h"

#include <algorithm>

namespace Quorvex {

using namespace ToolsAPI;

namespace {

std::vector<std::string> SplitTrimmed(std::string_view text) {
  std::vector<std::string> parts;
  // Leaves an empty text with no parts; the loop below would give it one empty part.
  if (text.empty())
    return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(';', start);
    // With no further ";" the length is npos, so substr takes the rest. "A; B;" gives "A", "B" and
    // an empty last part.
    parts.emplace_back(System::Trim(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos)
      return parts;
    start = end + 1;
  }
}

bool ContainsName(const std::vector<std::string> &names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [name](const std::string &n) { return System::SameText(n, name); });
}

std::shared_ptr<IOTAProjectOptionsConfigurations> ConfigurationsOf(const std::shared_ptr<IOTAProject> &project) {
  const auto options = project ? project->GetProjectOptions() : nullptr;
  return Supports<IOTAProjectOptionsConfigurations>(options);
}

std::string ResolveConfigValue(const std::shared_ptr<IOTABuildConfiguration> &config, const std::string &name,
                               std::vector<const IOTABuildConfiguration *> &seen) {
  // The list is shared by the whole climb, so a configuration met twice ends it with an empty text
  // instead of endless recursion.
  if (!config || std::find(seen.begin(), seen.end(), config.get()) != seen.end())
    return {};
  seen.push_back(config.get());
  const std::string value = config->GetValue(name, true);
  const std::string reference = "$(" + name + ")";
  // Parents are asked only when the value names itself; this match is case-sensitive.
  if (value.find(reference) == std::string::npos)
    return value;
  // The parent's text is resolved once and put in at each occurrence. The search goes on behind
  // the reference in the original value, so inserted text is not scanned again. With "$(X);B" here
  // and "A" in the parent the result is "A;B".
  const std::string replacement = ResolveConfigValue(config->GetParent(), name, seen);
  std::string result;
  std::size_t start = 0;
  for (std::size_t pos = value.find(reference); pos != std::string::npos; pos = value.find(reference, start)) {
    result.append(value, start, pos - start).append(replacement);
    start = pos + reference.size();
  }
  result.append(value, start, std::string::npos);
  return result;
}

std::string_view FileNamePart(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::shared_ptr<IOTAProjectGroup> GetMainProjectGroup() {
  const auto modules = GetService<IOTAModuleServices>();
  return modules ? modules->GetMainProjectGroup() : nullptr;
}

std::shared_ptr<IOTAProject> FindTestProject() {
  const auto group = GetMainProjectGroup();
  if (!group)
    return nullptr;
  if (auto active = group->GetActiveProject(); IsTestProject(active))
    return active;
  for (int i = 0, count = group->GetProjectCount(); i < count; ++i)
    if (auto project = group->GetProject(i); IsTestProject(project))
      return project;
  return nullptr;
}

bool IsPackageProject(const std::shared_ptr<IOTAProject> &project) {
  const auto options = project ? project->GetProjectOptions() : nullptr;
  return options && VarToBool(options->GetOptionValue("GenPackage"));
}

bool IsTMSWebProject(const std::shared_ptr<IOTAProject> &project) {
  if (!project)
    return false;
  try {
    if (!project->GetProjectOptions() || IsPackageProject(project))
      return false;
    const auto configurations = ConfigurationsOf(project);
    const auto base = configurations ? configurations->GetBaseConfiguration() : nullptr;
    return base && base->GetValue("TMSWebProject", false) == "2";
  } catch (...) {
    return false;
  }
}

std::vector<std::string> GetProjectDefines(const std::shared_ptr<IOTAProject> &project) {
  const auto options = project ? project->GetProjectOptions() : nullptr;
  if (!options)
    return {};
  return SplitTrimmed(VarToStr(options->GetOptionValue("Defines")));
}

bool HasDefine(const std::shared_ptr<IOTAProject> &project, std::string_view name) {
  return ContainsName(GetProjectDefines(project), name);
}

bool HasTMSWebDefine(const std::shared_ptr<IOTAProject> &project, std::string_view name) {
  const auto configurations = ConfigurationsOf(project);
  const auto active = configurations ? configurations->GetActiveConfiguration() : nullptr;
  if (!active)
    return false;
  return ContainsName(SplitTrimmed(GetConfigValue(active, "TMSWebDefines")), name);
}

bool IsTestProject(const std::shared_ptr<IOTAProject> &project) {
  if (!project)
    return false;
  try {
    if (!project->GetProjectOptions() || IsPackageProject(project))
      return false;
    // The two kinds exclude each other: a TMS WEB project that has the symbol only in its plain
    // defines is no test project.
    if (IsTMSWebProject(project))
      return HasTMSWebDefine(project, TestProjectDefine);
    return HasDefine(project, TestProjectDefine);
  } catch (...) {
    return false;
  }
}

std::string GetConfigValue(const std::shared_ptr<IOTABuildConfiguration> &config, const std::string &name) {
  std::vector<const IOTABuildConfiguration *> seen;
  return ResolveConfigValue(config, name, seen);
}

std::string GetProcessImagePath(int processId) { return System::GetProcessImagePath(processId); }

bool IsProcessRunning(const std::string &exePath) {
  const std::string_view name = FileNamePart(exePath);
  if (name.empty())
    return false;
  // The file name is compared first to spare the path lookup; the full path then tells apart
  // executables of the same name in different directories.
  for (const auto &entry : System::CreateProcessSnapshot())
    if (System::SameText(entry.ExeFile, name) && System::SameText(GetProcessImagePath(entry.ProcessId), exePath))
      return true;
  return false;
}

bool TerminateProcessByPath(const std::string &exePath) {
  bool result = false;
  // GetProcessImagePath gives an empty path for a process it cannot inspect, so an empty exePath
  // would match such processes and try to end them.
  if (exePath.empty())
    return result;
  for (const auto &entry : System::CreateProcessSnapshot())
    if (System::SameText(GetProcessImagePath(entry.ProcessId), exePath))
      result = System::TerminateProcess(entry.ProcessId);
  return result;
}

} // namespace Quorvex
