// The test locator and source navigation of Quorvex.Utils: editor text, search paths with their variables, the
// include handler, parsing, and placing the cursor on a test's source.
#include "Quorvex.Utils.h"

#include "System/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <unistd.h>

namespace Quorvex {

using namespace ToolsAPI;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t EditorChunkSize = 1024;
// Bounds on expansion, so that values naming each other in a circle end with an error instead of running forever.
constexpr int MaxExpansionSteps = 256;
constexpr std::size_t MaxExpandedLength = 32768;

std::string ForwardSlashes(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

bool IsRelative(std::string_view path) { return path.empty() || (path.front() != '/' && path.front() != '\\'); }

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty())
    return std::string(name);
  std::string result(dir);
  if (result.back() != '/' && result.back() != '\\')
    result += '/';
  result += name;
  return result;
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : ForwardSlashes(path.substr(0, slash == 0 ? 1 : slash));
}

std::string ProjectDirectory(const std::shared_ptr<IOTAProject> &project) {
  return project ? DirectoryOf(project->GetFileName()) : std::string();
}

std::vector<std::string> SplitPathList(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos)
      end = text.size();
    if (end > start)
      entries.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// The environment variable Name; when no variable has exactly that name, the first in byte order whose name equals it
// ignoring case (the IDE's home system does not tell the case of variable names apart).
std::string EnvironmentValue(const std::string &name) {
  if (name.empty() || name.find('=') != std::string::npos)
    return {};
  if (const char *value = std::getenv(name.c_str()))
    return value;
  std::optional<std::string> bestName;
  std::string bestValue;
  for (char **entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !System::SameText(text.substr(0, equals), name))
      continue;
    if (!bestName || text.substr(0, equals) < *bestName) {
      bestName = std::string(text.substr(0, equals));
      bestValue = std::string(text.substr(equals + 1));
    }
  }
  return bestValue;
}

std::string VariableValue(const std::string &name, const std::shared_ptr<IOTAProject> &project) {
  if (project && System::SameText(name, "config"))
    return project->GetCurrentConfiguration();
  if (project && System::SameText(name, "platform"))
    return project->GetCurrentPlatform();
  return EnvironmentValue(name);
}

std::string ReplaceAllText(std::string_view text, std::string_view what, std::string_view with) {
  std::string result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = System::FindText(text.substr(start), what);
    if (found == std::string_view::npos)
      break;
    result.append(text.substr(start, found)).append(with);
    start += found + what.size();
  }
  result.append(text.substr(start));
  return result;
}

std::vector<std::string> EnvironmentPath(const char *optionName, const std::shared_ptr<IOTAProject> &project) {
  std::vector<std::string> entries;
  const auto services = GetService<IOTAServices>();
  const auto options = services ? services->GetEnvironmentOptions() : nullptr;
  if (!options)
    return entries;
  for (const std::string &entry : SplitPathList(VarToStr(options->GetOptionValue(optionName))))
    entries.push_back(ForwardSlashes(ExpandVariables(entry, project)));
  return entries;
}

// Whether A comes before B among the names of one directory (see the header): case-insensitive order, then the name
// spelled as asked, then byte order.
bool NameBefore(const std::string &a, const std::string &b, std::string_view asked) {
  if (const int c = System::CompareText(a, b); c != 0)
    return c < 0;
  const bool aExact = a == asked, bExact = b == asked;
  if (aExact != bExact)
    return aExact;
  return a < b;
}

// The entry of Dir whose name matches (Exact: equals ignoring case; otherwise: matches the pattern), first in the
// order of NameBefore; regular files only when FilesOnly.
std::optional<std::string> FindInDirectory(const std::string &dir, std::string_view asked, bool exact, bool filesOnly) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? std::string(".") : dir, ec);
  std::optional<std::string> best;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!(exact ? System::SameText(name, asked) : System::MatchesWildcard(name, asked)))
      continue;
    std::error_code typeEc;
    if (filesOnly ? !it->is_regular_file(typeEc) : !it->exists(typeEc))
      continue;
    if (!best || NameBefore(name, *best, asked))
      best = name;
  }
  if (!best)
    return std::nullopt;
  return JoinPath(dir, *best);
}

