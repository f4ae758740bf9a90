// The shim's C interface as the Lazarus package uses it, driven by a stand-in for the IDE: its contract (versions,
// sizes, errors), and a whole run of the Calculator example built with fpc as the IDE would build it, with the
// plug-in's window read and clicked through the control tree.
#include "QuorvexShim.h"

#include "../../E2E/ChildProcess.h"
#include "../../E2E/QuorvexSandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using E2E::Clock;

// fpc from PATH, as a program path (the child is started without a shell).
std::string Fpc() {
  // An unset PATH gives an empty string, and the loop still makes one pass over it. The bound is
  // <= so that an empty last entry is tried as well. For "/a:/b" (size 5) the passes cover 0 to 2
  // and 3 to 5; then start is 6 and the loop ends, because min() turns a missing colon into the
  // end of the string.
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "fpc";
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    start = end + 1;
  }
  return "fpc";
}

// What the IDE was asked, and how it builds: fpc in the build mode the shim names, as Lazarus builds the .lpi.
struct TFakeIde {
  // Null until SetUp has made the shim. Run needs it, so no run may be asked for before that. The
  // fixture destroys it, not this struct.
  QxShim *Shim = nullptr;
  fs::path ProjectDir;
  std::vector<std::string> Runs; // "debug mode"
  std::vector<std::string> Shown;
  std::vector<std::string> Opened; // "file:line"
  std::vector<std::string> Log;
  std::vector<std::string> Boxes; // the texts of the message boxes
  // Makes Run skip fpc and report a failed compile to the shim.
  bool BuildFails = false;
  std::map<std::string, std::string> Macros; // the IDE's macros
  std::vector<std::string> MacrosAsked;
  // A key reads like "Default/CustomOptions". A missing key is answered with -1, which is
  // different from an option that is present but empty.
  std::map<std::string, std::string> Options; // the project's options as the IDE holds them: "mode/option"
  // Set only by a debug run that was built; kept here so that the test can wait for the program's
  // end and read its exit code.
  std::unique_ptr<E2E::TChild> Debugged;      // the program the IDE's debugger runs

  // Turns the context back into the fake. Callbacks puts `this` there, so the object must stay at
  // its address for as long as the shim may call back.
  static TFakeIde &Of(void *context) { return *static_cast<TFakeIde *>(context); }

  // Lambdas without captures convert to plain C function pointers, so the fake's state can reach
  // them only through the context argument.
  QxHostCallbacks Callbacks() {
    QxHostCallbacks cb{};
    cb.size = sizeof cb;
    cb.context = this;
    cb.run_project = [](void *context, int32_t debug, const char *mode) -> int32_t {
      return Of(context).Run(debug != 0, mode);
    };
    // Only the file name is kept, as the directory is a temporary one that differs in each run.
    // The column is dropped here; the "editor" description shows it.
    cb.open_file_at = [](void *context, const char *file, int32_t line, int32_t) {
      Of(context).Opened.push_back(fs::path(file).filename().string() + ":" + std::to_string(line));
    };
    cb.show_window = [](void *context, const char *form, int32_t visible) {
      Of(context).Shown.push_back(std::string(form) + (visible ? " shown" : " hidden"));
    };
    cb.log = [](void *context, const char *text) { Of(context).Log.emplace_back(text); };
    // Answers the full length without the closing zero, or -1 for an unknown macro, even when
    // nothing was copied. The caller can thus see that its buffer was too small and ask again with
    // a larger one.
    cb.macro_value = [](void *context, const char *name, char *buffer, int32_t size) -> int32_t {
      TFakeIde &ide = Of(context);
      ide.MacrosAsked.emplace_back(name);
      const auto it = ide.Macros.find(name);
      if (it == ide.Macros.end())
        return -1;
      const auto length = static_cast<int32_t>(it->second.size());
      // The comparison is strict because size() + 1 bytes are copied: a value of 8 characters
      // needs a buffer of 9.
      if (length < size)
        std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
      return length;
    };
    cb.message_box = [](void *context, const char *text, int32_t, int32_t) -> int32_t {
      Of(context).Boxes.emplace_back(text);
      return 4; // OK
    };
    // The same length protocol as macro_value. The project argument is ignored, since the fake
    // holds the options of a single project.
    cb.project_option = [](void *context, const char *, const char *mode, const char *option, char *buffer,
                           int32_t size) -> int32_t {
      TFakeIde &ide = Of(context);
      const auto it = ide.Options.find(std::string(mode) + "/" + option);
      if (it == ide.Options.end())
        return -1;
      const auto length = static_cast<int32_t>(it->second.size());
      if (length < size)
        std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
      return length;
    };
    // Writes to the map that project_option reads, so a define toggled by the plug-in is seen by
    // its next question and by the test.
    cb.set_project_option = [](void *context, const char *, const char *mode, const char *option,
                               const char *value) -> int32_t {
      Of(context).Options[std::string(mode) + "/" + option] = value;
      return 1;
    };
    return cb;
  }

