// Affected tests first and the run history, through the window in the in-memory IDE: a generated project of units
// in layers on disk, an engine that runs "save-triggered" runs when the test says so, and the test standing in for
// the test process (it asks for the selected tests, as the protocol does, and reports results).
#include "Quorvex.GUI.ExplorerForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeIde.h"
#include "PluginSandbox.h"
#include "Quorvex.History.h"
#include "Quorvex.Settings.h"

namespace {

namespace fs = std::filesystem;
using namespace Quorvex;
using FakeIde::TFakeIde;
using Strings = std::vector<std::string>;

// Records runs; SaveRun does what the engine's save timer does.
class TSaveRunEngine : public IQuorvexEngine {
public:
  void AfterCompile(bool) override {}
  void Saved() override { ++SavedCount; }
  void BeforeCompile(const IOTAProjectPtr &, bool &) override {}
  void Modified() override {}
  IOTAProjectPtr GetProject() const override { return Project; }
  void SetProject(const IOTAProjectPtr &project) override { Project = project; }
  TProjectNotifyEvent GetOnBeforeRun() const override { return OnBeforeRun; }
  void SetOnBeforeRun(TProjectNotifyEvent handler) override { OnBeforeRun = std::move(handler); }
  TProcessEndEvent GetOnProcessEnded() const override { return {}; }
  void SetOnProcessEnded(TProcessEndEvent) override {}
  TProjectNotifyEvent GetOnBeforeSaveRun() const override { return OnBeforeSaveRun; }
  void SetOnBeforeSaveRun(TProjectNotifyEvent handler) override { OnBeforeSaveRun = std::move(handler); }
  std::string GetConfiguration() const override { return "Test"; }
  void SetConfiguration(const std::string &) override {}
  std::int32_t GetIdleTime() const override { return 0; }
  void SetIdleTime(std::int32_t) override {}
  bool GetRunSilent() const override { return false; }
  void SetRunSilent(bool) override {}
  TRunTriggers GetRunTriggers() const override { return {TRunTrigger::AfterSave}; }
  void SetRunTriggers(TRunTriggers) override {}
  bool IsDebugging() const override { return false; }
  bool IsProjectRunning(const IOTAProjectPtr &) const override { return false; }
  void Run(const IOTAProjectPtr &project, bool) override {
    ++Runs;
    if (OnBeforeRun)
      OnBeforeRun(project);
  }
  void SaveRun() {
    if (OnBeforeSaveRun)
      OnBeforeSaveRun(Project);
    Run(Project, false);
  }

  IOTAProjectPtr Project;
  TProjectNotifyEvent OnBeforeRun, OnBeforeSaveRun;
  int Runs = 0;
  int SavedCount = 0;
};

// Three layers of three units: L<k>U<i> uses L<k-1>U<i>, and L1U1 also uses L0U0. Test unit T<i> uses L2U<i> and
// registers TTest<i> with TestOne and TestTwo. So a change to L0U0 reaches T0 and T1, one to L0U2 only T2.
struct TLayeredProject {
  explicit TLayeredProject(const fs::path &dir) : Dir(dir / "src") {}

  std::string Write(const std::string &name, const std::string &text) const {
    fs::create_directories(Dir);
    const std::string path = (Dir / (name + ".pas")).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  static std::string UnitText(const std::string &name, const std::string &uses, const std::string &body = {}) {
    return "unit " + name + ";\ninterface\n" + (uses.empty() ? "" : "uses " + uses + ";\n") + "implementation\n" +
           body + "end.\n";
  }
  std::vector<std::string> WriteAll() const {
    std::vector<std::string> files;
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        std::string uses = k == 0 ? "" : Unit(k - 1, i);
        if (k == 1 && i == 1)
          uses += ", " + Unit(0, 0);
        files.push_back(Write(Unit(k, i), UnitText(Unit(k, i), uses)));
      }
    for (int i = 0; i < 3; ++i) {
      const std::string cls = "TTest" + std::to_string(i);
      files.push_back(Write("T" + std::to_string(i),
                            "unit T" + std::to_string(i) + ";\ninterface\nuses fpcunit, testregistry, " + Unit(2, i) +
                                ";\ntype\n  " + cls +
                                " = class(TTestCase)\n  published\n    procedure TestOne;\n    procedure TestTwo;\n"
                                "  end;\nimplementation\nprocedure " +
                                cls + ".TestOne; begin end;\nprocedure " + cls +
                                ".TestTwo; begin end;\ninitialization\n  RegisterTest(" + cls + ");\nend.\n"));
    }
    return files;
  }
  static std::string Unit(int layer, int i) { return "L" + std::to_string(layer) + "U" + std::to_string(i); }
  static Strings TestsOf(int i) {
    const std::string fixture = "T" + std::to_string(i) + ".TTest" + std::to_string(i);
    return {fixture + ".TestOne", fixture + ".TestTwo"};
  }
  std::string File(const std::string &unit) const { return (Dir / (unit + ".pas")).string(); }

