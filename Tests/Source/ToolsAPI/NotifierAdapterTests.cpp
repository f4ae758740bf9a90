// The four notifier adapters that register with a subject (debugger services, a source editor, the IDE services, a
// project), tested against the in-memory IDE. What every adapter shares runs once per adapter over one table; what
// only one adapter does follows below it.
#include "ToolsAPI.DebuggerNotifier.h"
#include "ToolsAPI.EditorNotifier.h"
#include "ToolsAPI.IDENotifier.h"
#include "ToolsAPI.ProjectNotifier.h"

#include "FakeIde.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace ToolsAPI;
using FakeIde::TFakeIde;
using FakeIde::TRegistrations;

namespace {

using TLog = std::vector<std::string>;

// Shortens the flags in the logged texts: an `AfterCompile` with succeeded true and code insight
// false logs "1, 0" after the project name.
std::string Flag(bool value) { return value ? "1" : "0"; }

// One event of an adapter: how a test assigns a handler that logs, how the IDE makes it fire (given the interface the
// adapter is registered as), and what the handler logs then.
struct TEvent {
  std::string Name;
  // The handler it assigns keeps a reference to `log`, so the log must outlive the handler or the
  // adapter must be unregistered first.
  std::function<void(TNotifierBase &adapter, TLog &log)> Assign;
  // Inherited events use the interface passed in; an adapter's own events ignore it and go through
  // the subject, so they arrive only while the adapter is registered there.
  std::function<void(IOTANotifier &registered)> Fire;
  // The exact log entry, arguments included, so a handler that gets wrong arguments fails as well
  // as one that is not called.
  std::string Expected;
};

// Builds the entry for an event that belongs to one adapter class. The wrapper casts the common
// base back to `TAdapter` by reference, so using an entry with an adapter of another kind throws
// `std::bad_cast` instead of passing unnoticed.
template <class TAdapter>
TEvent Event(std::string name, std::function<void(TAdapter &adapter, TLog &log)> assign, std::function<void()> fire,
             std::string expected) {
  return {std::move(name),
          [assign](TNotifierBase &adapter, TLog &log) { assign(dynamic_cast<TAdapter &>(adapter), log); },
          [fire](IOTANotifier &) { fire(); }, std::move(expected)};
}

// The four inherited events, which the IDE calls on whatever interface the adapter is registered as.
std::vector<TEvent> InheritedEvents() {
  using TSimpleMember = TSimpleEvent TNotifierBase::*;
  // `Destroyed` is not in this list: firing it unregisters the adapter, and the subject's own
  // events, which `AllEvents` places after these, would then no longer reach it.
  std::vector<TEvent> events;
  // Pairs the handler field with the interface operation that must fire it. Both are member
  // pointers, so one lambda serves all the rows, and a row with the wrong pair fails in the test
  // that fires each event.
  const auto add = [&events](const char *name, TSimpleMember member, void (IOTANotifier::*operation)()) {
    events.push_back(
        {name,
         [member, name](TNotifierBase &adapter, TLog &log) { adapter.*member = [&log, name] { log.push_back(name); }; },
         [operation](IOTANotifier &registered) { (registered.*operation)(); }, name});
  };
  add("AfterSave", &TNotifierBase::OnAfterSave, &IOTANotifier::AfterSave);
  add("BeforeSave", &TNotifierBase::OnBeforeSave, &IOTANotifier::BeforeSave);
  add("Modified", &TNotifierBase::OnModified, &IOTANotifier::Modified);
  return events;
}

// One kind of adapter and the subject it registers with, in a fake IDE.
class TSubject {
public:
  // Subjects are held through `std::unique_ptr<TSubject>`, so deleting one needs the virtual
  // destructor.
  virtual ~TSubject() = default;
  // A new adapter registered with the subject.
  virtual std::shared_ptr<TNotifierBase> Create() = 0;
  // A new adapter given no subject.
  virtual std::shared_ptr<TNotifierBase> CreateUnattached() = 0;
  // The adapter's own events, beyond the four inherited ones.
  virtual std::vector<TEvent> OwnEvents() = 0;

