// A host's editor side as the plug-in sees it, for the tests: a temporary directory, a test loop, the services
// published as BorlandIDEServices (put back afterwards), and notifiers that write what they hear into one log.
#pragma once

#include "HostEditor.h"
#include "HostEnvironment.h"
#include "ToolsAPI.EditorNotifier.h"
#include "ToolsAPI.IDENotifier.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace HostTests {

namespace fs = std::filesystem;
using namespace ToolsAPI;

// Owns one directory on disk for its lifetime. Copying is deleted because two owners would both
// remove the same tree.
class TTempDir {
public:
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "quorvex-host-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern has to be a writable string
    // and afterwards holds the real path. A null result throws before FPath is set, and the
    // destructor does not run then.
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a temporary directory from " + pattern);
    FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // directory is then simply left behind.
    fs::remove_all(FPath, ignored);
  }
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;

  // Writes the file in place (truncating it), making its directories; the full path.
  std::string Write(const std::string &relative, const std::string &text) const {
    const fs::path path = FPath / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller gets the path to read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path.string();
  }
  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string operator/(const std::string &relative) const { return (FPath / relative).string(); }

private:
  fs::path FPath;
};

// Hears a module's events; refuses overwriting while Overwrite is false.
class TModuleRecorder final : public IOTAModuleNotifier {
public:
  // Keeps a reference, so the log must outlive the recorder.
  explicit TModuleRecorder(std::vector<std::string> &log) : FLog(log) {}
  void AfterSave() override { FLog.push_back("module AfterSave"); }
  void BeforeSave() override { FLog.push_back("module BeforeSave"); }
  void Destroyed() override { FLog.push_back("module Destroyed"); }
  void Modified() override { FLog.push_back("module Modified"); }
  bool CheckOverwrite() override { return Overwrite; }
  void ModuleRenamed(const std::string &) override {}
  bool Overwrite = true;

private:
  std::vector<std::string> &FLog;
};

// The callbacks set here and in Attach capture this, which is why the fixture can be neither
// copied nor moved.
struct THostFixture {
  THostFixture() : FPrevious(BorlandIDEServices) {
    Registry->Add<IOTAServices>(Services);
    Editor->AddTo(*Registry);
    BorlandIDEServices = Registry;
    Ide = TIDENotifier::Create(Services);
    Ide->OnFileNotification = [this](TFileNotification code, const std::string &fileName, bool &cancel) {
      const char *name = code == TFileNotification::FileOpened    ? "FileOpened"
                         : code == TFileNotification::FileClosing ? "FileClosing"
                                                                  : "other";
      Log.push_back(std::string("ide ") + name + " " + fileName);
      // The event is logged before the veto, so a refused close still shows up as "ide
      // FileClosing" and the file name.
      if (code == TFileNotification::FileClosing && CancelClosing)
        cancel = true;
    };
  }
  ~THostFixture() {
    // Closing comes first, while Ide still has its handler and Log exists. The global is put back
    // last, so code run by the two calls before it still finds this fixture's Registry.
    Editor->CloseAll();
    Ide->Destroyed();
    BorlandIDEServices = FPrevious;
  }
  THostFixture(const THostFixture &) = delete;
  THostFixture &operator=(const THostFixture &) = delete;

  // The plug-in's editor notifier on the module's source editor, and a recorder of its module events.
  std::shared_ptr<TModuleRecorder> Attach(const std::shared_ptr<Host::THostModule> &module) {
    auto notifier = TEditorNotifier::Create(module->SourceEditor());
    notifier->OnModified = [this] { Log.push_back("editor Modified"); };
    notifier->OnBeforeSave = [this] { Log.push_back("editor BeforeSave"); };
    notifier->OnAfterSave = [this] { Log.push_back("editor AfterSave"); };
    notifier->OnDestroyed = [this] { Log.push_back("editor Destroyed"); };
    notifier->OnViewActivated = [this](const std::shared_ptr<IOTAEditView> &) {
      Log.push_back("editor ViewActivated");
    };
    notifier->OnViewNotification = [this](const std::shared_ptr<IOTAEditView> &, TOTAViewOperation operation) {
      // Any operation other than ViewRemoved is logged as ViewAdded.
      Log.push_back(operation == TOTAViewOperation::ViewRemoved ? "editor ViewRemoved" : "editor ViewAdded");
    };
    auto recorder = std::make_shared<TModuleRecorder>(Log);
    module->AddNotifier(recorder);
    // Returned so that a test can set Overwrite to false on it later.
    return recorder;
  }

  // The log since the last call.
  std::vector<std::string> TakeLog() { return std::exchange(Log, {}); }

  TTempDir Dir;
  Vcl::TDeterministicLoop Loop;
  // Declared before Editor and Ide, and therefore destroyed after them.
  std::vector<std::string> Log;
  bool CancelClosing = false;
  std::shared_ptr<IOTAProjectGroup> Group; // what the projects side would hand the editor
  std::shared_ptr<Host::THostIdeNotifiers> Notifiers = std::make_shared<Host::THostIdeNotifiers>();
  std::shared_ptr<Host::THostServices> Services = std::make_shared<Host::THostServices>(Notifiers, "Tests");
  // Loop and Notifiers must stay declared above this line, since members are initialised in
  // declaration order. The lambda reads Group at each call, so a test can assign it after
  // construction.
  std::shared_ptr<Host::THostEditor> Editor = Host::THostEditor::Create(Loop, Notifiers, [this] { return Group; });
  std::shared_ptr<TServiceRegistry> Registry = std::make_shared<TServiceRegistry>();
  std::shared_ptr<TIDENotifier> Ide;

private:
  std::shared_ptr<IHostServices> FPrevious;
};

} // namespace HostTests