  // Called from the run_project callback, so the shim is entered again while its own click is
  // still on the stack. The answer tells whether the run was taken up, not whether it was built: 0
  // only after a cancel, 1 even when the compile failed.
  int32_t Run(bool debug, const std::string &mode) {
    Runs.push_back((debug ? "debug " : "run ") + mode);
    int32_t cancel = 0;
    // Comes before any directory or compiler is touched, as the shim may cancel the build here.
    EXPECT_EQ(qx_before_compile(Shim, &cancel), QX_OK);
    if (cancel)
      return 0;
    const fs::path out = ProjectDir / "bin" / mode;
    fs::create_directories(out);
    fs::create_directories(ProjectDir / "lib" / mode);
    // Starts as a failure, so that a build skipped through BuildFails takes the same path as one
    // that fpc refused.
    int status = 1;
    if (!BuildFails) {
      // -Fu adds the FPCUnit client to the unit search path, while -FU and -FE keep the compiled
      // units and the program in directories of their build mode. -gl adds the line information
      // that backtraces need.
      E2E::TChild fpc({Fpc(), "-MObjFPC", "-Scghi", "-gl",
                       "-Fu" + (ProjectDir / ".." / ".." / "Clients" / "FPCUnit").string(),
                       "-FU" + (ProjectDir / "lib" / mode).string(), "-FE" + out.string(), "-dQUORVEX",
                       "-dCALC_ABORT_TEST", (ProjectDir / "CalculatorTests.dpr").string()},
                      {});
      status = fpc.Finish(Clock::now() + std::chrono::seconds(60));
    }
    // Reported before the early return, so that the shim hears of failed builds too.
    EXPECT_EQ(qx_after_compile(Shim, status == 0), QX_OK);
    if (status != 0)
      return 1;
    // Under the debugger the IDE starts the program itself and tells only of the session.
    if (debug) {
      // The program is started before the session is reported, and the shim is not given its path
      // through qx_program_built on this branch.
      Debugged = std::make_unique<E2E::TChild>(std::vector<std::string>{(out / "CalculatorTests").string()},
                                               std::vector<std::string>{});
      EXPECT_EQ(qx_debug_session(Shim, 1), QX_OK);
    } else {
      EXPECT_EQ(qx_program_built(Shim, (out / "CalculatorTests").c_str()), QX_OK);
    }
    return 1;
  }
};

