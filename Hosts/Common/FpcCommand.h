// What one Free Pascal build of a project is made of, read through the IDE services, and the fpc command for it.
//
// The values come from the project's active build configuration, evaluated as the IDE does for a build:
//   "DCC_Define"          defines, separated by ";"                         -d<define>
//   "DCC_UnitSearchPath"  unit search path, ";"-separated directories       -Fu<dir> and -Fi<dir>
//   "DCC_IncludePath"     further include directories                       -Fi<dir>
//   "DCC_ExeOutput"       directory of the executable, when the project options give no target name
//   "FPC_Mode"            the fpc language mode ("delphi", "objfpc", ...)   -M<mode>
// FPC_Mode is this host's own key, for any project. Without it a Lazarus project (.lpi) builds in its syntax mode
// (the key "Parsing/SyntaxOptions/SyntaxMode" of its reader), or objfpc when it names none, as Lazarus does, and
// every other project in delphi mode. Modes compare ignoring case.
// After the project's search path comes the IDE's library path (environment option "LibraryPath"), as in an IDE.
//
// A value refers to its parent configuration's value of the same key as "$(Key)"; "$(Config)" and "$(Platform)"
// are the configuration's and the project's platform names; any other "$(Name)" is the environment variable of
// that name, or nothing (as MSBuild evaluates it). Relative paths are relative to the project file's directory;
// a backslash in a path is a directory separator, as in the project files of Windows IDEs.
//
// The executable goes to the project options' target name (GetTargetName), compiled units to a directory of
// their own per project and configuration below the executable's directory ("lib/<project file
// name>/<configuration>"), so that builds of two configurations never share units compiled with other defines.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Host {

// A build that cannot be made: the message says what is wrong and with which project.
class EBuildError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The main source file of a project (its program file), full path. The project readers provide one that knows
// the project file's own entry; DefaultMainSource is used without one.
using TMainSourceFunction = std::function<std::string(const std::shared_ptr<ToolsAPI::IOTAProject> &project)>;

// The project option "MainSource" when it is set (relative to the project file's directory), else the project
// file's sibling of the same name with the extension ".dpr", else ".lpr" (the first that exists); a project file
// that is a ".dpr" or ".lpr" itself is its own main source. Raises EBuildError naming what was looked for.
std::string DefaultMainSource(const std::shared_ptr<ToolsAPI::IOTAProject> &project);

// The value of `key` in `configuration` (may be null: "") evaluated as described above. Parent references nest
// at most 64 deep; deeper (a cycle) raises EBuildError.
std::string EvaluateConfigValue(const std::shared_ptr<ToolsAPI::IOTABuildConfiguration> &configuration,
                                const std::string &key, const std::string &platform);

struct TBuildInputs {
  std::string ProjectFile;   // full path
  std::string Configuration; // name of the active configuration; empty for a project without configurations
  std::string MainSource;    // full path
  std::string Mode;          // fpc mode, lower case
  std::vector<std::string> Defines;
  std::vector<std::string> UnitSearchPath; // absolute directories, project's then the library path
  std::vector<std::string> IncludePath;    // absolute directories
  std::string Target;                      // full path of the executable
  std::string UnitOutputDirectory;         // full path
  friend bool operator==(const TBuildInputs &, const TBuildInputs &) = default;
};

// Reads the inputs of a build of `project` in its active configuration. `libraryPath` is the IDE's library path
// (";"-separated, may be empty). Raises EBuildError when the project cannot be built as it stands (no options, a
// main source that is not there, an unknown mode, no target).
TBuildInputs ReadBuildInputs(const std::shared_ptr<ToolsAPI::IOTAProject> &project,
                             const TMainSourceFunction &mainSource, const std::string &libraryPath);

// fpc's arguments (without the program name) for a build of these inputs; buildAll adds -B (every unit compiled
// again, not only the changed ones). Errors and warnings are reported with full file names, with line information
// in the executable so that a backtrace names source lines.
std::vector<std::string> FpcArguments(const TBuildInputs &inputs, bool buildAll);

} // namespace Host