// Dir joined with Relative ("/" separated), each name of Relative matched ignoring case when the disk does not have
// it as written. The result is an existing regular file, or nothing.
std::optional<std::string> ResolveFile(const std::string &dir, const std::string &relative) {
  std::error_code ec;
  const std::string asWritten = IsRelative(relative) ? JoinPath(dir, relative) : relative;
  if (fs::is_regular_file(asWritten, ec))
    return asWritten;
  std::string current = IsRelative(relative) ? dir : std::string("/");
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos)
      end = relative.size();
    const std::string part = relative.substr(start, end - start);
    const bool last = end == relative.size();
    start = end + 1;
    if (part.empty() || part == "." || part == "..") {
      if (!part.empty())
        current = JoinPath(current, part);
      if (last)
        break;
      continue;
    }
    const std::string direct = JoinPath(current, part);
    if (fs::exists(direct, ec) && (!last || fs::is_regular_file(direct, ec))) {
      current = direct;
    } else if (auto found = FindInDirectory(current, part, true, last)) {
      current = *found;
    } else {
      return std::nullopt;
    }
  }
  if (!fs::is_regular_file(current, ec))
    return std::nullopt;
  return current;
}

// The text of a file as UTF-8: decoded from UTF-16 after its byte-order mark, a UTF-8 mark dropped, anything else
// taken as UTF-8 (the system's code page here). Lines end in CR LF, LF or CR; each comes back ended by CR LF.
std::string LoadTextFile(const std::string &fileName) {
  const auto fail = [&fileName](int error) {
    return EIncludeFileError("Could not read include file " + fileName + ": " + std::strerror(error));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
  if (!file)
    throw fail(errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, count);
    if (count < sizeof buffer) {
      if (std::ferror(file.get()))
        throw fail(errno ? errno : EIO);
      break;
    }
  }
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    text = System::Utf16ToUtf8(std::string_view(bytes).substr(2), false);
  else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
           static_cast<unsigned char>(bytes[1]) == 0xFF)
    text = System::Utf16ToUtf8(std::string_view(bytes).substr(2), true);
  else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    text = bytes.substr(3);
  else
    text = bytes;

  std::string content;
  content.reserve(text.size() + text.size() / 16);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      content.append(text, start, std::string::npos).append("\r\n");
      break;
    }
    content.append(text, start, end - start).append("\r\n");
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return content;
}

std::shared_ptr<IOTASourceEditor> CurrentSourceEditor(const std::shared_ptr<IOTAModule> &module) {
  return module ? Supports<IOTASourceEditor>(module->GetCurrentEditor()) : nullptr;
}

} // namespace

std::string ReadEditorText(const std::shared_ptr<IOTASourceEditor> &editor) {
  const auto reader = editor ? editor->CreateReader() : nullptr;
  std::string text;
  if (!reader)
    return text;
  for (;;) {
    const std::string chunk = reader->GetText(text.size(), EditorChunkSize);
    text += chunk;
    if (chunk.size() < EditorChunkSize)
      return text;
  }
}

std::string ExpandVariables(std::string_view path, const std::shared_ptr<IOTAProject> &project) {
  std::string result(path);
  bool replaced = false;
  for (int step = 0;; ++step) {
    const std::size_t open = result.find("$(");
    if (open == std::string::npos)
      break;
    const std::size_t close = result.find(')', open + 2);
    if (close == std::string::npos)
      break; // an unclosed reference stays as written
    const std::string name = result.substr(open + 2, close - open - 2);
    const std::string reference = "$(" + name + ")";
    if (step >= MaxExpansionSteps)
      throw EVariableExpansionError("Could not expand variable " + reference);
    result = ReplaceAllText(result, reference, VariableValue(name, project));
    replaced = true;
    if (System::ContainsText(result, reference) || result.size() > MaxExpandedLength)
      throw EVariableExpansionError("Could not expand variable " + reference);
  }
  // Joined once every reference is replaced, so that a later absolute value is not put below the project.
  if (replaced && project && IsRelative(result))
    if (const std::string dir = ProjectDirectory(project); !dir.empty())
      result = JoinPath(dir, result);
  return result;
}