  // Counts all adapters registered with the subject, bystanders included.
  virtual std::size_t Count() const = 0;
  // The index under which the subject holds the adapter, or -1.
  virtual int IndexOf(const std::shared_ptr<TNotifierBase> &adapter) const = 0;
  // Returns the adapter as the interface type it was registered under, so that tests call it the
  // way the IDE does. The index should come from `IndexOf`; tests assert that the result is set
  // before they use it.
  virtual std::shared_ptr<IOTANotifier> Registered(int index) const = 0;
  // Removals that the subject could not match to a registration; an adapter that removes itself
  // twice is detected here, even where the count looks right.
  virtual std::vector<int> BadRemovals() const = 0;

  // Another adapter registered with the same subject, so that the indices on both sides of the tested one are taken.
  void RegisterBystander() { FBystanders.push_back(Create()); }

private:
  // Holds the bystanders for as long as the subject lives; nothing calls their `Destroyed`, so
  // they stay registered and count in `Count`.
  std::vector<std::shared_ptr<TNotifierBase>> FBystanders;
};

// The registration side, the same for every kind but for the interface registered.
template <class TInterface> class TSubjectOf : public TSubject {
public:
  // Keeps only a reference, so the IDE object that owns the registrations must outlive this
  // subject.
  explicit TSubjectOf(TRegistrations<TInterface> &registrations) : FRegistrations(registrations) {}
  std::size_t Count() const override { return FRegistrations.Count(); }
  int IndexOf(const std::shared_ptr<TNotifierBase> &adapter) const override {
    // The registrations are typed by the interface, while the tests know adapters by their common
    // base, so the pointer is cast before the lookup. The result is -1 once the adapter has been
    // removed.
    return FRegistrations.IndexOf(std::dynamic_pointer_cast<TInterface>(adapter));
  }
  std::shared_ptr<IOTANotifier> Registered(int index) const override { return FRegistrations.Find(index); }
  std::vector<int> BadRemovals() const override { return FRegistrations.BadRemovals(); }

private:
  TRegistrations<TInterface> &FRegistrations;
};

class TDebuggerSubject : public TSubjectOf<IOTADebuggerNotifier> {
public:
  // The base is initialised before `FIde`, so it has to take the registrations from the parameter
  // and not from the member.
  explicit TDebuggerSubject(TFakeIde &ide) : TSubjectOf(ide.Debugger->Notifiers), FIde(ide) {}
  std::shared_ptr<TNotifierBase> Create() override { return TDebuggerNotifier::Create(FIde.Debugger); }
  std::shared_ptr<TNotifierBase> CreateUnattached() override { return TDebuggerNotifier::Create(nullptr); }
  std::vector<TEvent> OwnEvents() override {
    using A = TDebuggerNotifier;
    // Makes a handler that logs its name and the process id, such as "ProcessCreated(7)". `log` is
    // itself a reference, so capturing it by reference binds to the caller's log and stays valid
    // after this lambda has returned.
    const auto process = [](const char *name, TLog &log) {
      return [name, &log](const std::shared_ptr<IOTAProcess> &p) {
        log.push_back(std::string(name) + "(" + std::to_string(p->GetProcessId()) + ")");
      };
    };
    const auto breakpoint = [](const char *name, TLog &log) {
      return [name, &log](const std::shared_ptr<IOTABreakpoint> &b) {
        log.push_back(std::string(name) + "(" + b->GetFileName() + ":" + std::to_string(b->GetLineNumber()) + ")");
      };
    };
    // The fire functions keep this reference, so the events must not be used after the fake IDE is
    // gone.
    auto &debugger = *FIde.Debugger;
    return {
        Event<A>(
            "ProcessCreated", [=](A &a, TLog &log) { a.OnProcessCreated = process("ProcessCreated", log); },
            [&debugger] { debugger.StartProcess(7, "Tests.exe"); }, "ProcessCreated(7)"),
        Event<A>(
            "ProcessDestroyed", [=](A &a, TLog &log) { a.OnProcessDestroyed = process("ProcessDestroyed", log); },
            [&debugger] {
              // Sets the process directly instead of calling `StartProcess`, which would fire
              // `ProcessCreated` a second time and break the check that each handler logs exactly
              // once. The id 8 also tells this process from the 7 started above.
              debugger.CurrentProcess = std::make_shared<FakeIde::TFakeProcess>(8, "Tests.exe");
              debugger.EndProcess();
            },
            "ProcessDestroyed(8)"),
        Event<A>(
            "BreakpointAdded", [=](A &a, TLog &log) { a.OnBreakpointAdded = breakpoint("BreakpointAdded", log); },
            [&debugger] { debugger.AddBreakpoint("Unit1.pas", 12); }, "BreakpointAdded(Unit1.pas:12)"),
        Event<A>(
            "BreakpointDeleted", [=](A &a, TLog &log) { a.OnBreakpointDeleted = breakpoint("BreakpointDeleted", log); },
            [&debugger] { debugger.DeleteBreakpoint(std::make_shared<FakeIde::TFakeBreakpoint>("Unit2.pas", 30)); },
            "BreakpointDeleted(Unit2.pas:30)"),
    };
  }

private:
  TFakeIde &FIde;
};

class TEditorSubject : public TSubjectOf<IOTAEditorNotifier> {
public:
  // Opens the module once and delegates, because the base needs the editor's registrations before
  // the `FEditor` member exists. Opening it separately for each would tie the two to different
  // results.
  explicit TEditorSubject(TFakeIde &ide)
      : TEditorSubject(ide.OpenSourceModule("Unit1.pas", "unit Unit1;")->SourceEditor()) {}
  std::shared_ptr<TNotifierBase> Create() override { return TEditorNotifier::Create(FEditor); }
  std::shared_ptr<TNotifierBase> CreateUnattached() override { return TEditorNotifier::Create(nullptr); }
  std::vector<TEvent> OwnEvents() override {
    using A = TEditorNotifier;
    auto editor = FEditor;
    // Compares pointers, so the log tells whether the adapter passed on the very view that belongs
    // to this editor.
    const auto which = [editor](const std::shared_ptr<IOTAEditView> &view) {
      return view == editor->View() ? std::string("the editor's view") : std::string("another view");
    };
    const auto operation = [](TOTAViewOperation op) {
      // Any operation other than `ViewAdded` is logged as "removed".
      return op == TOTAViewOperation::ViewAdded ? std::string("added") : std::string("removed");
    };
    const auto viewNotification = [=](A &a, TLog &log) {
      a.OnViewNotification = [=, &log](const std::shared_ptr<IOTAEditView> &view, TOTAViewOperation op) {
        log.push_back("ViewNotification(" + which(view) + ", " + operation(op) + ")");
      };
    };
    return {
        Event<A>(
            "ViewNotification", viewNotification, [editor] { editor->NotifyView(TOTAViewOperation::ViewRemoved); },
            "ViewNotification(the editor's view, removed)"),
        Event<A>(
            "ViewActivated",
            [=](A &a, TLog &log) {
              a.OnViewActivated = [=, &log](const std::shared_ptr<IOTAEditView> &view) {
                log.push_back("ViewActivated(" + which(view) + ")");
              };
            },
            [editor] { editor->ActivateView(); }, "ViewActivated(the editor's view)"),
    };
  }

private:
  // Moving `editor` is fine here because the base is initialised first: its argument reads
  // `editor->Notifiers` while the parameter still holds the editor. The member then shares
  // ownership, which keeps the referenced registrations alive.
  explicit TEditorSubject(std::shared_ptr<FakeIde::TFakeSourceEditor> editor)
      : TSubjectOf(editor->Notifiers), FEditor(std::move(editor)) {}
  std::shared_ptr<FakeIde::TFakeSourceEditor> FEditor;
};

class TIDESubject : public TSubjectOf<IOTAIDENotifier> {
public:
  // The project only serves as an argument for the compile events; the adapters register with the
  // services and not with it.
  explicit TIDESubject(TFakeIde &ide)
      : TSubjectOf(ide.Services->Notifiers), FIde(ide), FProject(ide.AddProject("Tests.dproj")) {}
  std::shared_ptr<TNotifierBase> Create() override { return TIDENotifier::Create(FIde.Services); }
  std::shared_ptr<TNotifierBase> CreateUnattached() override { return TIDENotifier::Create(nullptr); }
  std::vector<TEvent> OwnEvents() override {
    using A = TIDENotifier;
    auto &services = *FIde.Services;
    const auto project = FProject;
    return {
        Event<A>(
            "FileNotification",
            [](A &a, TLog &log) {
              // The last parameter is the cancel flag. The handler leaves it alone, so the events
              // here test the arguments only.
              a.OnFileNotification = [&log](TFileNotification code, const std::string &fileName, bool &) {
                // The code is logged as its number, so the expected "FileNotification(2,
                // Unit1.pas)" also pins the value of `FileClosing`.
                log.push_back("FileNotification(" + std::to_string(static_cast<int>(code)) + ", " + fileName + ")");
              };
            },
            [&services] { services.FileNotification(TFileNotification::FileClosing, "Unit1.pas"); },
            "FileNotification(2, Unit1.pas)"),
        Event<A>(
            "BeforeCompile",
            [](A &a, TLog &log) {
              a.OnBeforeCompile = [&log](const std::shared_ptr<IOTAProject> &p, bool isCodeInsight, bool &) {
                log.push_back("BeforeCompile(" + p->GetFileName() + ", " + Flag(isCodeInsight) + ")");
              };
            },
            [&services, project] { services.BeforeCompile(project, false); }, "BeforeCompile(Tests.dproj, 0)"),
        Event<A>(
            "AfterCompile",
            [](A &a, TLog &log) {
              a.OnAfterCompile = [&log](const std::shared_ptr<IOTAProject> &p, bool succeeded, bool isCodeInsight) {
                log.push_back("AfterCompile(" + p->GetFileName() + ", " + Flag(succeeded) + ", " + Flag(isCodeInsight) +
                              ")");
              };
            },
            [&services, project] { services.AfterCompile(project, true, false); }, "AfterCompile(Tests.dproj, 1, 0)"),
    };
  }

private:
  TFakeIde &FIde;
  std::shared_ptr<FakeIde::TFakeProject> FProject;
};

class TProjectSubject : public TSubjectOf<IOTAModuleNotifier> {
public:
  // Delegates so that the project is added once and the base can take its registrations before
  // `FProject` is set.
  explicit TProjectSubject(TFakeIde &ide) : TProjectSubject(ide.AddProject("Tests.dproj")) {}
  std::shared_ptr<TNotifierBase> Create() override { return TProjectNotifier::Create(FProject); }
  std::shared_ptr<TNotifierBase> CreateUnattached() override { return TProjectNotifier::Create(nullptr); }
  std::vector<TEvent> OwnEvents() override {
    using A = TProjectNotifier;
    // The fire functions copy this pointer and so keep the project alive by themselves.
    auto project = FProject;
    const auto module = [](const char *name, TLog &log) {
      return [name, &log](const std::string &fileName) { log.push_back(std::string(name) + "(" + fileName + ")"); };
    };
    return {
        Event<A>(
            "ModuleAdded", [=](A &a, TLog &log) { a.OnModuleAdded = module("ModuleAdded", log); },
            [project] { project->AddFile("Unit1.pas"); }, "ModuleAdded(Unit1.pas)"),
        Event<A>(
            "ModuleRemoved", [=](A &a, TLog &log) { a.OnModuleRemoved = module("ModuleRemoved", log); },
            [project] { project->RemoveFile("Unit2.pas"); }, "ModuleRemoved(Unit2.pas)"),
        Event<A>(
            "ModuleRenamed",
            [](A &a, TLog &log) {
              // Logs both names in order, so swapped arguments would show: renaming "Old.pas" to
              // "New.pas" must give "ModuleRenamed(Old.pas, New.pas)".
              a.OnModuleRenamed = [&log](const std::string &oldName, const std::string &newName) {
                log.push_back("ModuleRenamed(" + oldName + ", " + newName + ")");
              };
            },
            [project] { project->RenameFile("Old.pas", "New.pas"); }, "ModuleRenamed(Old.pas, New.pas)"),
    };
  }

private:
  explicit TProjectSubject(std::shared_ptr<FakeIde::TFakeProject> project)
      : TSubjectOf(project->Notifiers), FProject(std::move(project)) {}
  std::shared_ptr<FakeIde::TFakeProject> FProject;
};

struct TKind {
  const char *Name;
  // A factory rather than a finished subject, because the parameters are made once while each test
  // needs a subject in its own fake IDE.
  std::function<std::unique_ptr<TSubject>(TFakeIde &)> Make;
};

// GoogleTest finds this function by the argument's type and prints the kind's name; without it,
// failures would show the bytes of the struct.
void PrintTo(const TKind &kind, std::ostream *os) { *os << kind.Name; }

template <class T> TKind Kind(const char *name) {
  return {name, [](TFakeIde &ide) { return std::make_unique<T>(ide); }};
}

// Runs each shared test once per kind of adapter. The tests reach the adapter through `TSubject`
// and `TNotifierBase` only, so a new adapter needs a subject class and a `Kind` entry but no new
// test bodies.
class NotifierAdapterTest : public testing::TestWithParam<TKind> {
protected:
  TFakeIde Ide;
  // Must stay below `Ide`: members are initialised in the order of declaration, and the subject
  // takes references into the IDE. Destruction runs the other way round, so the subject goes
  // first.
  std::unique_ptr<TSubject> Subject = GetParam().Make(Ide);