// Gives each test its own copy of the Calculator, its own settings directories and a shim with the
// project already open. The shim holds a pointer to FIde as its context, so it has to be destroyed
// while the fixture still exists, which TearDown does.
class LazarusShim : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-shim-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; the
    // finished name is taken from there afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    E2E::CopyCalculator(QUORVEX_SOURCE_DIR, FDir);
    // Each entry has the form NAME=directory and is split at its first equals sign. The variables
    // are set in this process, where the plug-in is loaded, and before the shim is created, so
    // that the plug-in finds them from its start.
    for (const std::string &entry : E2E::PrivateXdg(FDir / "xdg")) {
      const auto equals = entry.find('=');
      const fs::path dir = entry.substr(equals + 1);
      fs::create_directories(dir);
      // Owner-only access is what the XDG rules demand of a runtime directory.
      fs::permissions(dir, fs::perms::owner_all);
      setenv(entry.substr(0, equals).c_str(), dir.c_str(), 1);
    }
    FIde.ProjectDir = FDir / "Examples" / "Calculator";
    const QxHostCallbacks callbacks = FIde.Callbacks();
    FIde.Shim = qx_shim_create(QX_SHIM_VERSION, &callbacks, QUORVEX_PLUGIN);
    // Without a shim there is nothing to pass to qx_last_error, so creation has an error text of
    // its own.
    ASSERT_NE(FIde.Shim, nullptr) << qx_create_error();
    ASSERT_EQ(qx_project_opened(FIde.Shim, (FIde.ProjectDir / "CalculatorTests.lpi").c_str()), QX_OK)
        << qx_last_error(FIde.Shim);
  }
  void TearDown() override {
    // The shim goes first, while the project directory and the fake it works with are still there.
    qx_shim_destroy(FIde.Shim);
    std::error_code ignored;
    // The overload with an error code does not throw, so a leftover that cannot be removed does
    // not fail the test.
    fs::remove_all(FDir, ignored);
  }

  QxShim *Shim() const { return FIde.Shim; }
  // The size field tells the shim how much of the struct this caller knows. It must be set before
  // the call. EXPECT is used because ASSERT cannot return from a function with a result.
  QxControlInfo Info(QxControl control) const {
    QxControlInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(qx_control_info(Shim(), control, &info), QX_OK) << qx_last_error(Shim());
    return info;
  }
  // The first control below root whose name or text is wanted, walking the tree the package walks.
  QxControl Find(QxControl root, const std::string &wanted) const {
    const QxControlInfo info = Info(root);
    if (wanted == info.name || wanted == info.text)
      return root;
    for (int i = 0; i < info.childCount; ++i)
      if (const QxControl found = Find(qx_control_child(Shim(), root, i), wanted))
        return found;
    return 0;
  }
  // The menu click comes before the form is asked for, and also makes the fake record "QuorvexForm
  // shown".
  QxControl Explorer() {
    EXPECT_EQ(qx_menu_click(Shim(), "ViewsMenu", 0), QX_OK) << qx_last_error(Shim());
    return qx_form(Shim(), "QuorvexForm");
  }
  // Pumps the plug-in's loop, as the package's timer does, until the trees hold text.
  bool PumpUntilTrees(const std::string &text) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      EXPECT_EQ(qx_pump(Shim(), 8), QX_OK) << qx_last_error(Shim());
      if (std::string(qx_describe(Shim(), "trees")).find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The first row that contains the text, or -1. A part of the caption is enough, so whatever else
  // a row shows need not be known.
  int RowOf(QxControl tree, const std::string &text) const {
    for (int row = 0, count = qx_tree_row_count(Shim(), tree); row < count; ++row) {
      QxTreeRow info{};
      info.size = sizeof info;
      EXPECT_EQ(qx_tree_row(Shim(), tree, row, &info), QX_OK);
      if (std::string(info.text).find(text) != std::string::npos)
        return row;
    }
    return -1;
  }

  fs::path FDir;
  // Its address is the context of the callbacks.
  TFakeIde FIde;
};

TEST(LazarusShimContract, AShimOfAnotherVersionOrWithoutCallbacksIsNotMade) {
  QxHostCallbacks callbacks{};
  callbacks.size = sizeof callbacks;
  // The expected text holds both numbers: the shim speaks version 1 and was asked for 1 + 1 = 2.
  // Raising QX_SHIM_VERSION therefore means changing this text as well.
  EXPECT_EQ(qx_shim_create(QX_SHIM_VERSION + 1, &callbacks, QUORVEX_PLUGIN), nullptr);
  EXPECT_NE(std::string(qx_create_error()).find("version 1 of the interface, not 2"), std::string::npos)
      << qx_create_error();
  EXPECT_EQ(qx_shim_create(QX_SHIM_VERSION, nullptr, QUORVEX_PLUGIN), nullptr);
  // Version and callbacks are acceptable here, so the refusal can come only from loading the
  // library.
  EXPECT_EQ(qx_shim_create(QX_SHIM_VERSION, &callbacks, "/nonexistent/libQuorvex290.so"), nullptr);
  EXPECT_NE(std::string(qx_create_error()).find("cannot load the plug-in"), std::string::npos) << qx_create_error();
  // A null shim is no crash: every entry answers that nothing happened.
  EXPECT_EQ(qx_pump(nullptr, 1), QX_ERROR);
  EXPECT_EQ(qx_form(nullptr, "QuorvexForm"), QxControl{0});
}

