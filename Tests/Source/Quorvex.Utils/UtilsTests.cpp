/*
 * Checks how configuration values are inherited, how a project's defines decide whether it is a
 * test project, and how such a project is picked from the group. The tests build on each other in
 * that order: GetConfigValue resolves a key through the parent configurations, the define checks
 * depend on values resolved that way, and FindTestProject depends on the define checks. The tests
 * that need an IDE make their own TFakeIde, so no project or option is carried from one to the
 * next.
 */
#include "Quorvex.Utils.h"

#include "FakeIde.h"

#include <gtest/gtest.h>

using namespace Quorvex;
using FakeIde::TFakeIde;

// A reference to the key stands for the parent's resolved value, so resolving goes up first. With
// G, "$(K);P" and "$(K);C" the parent gives "G;P" and the child "G;P;C". A parent that does not
// set the key passes on what lies above it, or an empty text, which leaves ";QUORVEX" with its
// semicolon.
TEST(GetConfigValue, ResolvesReferencesToTheParentsValue) {
  struct Case {
    const char *Grandparent; // nullptr: no such configuration
    const char *Parent;      // nullptr: the parent does not set the key
    const char *Child;
    const char *Expected;
  };
  const Case cases[] = {
      {nullptr, "A", "$(K);QUORVEX", "A;QUORVEX"},
      {nullptr, "A", "B", "B"},
      {nullptr, nullptr, "$(K);QUORVEX", ";QUORVEX"},
      {nullptr, "A", "$(K);$(K)", "A;A"},
      {"G", "$(K);P", "$(K);C", "G;P;C"},
      {"G", nullptr, "$(K);C", "G;C"},
      {nullptr, "A", "$(k);$(Other)", "$(k);$(Other)"}, // the reference names the key exactly
  };
  for (const auto &c : cases) {
    TFakeIde ide;
    const auto project = ide.AddProject("/p/T.dproj");
    auto &options = *project->Options;
    // Created from the top down, because a configuration is given its parent when it is added. A
    // null grandparent makes "Debug" the root.
    const auto grandparent = c.Grandparent ? options.AddConfiguration("Base") : nullptr;
    const auto parent = options.AddConfiguration("Debug", grandparent);
    const auto child = options.AddConfiguration("Test", parent);
    if (grandparent)
      grandparent->SetValue("K", c.Grandparent);
    // The key is left unset for a null parent value, which is not the same as setting an empty
    // text.
    if (c.Parent)
      parent->SetValue("K", c.Parent);
    child->SetValue("K", c.Child);
    EXPECT_EQ(GetConfigValue(child, "K"), c.Expected) << c.Child;
  }
}

TEST(GetConfigValue, EndsOnACycleOfParentsAndWithoutConfiguration) {
  TFakeIde ide;
  const auto project = ide.AddProject("/p/T.dproj");
  const auto a = project->Options->AddConfiguration("A");
  const auto b = project->Options->AddConfiguration("B", a);
  // Closes the ring: B already has A as its parent. From B the value goes to A and back to B,
  // where the repeated visit counts as empty. A thus gives ";a" and B ";a;b".
  a->SetParent(b);
  a->SetValue("K", "$(K);a");
  b->SetValue("K", "$(K);b");
  EXPECT_EQ(GetConfigValue(b, "K"), ";a;b");
  EXPECT_EQ(GetConfigValue(nullptr, "K"), "");
}

namespace {

// The defaults let a row name only the leading values. The order matters where more are given:
// {"QUORVEX", false, true, "DEBUG"} is no package, is TMS WEB and has DEBUG as its web define.
struct TProjectSetup {
  const char *Defines;         // project option "Defines"
  bool Package = false;        // "GenPackage"
  bool TMSWeb = false;         // base configuration's "TMSWebProject" = "2"
  const char *TMSDefines = ""; // active configuration's "TMSWebDefines"
};

std::shared_ptr<FakeIde::TFakeProject> MakeProject(TFakeIde &ide, const std::string &file, const TProjectSetup &s) {
  auto project = ide.AddProject(file);
  project->AddStandardConfigurations();
  project->Options->SetOptionValue("Defines", std::string(s.Defines));
  project->Options->SetOptionValue("GenPackage", s.Package);
  // Set on Base while Debug is active, so the flag is only seen if it is read with inheritance.
  // For an ordinary project the key is left unset.
  if (s.TMSWeb)
    project->Options->Configuration("Base")->SetValue("TMSWebProject", "2");
  project->Options->Configuration("Debug")->SetValue("TMSWebDefines", s.TMSDefines);
  return project;
}

} // namespace

// A define counts as a whole name, trimmed and ignoring case: "DEBUG; quorvex " matches,
// "QUORVEXX" and "NOQUORVEX" do not. Being a package overrules both answers, and a TMS WEB project
// is judged by its web defines, so QUORVEX among its ordinary ones does not help.
TEST(TestProject, IsRecognisedByItsDefine) {
  struct Case {
    TProjectSetup Setup;
    bool Test;
    bool TMSWeb;
  };
  const Case cases[] = {
      {{"QUORVEX"}, true, false},
      {{"DEBUG; quorvex "}, true, false},
      {{"DEBUG;;QUORVEX"}, true, false},
      {{"QUORVEXX;NOQUORVEX"}, false, false},
      {{""}, false, false},
      {{"QUORVEX", true}, false, false},                // a package
      {{"QUORVEX", false, true, "DEBUG"}, false, true}, // TMS WEB: only its own defines count
      {{"", false, true, "DEBUG; Quorvex"}, true, true},
      {{"", true, true, "QUORVEX"}, false, false}, // a TMS WEB package is neither
  };
  for (const auto &c : cases) {
    TFakeIde ide;
    const auto project = MakeProject(ide, "/p/T.dproj", c.Setup);
    EXPECT_EQ(IsTestProject(project), c.Test) << c.Setup.Defines << " / " << c.Setup.TMSDefines;
    EXPECT_EQ(IsTMSWebProject(project), c.TMSWeb) << c.Setup.Defines << " / " << c.Setup.TMSDefines;
  }
}

