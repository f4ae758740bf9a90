// Helpers of the whole plug-in: what a test project is, the configuration values it is recognised by, and finding or
// ending the process of its executable. Main thread unless said otherwise.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex {

// The conditional symbol by which a project opts into the plug-in.
inline constexpr std::string_view TestProjectDefine = "QUORVEX";

// The main project group of the IDE, or null (also when the IDE's services are not there).
std::shared_ptr<ToolsAPI::IOTAProjectGroup> GetMainProjectGroup();
// The group's active project when it is a test project, else the group's first test project, else null.
std::shared_ptr<ToolsAPI::IOTAProject> FindTestProject();

// A project with options that builds no package and defines "QUORVEX" (for TMS WEB Core projects among its TMS WEB
// defines). False for null and on any error while the project is examined.
bool IsTestProject(const std::shared_ptr<ToolsAPI::IOTAProject> &project);
// The project option "GenPackage" as a Boolean; false for null or a project without options.
bool IsPackageProject(const std::shared_ptr<ToolsAPI::IOTAProject> &project);
// The base configuration's own "TMSWebProject" is exactly "2" (and the project is no package). False on any error.
bool IsTMSWebProject(const std::shared_ptr<ToolsAPI::IOTAProject> &project);

// The project option "Defines" split at ";", each part trimmed; empty parts stay. Empty for null or no options.
std::vector<std::string> GetProjectDefines(const std::shared_ptr<ToolsAPI::IOTAProject> &project);
// Some define equals `name`, ignoring case.
bool HasDefine(const std::shared_ptr<ToolsAPI::IOTAProject> &project, std::string_view name);
// Some part of the active configuration's "TMSWebDefines" (references resolved) equals `name`, ignoring case.
bool HasTMSWebDefine(const std::shared_ptr<ToolsAPI::IOTAProject> &project, std::string_view name);

// The configuration's value of `name` (inherited values included), with every "$(name)" replaced by the parent's
// value, resolved the same way; a configuration without parent, or one met again up a cycle of parents, gives "".
std::string GetConfigValue(const std::shared_ptr<ToolsAPI::IOTABuildConfiguration> &config, const std::string &name);

// Full path of the process's executable; empty when it cannot be inspected. Any thread.
std::string GetProcessImagePath(int processId);
// Some process runs the executable at `exePath` (compared ignoring case). Only processes whose executable file name
// matches are inspected. Any thread.
bool IsProcessRunning(const std::string &exePath);
// Ends every process running the executable at `exePath`. Whether the last termination succeeded; false when no
// process matched. Any thread.
bool TerminateProcessByPath(const std::string &exePath);

// --- Source location helpers (test at cursor, opening a test's source) are declared below this line. ---

} // namespace Quorvex