  fs::path Dir;
};

TTestResult Result(const std::string &fullName, TResultType type) {
  TTestResult r;
  r.ResultType = type;
  r.FullName = fullName;
  r.Path = fullName.substr(0, fullName.rfind('.'));
  r.TestName = fullName.substr(fullName.rfind('.') + 1);
  r.FixtureName = r.Path.substr(r.Path.rfind('.') + 1);
  r.Duration = 3;
  return r;
}

class AffectedRuns : public ::testing::Test {
protected:
  void SetUp() override {
    FProject = FIde.AddProject((FSandbox.Dir / "src" / "Tests.dproj").string());
    FProject->AddStandardConfigurations("QUORVEX");
    FProject->SetTargetName((FSandbox.Dir / "out" / "Tests").string());
    for (const std::string &file : FLayers.WriteAll())
      FProject->AddFile(file);
    FHistory = std::make_unique<TRunHistory>();
  }
  void TearDown() override { FForm.reset(); }

  TQuorvexForm &Open(bool affectedFirst, bool allAfter = true) {
    TQuorvexSettings settings;
    Load(settings);
    settings.RunAffectedFirst = affectedFirst;
    settings.RunAllAfterAffected = allAfter;
    Save(settings);
    FForm = std::make_unique<TQuorvexForm>(nullptr);
    FForm->SetEngine(FEngine);
    FForm->SetHistory(FHistory.get());
    FForm->LoadState();
    FForm->SetProject(FProject);
    return *FForm;
  }
  void WaitForGraph() {
    ASSERT_TRUE(FIde.Application->Loop.WaitUntil([&] { return FForm->AffectedRuns().Ready(); }))
        << FForm->AffectedRuns().BuildError();
  }
  // The developer saves the file; the engine's timer then starts its run, and the test process asks for its tests.
  Strings SaveAndRun(const std::string &file) {
    FForm->SourceSaved(file);
    FEngine->SaveRun();
    return FForm->GetSelectedTests();
  }
  // The test process reports one result per test and the end of its run.
  void Report(const Strings &tests, TResultType type = TResultType::Passed,
              const std::string &failing = std::string()) {
    FForm->TestsStarted(static_cast<std::int32_t>(tests.size()));
    TTestResults results;
    for (const std::string &t : tests)
      results.push_back(Result(t, t == failing ? TResultType::Failed : type));
    FForm->AddResults(results);
    FForm->TestsFinished();
    // The history is written by a worker; the main loop hears when it is done.
    ASSERT_TRUE(FIde.Application->Loop.WaitUntil([&] { return !FForm->HistoryWriting(); }));
  }
  std::string Hint(const std::string &test) {
    auto &tree = FForm->ResultsFrame().ResultsTree();
    auto *node = FForm->ResultsFrame().FindResultNode(test);
    return node ? tree.GetHint(node, 1) : "(no node)";
  }

