// Path variables, the IDE's search paths and the include handler.
#include "LocatorTestSupport.h"

#include "Quorvex.Utils.h"

#include "FakeIde.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace LocatorTests;
using FakeIde::TFakeIde;
using Strings = std::vector<std::string>;

// Variables the cases below refer to. "Platform" and "Config" stand in for variables of those names in the IDE's
// environment, which only count where no project is given.
TEnvironment TestVariables() {
  // QVX_SELF refers to itself in other case, and QVX_PING and QVX_PONG refer to each other, so
  // expansion would never end unless it notices a repeat. QVX_EMPTY is defined but empty, which
  // the tables keep apart from a name that is not defined at all.
  return {{"QVX_BDS", "/opt/bds"},     {"QVX_NESTED", "$(QVX_BDS)/x"}, {"QVX_SELF", "a$(qvx_self)"},
          {"QVX_PING", "$(QVX_PONG)"}, {"QVX_PONG", "$(QVX_PING)"},    {"QVX_EMPTY", ""},
          {"Platform", "EnvPlatform"}, {"Config", "EnvConfig"}};
}

// A test project at /projects/proj/Tests.dproj, platform Win64, configuration Debug below Base.
std::shared_ptr<FakeIde::TFakeProject> AddTestProject(TFakeIde &ide,
                                                      const std::string &file = "/projects/proj/Tests.dproj") {
  const auto project = ide.AddProject(file);
  // The define makes this a test project, which is how GetLibraryPath and TIncludeHandler come to
  // pick it without being told.
  project->AddStandardConfigurations("QUORVEX");
  project->Platform = "Win64";
  return project;
}

// With a project, a path that held a reference and is still relative afterwards is placed below
// the project's directory: "$(QVX_UNDEFINED)x" becomes "x" and then "/projects/proj/x". A path
// without a complete reference, such as "lib\win" or "$(QVX_BDS", comes back unchanged. Without a
// project nothing is placed anywhere.
TEST(ExpandVariables, ReplacesReferencesFromTheProjectAndTheEnvironment) {
  const auto variables = TestVariables();
  TFakeIde ide;
  const auto project = AddTestProject(ide);
  const struct {
    const char *Path;
    bool WithProject;
    const char *Expected; // null: "Could not expand variable $(Error)"
    const char *Error;
  } cases[] = {
      {"lib\\win", false, "lib\\win", nullptr},
      {"lib\\win", true, "lib\\win", nullptr},
      {"$(QVX_BDS)\\lib", false, "/opt/bds\\lib", nullptr},
      {"$(QVX_BDS)\\lib", true, "/opt/bds\\lib", nullptr},
      {"$(Platform)\\$(CONFIG)", true, "/projects/proj/Win64\\Debug", nullptr},
      {"$(platform)\\$(config)", false, "EnvPlatform\\EnvConfig", nullptr},
      {"$(qvx_bds)/a;$(QVX_BDS)/b", false, "/opt/bds/a;/opt/bds/b", nullptr},
      {"$(QVX_NESTED)", false, "/opt/bds/x", nullptr},
      {"$(QVX_UNDEFINED)x", false, "x", nullptr},
      {"$(QVX_UNDEFINED)x", true, "/projects/proj/x", nullptr},
      {"$(QVX_EMPTY)$(QVX_BDS)", true, "/opt/bds", nullptr},
      {"$()", false, "", nullptr},
      {"$(QVX_BDS", true, "$(QVX_BDS", nullptr},
      {"$(QVX_BDS)/$(QVX_BDS", false, "/opt/bds/$(QVX_BDS", nullptr},
      {"$(QVX_SELF)", false, nullptr, "QVX_SELF"},
      {"$(QVX_PING)", true, nullptr, "QVX_P"},
  };
  for (const auto &c : cases) {
    const auto withProject = c.WithProject ? project : nullptr;
    if (c.Expected) {
      EXPECT_EQ(Quorvex::ExpandVariables(c.Path, withProject), c.Expected)
          << c.Path << (c.WithProject ? " with project" : "");
      continue;
    }
    try {
      const std::string result = Quorvex::ExpandVariables(c.Path, withProject);
      // ADD_FAILURE records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << c.Path << " expanded to " << result;
    } catch (const Quorvex::EVariableExpansionError &e) {
      // Searching backwards from position 0 can only match at the start, so this tests for a
      // prefix. "QVX_P" fits both partners of the cycle, and the row does not fix which of them is
      // named in the message.
      EXPECT_EQ(std::string(e.what()).rfind(std::string("Could not expand variable $(") + c.Error, 0), 0u)
          << c.Path << ": " << e.what();
    }
  }
}