  std::vector<TEvent> AllEvents() {
    auto events = InheritedEvents();
    // `OwnEvents` returns a new vector, so its entries can be moved out. The debugger adapter ends
    // up with 3 + 4 = 7 events.
    for (auto &e : Subject->OwnEvents())
      events.push_back(std::move(e));
    return events;
  }
};

TEST_P(NotifierAdapterTest, RegistersOnceAndUnregistersByTheIndexItKept) {
  // One bystander goes in before the adapter and one after it, so an adapter that removed the
  // first or the last registration, instead of the index it was given, would still be found by
  // `IndexOf` below.
  Subject->RegisterBystander();
  const auto adapter = Subject->Create();
  Subject->RegisterBystander();
  ASSERT_EQ(Subject->Count(), 3u);
  const int index = Subject->IndexOf(adapter);
  ASSERT_GE(index, 0);

  adapter->Destroyed();

  EXPECT_EQ(Subject->Count(), 2u);
  EXPECT_EQ(Subject->IndexOf(adapter), -1);
  EXPECT_TRUE(Subject->BadRemovals().empty());
}

TEST_P(NotifierAdapterTest, EachEventFiresOnlyItsOwnHandler) {
  // Every event is fired for each assigned handler: with the debugger's 7 events, that makes 7
  // adapters and 49 calls. Each adapter has one handler, so exactly one entry may appear in its
  // log.
  const auto events = AllEvents();
  for (const auto &assigned : events) {
    SCOPED_TRACE(assigned.Name);
    TLog log;
    const auto adapter = Subject->Create();
    assigned.Assign(*adapter, log);
    const auto registered = Subject->Registered(Subject->IndexOf(adapter));
    ASSERT_TRUE(registered);
    for (const auto &e : events)
      e.Fire(*registered);
    EXPECT_EQ(log, TLog{assigned.Expected});
    // Unregisters the adapter before `log` goes out of scope. The subject would otherwise keep it,
    // and the next round's events would write to a log that no longer exists.
    adapter->Destroyed();
  }
}

TEST_P(NotifierAdapterTest, UnassignedEventsDoNothing) {
  const auto adapter = Subject->Create();
  const auto registered = Subject->Registered(Subject->IndexOf(adapter));
  ASSERT_TRUE(registered);
  for (const auto &e : AllEvents()) {
    // `AllEvents` covers the inherited operations and the adapter's own ones, so each of them has
    // to check for an empty `std::function`, whose call would throw.
    SCOPED_TRACE(e.Name);
    EXPECT_NO_THROW(e.Fire(*registered));
  }
  EXPECT_NO_THROW(registered->Destroyed());
  EXPECT_EQ(Subject->Count(), 0u);
}

TEST_P(NotifierAdapterTest, DestroyedFromTheIdeThenFromTheOwnerFiresTwiceButRemovesOnce) {
  const auto adapter = Subject->Create();
  Subject->RegisterBystander();
  int destroyed = 0;
  // The event belongs to each call of `Destroyed`, while the removal belongs to the registration.
  // The counter therefore reaches 2, although the adapter leaves the subject only once.
  adapter->OnDestroyed = [&destroyed] { ++destroyed; };

  // The first call comes through the registered interface, as from the IDE, and gives up the
  // index. The bystander must then survive the owner's call, which keeps the count at 1.
  Subject->Registered(Subject->IndexOf(adapter))->Destroyed();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Subject->Count(), 1u);