TEST_F(LazarusShim, ErrorsNameWhatWasWrongAndAnOlderCallerGetsOnlyItsFields) {
  EXPECT_EQ(qx_control_click(Shim(), 987654), QX_ERROR);
  EXPECT_STREQ(qx_last_error(Shim()), "no control 987654 (it may have gone)");
  // ViewsMenu has the single item 0, so 7 is out of range.
  EXPECT_EQ(qx_menu_click(Shim(), "ViewsMenu", 7), QX_ERROR);
  EXPECT_STREQ(qx_last_error(Shim()), "the menu ViewsMenu has no item 7");
  EXPECT_STREQ(qx_describe(Shim(), "colours"), "");
  EXPECT_STREQ(qx_last_error(Shim()), "nothing to describe by the name 'colours'");

  const QxControl form = Explorer();
  ASSERT_NE(form, QxControl{0});
  // 0 is also the honest count of an empty tree; the error text is what tells the two apart.
  EXPECT_EQ(qx_tree_row_count(Shim(), form), 0);
  EXPECT_STREQ(qx_last_error(Shim()), ("control " + std::to_string(form) + " is no tree").c_str());

  // A caller that knows the struct only up to its hint: nothing after it is written.
  QxControlInfo older{};
  // The pattern makes untouched fields recognizable: four bytes of 0x5A read as 0x5A5A5A5A. The
  // size is set after it, as memset overwrites that field too.
  std::memset(&older, 0x5A, sizeof older);
  // Ends the known part just before left, so kind and name are filled in while left and childCount
  // must keep the pattern.
  older.size = offsetof(QxControlInfo, left);
  ASSERT_EQ(qx_control_info(Shim(), form, &older), QX_OK);
  EXPECT_EQ(older.kind, QX_KIND_FORM);
  EXPECT_STREQ(older.name, "QuorvexForm");
  EXPECT_EQ(older.left, 0x5A5A5A5A);
  EXPECT_EQ(older.childCount, 0x5A5A5A5A);
}

TEST_F(LazarusShim, ARunBuiltByTheIdeFillsTheTreesNamesTheCrashAndADoubleClickOpensTheFailure) {
  ASSERT_EQ(qx_menu_count(Shim(), "ViewsMenu"), 1);
  EXPECT_STREQ(qx_menu_caption(Shim(), "ViewsMenu", 0), "Quorvex Explorer");
  const QxControl form = Explorer();
  ASSERT_NE(form, QxControl{0});
  ASSERT_FALSE(FIde.Shown.empty());
  EXPECT_EQ(FIde.Shown.back(), "QuorvexForm shown");

  // With progress every result travels at once, so the test that aborts the process is named.
  const QxControl progress = Find(form, "Show progress");
  const QxControl runAll = Find(form, "Run all");
  const QxControl results = Find(form, "ResultsTree"); // asked about, as the package's view asks about every control
  ASSERT_NE(progress, QxControl{0});
  ASSERT_NE(runAll, QxControl{0});
  EXPECT_EQ(Info(runAll).kind, QX_KIND_TOOLBUTTON);
  EXPECT_STREQ(Info(runAll).picture, "RunAll");
  ASSERT_EQ(qx_control_click(Shim(), progress), QX_OK) << qx_last_error(Shim());
  // Read before the click, so that a change made during the click counts too.
  const std::uint64_t before = qx_generation(Shim());
  ASSERT_EQ(qx_control_click(Shim(), runAll), QX_OK) << qx_last_error(Shim());
  // Checked without any pumping: the IDE is asked to run, and builds, inside the click itself.
  EXPECT_EQ(FIde.Runs, std::vector<std::string>{"run Test"});

  // This text belongs to the test that aborts the process, so waiting for it means waiting until
  // the end of the process has been noticed.
  ASSERT_TRUE(PumpUntilTrees("while this test was running")) << qx_describe(Shim(), "trees");
  EXPECT_GT(qx_generation(Shim()), before);
  const std::string trees = qx_describe(Shim(), "trees");
  EXPECT_NE(trees.find("Failed (1)"), std::string::npos) << trees;
  EXPECT_NE(trees.find("TAbortTests.TestAbortProcess"), std::string::npos) << trees;
  EXPECT_NE(trees.find("the test process ended with signal 6 (SIGABRT) while this test was running"), std::string::npos)
      << trees;

  const int failure = RowOf(results, "TArithmeticTests.TestAverage");
  ASSERT_GE(failure, 0) << trees;
  QxTreeRow row{};
  row.size = sizeof row;
  ASSERT_EQ(qx_tree_row(Shim(), results, failure, &row), QX_OK);
  EXPECT_EQ(row.level, 1);
  EXPECT_STREQ(row.picture, "Failed");
  EXPECT_EQ(qx_tree_double_click(Shim(), results, failure), QX_OK) << qx_last_error(Shim());
  EXPECT_EQ(FIde.Opened, std::vector<std::string>{"ArithmeticTests.pas:72"});
  EXPECT_EQ(std::string(qx_describe(Shim(), "editor")), (FIde.ProjectDir / "ArithmeticTests.pas").string() + ":72:1");
}