TEST(GetProjectUnitSearchPath, ExpandsAndResolvesEveryEntryAgainstTheProject) {
  const auto variables = TestVariables();
  TFakeIde ide;
  const auto project = AddTestProject(ide);
  // One value with the cases that matter: a relative entry, one with a reference, an absolute one
  // and an empty one. In the result the separators are forward slashes, the empty entry is gone
  // and ".." is still there.
  project->Options->Configuration("Base")->SetValue("DCC_UnitSearchPath",
                                                    "..\\src;$(Platform)\\lib;/abs/dir;;$(QVX_BDS)\\source");
  // Debug extends the inherited value by referring to the key itself, so its own entry comes after
  // those of Base.
  project->Options->Configuration("Debug")->SetValue("DCC_UnitSearchPath", "$(DCC_UnitSearchPath);dbg");
  EXPECT_EQ(Quorvex::GetProjectUnitSearchPath(project), (Strings{"/projects/proj/../src", "/projects/proj/Win64/lib",
                                                                 "/abs/dir", "/opt/bds/source", "/projects/proj/dbg"}));

  // Release sets no value and gets that of Base alone. The missing "dbg" shows that the active
  // configuration is read anew at this call.
  project->Options->SetActiveConfiguration(project->Options->Configuration("Release"));
  EXPECT_EQ(Quorvex::GetProjectUnitSearchPath(project),
            (Strings{"/projects/proj/../src", "/projects/proj/Win64/lib", "/abs/dir", "/opt/bds/source"}));

  EXPECT_EQ(Quorvex::GetProjectUnitSearchPath(nullptr), Strings{});
  const auto plain = ide.AddProject("/projects/plain/Plain.dproj"); // options without configurations
  EXPECT_EQ(Quorvex::GetProjectUnitSearchPath(plain), Strings{});
  // Comes last because the project cannot answer for its search path any more; the result is an
  // empty list, not an error.
  project->RemoveOptions();
  EXPECT_EQ(Quorvex::GetProjectUnitSearchPath(project), Strings{});
}

TEST(GetLibraryPath, ExpandsWithTheTestProjectWhileTheBrowsingPathHasNone) {
  const auto variables = TestVariables();
  TFakeIde ide;
  // Both paths get the same text, so a difference in the results can only come from the project
  // used to expand them. The final semicolon adds no entry.
  ide.Environment().Set("LibraryPath", "$(QVX_BDS)\\lib;$(Config)\\dcu;rel\\dir;");
  ide.Environment().Set("BrowsingPath", "$(QVX_BDS)\\lib;$(Config)\\dcu;rel\\dir;");
  EXPECT_EQ(Quorvex::GetLibraryPath(), (Strings{"/opt/bds/lib", "EnvConfig/dcu", "rel/dir"}));
  AddTestProject(ide);
  // Only the entry with $(Config) changes: it now takes the project's Debug and is placed below
  // its directory. "rel\dir" holds no reference and stays relative even with a project.
  EXPECT_EQ(Quorvex::GetLibraryPath(), (Strings{"/opt/bds/lib", "/projects/proj/Debug/dcu", "rel/dir"}));
  EXPECT_EQ(Quorvex::GetBrowsingPath(), (Strings{"/opt/bds/lib", "EnvConfig/dcu", "rel/dir"}));
  // Without the IDE's services both paths are empty lists, so callers need no check of their own.
  ide.RemoveService<ToolsAPI::IOTAServices>();
  EXPECT_EQ(Quorvex::GetLibraryPath(), Strings{});
  EXPECT_EQ(Quorvex::GetBrowsingPath(), Strings{});
}

