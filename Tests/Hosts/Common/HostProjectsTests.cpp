// The host's projects over the project files of Tests/Hosts/Common/Fixtures: what they read, what the plug-in's own
// helpers make of them, and what writing a value back leaves in the file.
#include "HostProjects.h"
#include "LpiFile.h"

#include "Quorvex.Expert.h"
#include "Quorvex.Utils.h"

#include "TempDir.h"

#include <System/ScopeGuard.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace ToolsAPI;
using Hosts::EProjectFileError;
using Hosts::THostProject;
using Hosts::THostProjectGroup;

// Binary mode keeps the carriage returns, which the comparisons with saved files depend on. A file
// that cannot be opened gives an empty string and no error, so a missing file shows up as a failed
// comparison in the calling test.
std::string ReadBytes(const std::string &fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the
// content is on disk before the next line opens it. Binary mode writes each \r\n or \n just as the
// test spells it.
void WriteBytes(const std::string &fileName, std::string_view text) {
  std::ofstream(fileName, std::ios::binary) << text;
}

// Every fixture copied into a fresh directory, so that tests may write them.
class HostProjects : public testing::Test {
protected:
  // Google Test makes a new fixture object for each test, so the copying is done anew each time
  // and what one test saves does not reach the next.
  HostProjects() {
    for (const auto &entry : fs::directory_iterator(HOST_FIXTURES))
      if (entry.is_regular_file()) // the project files; folders hold other tests' fixtures
        fs::copy_file(entry.path(), FDir.Path() / entry.path().filename());
  }
  // Full path of a file in this test's copy; the file need not exist.
  std::string Path(const std::string &name) const { return FDir / name; }
  // Reads from the source folder and not from the copy, so it still gives the original bytes after
  // a test has saved over its copy.
  std::string Fixture(const std::string &name) const { return ReadBytes(std::string(HOST_FIXTURES) + "/" + name); }

  // The configurations are a second interface of the project's options object. The tests use the
  // result without a null check, so a project without that interface would crash them.
  static std::shared_ptr<IOTAProjectOptionsConfigurations> Configurations(const std::shared_ptr<IOTAProject> &p) {
    return Supports<IOTAProjectOptionsConfigurations>(p->GetProjectOptions());
  }
  // Searches by exact name. An unknown name records a failure but does not stop the test, and the
  // null returned is dereferenced by callers that go straight on to GetValue or SetValue.
  static std::shared_ptr<IOTABuildConfiguration> Configuration(const std::shared_ptr<IOTAProject> &project,
                                                               const std::string &name) {
    const auto configurations = Configurations(project);
    for (int i = 0; i < configurations->GetConfigurationCount(); ++i)
      if (configurations->GetConfiguration(i)->GetName() == name)
        return configurations->GetConfiguration(i);
    ADD_FAILURE() << "no configuration " << name;
    return nullptr;
  }
  // Takes the configuration from the same project on purpose: one that belongs to another project
  // is refused, even under the same name.
  static void Activate(const std::shared_ptr<IOTAProject> &project, const std::string &name) {
    Configurations(project)->SetActiveConfiguration(Configuration(project, name));
  }

  SystemTests::TTempDir FDir;
};

// ---------------------------------------------------------------------------------------------------------------------
// Reading

TEST_F(HostProjects, ConfigurationsTargetsAndDefinesOfEachFormat) {
  struct TConfig {
    const char *Name, *Parent, *Key;
    std::string Target;  // relative to the fixtures' directory; $CPU stands for the host's
    const char *Defines; // the option "Defines" with the configuration active on Linux64
  };
  // Defines build up from the ancestors. Test is written "TEST;$(DCC_Define)" and Debug adds DEBUG
  // before what Base gives, LINUXHOST standing in for Linux64 where Win32 has WINDOWSHOST. The
  // result is "TEST;DEBUG;LINUXHOST;QUORVEX;", and its last semicolon is left from
  // "QUORVEX;$(DCC_Define)" in Base, where the reference resolves to nothing.
  const struct {
    const char *File;
    const char *Active;
    std::vector<TConfig> Configurations;
    bool Package;
  } cases[] = {
      {"CalculatorTests.dproj",
       "Debug",
       {{"Base", "", "Base", "Linux64/Base/CalculatorTests", "LINUXHOST;QUORVEX;"},
        {"Debug", "Base", "Cfg_1", "Linux64/Debug/CalculatorTests", "DEBUG;LINUXHOST;QUORVEX;"},
        {"Release", "Base", "Cfg_2", "Linux64/Release/CalculatorTests", "RELEASE;LINUXHOST;QUORVEX;"},
        {"Test", "Debug", "Cfg_3", "../bin/Linux64/CalculatorTests", "TEST;DEBUG;LINUXHOST;QUORVEX;"}},
       false},
      {"CalculatorApp.dproj",
       "Release",
       {{"Base", "", "Base", "bin/Calculator", ""},
        {"Debug", "Base", "Cfg_1", "bin/Calculator", "DEBUG;"},
        {"Release", "Base", "Cfg_2", "bin/Calculator", ""}},
       false},
      {"CalculatorPackage.dproj",
       "Debug",
       {{"Base", "", "Base", "../bpl/bplCalculatorPackage.so", "QUORVEX;"},
        {"Debug", "Base", "Cfg_1", "../bpl/bplCalculatorPackage.so", "DEBUG;QUORVEX;"}},
       true},
      {"CalculatorTests.lpi",
       "Default",
       {{"Default", "", "Default", "bin/CalculatorTests", "QUORVEX"},
        {"Test", "Default", "Test", "bin/$CPU-linux/CalculatorTests", "QUORVEX;TEST"},
        {"Release", "Default", "Release", "CalculatorTests", ""}},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    const auto project = Hosts::OpenProject(Path(c.File), "Linux64");
    EXPECT_EQ(project->GetFileName(), Path(c.File));
    EXPECT_EQ(project->GetCurrentPlatform(), "Linux64");
    EXPECT_EQ(project->GetCurrentConfiguration(), c.Active);
    const auto options = project->GetProjectOptions();
    const auto configurations = Configurations(project);
    // An ASSERT, because the loop below indexes the expected list by the project's own count and
    // would run past its end if the two differed.
    ASSERT_EQ(configurations->GetConfigurationCount(), static_cast<int>(c.Configurations.size()));
    EXPECT_EQ(configurations->GetBaseConfiguration()->GetName(), c.Configurations.front().Name);
    // One before the first and one past the last index give null, not an exception.
    EXPECT_EQ(configurations->GetConfiguration(-1), nullptr);
    EXPECT_EQ(configurations->GetConfiguration(configurations->GetConfigurationCount()), nullptr);
    for (int i = 0; i < configurations->GetConfigurationCount(); ++i) {
      const TConfig &expected = c.Configurations[static_cast<std::size_t>(i)];
      SCOPED_TRACE(expected.Name);
      const auto configuration =
          std::dynamic_pointer_cast<Hosts::THostBuildConfiguration>(configurations->GetConfiguration(i));
      ASSERT_TRUE(configuration);
      EXPECT_EQ(configuration->GetName(), expected.Name);
      EXPECT_EQ(configuration->GetKey(), expected.Key);
      EXPECT_EQ(configuration->GetParent() ? configuration->GetParent()->GetName() : "", expected.Parent);
      // Target and option values are computed for the active configuration, so it has to be
      // switched before they are read. The options object fetched before the loop follows the
      // switch.
      configurations->SetActiveConfiguration(configuration);
      EXPECT_EQ(project->GetCurrentConfiguration(), expected.Name);
      std::string target = expected.Target;
      // The Lazarus target holds the processor of the machine the test runs on, so the table
      // leaves a mark for it; 4 is the length of "$CPU".
      if (const std::size_t cpu = target.find("$CPU"); cpu != std::string::npos)
        target.replace(cpu, 4, Hosts::HostTargetCPU());
      // Normalizing folds the "..": "../bin/Linux64/CalculatorTests" becomes a path beside the
      // temporary directory, and the project must report it in that folded form.
      EXPECT_EQ(options->GetTargetName(), (FDir.Path() / target).lexically_normal().string());
      EXPECT_EQ(VarToStr(options->GetOptionValue("Defines")), expected.Defines);
      EXPECT_EQ(VarToBool(options->GetOptionValue("GenPackage")), c.Package);
    }
  }
}

TEST_F(HostProjects, OwnAndInheritedValues) {
  // Inherited decides how far GetValue looks. For DCC_ExeOutput in Release, false gives "" because
  // Release sets nothing itself, and true gives the ancestor's ".\$(Platform)\$(Config)". Platform
  // and Config stay unresolved there; they get values in the build options, which the next test
  // reads.
  const struct {
    const char *File, *Configuration, *Key;
    bool Inherited;
    const char *Value;
  } cases[] = {
      // Own values come as written, references and all.
      {"CalculatorTests.dproj", "Base", "DCC_Define", false, "QUORVEX;$(DCC_Define)"},
      {"CalculatorTests.dproj", "Test", "dcc_define", false, "TEST;$(DCC_Define)"},
      {"CalculatorTests.dproj", "Release", "DCC_ExeOutput", false, ""},
      // Not set: what the ancestors give, their own references resolved.
      {"CalculatorTests.dproj", "Release", "DCC_ExeOutput", true, ".\\$(Platform)\\$(Config)"},
      {"CalculatorTests.dproj", "Test", "DCC_UnitSearchPath", true, "..\\..\\Clients\\FPCUnit;src;"},
      {"CalculatorTests.dproj", "Test", "DCC_Optimize", true, "false"},
      {"CalculatorTests.dproj", "Base", "DCC_Optimize", true, ""},
      // A platform variant's values are not the configuration's own.
      {"CalculatorTests.dproj", "Debug", "DCC_RemoteDebug", false, "true"},
      // Properties of the project as a whole belong to no configuration.
      {"CalculatorTests.dproj", "Base", "MainSource", true, ""},
      {"WebTests.dproj", "Base", "TMSWebProject", false, "2"},
      {"WebTests.dproj", "Debug", "TMSWebDefines", false, "DEBUG;$(TMSWebDefines)"},
      {"CalculatorPackage.dproj", "Debug", "GenPackage", true, "true"},
      // A Lazarus build mode has all its options of its own.
      {"CalculatorTests.lpi", "Default", "DCC_Define", false, "QUORVEX"},
      {"CalculatorTests.lpi", "Test", "DCC_Define", false, "QUORVEX;TEST"},
      {"CalculatorTests.lpi", "Release", "DCC_Define", true, ""},
      {"CalculatorTests.lpi", "Release", "DCC_UnitSearchPath", true, "src"},
      {"CalculatorTests.lpi", "Default", "DCC_DcuOutput", false, "lib/$(TargetCPU)-$(TargetOS)"},
      {"CalculatorTests.lpi", "Default", "DCC_IncludePath", false, "$(ProjOutDir)"},
      {"CalculatorTests.lpi", "Test", "Parsing/SyntaxOptions/SyntaxMode", false, "Delphi"},
      {"CalculatorTests.lpi", "Release", "Parsing/SyntaxOptions/SyntaxMode", true, ""},
      {"CalculatorTests.lpi", "Default", "TMSWebProject", true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + c.Configuration + " " + c.Key);
    // Opened anew for each row, with no configuration activated: GetValue answers for the
    // configuration it is called on, not for the active one.
    const auto project = Hosts::OpenProject(Path(c.File));
    EXPECT_EQ(Configuration(project, c.Configuration)->GetValue(c.Key, c.Inherited), c.Value);
  }
}

TEST_F(HostProjects, BuildValuesFollowThePlatformAndTheFileOrder) {
  const auto project = Hosts::OpenProject(Path("CalculatorTests.dproj"), "Linux64");
  const auto options = project->GetProjectOptions();
  EXPECT_EQ(VarToStr(options->GetOptionValue("DCC_UnitSearchPath")), "..\\..\\Clients\\FPCUnit;src;");
  // Here $(Platform) and $(Config) are filled in, unlike in GetValue: a build option is the final
  // value for the current platform and active configuration.
  EXPECT_EQ(VarToStr(options->GetOptionValue("DCC_DcuOutput")), ".\\Linux64\\Debug\\dcu");
  EXPECT_EQ(VarToStr(options->GetOptionValue("SanitizedProjectName")), "CalculatorTests");
  EXPECT_EQ(VarToStr(options->GetOptionValue("DCC_Namespace")), "System;Xml;Data;Datasnap;Web;Soap;");
  // An unknown name gives the empty variant, which is not the same as an option that is set to an
  // empty string.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(options->GetOptionValue("NoSuchOption")));
  // On Win32 the Win32 variants apply, each after the group it varies, as MSBuild reads the file.
  project->SetCurrentPlatform("Win32");
  // Each group puts its symbol before $(DCC_Define), so the last group read stands first. From
  // right to left these are Base, its Win32 variant, Debug, and the Win32 variant of Debug.
  EXPECT_EQ(VarToStr(options->GetOptionValue("Defines")), "WIN32DEBUG;DEBUG;WINDOWSHOST;QUORVEX;");
  // Debug itself says "true", as the test of own values shows; its Win32 variant comes later and
  // wins.
  EXPECT_EQ(VarToStr(options->GetOptionValue("DCC_RemoteDebug")), "false");
  // The options object was fetched before the platform changed, yet it answers for the new one:
  // values are worked out for the platform current at the call.
  EXPECT_EQ(options->GetTargetName(), (FDir.Path() / "Win32/Debug/CalculatorTests").string());

  const auto lazarus = Hosts::OpenProject(Path("CalculatorTests.lpi"));
  // The same key read as the mode's own value is "lib/$(TargetCPU)-$(TargetOS)"; as a build option
  // both macros are replaced.
  EXPECT_EQ(VarToStr(lazarus->GetProjectOptions()->GetOptionValue("DCC_DcuOutput")),
            "lib/" + Hosts::HostTargetCPU() + "-linux");
  EXPECT_EQ(VarToStr(lazarus->GetProjectOptions()->GetOptionValue("Parsing/SyntaxOptions/SyntaxMode")), "Delphi");
}

TEST_F(HostProjects, CompleteFileLists) {
  // Takes the names by value and turns each into a full path in the copy. The vectors are compared
  // element by element, so the order is part of what is tested: main source first, a form file
  // right after its unit, and the project file last.
  const auto in = [&](std::vector<std::string> names) {
    for (std::string &name : names)
      name = Path(name);
    return names;
  };
  EXPECT_EQ(Hosts::OpenProject(Path("CalculatorTests.dproj"))->GetCompleteFileList(),
            in({"CalculatorTests.dpr", "src/Calculator.pas", "CalculatorTestCases.pas", "CalculatorView.pas",
                "CalculatorView.dfm", "CalculatorTests.dproj"}));
  EXPECT_EQ(Hosts::OpenProject(Path("CalculatorPackage.dproj"))->GetCompleteFileList(),
            in({"CalculatorPackage.dpk", "src/Calculator.pas", "CalculatorPackage.dproj"}));
  EXPECT_EQ(Hosts::OpenProject(Path("CalculatorTests.lpi"))->GetCompleteFileList(),
            in({"CalculatorTests.lpr", "CalculatorTestCases.pas", "src/CalculatorView.pas", "src/CalculatorView.lfm",
                "CalculatorTests.lpi"}));
  EXPECT_EQ(Hosts::OpenProject(Path("CalculatorTests.lpi"))->GetMainSource(), Path("CalculatorTests.lpr"));
}

TEST_F(HostProjects, GroupsOfFilesAndGroupsOfOne) {
  const auto group = Hosts::OpenProjectGroup(Path("Calculator.groupproj"));
  EXPECT_EQ(group->GetFileName(), Path("Calculator.groupproj"));
  // An ASSERT, since the lines below dereference projects 2 and 3.
  ASSERT_EQ(group->GetProjectCount(), 4);
  EXPECT_EQ(group->GetProject(2)->GetFileName(), Path("CalculatorTests.dproj"));
  EXPECT_EQ(group->GetProject(3)->GetFileName(), Path("CalculatorTests.lpi"));
  // The index past the last one gives null, as with configurations.
  EXPECT_EQ(group->GetProject(4), nullptr);
  // A freshly opened group starts with its first project active.
  EXPECT_EQ(group->GetActiveProject(), group->GetProject(0));
  group->SetActiveProject(group->GetProject(2));
  EXPECT_EQ(group->GetActiveProject(), group->GetProject(2));
  // The same file opened again is another object. Membership goes by object and not by file name,
  // so the group refuses it and keeps its active project.
  EXPECT_THROW(group->SetActiveProject(Hosts::OpenProject(Path("CalculatorTests.dproj"))), std::invalid_argument);
  EXPECT_EQ(group->GetActiveProject(), group->GetProject(2));

  const fs::path previous = fs::current_path();
  // Restores the directory also when the ASSERT below leaves the test early. Otherwise the tests
  // that follow would run inside this test's temporary directory.
  const System::TScopeGuard back([&] { fs::current_path(previous); });
  fs::current_path(FDir.Path());
  // A project file opened as a group gives a group with no file name and that one project, already
  // active. The relative name is completed from the current directory, which is why the directory
  // was changed first.
  const auto single = Hosts::OpenProjectGroup("CalculatorTests.lpi");
  EXPECT_EQ(single->GetFileName(), "");
  ASSERT_EQ(single->GetProjectCount(), 1);
  EXPECT_EQ(single->GetActiveProject()->GetFileName(), Path("CalculatorTests.lpi"));
}

TEST_F(HostProjects, ConfigurationsOutsideTheProjectAreRefused) {
  const auto project = Hosts::OpenProject(Path("CalculatorTests.dproj"));
  const auto other = Hosts::OpenProject(Path("CalculatorApp.dproj"));
  // Both projects have a configuration called Debug. The one from the other project is refused all
  // the same, because the object counts and not its name.
  EXPECT_THROW(Configurations(project)->SetActiveConfiguration(Configuration(other, "Debug")), std::invalid_argument);
  EXPECT_THROW(Configurations(project)->SetActiveConfiguration(nullptr), std::invalid_argument);
  // A refused change leaves the active configuration as it was.
  EXPECT_EQ(project->GetCurrentConfiguration(), "Debug");
}

// ---------------------------------------------------------------------------------------------------------------------
// The plug-in's helpers on the host's objects

class TGroupModuleServices : public IOTAModuleServices {
public:
  // The group must not be null: GetActiveProject goes straight through it.
  explicit TGroupModuleServices(std::shared_ptr<IOTAProjectGroup> group) : FGroup(std::move(group)) {}
  std::shared_ptr<IOTAProjectGroup> GetMainProjectGroup() const override { return FGroup; }
  // Asks the group at each call, so a SetActiveProject made after publishing is seen at once.
  std::shared_ptr<IOTAProject> GetActiveProject() const override { return FGroup->GetActiveProject(); }
  // No editor modules exist in these tests, so the lookups here and below give null.
  std::shared_ptr<IOTAModule> CurrentModule() const override { return nullptr; }
  std::shared_ptr<IOTAModule> FindModule(const std::string &) const override { return nullptr; }
  std::shared_ptr<IOTAModule> CreateModule(const std::shared_ptr<IOTACreator> &) override { return nullptr; }
  // No file system is kept, hence no valid index to give and nothing for RemoveFileSystem to do.
  int AddFileSystem(const std::shared_ptr<IOTAFileSystem> &) override { return -1; }
  void RemoveFileSystem(int) override {}

private:
  std::shared_ptr<IOTAProjectGroup> FGroup;
};

// The group published as the main project group for the lifetime of the object.
class TPublishedGroup {
public:
  // Swaps the global BorlandIDEServices, from which the plug-in's helpers get their services, for
  // a registry that holds just the module services, and keeps the former value for the destructor.
  explicit TPublishedGroup(std::shared_ptr<IOTAProjectGroup> group) {
    auto registry = std::make_shared<TServiceRegistry>();
    registry->Add<IOTAModuleServices>(std::make_shared<TGroupModuleServices>(std::move(group)));
    FPrevious = std::exchange(BorlandIDEServices, registry);
  }
  // Puts back what was there before, so nested objects must go in reverse order of their making,
  // as locals do.
  ~TPublishedGroup() { BorlandIDEServices = FPrevious; }
  // A copy would restore the former services a second time, and maybe too early.
  TPublishedGroup(const TPublishedGroup &) = delete;
  TPublishedGroup &operator=(const TPublishedGroup &) = delete;

private:
  std::shared_ptr<IHostServices> FPrevious;
};

// The context the project manager's menu would pass for a project node, reduced to the project
// itself.
class TProjectContext : public IOTAProjectMenuContext {
public:
  explicit TProjectContext(std::shared_ptr<IOTAProject> project) : FProject(std::move(project)) {}
  std::string GetIdent() const override { return "ProjectContainer"; }
  std::string GetVerb() const override { return {}; }
  std::shared_ptr<IOTAProject> GetProject() const override { return FProject; }

private:
  std::shared_ptr<IOTAProject> FProject;
};

// Runs the plug-in's own menu action on a selection of one project. The change stays in memory; a
// test that wants it in the file calls Save itself.
void ToggleDefine(const std::shared_ptr<IOTAProject> &project) {
  Quorvex::TProjectMenuItemCreatorNotifier::ToggleDefine({std::make_shared<TProjectContext>(project)});
}

TEST_F(HostProjects, PluginHelpersReadTheProjects) {
  const auto group = Hosts::OpenProjectGroup(Path("Calculator.groupproj"));
  // Needed before FindTestProject, which takes no project and finds the group through the
  // published services. It is declared after the group and so withdrawn before the local group
  // pointer goes.
  const TPublishedGroup published(group);
  const auto web = Hosts::OpenProject(Path("WebTests.dproj"));
  // Looks the project up in the group, so that comparisons are made with the very objects the
  // plug-in gets.
  const auto project = [&](int index) { return group->GetProject(index); };

  // The active project (the application) is no test project, nor is the package that defines the symbol.
  EXPECT_EQ(Quorvex::FindTestProject(), project(2));
  // Project 1 defines the symbol and is still no test project, because it is a package.
  const struct {
    std::shared_ptr<IOTAProject> Project;
    bool Test, Package, Web;
  } cases[] = {
      {project(0), false, false, false}, {project(1), false, true, false}, {project(2), true, false, false},
      {project(3), true, false, false},  {web, true, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Project->GetFileName());
    EXPECT_EQ(Quorvex::IsTestProject(c.Project), c.Test);
    EXPECT_EQ(Quorvex::IsPackageProject(c.Project), c.Package);
    EXPECT_EQ(Quorvex::IsTMSWebProject(c.Project), c.Web);
  }
  // Asked for in lower case and found: the symbol is compared ignoring case.
  EXPECT_TRUE(Quorvex::HasTMSWebDefine(web, "quorvex"));
  // HasDefine looks at the compiler's defines, which in this project hold NOTATEST; the web
  // defines are a separate value.
  EXPECT_FALSE(Quorvex::HasDefine(web, "QUORVEX"));
  // Debug says "DEBUG;$(TMSWebDefines)". The reference to itself is replaced by the value of the
  // parent, Base, which gives "DEBUG;QUORVEX".
  EXPECT_EQ(Quorvex::GetConfigValue(Configuration(web, "Debug"), "TMSWebDefines"), "DEBUG;QUORVEX");
  // Follows the parents from Test over Debug to Base, but leaves the platform variants out:
  // LINUXHOST, part of the build option on Linux64, is missing here.
  EXPECT_EQ(Quorvex::GetConfigValue(Configuration(project(2), "Test"), "DCC_Define"), "TEST;DEBUG;QUORVEX;");
  // Release sets nothing, so the ancestor's value comes back. References to other macros are left
  // for the caller to resolve.
  EXPECT_EQ(Quorvex::GetConfigValue(Configuration(project(2), "Release"), "DCC_ExeOutput"),
            ".\\$(Platform)\\$(Config)");
  // The stored path is "..\..\Clients\FPCUnit;src;". The helper splits it, turns the backslashes,
  // completes each entry from the project's directory and drops the empty entry after the last
  // semicolon.
  EXPECT_EQ(Quorvex::GetProjectUnitSearchPath(project(2)),
            (std::vector<std::string>{Path("../../Clients/FPCUnit"), Path("src")}));

  // A Lazarus build mode that leaves the define out is no test project while active.
  Activate(project(3), "Release");
  EXPECT_FALSE(Quorvex::IsTestProject(project(3)));
  // Now the active project is no test project, so the search has to go on to the others of the
  // group.
  group->SetActiveProject(project(3));
  EXPECT_EQ(Quorvex::FindTestProject(), project(2));
}

// ---------------------------------------------------------------------------------------------------------------------
// Writing

class TRecordingNotifier : public TNotifierObject, public IOTAModuleNotifier {
public:
  // Each call is noted by name in the order it comes, so a test can compare the whole sequence at
  // once.
  void AfterSave() override { Calls.push_back("AfterSave"); }
  void BeforeSave() override { Calls.push_back("BeforeSave"); }
  // Noted before the callback runs, so the entry is there even when the callback removes this
  // notifier.
  void Destroyed() override {
    Calls.push_back("Destroyed");
    if (OnDestroyed)
      OnDestroyed();
  }
  void Modified() override { Calls.push_back("Modified"); }
  // Lets the save go ahead; a refusal would stop it.
  bool CheckOverwrite() override { return true; }
  void ModuleRenamed(const std::string &) override {}
  std::vector<std::string> Calls;
  // Left empty by default. A test sets it to act in the middle of a close; what it captures must
  // live until then.
  std::function<void()> OnDestroyed;
};

TEST_F(HostProjects, ToggleDefineChangesOnlyTheValue) {
  // Switched on where the base configuration has no value: one element more, indented and ended as the file does.
  {
    const auto app = Hosts::OpenProject(Path("CalculatorApp.dproj"));
    // Added before the toggle, so the one expected "Modified" also shows that a toggle counts as a
    // single change.
    const auto notifier = std::make_shared<TRecordingNotifier>();
    app->AddNotifier(notifier);
    ToggleDefine(app);
    // The active configuration is Release while the define goes into Base; Release inherits it, so
    // the project counts as a test project at once.
    EXPECT_TRUE(Quorvex::IsTestProject(app));
    EXPECT_EQ(notifier->Calls, std::vector<std::string>{"Modified"});
    EXPECT_TRUE(app->IsModified());
    // The toggle changes the text held in memory; the file keeps its bytes until Save.
    EXPECT_EQ(ReadBytes(Path("CalculatorApp.dproj")), Fixture("CalculatorApp.dproj")) << "written before saving";
    EXPECT_TRUE(app->Save());
    EXPECT_EQ(notifier->Calls, (std::vector<std::string>{"Modified", "BeforeSave", "AfterSave"}));
    EXPECT_FALSE(app->IsModified());
    // With nothing modified Save returns false, so a false result does not mean that writing
    // failed.
    EXPECT_FALSE(app->Save());
    EXPECT_EQ(ReadBytes(Path("CalculatorApp.dproj")), Fixture("CalculatorApp.toggled.dproj"));
    // Opened again from disk, to show that the saved text and not just the object's state carries
    // the define.
    EXPECT_TRUE(Quorvex::IsTestProject(Hosts::OpenProject(Path("CalculatorApp.dproj"))));
  }
  // Switched off where the value is there: only its letters go.
  {
    const auto tests = Hosts::OpenProject(Path("CalculatorTests.dproj"));
    ToggleDefine(tests);
    EXPECT_FALSE(Quorvex::IsTestProject(tests));
    tests->Save();
    std::string expected = Fixture("CalculatorTests.dproj");
    const std::string value = "<DCC_Define>QUORVEX;$(DCC_Define)</DCC_Define>";
    // First and last occurrence are the same, so the replacement below cannot hit a different
    // place than the one the toggle should change.
    ASSERT_EQ(expected.find(value), expected.rfind(value));
    // QUORVEX goes and the semicolon stays. All other bytes, line ends included, must match the
    // original.
    expected.replace(expected.find(value), value.size(), "<DCC_Define>;$(DCC_Define)</DCC_Define>");
    EXPECT_EQ(ReadBytes(Path("CalculatorTests.dproj")), expected);
  }
  // A Lazarus project: the one -d option goes with the blank before it.
  {
    const auto lazarus = Hosts::OpenProject(Path("CalculatorTests.lpi"));
    ToggleDefine(lazarus);
    EXPECT_FALSE(Quorvex::IsTestProject(lazarus));
    lazarus->Save();
    EXPECT_EQ(ReadBytes(Path("CalculatorTests.lpi")), Fixture("CalculatorTests.untoggled.lpi"));
    // Toggling twice restores the define but not its place: it now stands at the end of the
    // options.
    ToggleDefine(lazarus);
    EXPECT_EQ(Configuration(lazarus, "Default")->GetValue("DCC_Define", false), "QUORVEX");
    EXPECT_NE(lazarus->GetText().find("<CustomOptions Value=\"-gl -vewnhi -dQUORVEX\"/>"), std::string::npos);
  }
  // A TMS WEB Core project: its web defines, never the compiler's.
  {
    const auto web = Hosts::OpenProject(Path("WebTests.dproj"));
    ToggleDefine(web);
    // The web defines held QUORVEX alone, so taking it out leaves an empty value, while the
    // compiler's defines on the next line stay as written.
    EXPECT_EQ(Configuration(web, "Base")->GetValue("TMSWebDefines", false), "");
    EXPECT_EQ(Configuration(web, "Base")->GetValue("DCC_Define", false), "NOTATEST;$(DCC_Define)");
    EXPECT_FALSE(Quorvex::IsTestProject(web));
  }
}

TEST_F(HostProjects, NewValuesGoWhereTheFormatKeepsThem) {
  // A value the configuration does not set yet ends its own group.
  const auto tests = Hosts::OpenProject(Path("CalculatorTests.dproj"));
  // Release has a group but no DCC_ExeOutput of its own; what it had until now came from Base.
  Configuration(tests, "Release")->SetValue("DCC_ExeOutput", "out\\$(Config)");
  // The expected text reaches to the start of the next group. That proves the new element is the
  // last one of its own group, with the file's indentation and \r\n.
  EXPECT_NE(tests->GetText().find("        <DCC_DebugInformation>0</DCC_DebugInformation>\r\n"
                                  "        <DCC_ExeOutput>out\\$(Config)</DCC_ExeOutput>\r\n"
                                  "    </PropertyGroup>\r\n"
                                  "    <PropertyGroup Condition=\"'$(Cfg_3)'!=''\">"),
            std::string::npos);
  EXPECT_EQ(Configuration(tests, "Release")->GetValue("DCC_ExeOutput", false), "out\\$(Config)");
  Activate(tests, "Release");
  // "out\$(Config)" becomes "out/Release" under the project's directory: the macro is filled in
  // and the backslash turned.
  EXPECT_EQ(tests->GetProjectOptions()->GetTargetName(), Path("out/Release/CalculatorTests"));

  const auto app = Hosts::OpenProject(Path("CalculatorApp.dproj"));
  // This project has no group for Release, so a whole group is made, after the last existing one
  // and before the item group.
  Configuration(app, "Release")->SetValue("DCC_Define", "RELEASE;$(DCC_Define)");
  EXPECT_NE(app->GetText().find("    </PropertyGroup>\r\n    <PropertyGroup Condition=\"'$(Cfg_2)'!=''\">\r\n"
                                "        <DCC_Define>RELEASE;$(DCC_Define)</DCC_Define>\r\n"
                                "    </PropertyGroup>\r\n    <ItemGroup>"),
            std::string::npos);
  // Base defines nothing, so $(DCC_Define) resolves to nothing and just the semicolon before it
  // remains.
  EXPECT_EQ(VarToStr(app->GetProjectOptions()->GetOptionValue("Defines")), "RELEASE;");

  // A configuration without a group, but with a platform variant: its group comes first, as MSBuild must read it.
  WriteBytes(Path("variant.dproj"), "<Project>\n"
                                    "  <PropertyGroup Condition=\"'$(Base)'!=''\">\n    <A>1</A>\n  </PropertyGroup>\n"
                                    "  <PropertyGroup Condition=\"'$(Cfg_1_Linux64)'!=''\">\n    <A>$(A);l</A>\n"
                                    "  </PropertyGroup>\n  <ItemGroup>\n"
                                    "    <BuildConfiguration Include=\"Base\"><Key>Base</Key></BuildConfiguration>\n"
                                    "    <BuildConfiguration Include=\"Debug\"><Key>Cfg_1</Key></BuildConfiguration>\n"
                                    "  </ItemGroup>\n</Project>\n");
  const auto variant = Hosts::OpenProject(Path("variant.dproj"), "Linux64");
  // The value refers to the one before it, so the place of the new group decides the result.
  Configuration(variant, "Debug")->SetValue("A", "$(A);d");
  EXPECT_NE(variant->GetText().find("  </PropertyGroup>\n  <PropertyGroup Condition=\"'$(Cfg_1)'!=''\">\n"
                                    "    <A>$(A);d</A>\n  </PropertyGroup>\n"
                                    "  <PropertyGroup Condition=\"'$(Cfg_1_Linux64)'!=''\">"),
            std::string::npos)
      << variant->GetText();
  Activate(variant, "Debug");
  // Base gives "1", the new Debug group makes it "1;d" and the platform variant "1;d;l". Had the
  // group been put after the variant, the result would be "1;l;d".
  EXPECT_EQ(VarToStr(variant->GetProjectOptions()->GetOptionValue("A")), "1;d;l");

  // A Lazarus mode without the option gets the elements above it; an empty value for a missing one is no change.
  const auto lazarus = Hosts::OpenProject(Path("CalculatorTests.lpi"));
  const std::string lpi = lazarus->GetText();
  Configuration(lazarus, "Release")->SetValue("Target/Filename", "");
  EXPECT_EQ(lazarus->GetText(), lpi);
  EXPECT_FALSE(lazarus->IsModified());
  // The empty entry between the two semicolons produces no option: two names give two -d options.
  Configuration(lazarus, "Release")->SetValue("DCC_Define", "QUORVEX;;RELEASE");
  // The mode had search paths but no Other element. It is added as the last child of the mode's
  // own CompilerOptions, indented like its neighbours.
  EXPECT_NE(lazarus->GetText().find("            <OtherUnitFiles Value=\"src\"/>\n"
                                    "          </SearchPaths>\n"
                                    "          <Other>\n"
                                    "            <CustomOptions Value=\"-dQUORVEX -dRELEASE\"/>\n"
                                    "          </Other>\n"
                                    "        </CompilerOptions>\n"
                                    "      </Item3>"),
            std::string::npos);
  EXPECT_EQ(Configuration(lazarus, "Release")->GetValue("DCC_Define", true), "QUORVEX;RELEASE");
  // "Defines" is the build option's name; writing it ends up in DCC_Define of Default, which is
  // the active mode here.
  lazarus->GetProjectOptions()->SetOptionValue("Defines", std::string("X"));
  EXPECT_EQ(Configuration(lazarus, "Default")->GetValue("DCC_Define", false), "X");
  // The Lazarus format has no place for this key, so writing it throws and is not silently
  // dropped.
  EXPECT_THROW(Configuration(lazarus, "Default")->SetValue("DCC_Optimize", "true"), std::invalid_argument);
  // In a .dproj the key becomes an element name, and XML allows no blanks in one.
  EXPECT_THROW(Configuration(tests, "Base")->SetValue("Not a name", "x"), std::invalid_argument);
}

TEST_F(HostProjects, ValuesRoundTripThroughTheFile) {
  // The values hold characters that XML treats specially. A literal tab in an attribute would be
  // read back as a blank, so it has to be written as a character reference. Rows for the same file
  // build on each other, since each one saves.
  const struct {
    const char *File, *Key, *Value;
  } cases[] = {
      {"CalculatorTests.dproj", "DCC_Define", "A&B<C>;\"D\";'E'"},
      {"CalculatorTests.dproj", "DCC_Define", ""},
      {"CalculatorTests.lpi", "DCC_UnitSearchPath", "a&b;\"quoted dir\";<x>;tab\there"},
      {"CalculatorTests.lpi", "DCC_Define", "ONE;TWO"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + c.Key + " " + c.Value);
    const auto project = Hosts::OpenProject(Path(c.File));
    Configurations(project)->GetBaseConfiguration()->SetValue(c.Key, c.Value);
    project->Save();
    // A second object reads the file, so the comparison covers writing, escaping and parsing, not
    // a value kept in memory.
    const auto again = Hosts::OpenProject(Path(c.File));
    EXPECT_EQ(Configurations(again)->GetBaseConfiguration()->GetValue(c.Key, false), c.Value);
  }
  const auto project = Hosts::OpenProject(Path("CalculatorTests.dproj"));
  const std::string text = project->GetText();
  // XML 1.0 cannot hold this character, not even as a reference. The value is refused before
  // anything changes: text and modified flag stay as they were.
  EXPECT_THROW(Configurations(project)->GetBaseConfiguration()->SetValue("DCC_Define", "A\x01"), std::invalid_argument);
  EXPECT_EQ(project->GetText(), text);
  EXPECT_FALSE(project->IsModified());
}

TEST_F(HostProjects, LazarusDefineOptions) {
  // Kept defines stay in place and others go with one blank. A new one follows the last kept
  // define, or stands at the end if there is none: "-dA -gl\n-O2" with "A;NEW" gives "-dA -dNEW
  // -gl\n-O2". Names are trimmed and empty ones skipped. A quoted blank does not end an option,
  // and neither -DTEST nor a bare -d counts as a define, so both are left alone.
  const struct {
    const char *Options, *Defines, *Result;
  } cases[] = {
      {"-gl -dQUORVEX -vewnhi", "", "-gl -vewnhi"},
      {"-dQUORVEX -gl", "", "-gl"},
      {"  -dA -dB", "B", "  -dB"},
      {"-dQUORVEX", "", ""},
      {"-gl", ";QUORVEX", "-gl -dQUORVEX"},
      {"", "A;B", "-dA -dB"},
      {"-dA -gl\n-O2", "A;NEW", "-dA -dNEW -gl\n-O2"},
      {"-dB -dA", "A;B", "-dB -dA"},
      {"-Fu'my dir' -dX:=1 -dY", " X:=1 ;Z", "-Fu'my dir' -dX:=1 -dZ"},
      {"-DTEST -d", "TEST", "-DTEST -d -dTEST"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Hosts::RewriteDefineOptions(c.Options, c.Defines), c.Result) << c.Options << " / " << c.Defines;
}

TEST_F(HostProjects, SaveKeepsWhatChangedOnDisk) {
  const auto project = Hosts::OpenProject(Path("CalculatorApp.dproj"));
  // There must be a pending change; without one Save would have nothing to write and would not
  // meet the conflict.
  Configurations(project)->GetBaseConfiguration()->SetValue("DCC_Define", "QUORVEX");
  WriteBytes(Path("CalculatorApp.dproj"), "edited elsewhere");
  try {
    project->Save();
    FAIL() << "saved over an edit";
  } catch (const EProjectFileError &e) {
    EXPECT_EQ(std::string(e.what()),
              Path("CalculatorApp.dproj") + ": the file changed on disk since it was read; it is not saved over");
  }
  EXPECT_EQ(ReadBytes(Path("CalculatorApp.dproj")), "edited elsewhere");
  // The project stays modified after the refusal, so the change is still there to be saved later.
  EXPECT_TRUE(project->IsModified());

  // Marked modified without a change: the notifiers hear the save, the file is left alone.
  const auto lazarus = Hosts::OpenProject(Path("CalculatorTests.lpi"));
  const auto notifier = std::make_shared<TRecordingNotifier>();
  lazarus->AddNotifier(notifier);
  lazarus->MarkModified();
  // With the file gone, any write would bring it back, which makes "left alone" something the test
  // can check.
  fs::remove(Path("CalculatorTests.lpi"));
  // True although no byte was written: the result says that a save took place, not that the file
  // changed.
  EXPECT_TRUE(lazarus->Save());
  EXPECT_FALSE(fs::exists(Path("CalculatorTests.lpi")));
  EXPECT_EQ(notifier->Calls, (std::vector<std::string>{"Modified", "BeforeSave", "AfterSave"}));
}

TEST_F(HostProjects, NotifiersByIndex) {
  const auto group = Hosts::OpenProjectGroup(Path("Calculator.groupproj"));
  // The group's own list gives the projects as the host's class, which has MarkModified.
  const auto project = group->GetHostProjects()[2];
  const auto first = std::make_shared<TRecordingNotifier>();
  const auto second = std::make_shared<TRecordingNotifier>();
  const int a = project->AddNotifier(first);
  const int b = project->AddNotifier(second);
  EXPECT_NE(a, b);
  project->RemoveNotifier(a);
  // Removing the same index again, or one that was not given out, is ignored and does not touch
  // the other notifier.
  project->RemoveNotifier(a);
  project->RemoveNotifier(b + 100);
  project->MarkModified();
  EXPECT_TRUE(first->Calls.empty());
  EXPECT_EQ(second->Calls, std::vector<std::string>{"Modified"});

  // Close tells each notifier still there, which may remove itself meanwhile, and keeps none.
  const auto onGroup = std::make_shared<TRecordingNotifier>();
  const int g = group->AddNotifier(onGroup);
  // Removes the notifier while Close is still going through the list, so that loop must cope with
  // entries that vanish under it.
  onGroup->OnDestroyed = [&] { group->RemoveNotifier(g); };
  second->OnDestroyed = [&] { project->RemoveNotifier(b); };
  // Closing the group closes its projects too: the notifier on the project hears Destroyed as well
  // as the one on the group.
  group->Close();
  EXPECT_EQ(second->Calls, (std::vector<std::string>{"Modified", "Destroyed"}));
  EXPECT_EQ(onGroup->Calls, std::vector<std::string>{"Destroyed"});
  // After the close no notifier is kept, so this change is heard by nobody and the count stays at
  // two.
  project->MarkModified();
  EXPECT_EQ(second->Calls.size(), 2u);
}

// ---------------------------------------------------------------------------------------------------------------------
// Files that are no projects

TEST_F(HostProjects, MalformedProjectsNameFileLineAndFault) {
  // Positions are line and column, both from 1, and a tab counts as one column: "\t<Projects" is
  // reported at 2:2. Names are compared ignoring case, so "base" repeats "Base". In the circle of
  // A and B the first one declared is named. The .txt file is refused by its extension, hence the
  // message without a position.
  const struct {
    const char *File;
    std::string Text;
    const char *Message; // after "<full path>"
  } cases[] = {
      {"a.dproj", "<Project>\r\n  <PropertyGroup>\r\n  </ItemGroup>\r\n</Project>\r\n",
       ":3:5: Start-end tags mismatch"},
      {"b.dproj", "<Project>\n  <PropertyGroup Condition=\"x>\n</Project>\n", ":2:29: Error parsing element attribute"},
      {"c.dproj", "<Wrong/>", ":1:1: this is no MSBuild project: the root element is <Wrong>, not <Project>"},
      {"d.dproj",
       "<Project>\n  <ItemGroup>\n    <BuildConfiguration Include=\"Base\"><Key>Base</Key></BuildConfiguration>\n"
       "    <BuildConfiguration Include=\"Debug\">\n      <Key>Cfg_1</Key>\n      <CfgParent>Bsae</CfgParent>\n"
       "    </BuildConfiguration>\n  </ItemGroup>\n</Project>\n",
       ":6:7: build configuration 'Debug' names the parent 'Bsae', which the project does not have"},
      {"e.dproj",
       "<Project><ItemGroup>\n<BuildConfiguration Include=\"Base\"><Key>Base</Key></BuildConfiguration>\n"
       "<BuildConfiguration Include=\"A\"><Key>Cfg_1</Key><CfgParent>B</CfgParent></BuildConfiguration>\n"
       "<BuildConfiguration Include=\"B\"><Key>Cfg_2</Key><CfgParent>A</CfgParent></BuildConfiguration>\n"
       "</ItemGroup></Project>",
       ":3:1: build configuration 'A' is its own ancestor"},
      {"f.dproj",
       "<Project><ItemGroup>\n<BuildConfiguration Include=\"Base\"><Key>Base</Key></BuildConfiguration>\n"
       "<BuildConfiguration Include=\"base\"><Key>Cfg_1</Key></BuildConfiguration>\n</ItemGroup></Project>",
       ":3:1: build configuration 'base' is declared twice"},
      {"g.dproj",
       "<Project><ItemGroup>\n  <BuildConfiguration Include=\"Debug\"><Key>Cfg_1</Key></BuildConfiguration>\n"
       "</ItemGroup></Project>",
       ":2:3: the project has build configurations but none with the key Base"},
      {"h.dproj", "<Project><ItemGroup>\n  <BuildConfiguration Include=\"Base\"/>\n</ItemGroup></Project>",
       ":2:3: build configuration 'Base' has no Key"},
      {"i.lpi", "<?xml version=\"1.0\"?>\n<Project/>",
       ":2:1: this is no Lazarus project: the root element is <Project>, not <CONFIG>"},
      {"j.lpi", "<CONFIG><ProjectOptions><BuildModes>\n  <Item1 Name=\"\"/>\n</BuildModes></ProjectOptions></CONFIG>",
       ":2:3: a build mode without a name"},
      {"k.groupproj", "<Project><ItemGroup>\n\t<Projects Include=\"\"/>\n</ItemGroup></Project>",
       ":2:2: a project of the group without a file name (its Include attribute is empty)"},
      {"l.txt", "<Project/>", ": this is no project file the host reads (.dproj, .lpi)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File);
    WriteBytes(Path(c.File), c.Text);
    try {
      // Also used for single projects: it opens them as a group of one, so one call covers all the
      // formats in the table.
      Hosts::OpenProjectGroup(Path(c.File));
      ADD_FAILURE() << "read without error";
    } catch (const EProjectFileError &e) {
      // Compared whole, so the wording and the position are part of the test, not just the kind of
      // error.
      EXPECT_EQ(std::string(e.what()), Path(c.File) + c.Message);
      EXPECT_EQ(e.FileName(), Path(c.File));
    }
  }
}

TEST_F(HostProjects, FilesThatCannotBeProjects) {
  // A group names the project that is missing.
  WriteBytes(Path("m.groupproj"),
             "<Project><ItemGroup><Projects Include=\"sub\\Missing.dproj\"/></ItemGroup></Project>");
  // The inner handler checks the message and throws on, so that EXPECT_THROW still sees the
  // exception and fails if there was none.
  EXPECT_THROW(
      {
        try {
          Hosts::OpenProjectGroup(Path("m.groupproj"));
        } catch (const EProjectFileError &e) {
          // The error names the missing project and not the group. Its path is "sub\Missing.dproj"
          // with the backslash turned, completed from the group's directory.
          EXPECT_EQ(std::string(e.what()),
                    Path("sub/Missing.dproj") + ": cannot read the file: No such file or directory");
          throw;
        }
      },
      EProjectFileError);
  // Too big to be a project: refused before it is read.
  { std::ofstream(Path("big.dproj")) << "<Project>"; }
  // Extends the file to one byte over the limit without the test having to write 16 MiB.
  fs::resize_file(Path("big.dproj"), Hosts::MaxProjectFileSize + 1);
  EXPECT_THROW(
      {
        try {
          Hosts::OpenProject(Path("big.dproj"));
        } catch (const EProjectFileError &e) {
          EXPECT_EQ(std::string(e.what()),
                    Path("big.dproj") + ": the file is larger than 16 MiB; no project file is that big");
          throw;
        }
      },
      EProjectFileError);
  // The extension is right but it is a directory, so the refusal must come from reading it.
  fs::create_directory(Path("dir.dproj"));
  EXPECT_THROW(Hosts::OpenProject(Path("dir.dproj")), EProjectFileError);
  // References that multiply themselves stop at the limit instead of filling the memory.
  std::string text = "<Project><PropertyGroup><X>x</X>";
  // X starts as one byte and each line doubles it, so after n lines it holds 2^n bytes. 40 lines
  // would ask for a terabyte if nothing stopped them.
  for (int i = 0; i < 40; ++i)
    text += "\n<X>$(X)$(X)</X>";
  WriteBytes(Path("grow.dproj"), text + "</PropertyGroup></Project>");
  // Opening succeeds, because values are not worked out until one is asked for.
  const auto grow = Hosts::OpenProject(Path("grow.dproj"));
  try {
    grow->GetProjectOptions()->GetOptionValue("X");
    FAIL() << "no limit";
  } catch (const EProjectFileError &e) {
    // The 20th doubling reaches 1 MiB, the 21st passes it.
    EXPECT_EQ(std::string(e.what()), Path("grow.dproj") + ":22:1: the value of X grows beyond 1 MiB");
  }
  // The helper answers false for a project whose values cannot be computed and does not let the
  // exception out.
  EXPECT_FALSE(Quorvex::IsTestProject(grow));
}

TEST_F(HostProjects, LazarusActiveModeAndDefaults) {
  WriteBytes(Path("mini.lpi"), "<CONFIG><ProjectOptions>\n"
                               "<BuildModes Active=\"fast\"><Item Name=\"Slow\" Default=\"True\"/><Item Name=\"Fast\"/>"
                               "</BuildModes>\n"
                               "<Units><Unit><Filename Value=\"mini.lpr\"/><IsPartOfProject Value=\"True\"/></Unit>"
                               "</Units></ProjectOptions></CONFIG>");
  const auto mini = Hosts::OpenProject(Path("mini.lpi"));
  // The file says Active="fast" while the mode is called "Fast": the match ignores case and the
  // declared spelling is returned.
  EXPECT_EQ(mini->GetCurrentConfiguration(), "Fast");
  // The base configuration is the mode marked as default, not the active one.
  EXPECT_EQ(Configurations(mini)->GetBaseConfiguration()->GetName(), "Slow");
  // Without a target file name the program gets the project's name, in the project's directory.
  EXPECT_EQ(mini->GetProjectOptions()->GetTargetName(), Path("mini"));
  // The default mode's options did not exist: they are made at the end of the project.
  Configurations(mini)->GetBaseConfiguration()->SetValue("DCC_Define", "QUORVEX");
  // The default mode's options go into a CompilerOptions element beside ProjectOptions and not
  // into the mode's own item, as they would for another mode.
  EXPECT_NE(mini->GetText().find("</ProjectOptions>\n  <CompilerOptions>\n    <Other>\n"
                                 "      <CustomOptions Value=\"-dQUORVEX\"/>\n    </Other>\n  </CompilerOptions>\n"
                                 "</CONFIG>"),
            std::string::npos)
      << mini->GetText();
}

// What Lazarus adds to a mode's options at build time: its Conditionals, the project's additions for the mode
// (Project Options > Additions and Overrides) and the IDE's macros.
TEST_F(HostProjects, LazarusModesSeeTheirConditionalsTheirAdditionsAndTheIdesMacros) {
  // The &#10; references are line feeds that keep the script on several lines inside one
  // attribute. Of the additions, the first sets the macro Flavour for Test. The second reaches the
  // project in both modes, "test" matching in any case. The third excludes the project in spite of
  // its "*", and the fourth matches by wildcard but just for Default.
  WriteBytes(Path("scripted.lpi"),
             "<CONFIG><ProjectOptions>\n"
             "<BuildModes Active=\"Test\"><Item Name=\"Default\" Default=\"True\"/>\n"
             "<Item Name=\"Test\"><CompilerOptions>\n"
             "  <Target><Filename Value=\"bin/$(TargetOS)-$(Flavour)/$(Suite)\"/></Target>\n"
             "  <SearchPaths><OtherUnitFiles Value=\"src\"/><IncludeFiles Value=\"$(LazarusDir)/include\"/>"
             "</SearchPaths>\n"
             "  <Conditionals Value=\"// by target&#10;if TargetOS = 'linux' then begin&#10;"
             "  CustomOptions += ' -dQUORVEX';&#10;  UnitPath += 'src/' + TargetOS;&#10;end;&#10;"
             "if Flavour = 'gtk' then CustomOptions += ' -dGTK';&#10;"
             "if GetIDEValue('LCLWidgetType') = 'qt5' then IncPath := 'qt';\"/>\n"
             "  <Other><CustomOptions Value=\"-dTEST -gl\"/></Other>\n"
             "</CompilerOptions></Item>\n"
             "<SharedMatrixOptions Count=\"4\">\n"
             "  <Item1 ID=\"1\" Modes=\"Test\" Type=\"IDEMacro\" MacroName=\"Flavour\" Value=\"gtk\"/>\n"
             "  <Item2 ID=\"2\" Targets=\"#project\" Modes=\"Default,test\" Value=\"-dMATRIX\"/>\n"
             "  <Item3 ID=\"3\" Targets=\"-#project,*\" Modes=\"Test\" Value=\"-dPACKAGES\"/>\n"
             "  <Item4 ID=\"4\" Targets=\"#proj*\" Modes=\"Default\" Value=\"-dDEFAULT\"/>\n"
             "</SharedMatrixOptions></BuildModes>\n"
             "<Units><Unit><Filename Value=\"scripted.lpr\"/><IsPartOfProject Value=\"True\"/></Unit></Units>"
             "</ProjectOptions></CONFIG>");
  Hosts::TIdeProject ide;
  // Stands in for the IDE's macro lookup. No value means that the IDE does not know the name, and
  // the reference is then left in the text.
  ide.Macro = [](std::string_view name) -> std::optional<std::string> {
    if (name == "LazarusDir")
      return "/opt/lazarus";
    if (name == "LCLWidgetType")
      return "qt5";
    return std::nullopt;
  };
  const auto project = Hosts::OpenProject(Path("scripted.lpi"), Hosts::HostPlatform(), ide);
  const auto options = project->GetProjectOptions();
  // In order: TEST from the mode's options, QUORVEX from the script because the target is linux,
  // GTK because Flavour is "gtk", and MATRIX from the additions. PACKAGES is missing, as its
  // addition excludes the project.
  EXPECT_EQ(VarToStr(options->GetOptionValue("Defines")), "TEST;QUORVEX;GTK;MATRIX");
  EXPECT_EQ(VarToStr(options->GetOptionValue("DCC_UnitSearchPath")), "src;src/linux");
  // The script assigns IncPath with ":=", yet the file's own path stays and "qt" is added after
  // it.
  EXPECT_EQ(VarToStr(options->GetOptionValue("DCC_IncludePath")), "/opt/lazarus/include;qt");
  // A macro nobody knows stays as it is.
  EXPECT_EQ(options->GetTargetName(), Path("bin/linux-gtk/$(Suite)"));
  EXPECT_TRUE(Quorvex::IsTestProject(project));
  // The file keeps only what it says itself: writing the defines back adds nothing the script or the additions give.
  EXPECT_EQ(Configuration(project, "Test")->GetValue("DCC_Define", false), "TEST");
  Configuration(project, "Test")->SetValue("DCC_Define", "TEST;EXTRA");
  // EXTRA follows the last define that was kept, so it stands before -gl.
  EXPECT_NE(project->GetText().find("<CustomOptions Value=\"-dTEST -dEXTRA -gl\"/>"), std::string::npos);

  Configurations(project)->SetActiveConfiguration(Configuration(project, "Default"));
  // The script belongs to Test and no longer runs; what remains are the two additions that name
  // Default, in the order of the file.
  EXPECT_EQ(VarToStr(options->GetOptionValue("Defines")), "MATRIX;DEFAULT");
  EXPECT_FALSE(Quorvex::IsTestProject(project));

  // Without the IDE: the script's own values still apply, the IDE's macros stay unexpanded.
  const auto alone = Hosts::OpenProject(Path("scripted.lpi"));
  // "qt" is missing too: without the IDE, GetIDEValue has no widget set to give and the script's
  // condition is false.
  EXPECT_EQ(VarToStr(alone->GetProjectOptions()->GetOptionValue("DCC_IncludePath")), "$(LazarusDir)/include");
  // Flavour is set by the project's own additions, so GTK needs no IDE. EXTRA does not appear,
  // because the other object was not saved.
  EXPECT_EQ(VarToStr(alone->GetProjectOptions()->GetOptionValue("Defines")), "TEST;QUORVEX;GTK;MATRIX");
}

TEST_F(HostProjects, ALazarusScriptThatFailsNamesTheModeAndWhere) {
  WriteBytes(Path("broken.lpi"), "<CONFIG><ProjectOptions>\n"
                                 "<BuildModes Active=\"Test\"><Item Name=\"Default\" Default=\"True\"/>\n"
                                 "<Item Name=\"Test\"><CompilerOptions>\n"
                                 "  <Conditionals Value=\"if TargetOS = 'linux'&#10;  CustomOptions := '';\"/>\n"
                                 "</CompilerOptions></Item></BuildModes>\n"
                                 "</ProjectOptions></CONFIG>");
  // Opening does not run the script, so a broken one does not keep the project from loading.
  const auto project = Hosts::OpenProject(Path("broken.lpi"));
  try {
    project->GetProjectOptions()->GetOptionValue("Defines");
    ADD_FAILURE() << "the script ran";
  } catch (const EProjectFileError &error) {
    // Two positions are involved: the error carries the line of the file where the Conditionals
    // element stands, and the message gives the line within the script, counted by its line feeds.
    EXPECT_EQ(error.Line(), 4);
    EXPECT_NE(std::string(error.what())
                  .find("the Conditionals of build mode 'Test' fail at line 2, column 3: "
                        "expected 'then', found 'CustomOptions'"),
              std::string::npos)
        << error.what();
  }
  // The plug-in takes a project it cannot evaluate for no test project, and the other modes still read.
  EXPECT_FALSE(Quorvex::IsTestProject(project));
  // The faulty script belongs to Test; switching to Default avoids it, and the same project object
  // goes on working.
  Configurations(project)->SetActiveConfiguration(Configuration(project, "Default"));
  EXPECT_EQ(VarToStr(project->GetProjectOptions()->GetOptionValue("Defines")), "");
}

// Inside Lazarus the modes' options are the IDE's, saved or not; a value the plug-in writes goes to the IDE first.
TEST_F(HostProjects, InsideTheIdeLazarusModesReadAndWriteTheIdesOptions) {
  // Stands in for the options held in the IDE's memory, keyed by mode and Lazarus option name. It
  // is declared before the project, as the callbacks refer to it for as long as the project may
  // call them.
  std::map<std::string, std::string> live{{"Test/CustomOptions", "-dQUORVEX -dLIVE"},
                                          {"Test/Conditionals", "CustomOptions += ' -dSCRIPTED';"},
                                          {"Test/TargetFilename", "bin/live"}};
  std::vector<std::string> asked;
  bool refuse = false;
  Hosts::TIdeProject ide;
  // Notes each question, so the test can check later that the IDE was asked before the file was
  // used. No value means that the IDE does not hold the option.
  ide.Option = [&](const std::string &project, std::string_view mode,
                   std::string_view option) -> std::optional<std::string> {
    asked.push_back(fs::path(project).filename().string() + " " + std::string(mode) + " " + std::string(option));
    const auto it = live.find(std::string(mode) + "/" + std::string(option));
    return it == live.end() ? std::nullopt : std::optional(it->second);
  };
  // Returning false means that the IDE did not take the value.
  ide.SetOption = [&](const std::string &, std::string_view mode, std::string_view option, std::string_view value) {
    if (refuse)
      return false;
    live[std::string(mode) + "/" + std::string(option)] = value;
    return true;
  };
  const auto project = Hosts::OpenProject(Path("CalculatorTests.lpi"), Hosts::HostPlatform(), ide);
  Configurations(project)->SetActiveConfiguration(Configuration(project, "Test"));
  const auto options = project->GetProjectOptions();
  // The IDE's options replace those in the file and are not merged with them: the file's TEST is
  // gone. The IDE's script then runs on top and adds SCRIPTED.
  EXPECT_EQ(VarToStr(options->GetOptionValue("Defines")), "QUORVEX;LIVE;SCRIPTED");
  EXPECT_EQ(options->GetTargetName(), Path("bin/live"));
  // What the IDE does not hold comes from the file.
  EXPECT_EQ(VarToStr(options->GetOptionValue("DCC_UnitSearchPath")), "../../Clients/FPCUnit;src");
  // The question uses Lazarus's name for the option, OtherUnitFiles, not the DCC_UnitSearchPath
  // the caller used.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "CalculatorTests.lpi Test OtherUnitFiles"), asked.end());

  const std::string before = project->GetText();
  // The new list leaves QUORVEX out, so its option is removed in both places: in the IDE's options
  // and in the project's text.
  Configuration(project, "Test")->SetValue("DCC_Define", "LIVE");
  EXPECT_EQ(live["Test/CustomOptions"], "-dLIVE");
  EXPECT_NE(project->GetText().find("<CustomOptions Value=\"-dLIVE\"/>"), std::string::npos) << project->GetText();
  refuse = true;
  const std::string written = project->GetText();
  // A refusal by the IDE becomes an exception before the text is touched, so the two cannot drift
  // apart.
  EXPECT_THROW(Configuration(project, "Test")->SetValue("DCC_Define", "OTHER"), std::invalid_argument);
  EXPECT_EQ(project->GetText(), written);
  EXPECT_EQ(live["Test/CustomOptions"], "-dLIVE");
  // Shows that the accepted write did change the text; otherwise the unchanged text after the
  // refusal would prove nothing.
  EXPECT_NE(before, written);
}

} // namespace
