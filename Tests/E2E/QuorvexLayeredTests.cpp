// quorvex on a generated project of units in layers, built with fpc: a change to a unit runs exactly the tests that
// reach it (run --affected), and the run history marks a test flaky when its outcome flips over the same sources,
// but not when the flip came with a change.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "QuorvexSandbox.h"

namespace {

namespace fs = std::filesystem;

// Leaf <- Mid <- MidTests; Other <- OtherTests. TestFlip fails while a file "flip.txt" lies beside the executable:
// its outcome changes without any change of the sources.
const std::pair<const char *, const char *> Sources[] = {
    {"Leaf.pas", "unit Leaf;\ninterface\nfunction LeafValue: Integer;\nimplementation\n"
                 "function LeafValue: Integer;\nbegin\n  Result := 1;\nend;\nend.\n"},
    {"Mid.pas", "unit Mid;\ninterface\nfunction MidValue: Integer;\nimplementation\nuses Leaf;\n"
                "function MidValue: Integer;\nbegin\n  Result := LeafValue + 1;\nend;\nend.\n"},
    {"Other.pas", "unit Other;\ninterface\nfunction OtherValue: Integer;\nimplementation\n"
                  "function OtherValue: Integer;\nbegin\n  Result := 5;\nend;\nend.\n"},
    {"MidTests.pas", "unit MidTests;\ninterface\nuses fpcunit, testregistry, Mid;\ntype\n"
                     "  TMidTests = class(TTestCase)\n  published\n    procedure TestMid;\n"
                     "    procedure TestMidAgain;\n  end;\nimplementation\n"
                     "procedure TMidTests.TestMid;\nbegin\n  AssertEquals(2, MidValue);\nend;\n"
                     "procedure TMidTests.TestMidAgain;\nbegin\n  AssertEquals(2, MidValue);\nend;\n"
                     "initialization\n  RegisterTest(TMidTests);\nend.\n"},
    {"OtherTests.pas", "unit OtherTests;\ninterface\nuses fpcunit, testregistry, SysUtils, Other;\ntype\n"
                       "  TOtherTests = class(TTestCase)\n  published\n    procedure TestOther;\n"
                       "    procedure TestFlip;\n  end;\nimplementation\n"
                       "procedure TOtherTests.TestOther;\nbegin\n  AssertEquals(5, OtherValue);\nend;\n"
                       "procedure TOtherTests.TestFlip;\nbegin\n"
                       "  AssertFalse('flipped', FileExists(ExtractFilePath(ParamStr(0)) + 'flip.txt'));\nend;\n"
                       "initialization\n  RegisterTest(TOtherTests);\nend.\n"},
    {"Layered.dpr", "program Layered;\nuses QuorvexClient, MidTests, OtherTests;\nbegin\n"
                    "  ExitCode := RunRegisteredTests;\nend.\n"},
};

// Property groups are evaluated from top to bottom, so earlier ones switch on later ones. With no
// Config given it becomes Test, which sets Cfg_1 and Base. Base then adds the define and the
// search path, and Cfg_1 sends the executable to bin/Test. The tests below rely on that directory
// when they place flip.txt.
constexpr const char *Dproj = R"xml(<Project xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
    <PropertyGroup>
        <Base>True</Base>
        <Config Condition="'$(Config)'==''">Test</Config>
        <AppType>Console</AppType>
        <MainSource>Layered.dpr</MainSource>
    </PropertyGroup>
    <PropertyGroup Condition="'$(Config)'=='Base' or '$(Base)'!=''">
        <Base>true</Base>
    </PropertyGroup>
    <PropertyGroup Condition="'$(Config)'=='Test' or '$(Cfg_1)'!=''">
        <Cfg_1>true</Cfg_1>
        <CfgParent>Base</CfgParent>
        <Base>true</Base>
    </PropertyGroup>
    <PropertyGroup Condition="'$(Base)'!=''">
        <DCC_Define>QUORVEX;$(DCC_Define)</DCC_Define>
        <DCC_UnitSearchPath>../Clients/FPCUnit;$(DCC_UnitSearchPath)</DCC_UnitSearchPath>
    </PropertyGroup>
    <PropertyGroup Condition="'$(Cfg_1)'!=''">
        <DCC_DcuOutput>dcu/Test</DCC_DcuOutput>
        <DCC_ExeOutput>bin/Test</DCC_ExeOutput>
    </PropertyGroup>
    <ItemGroup>
        <DelphiCompile Include="$(MainSource)">
            <MainSource>MainSource</MainSource>
        </DelphiCompile>
        <DCCReference Include="Leaf.pas"/>
        <DCCReference Include="Mid.pas"/>
        <DCCReference Include="Other.pas"/>
        <DCCReference Include="MidTests.pas"/>
        <DCCReference Include="OtherTests.pas"/>
        <BuildConfiguration Include="Base">
            <Key>Base</Key>
        </BuildConfiguration>
        <BuildConfiguration Include="Test">
            <Key>Cfg_1</Key>
            <CfgParent>Base</CfgParent>
        </BuildConfiguration>
    </ItemGroup>
</Project>
)xml";