TEST(TIncludeHandler, SearchesTheProjectDirectoryThenItsUnitSearchPathThenTheLibraryPath) {
  TFakeIde ide;
  ide.Environment().Set("LibraryPath", "/lib/one;/lib/two");
  // With no project open, only the library path is left.
  EXPECT_EQ(Quorvex::TIncludeHandler().SearchPath(), (Strings{"/lib/one", "/lib/two"}));
  // This project is added first and so becomes the active one, but it lacks the define. Its
  // directory must not appear in the path expected below.
  ide.AddProject("/projects/other/NoTests.dproj")->AddStandardConfigurations();
  const auto project = AddTestProject(ide);
  project->Options->Configuration("Base")->SetValue("DCC_UnitSearchPath", "src;/shared");
  EXPECT_EQ(Quorvex::TIncludeHandler().SearchPath(),
            (Strings{"/projects/proj", "/projects/proj/src", "/shared", "/lib/one", "/lib/two"}));
}

TEST(TIncludeHandler, TakesTheFirstDirectoryThatHoldsTheFile) {
  const struct {
    bool InProject, InSearchPath, InLibrary;
    const char *Winner; // null: not found
  } cases[] = {
      {true, true, true, "project"},  {false, true, true, "src"},     {false, false, true, "lib"},
      {true, false, true, "project"}, {false, false, false, nullptr},
  };
  for (const auto &c : cases) {
    // A new directory for each row, so that files of an earlier row cannot be found again.
    // Directories that a row does not fill are never created, and the handler has to pass over
    // them as it does over "missing".
    TTempDir dir;
    if (c.InProject)
      dir.Write("project/settings.inc", "project");
    if (c.InSearchPath)
      dir.Write("src/settings.inc", "src");
    if (c.InLibrary)
      dir.Write("lib/settings.inc", "lib");
    dir.Write("parent/settings.inc", "parent"); // the including file's directory, not on the path
    Quorvex::TIncludeHandler handler({dir / "project", dir / "missing", dir / "src", dir / "lib"});
    // Both outputs start with leftovers. After a miss they must be empty, so a caller that
    // overlooks the result cannot go on with the text of an earlier file.
    std::string content = "stale", fileName = "stale";
    const bool found = handler.GetIncludeFileContent(dir / "parent/MyTests.pas", "settings.inc", content, fileName);
    const std::string where =
        std::string(c.InProject ? "project " : "") + (c.InSearchPath ? "src " : "") + (c.InLibrary ? "lib" : "");
    if (!c.Winner) {
      EXPECT_FALSE(found) << where;
      EXPECT_EQ(content, "") << where;
      EXPECT_EQ(fileName, "") << where;
      continue;
    }
    EXPECT_TRUE(found) << where;
    EXPECT_EQ(fileName, dir / (std::string(c.Winner) + "/settings.inc")) << where;
    // The files are written without a line break; the one expected here is added when the content
    // is read.
    EXPECT_EQ(content, std::string(c.Winner) + "\r\n") << where;
  }
}

