#include "ServeProgram.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "ConsoleView.h"
#include "Quorvex.GUI.ExplorerForm.h"
#include "Quorvex.GUI.ResultsFrame.h"
#include "Quorvex.Listener.Rest.h"
#include "Quorvex.Settings.h"
#include "System/SysUtils.h"
#include "TerminalText.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

namespace Console {

namespace {

namespace fs = std::filesystem;
using namespace Quorvex;

bool ParsePort(const std::string &text, std::uint16_t &port) {
  if (text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const auto value = System::TryParseInt<std::uint16_t>(text);
  if (!value || *value == 0)
    return false;
  port = *value;
  return true;
}

// The IDE services a terminal host offers: only the registry key its settings live under.
class TConsoleServices : public ToolsAPI::IOTAServices {
public:
  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTAIDENotifier> &) override { return -1; }
  void RemoveNotifier(int) override {}
  std::string GetBaseRegistryKey() const override { return "Software\\Quorvex\\Console"; }
  std::shared_ptr<ToolsAPI::IOTAEnvironmentOptions> GetEnvironmentOptions() const override { return nullptr; }
};

// Message boxes become lines on standard error; the box's first button is the answer. Messages may carry what a
// test process sent (a parse error quotes it), so they are escaped as everything printed is.
class TConsoleDialogs : public Vcl::TDialogService {
public:
  explicit TConsoleDialogs(std::string name) : FName(std::move(name)) {}
  Vcl::TModalResult MessageDlg(const std::string &msg, Vcl::TMsgDlgType, Vcl::TMsgDlgButtons buttons) override {
    std::cerr << FName << ": " << QuorvexServe::TerminalText(msg) << std::endl;
    for (auto b : {Vcl::TMsgDlgBtn::mbOK, Vcl::TMsgDlgBtn::mbYes, Vcl::TMsgDlgBtn::mbCancel})
      if (buttons.Contains(b))
        return Vcl::ModalResultOf(b);
    return Vcl::TModalResult::mrNone;
  }

private:
  std::string FName;
};

// The host's application: the loop the window runs on, message boxes as lines, a clipboard nothing copies to.
class TConsoleApplication : public ToolsAPI::INTAApplicationServices {
public:
  explicit TConsoleApplication(const std::string &name) : Dialogs(name) {}
  Vcl::TMainLoop &GetMainLoop() override { return Loop; }
  Vcl::TDialogService &GetDialogs() override { return Dialogs; }
  Vcl::TClipboard &GetClipboard() override { return Clipboard; }

  Vcl::TAsioLoop Loop;
  TConsoleDialogs Dialogs;
  Vcl::TClipboard Clipboard;
};

// The explorer window in a terminal. There is no engine here to prepare a run, so a run's start resets the view;
// results and ends of runs are counted for the picture and the summary, and "openfile" becomes a line.
class TServeForm : public TQuorvexForm {
public:
  explicit TServeForm(std::string name) : TQuorvexForm(nullptr, TIdeFeatures{false}), FName(std::move(name)) {}

  void AddResults(const TTestResults &results) override {
    TQuorvexForm::AddResults(results);
    Received += results.size();
    Dirty = true;
  }
  void ClearResults() override {
    TQuorvexForm::ClearResults();
    Dirty = true;
  }
  void TestsStarted(std::int32_t totalCount) override {
    ResultsFrame().ResetResults();
    TQuorvexForm::TestsStarted(totalCount);
    Dirty = true;
  }
  void TestsFinished() override {
    TQuorvexForm::TestsFinished();
    ++Finished;
    Dirty = true;
    if (OnFinished)
      OnFinished();
  }

  // The stored setting comes back before the window saves its state: a command-line choice is for this run only.
  ~TServeForm() override { actShowProgress().SetChecked(FStoredProgress); }

  void ShowProgressFor(bool showProgress) {
    FStoredProgress = actShowProgress().Checked();
    actShowProgress().SetChecked(!showProgress);
    actShowProgress().Execute(); // checks itself
  }
  TQuorvexRestListener &Listener() { return static_cast<TQuorvexRestListener &>(*Listeners().front()); }