class QuorvexLayered : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-layered-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // Clients must be a sibling of the project directory: the project's search path is
    // ../Clients/FPCUnit, relative to the .dproj.
    fs::copy(fs::path(QUORVEX_SOURCE_DIR) / "Clients", FDir / "Clients", fs::copy_options::recursive);
    fs::create_directories(FDir / "project");
    // The directory is made before this loop, as ofstream does not create it. Binary mode writes
    // the texts byte for byte.
    for (const auto &[name, text] : Sources)
      std::ofstream(FDir / "project" / name, std::ios::binary) << text;
    std::ofstream(Project(), std::ios::binary) << Dproj;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }
  fs::path Project() const { return FDir / "project" / "Layered.dproj"; }
  fs::path Source(const char *name) const { return FDir / "project" / name; }
  // The caller passes the subcommand too, so the same helper serves both run and history.
  int Run(const std::vector<std::string> &args, std::string &output) {
    std::vector<std::string> argv = {QUORVEX_COMMAND};
    argv.insert(argv.end(), args.begin(), args.end());
    // The XDG directories depend on FDir alone, so a second call in the same test finds the
    // history that the first one recorded.
    E2E::TChild child(argv, E2E::PrivateXdg(FDir));
    // Longer than a plain command would need, as the child may compile the project before it runs
    // the tests.
    const int status = child.Finish(E2E::Clock::now() + std::chrono::seconds(90));
    output = child.Output;
    return status;
  }
  fs::path FDir;
};

bool Has(const std::string &output, const std::string &text) { return output.find(text) != std::string::npos; }

TEST_F(QuorvexLayered, AChangeRunsExactlyTheTestsThatReachIt) {
  std::string output;
  // The leaf reaches the middle layer's tests through Mid's implementation uses, and nothing else.
  ASSERT_EQ(Run({"run", Project().string(), "--affected", Source("Leaf.pas").string()}, output), 0) << output;
  // Leaf is used by Mid and Mid by MidTests, which has two tests. The other two of the four are
  // counted as skipped, not left out of the total.
  EXPECT_TRUE(Has(output, "quorvex: 2 affected")) << output;
  EXPECT_TRUE(Has(output, "4 tests (2 passed, 0 failed, 2 skipped)")) << output;

  // Written only after the first run, because that build provides bin/Test. TestFlip looks for the
  // file beside its own executable.
  std::ofstream(FDir / "project" / "bin" / "Test" / "flip.txt") << "now TestFlip fails\n";
  // OtherTests alone reaches Other.pas: TestOther passes and TestFlip fails, so the exit status is
  // 1 although the build went well.
  ASSERT_EQ(Run({"run", Project().string(), "--affected", Source("Other.pas").string()}, output), 1) << output;
  EXPECT_TRUE(Has(output, "quorvex: 2 affected")) << output;
  EXPECT_TRUE(Has(output, "4 tests (1 passed, 1 failed, 2 skipped)")) << output;
  EXPECT_TRUE(Has(output, "TOtherTests.TestFlip")) << output;
  // Skipped tests are counted in the summary but their fixture is not printed.
  EXPECT_FALSE(Has(output, "TMidTests")) << output;
}