TEST(TIncludeHandler, DecodesTheFileAndEndsEveryLineWithCrLf) {
  const struct {
    const char *Name;
    // Texts with zero bytes are built with an explicit length, since a plain literal would end at
    // the first zero. Content is expected as UTF-8 whatever the encoding of the file. LF, CR LF
    // and CR each count as one break, so "\n\r\n\r" is three empty lines, and an empty file stays
    // empty.
    std::string Bytes, Content;
  } cases[] = {
      {"empty", "", ""},
      {"no final break", "a\nb", "a\r\nb\r\n"},
      {"CR LF", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"CR", "a\rb\r", "a\r\nb\r\n"},
      {"empty lines", "\n\r\n\r", "\r\n\r\n\r\n"},
      {"UTF-8 mark", "\xEF\xBB\xBF\xC3\xA9\n", "\xC3\xA9\r\n"},
      {"UTF-8 without mark", "\xC3\xA9", "\xC3\xA9\r\n"},
      {"UTF-16 LE", std::string("\xFF\xFE\xE9\x00\n\x00\x3D\xD8\x00\xDE", 10), "\xC3\xA9\r\n\xF0\x9F\x98\x80\r\n"},
      {"UTF-16 BE", std::string("\xFE\xFF\x00\xE9\x00\r\x00\n\x20\xAC", 10), "\xC3\xA9\r\n\xE2\x82\xAC\r\n"},
      {"UTF-16 lone surrogate", std::string("\xFF\xFE\x00\xD8x\x00", 6), "\xEF\xBF\xBDx\r\n"},
  };
  for (const auto &c : cases) {
    TTempDir dir;
    dir.Write("x.inc", c.Bytes);
    Quorvex::TIncludeHandler handler({dir.Path().string()});
    std::string content, fileName;
    ASSERT_TRUE(handler.GetIncludeFileContent("", "x.inc", content, fileName)) << c.Name;
    EXPECT_EQ(content, c.Content) << c.Name;
  }
}

// An exact spelling wins; otherwise the first match in byte order is taken, so the result does not
// depend on the order in which the system lists a directory. Directory parts follow the same rule,
// with "\" accepted as separator: "Sub\COMMON.inc" gives sub/Common.inc, as spelled on disk. Parts
// such as "./" and "../" are kept.
TEST(TIncludeHandler, MatchesNamesIgnoringCaseInAFixedOrder) {
  TTempDir dir;
  dir.Write("Settings.inc", "Settings");
  dir.Write("SETTINGS.INC", "SETTINGS");
  dir.Write("sub/Common.inc", "Common");
  // A directory with the name of an include file, for the row that must find nothing.
  dir.MakeDir("Folder.inc");
  const struct {
    const char *Name;
    const char *Expected; // null: not found
  } cases[] = {
      {"Settings.inc", "Settings.inc"}, // as written
      {"SETTINGS.INC", "SETTINGS.INC"}, // as written
      {"settings.inc", "SETTINGS.INC"}, // neither as written: byte order, upper case first
      {"Sub\\COMMON.inc", "sub/Common.inc"},
      {"./sub/../sub/common.inc", "./sub/../sub/Common.inc"},
      {"folder.inc", nullptr},
      {"sub", nullptr},
      {"missing.inc", nullptr},
      {"", nullptr},
  };
  Quorvex::TIncludeHandler handler({dir.Path().string()});
  for (const auto &c : cases) {
    std::string content, fileName;
    const bool found = handler.GetIncludeFileContent("", c.Name, content, fileName);
    EXPECT_EQ(found, c.Expected != nullptr) << c.Name;
    // A row that was found or missed against expectation is already reported above; comparing
    // names would only add a second message for it.
    if (c.Expected && found) {
      EXPECT_EQ(fileName, dir / c.Expected) << c.Name;
    }
  }
}

TEST(TIncludeHandler, RaisesWhenTheFileCannotBeRead) {
  // Opening this file works (also for the superuser), reading it fails: the process has nothing mapped at address 0.
  TTempDir dir;
  // The link keeps the name inside the search directory while its target is a file that opens but
  // fails on reading. An unreadable file must therefore be told apart from a missing one, which
  // gives false.
  std::filesystem::create_symlink("/proc/self/mem", dir / "broken.inc");
  Quorvex::TIncludeHandler handler({dir.Path().string()});
  std::string content, fileName;
  try {
    handler.GetIncludeFileContent("", "broken.inc", content, fileName);
    FAIL() << "an unreadable include file was read";
  } catch (const Quorvex::EIncludeFileError &e) {
    // The message has to name the file as it was found on the search path, so that the user can
    // tell which one is meant.
    EXPECT_NE(std::string(e.what()).find(dir / "broken.inc"), std::string::npos) << e.what();
  }
}

} // namespace