// The IDE's macros reach the project's values: here the default mode's custom options are one macro, whose value
// is longer than the shim's first buffer.
TEST_F(LazarusShim, TheIdesMacrosMakeTheProjectsValues) {
  const fs::path lpi = FIde.ProjectDir / "CalculatorTests.lpi";
  std::ifstream in(lpi);
  // The extra parentheses around the first iterator make this a variable; without them the line
  // would declare a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::string own = "<CustomOptions Value=\"-dQUORVEX\"/>";
  // The last occurrence is the one replaced, as other build modes may hold the same text earlier
  // in the file.
  ASSERT_NE(text.rfind(own), std::string::npos);
  text.replace(text.rfind(own), own.size(), "<CustomOptions Value=\"$(QuorvexOptions)\"/>");
  const std::string active = "<BuildModes>";
  ASSERT_NE(text.find(active), std::string::npos);
  // Names Default as the active mode, so that the options with the macro are the ones that count.
  text.replace(text.find(active), active.size(), "<BuildModes Active=\"Default\">");
  // The temporary stream is closed at the end of the statement, so the whole text is in the file
  // before the project is opened again.
  std::ofstream(lpi) << text;

  // Opens the project again on each call, so that its values are worked out with the macros of
  // that moment. The pumps give the plug-in time to follow before the button is looked up.
  const auto runAllEnabled = [&] {
    EXPECT_EQ(qx_project_opened(Shim(), lpi.c_str()), QX_OK) << qx_last_error(Shim());
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(qx_pump(Shim(), 8), QX_OK);
    return Info(Find(qx_form(Shim(), "QuorvexForm"), "Run all")).enabled;
  };
  ASSERT_NE(Explorer(), QxControl{0});
  EXPECT_EQ(runAllEnabled(), 0); // the IDE knows no such macro: no test project
  EXPECT_NE(std::find(FIde.MacrosAsked.begin(), FIde.MacrosAsked.end(), "QuorvexOptions"), FIde.MacrosAsked.end());
  // 300 blanks and the 9 characters of the define make 309. The define stands at the very end, so
  // a value cut short would lose it and leave the button disabled.
  FIde.Macros["QuorvexOptions"] = std::string(300, ' ') + "-dQUORVEX";
  EXPECT_EQ(runAllEnabled(), 1);
}

// The plug-in's project item, as the IDE's Project menu shows it, toggles the define in the IDE's own project.
TEST_F(LazarusShim, TheProjectItemTogglesTheDefineInTheIdesProject) {
  // The define stands first and beside another option, so the test can see that only the define is
  // taken out.
  FIde.Options["Default/CustomOptions"] = "-dQUORVEX -gh";
  const QxControl runAll = Find(Explorer(), "Run all");
  // Puts the item's tick and the state of the button into one text, after 20 pumps that let the
  // button follow the project.
  const auto item = [&] {
    QxMenuItemInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(qx_project_menu_info(Shim(), 0, &info), QX_OK) << qx_last_error(Shim());
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(qx_pump(Shim(), 8), QX_OK);
    return std::string(info.caption) + (info.checked ? " ticked" : " clear") +
           (Info(runAll).enabled ? ", Run all enabled" : ", Run all disabled");
  };
  ASSERT_EQ(qx_project_menu_count(Shim()), 1);
  EXPECT_EQ(item(), "Quorvex Project ticked, Run all enabled");
  ASSERT_EQ(qx_project_menu_click(Shim(), 0), QX_OK) << qx_last_error(Shim());
  EXPECT_EQ(FIde.Options["Default/CustomOptions"], "-gh");
  EXPECT_EQ(item(), "Quorvex Project clear, Run all disabled");
  ASSERT_EQ(qx_project_menu_click(Shim(), 0), QX_OK) << qx_last_error(Shim());
  // The define comes back at the end: "-dQUORVEX -gh" became "-gh" and now "-gh -dQUORVEX".
  // Toggling twice keeps the set of options, not their order.
  EXPECT_EQ(FIde.Options["Default/CustomOptions"], "-gh -dQUORVEX");
  EXPECT_EQ(item(), "Quorvex Project ticked, Run all enabled");

  EXPECT_EQ(qx_project_menu_click(Shim(), 1), QX_ERROR);
  EXPECT_STREQ(qx_last_error(Shim()), "the project menu has no item 1");
}