TEST_F(QuorvexLayered, UnderWatchASaveRunsTheTestsThatReachItFirstThenAll) {
  // Started directly and not through Run, which would wait for the end: watch keeps running, and
  // the test has to act on it while it does.
  E2E::TChild watch({QUORVEX_COMMAND, "watch", Project().string()}, E2E::PrivateXdg(FDir));
  // One deadline for all the steps below, so the whole test is bounded by 90 seconds, not each
  // wait.
  const auto deadline = E2E::Clock::now() + std::chrono::seconds(90);
  // The save must wait for this text. A change made before the watch is set up could go unnoticed,
  // and the next wait would run into the deadline.
  ASSERT_TRUE(watch.ReadUntil("watching", deadline)) << watch.Output;
  // Saved as an editor saves: a new file renamed over the old one.
  const fs::path leaf = Source("Leaf.pas"), saved = leaf.string() + ".tmp~";
  // Sources[0] is Leaf.pas, so that entry has to stay first. The added Pascal comment changes the
  // file but not LeafValue, which keeps the tests passing. The stream is closed before the rename,
  // so the watcher never meets a half-written unit.
  std::ofstream(saved, std::ios::binary) << Sources[0].second << "{ edited }\n";
  fs::rename(saved, leaf);
  // Under watch the first round counts just the two affected tests, where run --affected reports
  // four with two skipped.
  const std::string first = "2 tests (2 passed, 0 failed, 0 skipped); affected tests: 2";
  ASSERT_TRUE(watch.ReadUntil(first, deadline)) << watch.Output;
  const std::size_t affected = watch.Output.find(first);
  // They passed: all tests run next.
  ASSERT_TRUE(watch.ReadUntil("4 tests (4 passed, 0 failed, 0 skipped)", deadline)) << watch.Output;
  // Searches from the start of the output, so a full run printed before the affected one would
  // give a smaller position and fail here.
  EXPECT_GT(watch.Output.find("4 tests (4 passed, 0 failed, 0 skipped)"), affected) << watch.Output;
  // watch does not end by itself. Status 0 shows that it handles SIGTERM as an orderly end and is
  // not killed by it.
  watch.Signal(SIGTERM);
  EXPECT_EQ(watch.Finish(deadline), 0) << watch.Output;
}

TEST_F(QuorvexLayered, AFlipOverTheSameSourcesIsFlakyAndAFlipAfterAChangeIsNot) {
  const fs::path flip = FDir / "project" / "bin" / "Test" / "flip.txt";
  const std::string test = "OtherTests.TOtherTests.TestFlip";
  std::string output;
  // Builds bin/Test and records the first pass. One outcome cannot flip, hence no flaky mark yet.
  ASSERT_EQ(Run({"run", Project().string()}, output), 0) << output;
  EXPECT_FALSE(Has(output, "flaky")) << output;

  std::ofstream(flip) << "now TestFlip fails\n";
  ASSERT_EQ(Run({"run", Project().string()}, output), 1) << output;
  // The marks run from the oldest to the newest: the pass of the first run, then this failure.
  EXPECT_TRUE(Has(output, "flaky ✓✗  " + test)) << output;
  // TestOther passed in both runs over the same sources, so the mark belongs to a single test, not
  // to its fixture.
  EXPECT_FALSE(Has(output, "flaky ✓✓  OtherTests.TOtherTests.TestOther")) << output;
  // Reads back what the two run commands stored, in a separate process.
  ASSERT_EQ(Run({"history", test}, output), 0) << output;
  EXPECT_TRUE(Has(output, test + " in " + Project().string() + ": 2 runs, flaky ✓✗")) << output;

  // The test's own sources change, and with them its outcome: no flake.
  std::ofstream(Source("Other.pas"), std::ios::app) << "{ changed }\n";
  // Without the file TestFlip passes again. Other.pas has just changed and OtherTests uses it, so
  // this flip falls together with a change of sources.
  fs::remove(flip);
  ASSERT_EQ(Run({"run", Project().string()}, output), 0) << output;
  EXPECT_FALSE(Has(output, "flaky")) << output;
  ASSERT_EQ(Run({"history", test}, output), 0) << output;
  // No ", flaky" between the count and the marks: the earlier flip stays visible in the history,
  // but it no longer marks the test once the sources have changed.
  EXPECT_TRUE(Has(output, ": 3 runs ✓✗✓")) << output;
}

} // namespace
