/*
 * These tests open the options page through a fake IDE options dialog, type into its settings
 * frame, and close the dialog with OK or Cancel. Each outcome is then read from three places: the
 * registry store, the records passed to the apply handler, and the message boxes the page raised.
 * Accepting must reach both the store and the handler, while a refusal, a cancel or a missing
 * frame must reach neither. The fixture points the store at a temporary directory before it
 * creates the page, so a test starts with no settings key.
 */
#include "Quorvex.Expert.Options.h"

#include "Quorvex.GUI.SettingsFrame.h"

#include "FakeIde.h"
#include "System/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace Quorvex;
namespace fs = std::filesystem;

namespace {

// Replaces the text instead of adding to it: without SelectAll, typing 9000 would leave the old
// digits in the box.
void Type(Vcl::TEdit &edit, const std::string &text) {
  edit.SelectAll();
  edit.SetSelText(text);
}

// Gives the defaults only while nothing is stored, so call it before Store or an accepted dialog;
// after that it returns the stored values.
TQuorvexSettings Defaults() {
  TQuorvexSettings s;
  Load(s); // no key yet
  return s;
}

// The IDE with the page registered, the settings in a registry store of the test's own, and the page's error boxes
// answered by script.
class OptionsPage : public ::testing::Test {
protected:
  // The store's location comes from the environment, so the variable has to be set before the page
  // or a test first touches the registry.
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so pattern holds the real directory name
    // afterwards.
    std::string pattern = (fs::temp_directory_path() / "quorvex-options-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // Copied into a string because the setenv below may invalidate the pointer from getenv. The
    // optional keeps an unset variable apart from an empty one, so that TearDown can restore
    // either.
    if (const char *old = std::getenv("XDG_CONFIG_HOME"))
      FOldConfigHome = old;
    setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
    Options = TQuorvexOptions::Create(Ide.OptionsServices, Dialogs);
    Options->OnApplySettings = [this](const TQuorvexSettings &s) { Applied.push_back(s); };
  }
  void TearDown() override {
    // Null when SetUp stopped at its assertion, since gtest runs TearDown even then. A test may
    // already have called Destroyed; a second call does nothing more.
    if (Options)
      Options->Destroyed();
    if (FOldConfigHome)
      setenv("XDG_CONFIG_HOME", FOldConfigHome->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    // With an error code remove_all doesn't throw, so a directory that can't be deleted doesn't
    // fail the test.
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }

  // Tells "nothing was written" from "the defaults were written", which Stored() can't, because
  // Load gives the defaults when there is no key.
  bool KeyExists() {
    System::TRegistry registry;
    return registry.KeyExists(SettingsKey());
  }
  TQuorvexSettings Stored() {
    TQuorvexSettings s;
    Load(s);
    return s;
  }
  // Stores a record and, by hand, the timer interval that the plug-in never writes.
  void Store(const TQuorvexSettings &s) {
    Save(s);
    System::TRegistry registry;
    // False means the key isn't created here, so this relies on Save having made it. A failed
    // assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(registry.OpenKey(SettingsKey(), false));
    registry.WriteInteger("TestRunningTimerInterval", s.TestRunningTimerInterval);
  }

  // The page is created with this IDE's services and these dialogs, so both are declared before
  // Options and destroyed after it.
  FakeIde::TFakeIde Ide;
  Vcl::TScriptedDialogService Dialogs;
  std::shared_ptr<TQuorvexOptions> Options;
  // One entry for each call of the apply handler, so the size also shows that an accept applied
  // the settings exactly once.
  std::vector<TQuorvexSettings> Applied;

private:
  fs::path FDir;
  std::optional<std::string> FOldConfigHome;
};

TEST_F(OptionsPage, AnswersTheDialogsQuestions) {
  EXPECT_EQ(Options->GetArea(), "");
  EXPECT_EQ(Options->GetCaption(), "Quorvex");
  EXPECT_EQ(Options->GetHelpContext(), 0);
  EXPECT_TRUE(Options->IncludeInIDEInsight());
  // The frame class makes a new settings frame each time.
  const ToolsAPI::TCustomFrameClass frameClass = Options->GetFrameClass();
  ASSERT_TRUE(frameClass);
  const auto first = frameClass(), second = frameClass();
  EXPECT_NE(std::dynamic_pointer_cast<TSettingsFrame>(first), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TSettingsFrame>(second), nullptr);
  EXPECT_NE(first, second);
}

TEST_F(OptionsPage, RegistersOnCreateAndUnregistersOnceOnDestroyed) {
  ASSERT_EQ(Ide.OptionsServices->Pages.size(), 1u);
  EXPECT_EQ(Ide.OptionsServices->Pages[0], Options);
  // Taken while the page is registered, so it includes the reference the page holds; Destroyed
  // must lower it by exactly one.
  const long heldWithPage = Ide.OptionsServices.use_count();
  Options->Destroyed();
  EXPECT_TRUE(Ide.OptionsServices->Pages.empty());
  EXPECT_EQ(Ide.OptionsServices.use_count(), heldWithPage - 1) << "the page still holds the services";
  Options->Destroyed();
  EXPECT_TRUE(Ide.OptionsServices->BadRemovals.empty());
  // Without services there is nothing to register or undo.
  const auto alone = TQuorvexOptions::Create(nullptr, Dialogs);
  alone->Destroyed();
  EXPECT_TRUE(Ide.OptionsServices->BadRemovals.empty());
}

TEST_F(OptionsPage, AFreshStoreShowsTheDefaults) {
  FakeIde::TFakeOptionsDialog dialog(*Ide.OptionsServices);
  const auto frame = dialog.Frame<TSettingsFrame>("Quorvex");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->edPortMin().Text(), "8102");
  EXPECT_EQ(frame->edPortMax().Text(), "8112");
  EXPECT_EQ(frame->edHostName().Text(), "");
  EXPECT_EQ(frame->tbIdleTime().Position(), 2);
  EXPECT_FALSE(frame->cbRunSilent().Checked());
  EXPECT_EQ(frame->edConfiguration().Text(), "Test");
  // In the dialog's window the page keeps its own font.
  EXPECT_NE(dialog.Window().Font(), frame->Font());
  EXPECT_EQ(frame->Font().Name, "Tahoma");
  dialog.Cancel();
}

TEST_F(OptionsPage, RefusesAReversedPortRangeAndAcceptsEqualPorts) {
  struct TCase {
    const char *Min, *Max;
    bool Accepted;
  };
  // The refused range is reversed by just one port, the next has both ends equal, and the last
  // spans 0 to 65535.
  for (const TCase c : {TCase{"9000", "8999", false}, TCase{"9000", "9000", true}, TCase{"0", "65535", true}}) {
    SCOPED_TRACE(std::string(c.Min) + ".." + c.Max);
    // The three cases share one fixture, so boxes and applied records left by the case before
    // would spoil the counts below. The store is not reset: each case starts from what the last
    // one saved.
    Dialogs.Clear();
    Applied.clear();
    const TQuorvexSettings before = Stored();
    FakeIde::TFakeOptionsDialog dialog(*Ide.OptionsServices);
    const auto frame = dialog.Frame<TSettingsFrame>("Quorvex");
    Type(frame->edPortMin(), c.Min);
    Type(frame->edPortMax(), c.Max);
    if (!c.Accepted)
      Dialogs.Answer(Vcl::TModalResult::mrOk);
    EXPECT_EQ(dialog.PressOk(), c.Accepted);
    if (c.Accepted) {
      ASSERT_TRUE(Dialogs.Shown().empty());
      EXPECT_EQ(Stored().PortMin, std::stoi(c.Min));
      EXPECT_EQ(Stored().PortMax, std::stoi(c.Max));
      EXPECT_EQ(Applied.size(), 1u);
      continue;
    }
    ASSERT_EQ(Dialogs.Shown().size(), 1u);
    EXPECT_EQ(Dialogs.Shown()[0].Message, "Please enter a valid port range.");
    EXPECT_EQ(Dialogs.Shown()[0].Type, Vcl::TMsgDlgType::mtError);
    EXPECT_EQ(Dialogs.Shown()[0].Buttons, (Vcl::TMsgDlgButtons{Vcl::TMsgDlgBtn::mbOK}));
    // The dialog stays open with the page as the user left it, and nothing is stored or applied.
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_EQ(frame->edPortMin().Text(), c.Min);
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(Applied.empty());
    // Put right, the same dialog closes.
    Type(frame->edPortMax(), "9001");
    // The minimum of 9000 is still in its box from before the refusal, so the range is now
    // 9000..9001.
    EXPECT_TRUE(dialog.PressOk());
    EXPECT_EQ(Stored().PortMax, 9001);
  }
}

TEST_F(OptionsPage, AcceptingStoresAndAppliesThePageOverTheStoredRecord) {
  // The fields set here, from HidePassed to the timer interval, are not edited through the frame
  // in this test. They must survive the accept, which fails if the page saves a record built from
  // its controls alone.
  TQuorvexSettings stored = Defaults();
  stored.HidePassed = true;
  stored.HideWarnings = true;
  stored.RunTriggers = {TRunTrigger::AfterSave};
  stored.ShowFilter = true;
  stored.ShowProgress = true;
  stored.DurationWidth = 64;
  stored.TestRunningTimerInterval = 250;
  Store(stored);

  FakeIde::TFakeOptionsDialog dialog(*Ide.OptionsServices);
  const auto frame = dialog.Frame<TSettingsFrame>("Quorvex");
  Type(frame->edPortMin(), "9100");
  Type(frame->edPortMax(), "9110");
  Type(frame->edHostName(), "build-box");
  frame->tbIdleTime().SetPosition(5);
  // A click toggles the box, which starts unchecked because RunSilent is false by default.
  frame->cbRunSilent().Click();
  Type(frame->edConfiguration(), "CI");
  ASSERT_TRUE(dialog.PressOk());

  // Starting from the stored record makes the comparison cover the untouched fields as well as the
  // six edited ones.
  TQuorvexSettings expected = stored;
  expected.PortMin = 9100;
  expected.PortMax = 9110;
  expected.HostName = "build-box";
  expected.IdleTime = 5;
  expected.RunSilent = true;
  expected.Configuration = "CI";
  EXPECT_EQ(Stored(), expected);
  ASSERT_EQ(Applied.size(), 1u);
  EXPECT_EQ(Applied[0], expected);
  EXPECT_TRUE(Dialogs.Shown().empty());

  // Without a handler, accepting still stores.
  Options->OnApplySettings = nullptr;
  FakeIde::TFakeOptionsDialog again(*Ide.OptionsServices);
  Type(again.Frame<TSettingsFrame>("Quorvex")->edConfiguration(), "Release");
  ASSERT_TRUE(again.PressOk());
  EXPECT_EQ(Stored().Configuration, "Release");
  // Still the single entry from the first accept.
  EXPECT_EQ(Applied.size(), 1u);
}

TEST_F(OptionsPage, AStoredHostNameIsShownAndSavedWithoutSurroundingBlanks) {
  TQuorvexSettings stored = Defaults();
  // Blanks on both sides, one of them a tab. Nothing is typed in this test, so pressing OK alone
  // must replace the padded name in the store.
  stored.HostName = "  build-box\t ";
  Store(stored);
  FakeIde::TFakeOptionsDialog dialog(*Ide.OptionsServices);
  EXPECT_EQ(dialog.Frame<TSettingsFrame>("Quorvex")->edHostName().Text(), "build-box");
  ASSERT_TRUE(dialog.PressOk());
  EXPECT_EQ(Stored().HostName, "build-box");
  ASSERT_EQ(Applied.size(), 1u);
  EXPECT_EQ(Applied[0].HostName, "build-box");
}

TEST_F(OptionsPage, CancellingStoresAndAppliesNothing) {
  {
    FakeIde::TFakeOptionsDialog dialog(*Ide.OptionsServices);
    const auto frame = dialog.Frame<TSettingsFrame>("Quorvex");
    Type(frame->edPortMin(), "9000");
    Type(frame->edHostName(), "laptop");
    dialog.Cancel();
  }
  // Even a key holding only defaults would show that Cancel had written something.
  EXPECT_FALSE(KeyExists());
  // Refused first, then cancelled.
  TQuorvexSettings stored = Defaults();
  stored.Configuration = "Debug";
  Store(stored);
  // Answers the box raised by the range 9000..80 below.
  Dialogs.Answer(Vcl::TModalResult::mrOk);
  {
    FakeIde::TFakeOptionsDialog dialog(*Ide.OptionsServices);
    const auto frame = dialog.Frame<TSettingsFrame>("Quorvex");
    Type(frame->edPortMin(), "9000");
    Type(frame->edPortMax(), "80");
    Type(frame->edConfiguration(), "Release");
    EXPECT_FALSE(dialog.PressOk());
    dialog.Cancel();
  }
  EXPECT_EQ(Stored(), stored);
  EXPECT_TRUE(Applied.empty());
  EXPECT_FALSE(Ide.OptionsServices->ShowDialog(false));
  EXPECT_EQ(Stored(), stored);
  EXPECT_TRUE(Applied.empty());
}

// The IDE frees the frame once the dialog has closed (or earlier); the page never reads a frame it does not have.
TEST_F(OptionsPage, WithoutItsFrameThePageReportsAndStoresNothing) {
  const auto noFrame = "The Quorvex options page has no settings frame to read its values from.";
  EXPECT_FALSE(Options->ValidateContents());
  ASSERT_EQ(Dialogs.Shown().size(), 1u);
  EXPECT_EQ(Dialogs.Shown()[0].Message, noFrame);
  EXPECT_EQ(Dialogs.Shown()[0].Type, Vcl::TMsgDlgType::mtError);
  EXPECT_EQ(Dialogs.Shown()[0].Buttons, (Vcl::TMsgDlgButtons{Vcl::TMsgDlgBtn::mbOK}));

  // A frame freed while the dialog was still open.
  auto frame = Options->GetFrameClass()();
  Options->FrameCreated(frame);
  // Drops the test's only reference. The page must not keep the frame alive itself, or
  // ValidateContents would still find one.
  frame.reset();
  EXPECT_FALSE(Options->ValidateContents());
  EXPECT_THROW(Options->DialogClosed(true), std::logic_error);
  EXPECT_FALSE(KeyExists());
  EXPECT_TRUE(Applied.empty());

  // A closed dialog lets go of its frame, also a frame someone still holds.
  FakeIde::TFakeOptionsDialog dialog(*Ide.OptionsServices);
  // Keeps the frame alive past Cancel, so the refusal below shows that the page let go of it, not
  // that the frame had expired.
  const auto held = dialog.Frame<TSettingsFrame>("Quorvex");
  dialog.Cancel();
  Dialogs.Clear();
  EXPECT_FALSE(Options->ValidateContents());
  ASSERT_EQ(Dialogs.Shown().size(), 1u);
  EXPECT_EQ(Dialogs.Shown()[0].Message, noFrame);

  // A frame of another class is refused.
  EXPECT_THROW(Options->FrameCreated(std::make_shared<Vcl::TFrame>()), std::invalid_argument);
  EXPECT_THROW(Options->FrameCreated(nullptr), std::invalid_argument);
}

// A registry error while closing with OK passes to the IDE, and nothing is applied.
TEST_F(OptionsPage, ARegistryErrorOnAcceptAppliesNothing) {
  // Opened before the bad value is written, so the page loads normally and the error comes only on
  // closing.
  FakeIde::TFakeOptionsDialog dialog(*Ide.OptionsServices);
  {
    System::TRegistry registry;
    // True creates the key, as nothing has been stored yet.
    ASSERT_TRUE(registry.OpenKey(SettingsKey(), true));
    // The port is an integer setting; stored as a string it makes the accept fail with a registry
    // exception.
    registry.WriteString("PortMin", "8102");
  }
  EXPECT_THROW(dialog.PressOk(), System::ERegistryException);
  EXPECT_TRUE(Applied.empty());
}

} // namespace
