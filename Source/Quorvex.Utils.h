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
// Finding the test at the editor cursor, and opening a test's source at a line or at its method.
//
// Paths. Search paths are lists separated by ";". Options written on Windows separate directories with "\": every
// search-path entry and include name is read with "\" as "/". Nothing here runs a program or a shell: "$(Name)"
// references are replaced from the project and the process environment only.
//
// Names. Unit, file and include names compare ignoring case (ASCII letters), as on the IDE's home system, although
// the disk here tells case apart. When a directory holds several files that match, the first in this order wins:
// names in case-insensitive order; among names that differ only in case, the one spelled exactly as asked, then the
// others in byte order (upper case before lower case). The order does not depend on how the disk lists a directory.
//
// Everything runs on the main thread and keeps no state between calls: each parse builds a new include handler
// (so it sees the options of that moment) and a new tree.

} // namespace Quorvex

#include "DelphiAST/PasSyntaxTreeBuilder.h"
#include "DelphiAST/TreeQueries.h"

namespace Quorvex {

// A "$(Name)" that expands to a text that names itself again, or references that never end.
class EVariableExpansionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An include file that exists but cannot be read.
class EIncludeFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A precondition of the IDE that does not hold (no edit view to place the cursor in).
class EAssertionFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The editor's whole current buffer, unsaved changes included: chunks of 1024 bytes from position 0 until a shorter
// one arrives. Empty for a null editor.
std::string ReadEditorText(const std::shared_ptr<ToolsAPI::IOTASourceEditor> &editor);

// Replaces the first "$(Name)" and every other occurrence of it (ignoring case), again and again until none is left.
// "config" and "platform" (any case) stand for the project's current configuration and platform when a project is
// given; any other name for the environment variable of that name (when none has exactly that name, the first in
// byte order whose name equals it ignoring case), empty when undefined. When something was replaced, a project is
// given and the result is relative, it is joined to the project file's directory. A path without "$(" comes back
// unchanged; an unclosed "$(" and whatever follows it are left as written. Raises EVariableExpansionError ("Could not
// expand variable $(Name)") when a value brings back its own reference or the references never end.
std::string ExpandVariables(std::string_view path, const std::shared_ptr<ToolsAPI::IOTAProject> &project);

// The active configuration's "DCC_UnitSearchPath" (inherited values and "$(DCC_UnitSearchPath)" references to the
// parents' values resolved), split at ";", each entry expanded with the project and joined to the project's
// directory when still relative. Empty entries are left out; the order stays. Empty for null or no configurations.
std::vector<std::string> GetProjectUnitSearchPath(const std::shared_ptr<ToolsAPI::IOTAProject> &project);
// The IDE's "LibraryPath", entries expanded with FindTestProject().
std::vector<std::string> GetLibraryPath();
// The IDE's "BrowsingPath", entries expanded without a project (relative entries stay relative).
std::vector<std::string> GetBrowsingPath();

// Supplies include files to the parser from a search path.
class TIncludeHandler : public DelphiAST::IIncludeHandler {
public:
  // The test project's directory, its unit search path and the IDE's library path, in this order (the first two
  // left out without a test project).
  TIncludeHandler();
  explicit TIncludeHandler(std::vector<std::string> searchPath) : FSearchPath(std::move(searchPath)) {}

  const std::vector<std::string> &SearchPath() const noexcept { return FSearchPath; }

  // The first directory of the search path that holds IncludeName (names ignoring case, see above); the including
  // file's own directory only when it is on the search path. Content is the file's text as UTF-8 (decoded from
  // UTF-16 when a byte-order mark says so), every line ended by CR LF. False when no directory holds it; raises
  // EIncludeFileError when the file is there but cannot be read.
  bool GetIncludeFileContent(const std::string &ParentFileName, const std::string &IncludeName, std::string &Content,
                             std::string &FileName) override;

private:
  std::vector<std::string> FSearchPath;
};

// The tree of a unit, parsed with the compiler's predefined symbols only (not the project's) and a new
// TIncludeHandler. FileName names the source in error messages. Parser errors pass to the caller.
std::unique_ptr<DelphiAST::TSyntaxNode> ParseUnit(std::string_view source, const std::string &fileName = {});

// The method spanning Line (its declaration line, or its header to the end of its statement block), or null.
using DelphiAST::FindMethodAtLine;
// The first heritage name of ClassName in the type sections directly below Section, "TObject" when there is none.
using DelphiAST::FindAncestorClass;

// "Class.Method" of the method spanning Line in Source, empty when none does. Only routines written in Source itself
// count: lines of its include files are not its lines.
std::string GetTestNameAtLine(std::string_view source, int line, const std::string &fileName = {});

// "Unit.Class.Method" of the test at the cursor of the IDE's top edit view in the current module's source, the unit
// being the module's file name without directory and extension. Empty without a current module, a top view or a
// source editor, or when the cursor stands in no method of that source (routines of its include files do not
// count). Parser errors pass to the caller.
std::string GetTestAtCursor();

// Where the "begin" of ClassName.MethodName implemented in Source is written, looked for along the ancestors declared
// in the same unit: FileName is the unit's FileName, or the include file's name as the include handler found it when
// the routine is written in an include file; Line counts in that file, 0 when not found (also when the ancestors name
// each other in a cycle).
struct TMethodSource {
  std::string FileName;
  int Line = 0;
};
TMethodSource FindMethodSource(std::string_view source, std::string_view className, std::string_view methodName,
                               const std::string &fileName = {});

// The line of that "begin" in the unit itself; 0 when not found or written in an include file (whose lines are not
// the unit's).
int FindMethodLine(std::string_view source, std::string_view className, std::string_view methodName,
                   const std::string &fileName = {});

// The file of UnitOrFile: the first file of the group's projects (in group order) named UnitOrFile + ".pas" or
// UnitOrFile + ".dpr" (ignoring case), else the first file matching UnitOrFile as a pattern ("*" and "?", ignoring
// case; order as above) in the first directory of Paths that has one, else empty. An absolute path gives the regular
// file it names (names ignoring case), or empty; it is not searched for. The group may be null.
std::string FindUnitFile(const std::shared_ptr<ToolsAPI::IOTAProjectGroup> &group, std::string_view unitOrFile,
                         const std::vector<std::string> &paths);

// Shows the open module of FileName with that file; false when the file is not open.
bool ShowModuleFile(const std::string &fileName);

// Puts the top edit view's cursor on Line and Column (at least 1; the column at most 32767), scrolls it into view,
// repaints and focuses the edit window's control "Editor" (when it is there and can take focus). Raises
// EAssertionFailed ("Assertion failure") without a top edit view.
void GotoLine(int line, int column);

// Finds UnitOrFile in the group and along the browsing path and the active project's unit search path, shows it
// (opening it when it is not open) and puts the cursor on Line and Column. Line 0 means the line of MethodName's
// "begin" in ClassName or its ancestors in that unit, or line 1 when not found there (the lookup is made only when a
// method name is given and the file could be shown); a method written in an include file of the unit shows that
// include file (opening it when needed) at its line, or line 1 of the unit when the include file cannot be opened.
// Nothing happens when the unit is found nowhere.
void OpenTestSource(std::string_view unitOrFile, int line, int column, std::string_view className,
                    std::string_view methodName);

// --- End of source location helpers. ---

} // namespace Quorvex