  TFakeIde FIde;
  Sandbox::TPluginSandbox FSandbox;
  TLayeredProject FLayers{FSandbox.Dir};
  std::shared_ptr<FakeIde::TFakeProject> FProject;
  std::shared_ptr<TSaveRunEngine> FEngine = std::make_shared<TSaveRunEngine>();
  std::unique_ptr<TRunHistory> FHistory;
  std::unique_ptr<TQuorvexForm> FForm;
};

Strings AllTests() {
  Strings all;
  for (int i = 0; i < 3; ++i)
    for (const std::string &t : TLayeredProject::TestsOf(i))
      all.push_back(t);
  return all;
}

Strings Joined(const Strings &a, const Strings &b) {
  Strings all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

TEST_F(AffectedRuns, ASavedLeafRunsExactlyTheTestsThatReachItThenAllWhenTheyPassed) {
  TQuorvexForm &form = Open(true);
  WaitForGraph();
  const Strings affected = Joined(TLayeredProject::TestsOf(0), TLayeredProject::TestsOf(1));
  EXPECT_EQ(SaveAndRun(FLayers.File("L0U0")), affected);
  EXPECT_EQ(SaveAndRun(FLayers.File("L0U0")), affected) << "the same again: the selection is the run's until its end";
  Report(affected);
  EXPECT_NE(form.ResultsFrame().StatusLabel().Caption().find("; affected tests: 4"), std::string::npos)
      << form.ResultsFrame().StatusLabel().Caption();
  EXPECT_EQ(FEngine->SavedCount, 1) << "passed: one more save-triggered run asked for";
  EXPECT_EQ(SaveAndRun(FLayers.File("L0U0")), Strings{}) << "that run is of all tests";
  Report(AllTests());
  EXPECT_EQ(FEngine->SavedCount, 1) << "a run of all tests asks for nothing more";

  EXPECT_EQ(SaveAndRun(FLayers.File("L0U2")), TLayeredProject::TestsOf(2));
  Report(TLayeredProject::TestsOf(2), TResultType::Passed, "T2.TTest2.TestOne");
  EXPECT_EQ(FEngine->SavedCount, 1) << "a failure ends it: no run of all tests";
  EXPECT_EQ(SaveAndRun(FLayers.File("L1U1")), TLayeredProject::TestsOf(1)) << "a unit in the middle";
}

TEST_F(AffectedRuns, WithoutAnAnswerFromTheGraphASaveRunsAllAsWithoutTheSetting) {
  TQuorvexForm &form = Open(true);
  // The graph is still being built: the first save cannot be answered for.
  const Strings early = SaveAndRun(FLayers.File("L0U2"));
  WaitForGraph();
  EXPECT_EQ(early, Strings{}) << "graph not ready";
  Report(AllTests());
  // Each case saves a file that affects tests (L0U0: T0 and T1) along with what the graph cannot answer for.
  struct TCase {
    const char *What;
    std::string File;
  };
  const TCase cases[] = {
      {"a file the graph does not know", (FLayers.Dir / "Notes.txt").string()},
      {"the project file", FProject->GetFileName()},
      {"a unit no test reaches, alone", FLayers.Write("Lonely", TLayeredProject::UnitText("Lonely", ""))},
      // T1 reaches L0U0 and no longer lists its tests: they would be missed.
      {"a reached test unit that lists no tests",
       FLayers.Write("T1", "unit T1;\ninterface\nuses fpcunit, testregistry, L2U1;\nimplementation\n"
                           "initialization\n  RegisterTest(TGone);\nend.\n")},
  };
  for (const TCase &c : cases) {
    if (c.File != FLayers.File("Lonely"))
      form.SourceSaved(FLayers.File("L0U0"));
    EXPECT_EQ(SaveAndRun(c.File), Strings{}) << c.What;
    Report(AllTests());
    EXPECT_EQ(FEngine->SavedCount, 0) << c.What << ": a run of all tests asks for nothing more";
  }
  EXPECT_EQ(form.ResultsFrame().StatusLabel().Caption().find("affected"), std::string::npos);
}

TEST_F(AffectedRuns, WithTheSettingOffASaveRunsAllAndTheGraphServesTheHistoryAlone) {
  // Without a history to hash for, no graph is built at all.
  FHistory.reset();
  Open(false);
  EXPECT_FALSE(FForm->AffectedRuns().Building());
  EXPECT_FALSE(FForm->AffectedRuns().Ready());
  FForm.reset();

  FHistory = std::make_unique<TRunHistory>();
  TQuorvexForm &form = Open(false);
  WaitForGraph();
  EXPECT_EQ(SaveAndRun(FLayers.File("L0U0")), Strings{});
  Report(AllTests());
  EXPECT_EQ(FEngine->SavedCount, 0);

  // Checked on: the graph is built for the same window, and checked off again it goes.
  TQuorvexSettings settings;
  Load(settings);
  settings.RunAffectedFirst = true;
  form.ApplySettings(settings);
  WaitForGraph();
  EXPECT_EQ(SaveAndRun(FLayers.File("L0U2")), TLayeredProject::TestsOf(2));
  Report(TLayeredProject::TestsOf(2));
  settings.RunAffectedFirst = false;
  form.ApplySettings(settings);
  EXPECT_TRUE(form.AffectedRuns().Ready()) << "kept for the history's hashes";
  EXPECT_EQ(SaveAndRun(FLayers.File("L0U2")), Strings{}) << "and the run of all tests asked for before is off too";
}

TEST_F(AffectedRuns, TheSecondSettingKeepsToTheAffectedTests) {
  Open(true, /*allAfter=*/false);
  WaitForGraph();
  EXPECT_EQ(SaveAndRun(FLayers.File("L0U2")), TLayeredProject::TestsOf(2));
  Report(TLayeredProject::TestsOf(2));
  EXPECT_EQ(FEngine->SavedCount, 0);
}

TEST_F(AffectedRuns, ASaveWhileTheGraphIsBuiltIsNotLost) {
  Open(true);
  // L1U2 starts using L0U0 while the graph is being built; the graph must know of it, whichever text it read.
  const std::string file = FLayers.Write("L1U2", TLayeredProject::UnitText("L1U2", "L0U2, L0U0"));
  FForm->SourceSaved(file);
  WaitForGraph();
  EXPECT_EQ(SaveAndRun(FLayers.File("L0U0")), AllTests());
}

// Every run is recorded; a test that flips on unchanged code is flaky, one that flips after a change that reaches it
// is not, and the hint of its node says so.
TEST_F(AffectedRuns, AHistoryThatCannotBeWrittenCostsTheRunNothingAndTheStatusLineSaysSo) {
  FHistory = std::make_unique<TRunHistory>((FSandbox.Dir / "history" / "h.db").string());
  TQuorvexForm &form = Open(false);
  WaitForGraph();
  // Another program puts a file where the history's directory was; the window's own connection still has its files.
  fs::remove_all(FSandbox.Dir / "history");
  std::ofstream(FSandbox.Dir / "history") << "no directory\n";
  Report(AllTests(), TResultType::Passed, "T0.TTest0.TestOne");
  const std::string status = form.ResultsFrame().StatusLabel().Caption();
  EXPECT_TRUE(status.starts_with("6 tests (5 passed, 1 failed, 0 skipped)")) << status;
  EXPECT_TRUE(status.ends_with("; run history not recorded")) << status;
}

TEST_F(AffectedRuns, TheHistoryRecordsEveryRunAndTheHintsShowFlips) {
  for (const bool affectedFirst : {true, false}) {
    SCOPED_TRACE(affectedFirst ? "affected tests first" : "the setting off");
    FHistory = std::make_unique<TRunHistory>((FSandbox.Dir / (affectedFirst ? "g.db" : "p.db")).string());
    TQuorvexForm &form = Open(affectedFirst);
    WaitForGraph(); // the history's hashes come from the graph, with the setting or without it
    const std::string one = "T0.TTest0.TestOne", two = "T2.TTest2.TestOne";
    // A run that lists the tests without running them is no run of theirs.
    form.actRunSelectedTests().Execute();
    EXPECT_FALSE(form.GetOptions().ExecuteTests);
    Report(AllTests(), TResultType::Skipped);
    EXPECT_TRUE(FHistory->TestRuns(one, FProject->GetFileName()).empty());
    Report(AllTests());
    Report(AllTests(), TResultType::Passed, one);
    EXPECT_EQ(Hint(one), "TestOne\r\nflaky ✓✗");
    EXPECT_EQ(Hint(two), "TestOne\r\n✓✓");
    EXPECT_EQ(form.ResultsFrame().ResultsTree().GetHint(form.ResultsFrame().FindResultNode(two), 0), "TestOne")
        << "the name column's hint is the name and message alone";

    // A change that reaches T2 (and, without a graph, every test) comes before its flip.
    FLayers.Write("L0U2", TLayeredProject::UnitText("L0U2", "", affectedFirst ? "// changed\n" : "// changed again\n"));
    form.SourceSaved(FLayers.File("L0U2"));
    Report(AllTests(), TResultType::Passed, two);
    EXPECT_EQ(Hint(two), "TestOne\r\n✓✓✗") << "flipped across a change: not flaky";
    EXPECT_EQ(FHistory->TestRuns(two, FProject->GetFileName()).size(), 3u);
    const auto runs = FHistory->TestRuns(one, FProject->GetFileName());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Configuration, "Test");
    EXPECT_EQ(runs[0].Duration, 3);
    EXPECT_EQ(runs[0].SourceHash, runs[1].SourceHash);
    EXPECT_EQ(runs[1].SourceHash, runs[2].SourceHash) << "T0 does not reach L0U2";
    FForm.reset();
  }
}

} // namespace