  adapter->Destroyed();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(Subject->Count(), 1u);
  EXPECT_TRUE(Subject->BadRemovals().empty());
}

TEST_P(NotifierAdapterTest, SubjectNoLongerReachesItAfterDestroyed) {
  const auto adapter = Subject->Create();
  const auto registered = Subject->Registered(Subject->IndexOf(adapter));
  ASSERT_TRUE(registered);
  TLog log;
  // Only the adapter's own events are used: the inherited ones are called directly on `registered`
  // and would reach the handlers even after the removal.
  const auto own = Subject->OwnEvents();
  for (const auto &e : own)
    e.Assign(*adapter, log);
  adapter->Destroyed();

  for (const auto &e : own)
    e.Fire(*registered);
  EXPECT_TRUE(log.empty());
}

TEST_P(NotifierAdapterTest, FreedOnceDestroyedAndNoOwnerHoldsIt) {
  // The owner lets go first: the subject keeps the adapter, and its Destroyed then drops the last reference while
  // the adapter is still unregistering.
  std::weak_ptr<TNotifierBase> weak = Subject->Create();
  ASSERT_FALSE(weak.expired());
  // The pointer from `lock` lives only until the end of this statement and `get` adds no
  // reference, so the subject is the sole holder when `Destroyed` is called.
  IOTANotifier *registered = Subject->Registered(Subject->IndexOf(weak.lock())).get();
  registered->Destroyed();
  EXPECT_TRUE(weak.expired());

  // The owner detaches early and lets go afterwards.
  auto adapter = Subject->Create();
  weak = adapter;
  adapter->Destroyed();
  adapter.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_P(NotifierAdapterTest, WithoutSubjectRegistersNowhere) {
  const auto adapter = Subject->CreateUnattached();
  int destroyed = 0;
  // Being destroyed must still be reported to the owner, even though there is no registration to
  // undo.
  adapter->OnDestroyed = [&destroyed] { ++destroyed; };
  EXPECT_EQ(Subject->Count(), 0u);

  adapter->Destroyed();
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(Subject->BadRemovals().empty());
}

// The last argument names the test instances after the kinds. GoogleTest needs these names to be
// unique and to consist of letters, digits and underscores, so a new `Kind` name must keep to
// that.
INSTANTIATE_TEST_SUITE_P(Adapters, NotifierAdapterTest,
                         testing::Values(Kind<TDebuggerSubject>("DebuggerNotifier"),
                                         Kind<TEditorSubject>("EditorNotifier"), Kind<TIDESubject>("IDENotifier"),
                                         Kind<TProjectSubject>("ProjectNotifier")),
                         [](const testing::TestParamInfo<TKind> &info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------------------------------
// TIDENotifier

class IDENotifierTest : public testing::Test {
protected:
  // The declaration order matters: `Project` and `Notifier` are created from `Ide`, so it has to
  // come first.
  TFakeIde Ide;
  std::shared_ptr<FakeIde::TFakeProject> Project = Ide.AddProject("Tests.dproj");
  std::shared_ptr<TIDENotifier> Notifier = TIDENotifier::Create(Ide.Services);
  TLog Log;

  // Assigns handlers that log their name and write `cancel` into the flag where the event has one;
  // `AfterCompile` has none. Calling it again replaces the earlier handlers.
  void AssignAll(bool cancel) {
    Notifier->OnFileNotification = [this, cancel](TFileNotification, const std::string &, bool &c) {
      Log.push_back("FileNotification");
      c = cancel;
    };
    Notifier->OnBeforeCompile = [this, cancel](const std::shared_ptr<IOTAProject> &, bool, bool &c) {
      Log.push_back("BeforeCompile");
      c = cancel;
    };
    Notifier->OnAfterCompile = [this](const std::shared_ptr<IOTAProject> &, bool, bool) {
      Log.push_back("AfterCompile");
    };
  }
};

TEST_F(IDENotifierTest, OlderCompileFormsReachNoEvent) {
  // The handlers log and would set the flag to true, so an older form that reached one would fail
  // both checks at the end.
  AssignAll(true);
  bool cancel = false;
  // The references to the older interfaces select their overloads, which take fewer arguments than
  // the forms that fire the events.
  IOTAIDENotifier &oldest = *Notifier;
  oldest.BeforeCompile(Project, cancel);
  oldest.AfterCompile(true);
  IOTAIDENotifier50 &older = *Notifier;
  older.AfterCompile(true, false);
  older.AfterCompile(false, true);

  EXPECT_TRUE(Log.empty());
  EXPECT_FALSE(cancel);
}

TEST_F(IDENotifierTest, CodeInsightAndSucceededFlagsArePassedThrough) {
  std::vector<std::string> seen;
  Notifier->OnBeforeCompile = [&seen](const std::shared_ptr<IOTAProject> &, bool isCodeInsight, bool &) {
    seen.push_back("before " + Flag(isCodeInsight));
  };
  Notifier->OnAfterCompile = [&seen](const std::shared_ptr<IOTAProject> &, bool succeeded, bool isCodeInsight) {
    seen.push_back("after " + Flag(succeeded) + Flag(isCodeInsight));
  };
  // Each round gives one "before" and two "after" entries. In "after 10" the first digit is
  // succeeded and the second is code insight, so swapping the two flags would change the order of
  // the texts.
  for (const bool codeInsight : {false, true}) {
    Ide.Services->BeforeCompile(Project, codeInsight);
    for (const bool succeeded : {false, true})
      Ide.Services->AfterCompile(Project, succeeded, codeInsight);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"before 0", "after 00", "after 10", "before 1", "after 01", "after 11"}));
}

TEST_F(IDENotifierTest, HandlersDecideTheCancelFlag) {
  // No handler is assigned yet, so nothing may be cancelled by default.
  EXPECT_FALSE(Ide.Services->FileNotification(TFileNotification::FileOpening, "Unit1.pas"));
  EXPECT_FALSE(Ide.Services->BeforeCompile(Project));

  AssignAll(true);
  EXPECT_TRUE(Ide.Services->FileNotification(TFileNotification::FileOpening, "Unit1.pas"));
  EXPECT_TRUE(Ide.Services->BeforeCompile(Project));

  // Writing false must let the operation go on, which shows that having a handler does not cancel
  // by itself.
  AssignAll(false);
  EXPECT_FALSE(Ide.Services->FileNotification(TFileNotification::FileOpening, "Unit1.pas"));
  EXPECT_FALSE(Ide.Services->BeforeCompile(Project));
}

// ---------------------------------------------------------------------------------------------------------------------
// TProjectNotifier and TEditorNotifier: what their subjects do on their own

TEST(ProjectNotifierTest, AllowsOverwriteAndIgnoresTheRenameWithoutOldName) {
  TFakeIde ide;
  const auto project = ide.AddProject("Tests.dproj");
  const auto notifier = TProjectNotifier::Create(project);
  TLog log;
  notifier->OnModuleRenamed = [&log](const std::string &oldName, const std::string &newName) {
    log.push_back(oldName + " -> " + newName);
  };

  EXPECT_TRUE(notifier->CheckOverwrite());
  // Through the base interface the form with the new name alone is called. `OnModuleRenamed` needs
  // both names, so this form must not fire it.
  IOTAModuleNotifier &plain = *notifier;
  plain.ModuleRenamed("New.pas");
  EXPECT_TRUE(log.empty());
  notifier->Destroyed();
}

TEST(ProjectNotifierTest, SavesChangesAndClosingReachTheInheritedEvents) {
  TFakeIde ide;
  const auto project = ide.AddProject("Tests.dproj");
  const auto notifier = TProjectNotifier::Create(project);
  TLog log;
  notifier->OnBeforeSave = [&log] { log.push_back("BeforeSave"); };
  notifier->OnAfterSave = [&log] { log.push_back("AfterSave"); };
  notifier->OnModified = [&log] { log.push_back("Modified"); };
  notifier->OnDestroyed = [&log] { log.push_back("Destroyed"); };

  project->SaveModule();
  project->NotifyModified();
  // Closing the project calls `Destroyed` on the notifier, which then unregisters itself; the test
  // makes no call of its own to detach it.
  ide.CloseProject(project);

  EXPECT_EQ(log, (TLog{"BeforeSave", "AfterSave", "Modified", "Destroyed"}));
  EXPECT_EQ(project->Notifiers.Count(), 0u);
  EXPECT_TRUE(project->Notifiers.BadRemovals().empty());
}

TEST(EditorNotifierTest, EditsSavesAndClosingReachTheInheritedEvents) {
  TFakeIde ide;
  const auto editor = ide.OpenSourceModule("Unit1.pas", "unit Unit1;")->SourceEditor();
  const auto notifier = TEditorNotifier::Create(editor);
  TLog log;
  notifier->OnBeforeSave = [&log] { log.push_back("BeforeSave"); };
  notifier->OnAfterSave = [&log] { log.push_back("AfterSave"); };
  notifier->OnModified = [&log] { log.push_back("Modified"); };
  notifier->OnDestroyed = [&log] { log.push_back("Destroyed"); };

  // The expected log follows these three steps: the edit gives "Modified", the save gives
  // "BeforeSave" and "AfterSave", and closing gives "Destroyed" and empties the registrations.
  editor->Edit("unit Unit1; interface");
  editor->Save();
  editor->Close();

  EXPECT_EQ(log, (TLog{"Modified", "BeforeSave", "AfterSave", "Destroyed"}));
  EXPECT_EQ(editor->Notifiers.Count(), 0u);
  EXPECT_TRUE(editor->Notifiers.BadRemovals().empty());
}

} // namespace
