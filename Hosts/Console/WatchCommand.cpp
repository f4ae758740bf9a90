// quorvex watch PROJECT: continuous testing in a terminal.
//
// The session switches the window's "Run tests continuously" and "Run test after saving" on, as a user would, and
// puts them back as they were before the window stores its state, so the user's settings stay theirs. The project's
// source files are opened in the host's editor, whose watcher reports a file saved by another program as a save of
// its module (Modified, then AfterSave): the plug-in's own notifiers then arm its idle and after-save triggers, as
// they do in an IDE. Key presses count as the user's input, which the idle trigger measures from.
//
// Everything runs on the main loop: the keys, the signals that end the program and what others write to the
// screen are polled there every InputInterval ms; the picture is made every RedrawInterval ms and drawn only when it
// changed. On a terminal it fills the screen (the alternate one), drawn in place; otherwise it is printed as lines:
// what happens, the status line when it changes and the whole picture after each run.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <unistd.h>

#include "Commands.h"
#include "ConsoleHost.h"
#include "FpcCommand.h"
#include "System/Environment.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"
#include "Vcl/Classes.h"
#include "WatchKeys.h"
#include "WatchTerminal.h"
#include "WatchView.h"

namespace Console {

namespace {

namespace fs = std::filesystem;
using VirtualTrees::TBaseVirtualTree;
using VirtualTrees::TVirtualNode;

constexpr const char *WatchUsage =
    "usage: quorvex watch PROJECT [--watch DIRECTORY]... [--plugin LIBRARY]\n"
    "  Runs the tests when a source file of the project is saved (by any editor) and when the user has been idle\n"
    "  after an edit, as the explorer window's continuous testing does, and shows the results as they arrive.\n"
    "  Watched are the project's own files and the Pascal sources in the directories of its search paths that lie\n"
    "  inside the project's directory; --watch adds a directory of sources.\n"
    "  Keys: a run all, f run the failed tests shown, g group by type or fixture, / filter (Enter applies,\n"
    "        Esc cancels), p, s, w show or hide passed, skipped, warnings; q or Ctrl+C quits.\n"
    "  PROJECT  a .dproj, .groupproj or Lazarus .lpi file\n"
    "  LIBRARY  the plug-in (default: libQuorvex290.so beside this program or in ../lib)\n"
    "Exit status: 0 after q or an interrupt, 3 for a usage or project error.\n";

constexpr const char *KeyHelp =
    "a run all  f run failed  g group by  / filter  p passed  s skipped  w warnings  q quit";

constexpr std::uint32_t InputInterval = 20;
constexpr std::uint32_t RedrawInterval = 100; // at most ten pictures a second
constexpr std::size_t NotesShown = 5;
constexpr std::size_t BuildMessagesShown = 5;
constexpr std::size_t MaxWatchedFiles = 2000;
// How long after its process ended a run's results may still come in before the picture is printed anyway.
constexpr std::uint64_t SettleTime = 2000;

struct TWatchArgs {
  std::string Project, Plugin;
  std::vector<std::string> Directories;
};

bool HasExtension(const fs::path &path, std::initializer_list<const char *> extensions) {
  const std::string ext = path.extension().string();
  for (const char *e : extensions)
    if (System::SameText(ext, e))
      return true;
  return false;
}

bool IsPascalSource(const fs::path &path) {
  return HasExtension(path, {".pas", ".pp", ".inc", ".dpr", ".lpr", ".dpk"});
}

bool IsProjectFile(const fs::path &path) { return HasExtension(path, {".dproj", ".lpi", ".groupproj", ".lpk"}); }

// Absolute, normal, without a trailing separator: the form the editor reports paths in.
fs::path NormalPath(const fs::path &path) {
  fs::path normal = fs::absolute(path).lexically_normal();
  return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

bool Inside(const fs::path &path, const fs::path &root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The path below base when it lies there, else the path.
std::string Relative(const fs::path &path, const fs::path &base) {
  return !base.empty() && Inside(path, base) ? path.lexically_relative(base).string() : path.string();
}

// "12:34:56.789", local time.
std::string ClockText(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text;
}

// The failed tests checked for "Run selected", as a user does it: the check marks cleared, the groups of the errors
// and failures in the by-type tree checked (the trees mirror their check marks; hidden tests cannot be checked). The
// number of tests checked.
std::size_t CheckFailedTests(TBaseVirtualTree &results, TBaseVirtualTree &active) {
  active.ClearChecked();
  std::size_t checked = 0;
  for (TVirtualNode *group = results.GetFirst(); group; group = group->NextSibling) {
    const std::string caption = results.GetText(group, 0);
    if (!(caption.starts_with("Error") || caption.starts_with("Failed")) || !group->FirstChild)
      continue;
    results.SetCheckState(group, VirtualTrees::TCheckState::csCheckedNormal);
    for (TVirtualNode *test = group->FirstChild; test; test = test->NextSibling)
      if (VirtualTrees::IsChecked(test->CheckState))
        ++checked;
  }
  return checked;
}

class TWatch {
public:
  TWatch(TSession &session, const TWatchArgs &args, TSignalInput &signals, TOutputCapture *capture)
      : FSession(session), FArgs(args), FSignals(signals), FCapture(capture),
        FFilterEdit(FindControl<Vcl::TEdit>(session.Form(), "FilterEdit")),
        FProgress(FindControl<Vcl::TProgressBar>(session.Form(), "TestProgress")), FInputTimer(session.Loop()),
        FRedrawTimer(session.Loop()) {
    if (!FFilterEdit)
      throw TUsageError("the explorer window has no filter edit");
  }

  void Run();

private:
  Host::THostIde &Ide() { return FSession.Ide(); }
  Vcl::TAsioLoop &Loop() { return FSession.Loop(); }
  bool Terminal() const { return FCapture != nullptr; }

  void WatchSources();
  void OpenSource(const fs::path &file);
  void WatchDirectory(const fs::path &directory);
  void FileChanged(const std::string &path);
  void Compiled(const Host::TCompileResult &result);
  void ProcessEnded(const Host::TTestProcess &process);

  void PollInput();
  void Key(const TKey &key);
  void EditKey(const TKey &key);
  void RunAll();
  void RunFailed();
  void ApplyFilter(const std::string &text);
  bool RunUnderWay();
  void Stop() { Loop().Stop(); }

  void Note(const std::string &text, std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
  std::string Status();
  TBaseVirtualTree &ShownTree();
  TWatchPicture Picture(std::size_t maxBodyLines);
  void Redraw();

  TSession &FSession;
  const TWatchArgs &FArgs;
  TSignalInput &FSignals;
  TOutputCapture *FCapture;     // on a terminal only; not owned
  Vcl::TEdit *FFilterEdit;      // the window's
  Vcl::TProgressBar *FProgress; // the window's; may be missing
  Vcl::TTimer FInputTimer, FRedrawTimer;
  TKeyDecoder FKeys;
  std::optional<TLineEditor> FEditing; // the filter being edited
  bool FInputOpen = true;

  fs::path FProjectDirectory;
  std::vector<fs::path> FSourceDirectories; // watched for new sources
  std::set<fs::path> FWatchedFiles;
  bool FTooManyFiles = false;

  int FRuns = 0;
  std::string FCause; // what started the next run, when the watch did
  bool FClearChecksAfterRun = false;
  std::vector<std::string> FBuildMessages; // of the last build, when it failed
  std::vector<std::string> FNotes;         // the newest last

  std::string FDrawn;      // the screen as last drawn
  std::string FLastStatus; // printed last (not on a terminal)
  int FRunsPictured = 0;   // runs whose picture was printed (not on a terminal)
  bool FPicturePending = false;
  std::uint64_t FPictureDue = 0;
};

void TWatch::Run() {
  FSession.ProgressOnForSession();
  // Continuous testing for this session, switched on as the user would; what they had comes back before the window
  // stores its state (the session ends after this scope).
  std::vector<std::pair<Vcl::TAction *, bool>> triggers;
  for (const char *name : {"actRunModified", "actRunAfterSave"}) {
    Vcl::TAction &action = FSession.Action(name);
    triggers.emplace_back(&action, action.Checked());
  }
  System::TScopeGuard restoreTriggers([&triggers] {
    try {
      for (const auto &[action, was] : triggers)
        if (action->Checked() != was)
          action->Execute();
    } catch (...) {
      // Nothing to tell anybody while the watch ends.
    }
  });
  for (const auto &[action, was] : triggers)
    if (!was)
      action->Execute();
  // After a save the tests that the change can reach run first (then all, as the setting says): ticked on the
  // options page for this session, and the user's choice put back when it ends.
  std::optional<bool> affectedWas;
  const auto setAffectedFirst = [this](bool on, std::optional<bool> *was) {
    return EditOptionsPage(FSession, "Quorvex", [&](Vcl::TFrame &page) {
      if (auto *box = FindControl<Vcl::TCheckBox>(page, "cbRunAffectedFirst")) {
        if (was)
          *was = box->Checked();
        box->SetChecked(on);
      }
    });
  };
  System::TScopeGuard restoreAffected([&] {
    try {
      if (affectedWas && !*affectedWas)
        setAffectedFirst(false, nullptr);
    } catch (...) {
      // As above.
    }
  });
  if (!setAffectedFirst(true, &affectedWas))
    affectedWas.reset();
  // The modules close while the plug-in, whose notifiers they tell, is still there.
  System::TScopeGuard closeModules([this] {
    try {
      Ide().Editor().CloseAll();
    } catch (...) {
      // As above.
    }
  });

  Ide().Editor().OnFileChanged = [this](const std::string &path) { FileChanged(path); };
  Ide().Editor().OnError = [this](const std::string &message) { Note(Escaped(message)); };
  Ide().Build().OnCompiled = [this](const Host::TCompileResult &result) { Compiled(result); };
  Ide().Build().OnProcessStarted = [this](const Host::TTestProcess &) { Note("the test process started"); };
  Ide().Build().OnProcessEnded = [this](const Host::TTestProcess &process) { ProcessEnded(process); };
  System::TScopeGuard detach([this] {
    Ide().Editor().OnFileChanged = nullptr;
    Ide().Editor().OnError = nullptr;
    Ide().Build().OnCompiled = nullptr;
    Ide().Build().OnProcessStarted = nullptr;
    Ide().Build().OnProcessEnded = nullptr;
    Loop().OnException = nullptr;
  });
  WatchSources();

  Loop().OnException = [this](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception &e) {
      Note("error: " + Escaped(e.what()));
    } catch (...) {
      Note("error: an unknown exception");
    }
  };
  FInputTimer.SetInterval(InputInterval);
  FInputTimer.OnTimer = [this] { PollInput(); };
  FRedrawTimer.SetInterval(RedrawInterval);
  FRedrawTimer.OnTimer = [this] { Redraw(); };
  if (!Terminal()) {
    std::cout << PlainText(Picture(std::numeric_limits<std::size_t>::max())) << std::flush;
    FLastStatus = Status();
  }
  Loop().Run();
  FInputTimer.SetEnabled(false);
  FRedrawTimer.SetEnabled(false);
  // What the last keys did to the view, before they ended the watch.
  if (!Terminal() && FPicturePending)
    std::cout << "\n" << PlainText(Picture(std::numeric_limits<std::size_t>::max())) << std::flush;
}

// ---------------------------------------------------------------------------------------------------------------------
// Sources

void TWatch::WatchSources() {
  const auto &group = Ide().Group();
  std::vector<fs::path> directories;
  for (const auto &project : group ? group->GetHostProjects() : std::vector<std::shared_ptr<Hosts::THostProject>>{}) {
    const fs::path projectFile = NormalPath(project->GetFileName());
    const fs::path projectDirectory = projectFile.parent_path();
    if (FProjectDirectory.empty())
      FProjectDirectory = projectDirectory;
    for (const std::string &file : project->GetCompleteFileList())
      if (!IsProjectFile(file))
        OpenSource(file);
    // Every configuration's search paths: the one the tests are built in is the plug-in's setting.
    const auto configurations =
        std::dynamic_pointer_cast<ToolsAPI::IOTAProjectOptionsConfigurations>(project->GetProjectOptions());
    for (int i = 0; configurations && i < configurations->GetConfigurationCount(); ++i)
      for (const char *key : {"DCC_UnitSearchPath", "DCC_IncludePath"}) {
        std::string value;
        try {
          value = Host::EvaluateConfigValue(configurations->GetConfiguration(i), key, project->GetCurrentPlatform());
        } catch (const std::exception &e) {
          Note(Escaped(e.what()));
          continue;
        }
        for (std::size_t start = 0; start <= value.size();) {
          const std::size_t end = std::min(value.find(';', start), value.size());
          std::string entry(System::Trim(std::string_view(value).substr(start, end - start)));
          start = end + 1;
          std::replace(entry.begin(), entry.end(), '\\', '/');
          if (entry.empty())
            continue;
          const fs::path directory = NormalPath(projectDirectory / entry);
          if (Inside(directory, projectDirectory))
            directories.push_back(directory);
        }
      }
  }
  for (const std::string &directory : FArgs.Directories)
    directories.push_back(NormalPath(directory));
  for (const fs::path &directory : directories)
    WatchDirectory(directory);
  Note("watching " + std::to_string(FWatchedFiles.size()) + " source files" +
       (FSourceDirectories.empty() ? std::string()
                                   : " and " + std::to_string(FSourceDirectories.size()) + " source directories"));
}

void TWatch::OpenSource(const fs::path &file) {
  const fs::path path = NormalPath(file);
  if (FWatchedFiles.contains(path))
    return;
  if (FWatchedFiles.size() >= MaxWatchedFiles) {
    if (!std::exchange(FTooManyFiles, true))
      Note("more than " + std::to_string(MaxWatchedFiles) + " source files: the others are not watched");
    return;
  }
  try {
    Ide().Editor().OpenModule(path.string());
    FWatchedFiles.insert(path);
  } catch (const std::exception &e) {
    Note(Escaped(e.what()));
  }
}

void TWatch::WatchDirectory(const fs::path &directory) {
  if (std::find(FSourceDirectories.begin(), FSourceDirectories.end(), directory) != FSourceDirectories.end())
    return;
  std::error_code error;
  if (!fs::is_directory(directory, error)) {
    Note("not a directory, not watched: " + Escaped(directory.string()));
    return;
  }
  try {
    Ide().Editor().WatchDirectory(directory.string());
  } catch (const std::exception &e) {
    Note(Escaped(e.what()));
    return;
  }
  FSourceDirectories.push_back(directory);
  std::vector<fs::path> sources;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    if (IsPascalSource(it->path()) && it->is_regular_file(error))
      sources.push_back(it->path());
  std::sort(sources.begin(), sources.end());
  for (const fs::path &source : sources)
    OpenSource(source);
}

void TWatch::FileChanged(const std::string &changed) {
  const fs::path path = NormalPath(changed);
  if (FWatchedFiles.contains(path)) {
    // The developer works in another program: that counts as input, as it would in the IDE's own editor.
    System::SetLastInputTick(System::GetTickCount());
    Note("saved " + Escaped(Relative(path, FProjectDirectory)));
    return;
  }
  // A new source in a directory of the search path is watched from now on; its first version reaches nobody, as a
  // file that an IDE has not opened.
  if (IsPascalSource(path) &&
      std::find(FSourceDirectories.begin(), FSourceDirectories.end(), path.parent_path()) != FSourceDirectories.end()) {
    OpenSource(path);
    if (FWatchedFiles.contains(path))
      Note("new source, watched from now on: " + Escaped(Relative(path, FProjectDirectory)));
  }
}

// ---------------------------------------------------------------------------------------------------------------------
// Runs

void TWatch::Compiled(const Host::TCompileResult &result) {
  ++FRuns;
  const auto startedAt =
      std::chrono::system_clock::now() - std::chrono::milliseconds(Loop().Clock().GetTickCount64() - result.StartTick);
  std::string how;
  if (result.Cancelled)
    how = "the build was cancelled";
  else if (result.Skipped)
    how = "nothing to build";
  else if (result.Succeeded)
    how = "built in " + std::to_string(result.EndTick - result.StartTick) + " ms";
  else
    how = "the build failed";
  Note("run " + std::to_string(FRuns) + " started (" + (FCause.empty() ? "continuous testing" : FCause) + "): " + how,
       startedAt);
  FCause.clear();
  FBuildMessages.clear();
  if (!result.Succeeded) {
    // A build that could not be made says why in its last message.
    for (const Host::TCompilerMessage &m : result.Messages) {
      if (FBuildMessages.size() >= BuildMessagesShown)
        break;
      if (m.Kind != Host::TCompilerMessageKind::Error && m.Kind != Host::TCompilerMessageKind::Fatal)
        continue;
      std::string where = m.FileName.empty() ? std::string() : Relative(m.FileName, FProjectDirectory);
      if (m.Line > 0)
        where += "(" + std::to_string(m.Line) + (m.Column > 0 ? "," + std::to_string(m.Column) : "") + ")";
      FBuildMessages.push_back(
          Escaped(where + (where.empty() ? "" : " ") + std::string(Host::KindText(m.Kind)) + ": " + m.Text));
    }
    if (FClearChecksAfterRun) {
      FClearChecksAfterRun = false;
      ShownTree().ClearChecked();
    }
    FPicturePending = true;
    FPictureDue = 0;
  }
}

void TWatch::ProcessEnded(const Host::TTestProcess &process) {
  if (!process.Error.empty())
    Note("the test process: " + Escaped(process.Error));
  else if (process.Exit)
    Note("the test process " + Host::DescribeExit(*process.Exit));
  if (FClearChecksAfterRun) {
    // The process has long asked which tests to run: the marks were for that run only.
    FClearChecksAfterRun = false;
    ShownTree().ClearChecked();
  }
  FPicturePending = true;
  FPictureDue = Loop().Clock().GetTickCount64() + SettleTime;
}

bool TWatch::RunUnderWay() {
  const Host::THostBuild &build = Ide().Build();
  return build.IsCompiling() || std::any_of(build.Processes().begin(), build.Processes().end(),
                                            [](const Host::TTestProcess &p) { return p.Running; });
}

void TWatch::RunAll() {
  if (RunUnderWay()) {
    Note("a run is under way");
    return;
  }
  FCause = "key a";
  FSession.Action("actRunAllTests").Execute();
}

void TWatch::RunFailed() {
  if (RunUnderWay()) {
    Note("a run is under way");
    return;
  }
  const std::size_t failed = CheckFailedTests(FSession.ResultsTree(), ShownTree());
  if (failed == 0) {
    Note("no failed tests to run");
    return;
  }
  FCause = "key f, " + std::to_string(failed) + (failed == 1 ? " failed test" : " failed tests");
  FClearChecksAfterRun = true;
  FSession.Action("actRunSelectedTests").Execute();
}

// ---------------------------------------------------------------------------------------------------------------------
// Keys

void TWatch::PollInput() {
  if (const int signal = FSignals.Take()) {
    Note(signal == SIGINT ? "interrupted" : "terminated");
    Stop();
    return;
  }
  if (FCapture)
    for (const std::string &line : FCapture->TakeLines())
      Note(Escaped(line));
  if (!FInputOpen)
    return;
  const auto bytes = ReadNow(STDIN_FILENO);
  if (!bytes) {
    FInputOpen = false; // the end of a pipe: no more keys, the watch goes on
    return;
  }
  if (bytes->empty())
    return;
  System::SetLastInputTick(System::GetTickCount());
  for (const TKey &key : FKeys.Decode(*bytes)) {
    if (FEditing)
      EditKey(key);
    else
      Key(key);
  }
}

void TWatch::Key(const TKey &key) {
  if (key.Kind == TKey::TKind::Interrupt) {
    Stop();
    return;
  }
  if (key.Kind != TKey::TKind::Char)
    return;
  const auto toggle = [this](const char *action) {
    FSession.Action(action).Execute();
    if (!Terminal())
      FPicturePending = true;
  };
  switch (key.Text[0]) {
  case 'q':
    Stop();
    break;
  case 'a':
    RunAll();
    break;
  case 'f':
    RunFailed();
    break;
  case 'g':
    toggle("actGroupBy");
    break;
  case 'p':
    toggle("actShowPassed");
    break;
  case 's':
    toggle("actShowSkipped");
    break;
  case 'w':
    toggle("actShowWarnings");
    break;
  case '/':
    FEditing.emplace(FFilterEdit->Visible() ? FFilterEdit->Text() : std::string());
    break;
  default:
    break;
  }
}

void TWatch::EditKey(const TKey &key) {
  switch (key.Kind) {
  case TKey::TKind::Enter: {
    const std::string text = FEditing->Text();
    FEditing.reset();
    ApplyFilter(text);
    break;
  }
  case TKey::TKind::Escape:
  case TKey::TKind::Interrupt:
    FEditing.reset();
    break;
  default:
    FEditing->Apply(key);
    break;
  }
}

void TWatch::ApplyFilter(const std::string &text) {
  Vcl::TAction &showFilter = FSession.Action("actShowFilter");
  // As the user does it: the filter shown and the text typed into it; an empty text switches it off.
  if (System::Trim(text).empty()) {
    FFilterEdit->SetText({});
    if (showFilter.Checked())
      showFilter.Execute();
  } else {
    if (!showFilter.Checked())
      showFilter.Execute();
    FFilterEdit->SetText(text);
  }
  if (!Terminal())
    FPicturePending = true;
}

// ---------------------------------------------------------------------------------------------------------------------
// The picture

void TWatch::Note(const std::string &text, std::chrono::system_clock::time_point at) {
  std::string line = ClockText(at) + " " + text;
  if (!Terminal()) {
    std::cout << line << std::endl;
    return;
  }
  FNotes.push_back(std::move(line));
  if (FNotes.size() > NotesShown)
    FNotes.erase(FNotes.begin());
}

std::string TWatch::Status() {
  std::string status = Escaped(FSession.Status().Caption());
  if (status.empty())
    status = FRuns == 0 ? "No run yet: save a source file, or press a" : "";
  if (FProgress)
    if (std::string progress = ProgressText(*FProgress); !progress.empty())
      status += "  " + progress;
  return status;
}

TBaseVirtualTree &TWatch::ShownTree() {
  // The window's own word for its grouping: the group-by button's hint names the current one.
  return FSession.Action("actGroupBy").ShownHint() == "Group by fixture" ? FSession.FixturesTree()
                                                                         : FSession.ResultsTree();
}

TWatchPicture TWatch::Picture(std::size_t maxBodyLines) {
  TWatchPicture picture;
  const auto checked = [this](const char *action) { return FSession.Action(action).Checked(); };
  std::string triggers;
  if (checked("actRunAfterSave"))
    triggers = "after saving";
  if (checked("actRunModified"))
    triggers += std::string(triggers.empty() ? "" : ", ") + "when idle after an edit";
  picture.Head.push_back("quorvex watch " + Escaped(fs::path(FArgs.Project).filename().string()) + "   runs " +
                         (triggers.empty() ? "on keys only" : triggers) + "   " + std::to_string(FWatchedFiles.size()) +
                         " files watched");
  const auto shown = [&](const char *action) { return checked(action) ? "shown" : "hidden"; };
  const bool filtered = FFilterEdit->Visible() && !System::Trim(FFilterEdit->Text()).empty();
  TBaseVirtualTree &tree = ShownTree();
  picture.Head.push_back(std::string("group by: ") + (&tree == &FSession.ResultsTree() ? "type" : "fixture") +
                         "   passed: " + shown("actShowPassed") + "   skipped: " + shown("actShowSkipped") +
                         "   warnings: " + shown("actShowWarnings") +
                         "   filter: " + (filtered ? "\"" + Escaped(FFilterEdit->Text()) + "\"" : std::string("off")));
  if (!FBuildMessages.empty()) {
    picture.Head.push_back("The build failed:");
    for (const std::string &m : FBuildMessages)
      picture.Head.push_back("  " + m);
  }
  picture.Head.emplace_back();
  picture.Body = TreeLines(tree, maxBodyLines);
  if (picture.Body.Lines.empty() && !picture.Body.More)
    picture.Body.Lines.push_back("  (no results)");
  picture.Foot.emplace_back();
  picture.Foot.push_back(Status());
  if (!Terminal())
    return picture;
  // A small screen keeps most of its rows for the results.
  const std::size_t notes = std::min(FNotes.size(), std::max<std::size_t>(1, maxBodyLines / 6));
  picture.Foot.insert(picture.Foot.end(), FNotes.end() - static_cast<std::ptrdiff_t>(notes), FNotes.end());
  if (FEditing) {
    const std::string prompt = "filter (Enter applies, Esc cancels): ";
    picture.Foot.push_back(prompt + Escaped(FEditing->Text()));
    picture.Cursor = prompt.size() + TLineEditor(Escaped(FEditing->Text())).Length();
  } else {
    picture.Foot.push_back(KeyHelp);
  }
  return picture;
}

void TWatch::Redraw() {
  if (Terminal()) {
    const TTerminalSize size = TerminalSize(FCapture->Screen());
    const std::string screen = ScreenText(Picture(size.Rows), size.Rows, size.Columns);
    if (screen != FDrawn) {
      WriteAll(FCapture->Screen(), screen);
      FDrawn = screen;
    }
    return;
  }
  const std::string status = Status();
  if (status != FLastStatus) {
    FLastStatus = status;
    if (!status.empty())
      Note(status);
  }
  // The whole picture once a run is over (its summary shown, or its results given time to arrive), and after a key
  // changed the view.
  const bool summary = ParseSummary(FSession.Status().Caption()).has_value();
  const bool settled = FPictureDue == 0 || Loop().Clock().GetTickCount64() >= FPictureDue;
  if ((summary && FRunsPictured != FRuns) || (FPicturePending && (settled || summary))) {
    FRunsPictured = FRuns;
    FPicturePending = false;
    FPictureDue = 0;
    std::cout << "\n" << PlainText(Picture(std::numeric_limits<std::size_t>::max())) << std::flush;
  }
}

int Watch(const TWatchArgs &args) {
  // Before the session starts its threads, so that none of them takes these signals.
  TSignalInput signals;
  TSession session(args.Project, args.Plugin);
  if (!session.Action("actRunAllTests").Enabled())
    throw TUsageError(args.Project + " is no test project (its base configuration does not define QUORVEX)");
  std::optional<TOutputCapture> capture;
  std::optional<termios> savedTerminal;
  const bool terminal = isatty(STDOUT_FILENO);
  if (terminal) {
    capture.emplace();
    WriteAll(capture->Screen(), "\x1b[?1049h\x1b[?25l"); // the alternate screen, no cursor
  }
  // The one way back for the terminal, whatever ends the watch: raw mode off, the screen and the output back, and
  // what others wrote meanwhile shown.
  System::TScopeGuard restoreTerminal([&] {
    std::string written;
    if (capture) {
      WriteAll(capture->Screen(), "\x1b[?25h\x1b[?1049l");
      written = capture->Stop();
    }
    RestoreTerminal(STDIN_FILENO, savedTerminal);
    if (!written.empty())
      WriteAll(STDERR_FILENO, written.back() == '\n' ? written : written + "\n");
  });
  savedTerminal = MakeRaw(STDIN_FILENO);
  TWatch(session, args, signals, capture ? &*capture : nullptr).Run();
  return ExitPassed;
}

} // namespace

int WatchCommand(const std::vector<std::string> &args) {
  TWatchArgs watch;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--plugin" && i + 1 < args.size())
      watch.Plugin = args[++i];
    else if (args[i] == "--watch" && i + 1 < args.size())
      watch.Directories.push_back(args[++i]);
    else if (args[i] == "--help" || args[i] == "-h") {
      std::cout << WatchUsage;
      return ExitPassed;
    } else if (!args[i].starts_with("-") && watch.Project.empty())
      watch.Project = args[i];
    else
      throw TUsageError("unexpected argument \"" + args[i] + "\"");
  }
  if (watch.Project.empty())
    throw TUsageError("watch: no project given");
  return Watch(watch);
}

const char *WatchCommandUsage() { return WatchUsage; }

} // namespace Console