// The IDE's active build mode decides, as Lazarus may keep another than the project file names.
TEST_F(LazarusShim, TheActiveBuildModeFollowsTheIde) {
  // Gives the Test mode options without the define, so that Run all must be disabled there.
  FIde.Options["Test/CustomOptions"] = "-dOTHER";
  const QxControl runAll = Find(Explorer(), "Run all");
  const auto enabledIn = [&](const char *mode) {
    EXPECT_EQ(qx_build_mode_changed(Shim(), mode), QX_OK) << qx_last_error(Shim());
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(qx_pump(Shim(), 8), QX_OK);
    return Info(runAll).enabled;
  };
  // Written in lower case on purpose: the options stored under "Test" still apply, so mode names
  // are matched without regard to case.
  EXPECT_EQ(enabledIn("test"), 0);
  EXPECT_EQ(enabledIn("Default"), 1);
  EXPECT_EQ(qx_build_mode_changed(Shim(), "Release"), QX_ERROR);
  EXPECT_STREQ(qx_last_error(Shim()), "the project has no build mode 'Release'");
  // A refused mode changes nothing; Default stays in force.
  EXPECT_EQ(Info(runAll).enabled, 1);
}

// The group-by button's drop-down menu: opening it brings the ticks up to date, picking an item groups the results.
TEST_F(LazarusShim, TheGroupByMenuOpensWithItsTicksAndGroups) {
  const QxControl groupBy = Find(Explorer(), "Group by");
  ASSERT_NE(groupBy, QxControl{0});
  EXPECT_EQ(Info(groupBy).menuCount, 2);
  // Opens the menu before reading its items, since opening is what refreshes the ticks and gives
  // the count.
  const auto items = [&] {
    std::string shown;
    const int32_t count = qx_control_menu_open(Shim(), groupBy);
    for (int32_t i = 0; i < count; ++i) {
      QxMenuItemInfo info{};
      info.size = sizeof info;
      EXPECT_EQ(qx_control_menu_info(Shim(), groupBy, i, &info), QX_OK) << qx_last_error(Shim());
      shown += std::string(info.checked ? "[x] " : "[ ] ") + info.caption + "\n";
    }
    return shown;
  };
  EXPECT_EQ(items(), "[x] Type\n[ ] Fixture\n");
  ASSERT_EQ(qx_control_menu_click(Shim(), groupBy, 1), QX_OK) << qx_last_error(Shim());
  // The ticks exclude each other: picking Fixture clears Type.
  EXPECT_EQ(items(), "[ ] Type\n[x] Fixture\n");
  EXPECT_STREQ(Info(groupBy).hint, "Group by fixture");

  EXPECT_EQ(qx_control_menu_click(Shim(), groupBy, 2), QX_ERROR);
  EXPECT_STREQ(qx_last_error(Shim()),
               ("the drop-down menu of control " + std::to_string(groupBy) + " has no item 2").c_str());
  const QxControl runAll = Find(qx_form(Shim(), "QuorvexForm"), "Run all");
  // A button without a menu answers 0 and sets the error text.
  EXPECT_EQ(qx_control_menu_open(Shim(), runAll), 0);
  EXPECT_STREQ(qx_last_error(Shim()), ("control " + std::to_string(runAll) + " has no drop-down menu").c_str());
}

// The test at the editor's cursor runs alone under the IDE's debugger, in the test build mode.
TEST_F(LazarusShim, TheTestAtTheCursorRunsAloneUnderTheIdesDebugger) {
  const QxControl form = Explorer();
  const fs::path unit = FIde.ProjectDir / "ArithmeticTests.pas";
  // The cursor must be placed before the click, as the button acts on the test found there.
  ASSERT_EQ(qx_editor_cursor(Shim(), unit.c_str(), 72, 5), QX_OK) << qx_last_error(Shim()); // inside TestAverage
  ASSERT_EQ(qx_control_click(Shim(), Find(form, "Debug test at cursor")), QX_OK) << qx_last_error(Shim());
  EXPECT_EQ(FIde.Runs, std::vector<std::string>{"debug Test"});
  ASSERT_TRUE(FIde.Debugged);
  ASSERT_TRUE(PumpUntilTrees("TestAverage")) << qx_describe(Shim(), "trees");
  // The program's exit code is 1. Its end is awaited before the session is reported as over, the
  // order in which a debugger would see it.
  EXPECT_EQ(FIde.Debugged->Finish(Clock::now() + std::chrono::seconds(60)), 1) << "its one test fails";
  EXPECT_EQ(qx_debug_session(Shim(), 0), QX_OK);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(qx_pump(Shim(), 8), QX_OK);
  const std::string trees = qx_describe(Shim(), "trees");
  EXPECT_NE(trees.find("Failed (1)"), std::string::npos) << trees;
  // TestEvaluateSum is another test of the project; its absence shows that the run was narrowed to
  // one test.
  EXPECT_EQ(trees.find("TestEvaluateSum"), std::string::npos) << "only the test at the cursor runs:\n" << trees;
}