  std::size_t Received = 0;
  int Finished = 0;
  bool Dirty = true;
  std::function<void()> OnFinished;

private:
  std::string FName;
  bool FStoredProgress = false;

protected:
  void OpenFileRequested(const std::string &file, std::int32_t line, std::int32_t column) override {
    std::cerr << FName << ": open " << QuorvexServe::TerminalText(file) << ":" << line << ":" << column << std::endl;
  }
};

// SIGINT and SIGTERM become a stop queued on the main loop (after everything already queued, so results that
// arrived before the signal are still taken in). The signals are blocked in every thread and taken by sigwait
// on a thread of their own, which SIGUSR1 ends.
class TSignalWatcher {
public:
  explicit TSignalWatcher(std::function<void(int)> onSignal) : FOnSignal(std::move(onSignal)) {
    FThread = std::thread([this] {
      sigset_t set = Signals();
      for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0 || signal == SIGUSR1)
          return;
        FOnSignal(signal);
      }
    });
  }
  ~TSignalWatcher() {
    pthread_kill(FThread.native_handle(), SIGUSR1);
    FThread.join();
  }
  // To be called before any thread is started, so that every thread inherits the mask.
  static void Block() {
    sigset_t set = Signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

private:
  static sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
  }
  std::function<void(int)> FOnSignal;
  std::thread FThread;
};

} // namespace

TServeOptions ParseServeOptions(const std::vector<std::string> &args) {
  TServeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size())
        throw EServeUsage(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--ports") {
      const std::string range = value();
      const std::size_t dash = range.find('-');
      std::pair<std::uint16_t, std::uint16_t> ports;
      if (dash == std::string::npos || !ParsePort(range.substr(0, dash), ports.first) ||
          !ParsePort(range.substr(dash + 1), ports.second))
        throw EServeUsage("--ports: expected MIN-MAX with ports from 1 to 65535, got \"" + range + "\"");
      options.Ports = ports;
    } else if (arg == "--host") {
      options.Host = value();
    } else if (arg == "--progress") {
      options.Progress = true;
    } else if (arg == "--exit-after-finished") {
      options.ExitAfterFinished = true;
    } else if (arg == "--timeout") {
      const std::string seconds = value();
      const auto parsed = seconds.find_first_not_of("0123456789") == std::string::npos
                              ? System::TryParseInt<unsigned>(seconds)
                              : std::nullopt;
      if (!parsed || *parsed > 999999)
        throw EServeUsage("--timeout: expected whole seconds, got \"" + seconds + "\"");
      options.TimeoutSeconds = *parsed;
    } else if (arg == "--quiet") {
      options.Quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.Help = true;
      return options;
    } else if (!arg.empty() && arg[0] == '-') {
      throw EServeUsage("unknown option " + arg);
    } else if (options.Directory.empty()) {
      options.Directory = arg;
    } else {
      throw EServeUsage("more than one directory given");
    }
  }
  if (options.Directory.empty())
    throw EServeUsage("no directory given for QuorvexSettings.ini");
  return options;
}

std::string ServeUsage(const std::string &name) {
  return "usage: " + name +
         " [options] DIRECTORY\n"
         "  Listens for test processes and shows their results; writes DIRECTORY/QuorvexSettings.ini.\n"
         "  --ports MIN-MAX        port range to try (default: the settings, 8102-8112)\n"
         "  --host NAME            host name written into the base URL (default: the settings, else this computer)\n"
         "  --progress             ask test processes to send every result at once\n"
         "  --exit-after-finished  stop when a test process reports the end of its run\n"
         "  --timeout SECONDS      stop after this many seconds\n"
         "  --quiet                no live picture; only the lines at start and at the end\n";
}