TEST(TestProject, DefinesAreSplitAndTrimmedKeepingEmptyParts) {
  TFakeIde ide;
  const auto project = MakeProject(ide, "/p/T.dproj", {" A ;; B;"});
  // Three semicolons make four parts. The empty ones stay in the list, including the one after the
  // last semicolon, so callers must expect empty names.
  EXPECT_EQ(GetProjectDefines(project), (std::vector<std::string>{"A", "", "B", ""}));
  EXPECT_TRUE(HasDefine(project, "b"));
  EXPECT_FALSE(HasDefine(project, "C"));
  EXPECT_TRUE(GetProjectDefines(nullptr).empty());
}

// The "Defines" option is not set by hand here, so the answer has to come from the configurations.
// Debug refers to the inherited value and thereby gets QUORVEX from Base.
TEST(TestProject, DefinesComeFromTheActiveConfigurationWithInheritedValues) {
  TFakeIde ide;
  const auto project = ide.AddProject("/p/T.dproj");
  project->AddStandardConfigurations("QUORVEX");
  EXPECT_TRUE(IsTestProject(project)); // Debug: "DEBUG;$(DCC_Define)"
  // This value does not refer to the inherited one, so QUORVEX from Base is lost as soon as
  // Release becomes active.
  project->Options->Configuration("Release")->SetValue("DCC_Define", "RELEASE");
  project->Options->SetActiveConfiguration(project->Options->Configuration("Release"));
  EXPECT_FALSE(IsTestProject(project));
}

TEST(TestProject, AnyFailureWhileExaminingMeansNo) {
  TFakeIde ide;
  const auto project = MakeProject(ide, "/p/T.dproj", {"QUORVEX"});
  project->Options->SetOptionValue("GenPackage", std::string("perhaps")); // cannot be a Boolean
  // Asked directly, the package check lets the conversion error through. The two checks below meet
  // the same option and answer false, so one broken project cannot stop a search through the
  // group.
  EXPECT_THROW(IsPackageProject(project), ToolsAPI::EVariantTypeCastError);
  EXPECT_FALSE(IsTestProject(project));
  EXPECT_FALSE(IsTMSWebProject(project));

  const auto bare = ide.AddProject("/p/Bare.dproj");
  // A project without options is also no package, and here that answer comes without an exception.
  bare->RemoveOptions();
  EXPECT_FALSE(IsTestProject(bare));
  EXPECT_FALSE(IsTMSWebProject(bare));
  EXPECT_FALSE(IsPackageProject(bare));
  EXPECT_FALSE(IsTestProject(nullptr));
  EXPECT_FALSE(IsTMSWebProject(nullptr));

  const auto plain = ide.AddProject("/p/Plain.dproj"); // options without build configurations
  auto options = std::make_shared<FakeIde::TFakePlainProjectOptions>();
  options->SetOptionValue("Defines", std::string("QUORVEX"));
  // Taking away the usual options and setting the other object makes the project hand out options
  // that know no configurations.
  plain->Options.reset();
  plain->OptionsObject = options;
  EXPECT_TRUE(IsTestProject(plain));
  // The web defines are kept in a configuration, and there is none. The QUORVEX among the ordinary
  // defines must not be taken for one.
  EXPECT_FALSE(HasTMSWebDefine(plain, "QUORVEX"));
}

TEST(FindTestProject, PrefersTheActiveProjectThenTheFirstInTheGroup) {
  TFakeIde ide;
  EXPECT_EQ(FindTestProject(), nullptr);
  const auto app = MakeProject(ide, "/p/App.dproj", {"DEBUG"});
  EXPECT_EQ(FindTestProject(), nullptr);
  const auto first = MakeProject(ide, "/p/First.dproj", {"QUORVEX"});
  const auto second = MakeProject(ide, "/p/Second.dproj", {"QUORVEX"});
  // States what the next check rests on: the project added first stays active. It is no test
  // project, so the search falls back to the group's order and finds First.
  EXPECT_EQ(ide.Group()->GetActiveProject(), app);
  EXPECT_EQ(FindTestProject(), first);
  ide.Group()->SetActiveProject(second);
  // Second comes later in the group than First and wins only because it is active.
  EXPECT_EQ(FindTestProject(), second);

  // Without a project group both lookups give null, even though the IDE itself is still there.
  ide.Modules->Group.reset();
  EXPECT_EQ(GetMainProjectGroup(), nullptr);
  EXPECT_EQ(FindTestProject(), nullptr);
}

// No TFakeIde is made here, so there is no IDE to ask at all. Both calls must return null instead
// of raising an error.
TEST(FindTestProject, FindsNothingWithoutTheIde) {
  EXPECT_EQ(GetMainProjectGroup(), nullptr);
  EXPECT_EQ(FindTestProject(), nullptr);
}