TEST_F(LazarusShim, AFailedBuildStartsNoProgram) {
  FIde.BuildFails = true;
  const QxControl form = Explorer();
  // The click succeeds even though the build fails: the IDE did take up the request, and Run
  // answers 1.
  ASSERT_EQ(qx_control_click(Shim(), Find(form, "Run all")), QX_OK) << qx_last_error(Shim());
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(qx_pump(Shim(), 8), QX_OK);
  EXPECT_EQ(FIde.Runs.size(), 1u);
  for (const std::string &line : FIde.Log)
    EXPECT_EQ(line.find("started"), std::string::npos) << line;
  // Both trees are described by their names alone, without a row.
  EXPECT_EQ(qx_describe(Shim(), "trees"), std::string("ResultsTree:\nFixturesTree:\n"));
}

TEST_F(LazarusShim, TheOptionsPageStoresWhatIsAcceptedOnly) {
  ASSERT_GE(qx_options_count(Shim()), 1);
  EXPECT_STREQ(qx_options_caption(Shim(), 0), "Quorvex");
  QxControl frame = qx_options_open(Shim(), 0);
  ASSERT_NE(frame, QxControl{0}) << qx_last_error(Shim());
  QxControl box = Find(frame, "cbRunAffectedFirst");
  ASSERT_NE(box, QxControl{0});
  EXPECT_EQ(Info(box).kind, QX_KIND_CHECKBOX);
  EXPECT_EQ(Info(box).checked, 0);
  ASSERT_EQ(qx_control_set_checked(Shim(), box, 1), QX_OK);
  // The last argument decides: 0 drops the changes, 1 stores them.
  ASSERT_EQ(qx_options_close(Shim(), 0, 0), QX_OK); // cancelled

  // The frame and its controls are looked up anew after each opening; the handles of the closed
  // page are not used again.
  frame = qx_options_open(Shim(), 0);
  box = Find(frame, "cbRunAffectedFirst");
  EXPECT_EQ(Info(box).checked, 0);
  ASSERT_EQ(qx_control_set_checked(Shim(), box, 1), QX_OK);
  // A range that ends below its start is refused with the page's own message, and the page stays open.
  ASSERT_EQ(qx_control_set_text(Shim(), Find(frame, "edPortMin"), "9000"), QX_OK);
  ASSERT_EQ(qx_control_set_text(Shim(), Find(frame, "edPortMax"), "8000"), QX_OK);
  EXPECT_EQ(qx_options_validate(Shim(), 0), QX_ERROR);
  EXPECT_EQ(qx_options_close(Shim(), 0, 1), QX_ERROR);
  // Two equal messages: one from validating, one from the attempt to close with storing.
  EXPECT_EQ(FIde.Boxes,
            (std::vector<std::string>{"Please enter a valid port range.", "Please enter a valid port range."}));
  // 9000 to 9010 is a valid range, so the same open page can now be stored, together with the box
  // ticked earlier.
  ASSERT_EQ(qx_control_set_text(Shim(), Find(frame, "edPortMax"), "9010"), QX_OK);
  EXPECT_EQ(qx_options_validate(Shim(), 0), QX_OK) << qx_last_error(Shim());
  ASSERT_EQ(qx_options_close(Shim(), 0, 1), QX_OK) << qx_last_error(Shim());

  frame = qx_options_open(Shim(), 0);
  EXPECT_EQ(Info(Find(frame, "cbRunAffectedFirst")).checked, 1);
  EXPECT_EQ(qx_options_close(Shim(), 0, 0), QX_OK);
}

} // namespace