std::vector<std::string> GetProjectUnitSearchPath(const std::shared_ptr<IOTAProject> &project) {
  std::vector<std::string> entries;
  const auto configurations =
      Supports<IOTAProjectOptionsConfigurations>(project ? project->GetProjectOptions() : nullptr);
  const auto active = configurations ? configurations->GetActiveConfiguration() : nullptr;
  if (!active)
    return entries;
  const std::string dir = ProjectDirectory(project);
  for (const std::string &entry : SplitPathList(GetConfigValue(active, "DCC_UnitSearchPath"))) {
    std::string expanded = ForwardSlashes(ExpandVariables(entry, project));
    if (IsRelative(expanded) && !dir.empty())
      expanded = JoinPath(dir, expanded);
    entries.push_back(std::move(expanded));
  }
  return entries;
}

std::vector<std::string> GetLibraryPath() { return EnvironmentPath("LibraryPath", FindTestProject()); }

std::vector<std::string> GetBrowsingPath() { return EnvironmentPath("BrowsingPath", nullptr); }

TIncludeHandler::TIncludeHandler() {
  if (const auto project = FindTestProject()) {
    if (std::string dir = ProjectDirectory(project); !dir.empty())
      FSearchPath.push_back(std::move(dir));
    for (auto &entry : GetProjectUnitSearchPath(project))
      FSearchPath.push_back(std::move(entry));
  }
  for (auto &entry : GetLibraryPath())
    FSearchPath.push_back(std::move(entry));
}

bool TIncludeHandler::GetIncludeFileContent(const std::string & /*ParentFileName*/, const std::string &IncludeName,
                                            std::string &Content, std::string &FileName) {
  Content.clear();
  FileName.clear();
  const std::string name = ForwardSlashes(IncludeName);
  if (name.empty())
    return false;
  for (const std::string &dir : FSearchPath) {
    if (const auto found = ResolveFile(ForwardSlashes(dir), name)) {
      Content = LoadTextFile(*found);
      FileName = *found;
      return true;
    }
  }
  return false;
}

std::unique_ptr<DelphiAST::TSyntaxNode> ParseUnit(std::string_view source, const std::string &fileName) {
  DelphiAST::TPasSyntaxTreeBuilder builder;
  builder.InitDefinesDefinedByCompiler();
  builder.SetIncludeHandler(std::make_shared<TIncludeHandler>());
  return builder.Run(source, fileName);
}

std::string GetTestNameAtLine(std::string_view source, int line, const std::string &fileName) {
  const auto root = ParseUnit(source, fileName);
  return DelphiAST::GetTestNameAtLine(*root, line);
}

std::string GetTestAtCursor() {
  const auto modules = GetService<IOTAModuleServices>();
  const auto editors = GetService<IOTAEditorServices>();
  const auto module = modules ? modules->CurrentModule() : nullptr;
  const auto view = editors ? editors->GetTopView() : nullptr;
  const auto source = CurrentSourceEditor(module);
  if (!module || !view || !source)
    return {};
  const std::string fileName = module->GetFileName();
  std::string unitName(FileNameOf(fileName));
  if (const std::size_t dot = unitName.rfind('.'); dot != std::string::npos)
    unitName.erase(dot);
  const std::string name = GetTestNameAtLine(ReadEditorText(source), view->GetCursorPos().Line, fileName);
  return name.empty() ? std::string() : unitName + "." + name;
}

TMethodSource FindMethodSource(std::string_view source, std::string_view className, std::string_view methodName,
                               const std::string &fileName) {
  const auto root = ParseUnit(source, fileName);
  const DelphiAST::TSyntaxNode *block = DelphiAST::FindMethodBlock(*root, className, methodName);
  return block ? TMethodSource{block->FileName(), block->Line()} : TMethodSource{};
}

int FindMethodLine(std::string_view source, std::string_view className, std::string_view methodName,
                   const std::string &fileName) {
  const auto root = ParseUnit(source, fileName);
  return DelphiAST::FindMethodLine(*root, className, methodName);
}