int Serve(const TServeOptions &options, const TServeProgram &program) {
  constexpr int ExitOk = 0;
  const std::string &name = program.Name;
  TSignalWatcher::Block();

  auto registry = std::make_shared<ToolsAPI::TServiceRegistry>();
  registry->Add<ToolsAPI::IOTAServices>(std::make_shared<TConsoleServices>());
  ToolsAPI::BorlandIDEServices = registry;

  TQuorvexSettings settings;
  Load(settings);
  if (options.Ports) {
    settings.PortMin = options.Ports->first;
    settings.PortMax = options.Ports->second;
  }
  if (options.Host)
    settings.HostName = *options.Host;
  const bool showProgress = options.Progress || settings.ShowProgress;

  auto application = std::make_shared<TConsoleApplication>(name);
  registry->Add<ToolsAPI::INTAApplicationServices>(application);
  Vcl::TAsioLoop &loop = application->Loop;
  auto form = std::make_unique<TServeForm>(name);
  TServeForm *delegate = form.get();
  TTestResultsFrame &frame = form->ResultsFrame();
  form->LoadState();
  form->ShowProgressFor(showProgress);

  int exitCode = ExitOk;
  std::string stopReason;
  auto stop = [&](std::string reason, int code) {
    if (stopReason.empty()) {
      stopReason = std::move(reason);
      exitCode = code;
    }
    loop.Stop();
  };

  form->ApplySettings(settings);
  TQuorvexRestListener &listener = form->Listener();
  if (!listener.Active()) {
    std::cerr << name << ": no port of " << settings.PortMin << "-" << settings.PortMax << " could be used"
              << std::endl;
    return program.ExitFailed;
  }
  const std::string baseUrl = "http://" + listener.HostName() + ":" + std::to_string(listener.Port());

  const fs::path directory(options.Directory);
  fs::create_directories(directory);
  const std::string iniName = fs::absolute(directory / ClientIniFileName).string();
  {
    TCachedIniFile ini(iniName);
    listener.WriteClientSettings(nullptr, ini);
  }
  std::cout << "Listening on port: " << listener.Port() << "\n"
            << "Client configuration: " << QuorvexServe::TerminalText(iniName)
            << " (BaseUrl=" << QuorvexServe::TerminalText(baseUrl) << ")" << std::endl;

  const bool terminal = !options.Quiet && isatty(STDOUT_FILENO);
  QuorvexServe::TViewHeader header{baseUrl, iniName, 0, name};
  std::string lastStatus;
  bool fullPending = false; // print the whole picture at the next tick (not on a terminal)
  // Drawn when results arrived or the status line changed on its own (the summary ages every second).
  auto draw = [&](bool force) {
    if (options.Quiet) {
      delegate->Dirty = false;
      return;
    }
    const std::string status = QuorvexServe::RenderStatus(frame);
    const bool statusChanged = status != lastStatus;
    if (!delegate->Dirty && !statusChanged && !force)
      return;
    delegate->Dirty = false;
    lastStatus = status;
    header.Received = delegate->Received;
    if (terminal) {
      std::cout << "\x1b[H\x1b[2J" << QuorvexServe::RenderView(frame, header) << std::flush;
    } else if (fullPending || force) {
      fullPending = false;
      std::cout << '\n' << QuorvexServe::RenderView(frame, header) << std::flush;
    } else if (statusChanged) {
      std::cout << status << std::endl;
    }
  };

  delegate->OnFinished = [&] {
    fullPending = true;
    if (options.ExitAfterFinished)
      loop.Queue([&] { stop("the run finished", ExitOk); });
  };

  Vcl::TTimer redraw(loop);
  redraw.SetInterval(100);
  redraw.OnTimer = [&] { draw(false); };

  Vcl::TTimer timeout(loop);
  timeout.SetEnabled(options.TimeoutSeconds > 0);
  timeout.SetInterval(options.TimeoutSeconds * 1000);
  timeout.OnTimer = [&] { stop("time is up", options.ExitAfterFinished ? program.ExitTimedOut : ExitOk); };

  {
    TSignalWatcher signals([&](int signal) {
      loop.Queue([&stop, signal] { stop(signal == SIGINT ? "interrupted" : "terminated", ExitOk); });
    });
    loop.OnException = [&](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception &e) {
        std::cerr << name << ": " << QuorvexServe::TerminalText(e.what()) << std::endl;
      }
    };
    loop.Run();
  }
  // What the main loop took in before it stopped; what arrives from here on is not taken.
  draw(true);
  std::cout << name << ": " << stopReason << "; " << delegate->Received << " results received, " << delegate->Finished
            << " runs finished" << std::endl;
  // The window's listener stops accepting, closes the connections and joins their threads.
  form.reset();
  loop.Shutdown();
  ToolsAPI::BorlandIDEServices.reset();
  return exitCode;
}

} // namespace Console