std::string FindUnitFile(const std::shared_ptr<IOTAProjectGroup> &group, std::string_view unitOrFile,
                         const std::vector<std::string> &paths) {
  if (unitOrFile.empty())
    return {};
  // An absolute path (as "openfile" requests send) names its file itself; no search path need hold it. Neither a
  // project's file name nor a pattern within a directory can match it, so nothing else is tried.
  if (!IsRelative(unitOrFile))
    return ResolveFile({}, ForwardSlashes(unitOrFile)).value_or(std::string());
  // The group's own files first: a unit of the group is found without touching the disk.
  if (group) {
    const std::string asUnit = std::string(unitOrFile) + ".pas";
    const std::string asProgram = std::string(unitOrFile) + ".dpr";
    for (int i = 0, count = group->GetProjectCount(); i < count; ++i) {
      const auto project = group->GetProject(i);
      if (!project)
        continue;
      for (const std::string &file : project->GetCompleteFileList()) {
        const std::string_view name = FileNameOf(file);
        if (System::SameText(name, asUnit) || System::SameText(name, asProgram))
          return file;
      }
    }
  }
  for (const std::string &path : paths) {
    const std::string dir = ForwardSlashes(path);
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
      continue;
    if (auto found = FindInDirectory(dir, unitOrFile, false, true))
      return *found;
  }
  return {};
}

bool ShowModuleFile(const std::string &fileName) {
  const auto modules = GetService<IOTAModuleServices>();
  const auto module = modules ? modules->FindModule(fileName) : nullptr;
  if (!module)
    return false;
  module->ShowFilename(fileName);
  return true;
}

void GotoLine(int line, int column) {
  const auto editors = GetService<IOTAEditorServices>();
  const auto view = editors ? editors->GetTopView() : nullptr;
  if (!view)
    throw EAssertionFailed("Assertion failure");
  TOTAEditPos pos;
  pos.Col = static_cast<std::int16_t>(std::clamp(column, 1, 32767));
  pos.Line = std::max(line, 1);
  view->SetCursorPos(pos);
  // Twice: the editor scrolls the cursor into view reliably only on the second request after a jump.
  view->MoveViewToCursor();
  view->MoveViewToCursor();
  // Give the editor a moment to lay out the scrolled view before it repaints.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  view->Paint();
  const auto window = view->GetEditWindow();
  const auto form = window ? window->GetForm() : nullptr;
  const auto control = form ? Supports<INTAControl>(form->FindComponent("Editor")) : nullptr;
  if (control && control->CanFocus())
    control->SetFocus();
}

namespace {
// Shows FileName, opening it first when it is not open; false when the IDE could not open it.
bool ShowOrOpenFile(const std::string &fileName) {
  if (ShowModuleFile(fileName))
    return true;
  const auto actions = GetService<IOTAActionServices>();
  if (!actions || !actions->OpenFile(fileName))
    return false;
  ShowModuleFile(fileName);
  return true;
}
} // namespace

void OpenTestSource(std::string_view unitOrFile, int line, int column, std::string_view className,
                    std::string_view methodName) {
  std::vector<std::string> paths = GetBrowsingPath();
  const auto modules = GetService<IOTAModuleServices>();
  if (const auto active = modules ? modules->GetActiveProject() : nullptr)
    for (auto &entry : GetProjectUnitSearchPath(active))
      paths.push_back(std::move(entry));
  const std::string fileName = FindUnitFile(GetMainProjectGroup(), unitOrFile, paths);
  if (fileName.empty())
    return;
  const bool shown = ShowOrOpenFile(fileName);
  // Only the unit just shown is searched: after a failed open the current module is some other unit.
  if (line == 0 && shown && !methodName.empty()) {
    const auto module = modules ? modules->CurrentModule() : nullptr;
    if (const auto source = CurrentSourceEditor(module)) {
      const std::string unitFile = module->GetFileName();
      const TMethodSource found = FindMethodSource(ReadEditorText(source), className, methodName, unitFile);
      // A line of an include file is no line of the unit: the include file is shown at it instead.
      if (found.Line != 0 && found.FileName != unitFile) {
        if (ShowOrOpenFile(found.FileName)) {
          GotoLine(found.Line, column);
          return;
        }
      } else {
        line = found.Line;
      }
    }
  }
  GotoLine(line == 0 ? 1 : line, column);
}

} // namespace Quorvex
