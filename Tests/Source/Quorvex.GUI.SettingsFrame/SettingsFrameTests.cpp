/*
 * Checks a settings page against its design and follows values through it. The design tests
 * compare a new frame with fixed tables and texts. The value tests put a settings object in with
 * SetSettings, work the controls as a user would and take the result out with GetSettings.
 * GetSettings fills an object that the caller supplies and changes just the fields shown on the
 * page, so the tests can set the remaining ones beforehand and see that they survive. No frame is
 * shared between tests.
 */
#include "Quorvex.GUI.SettingsFrame.h"

#include "Vcl/Forms.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace Quorvex;

namespace {

// Names a control by the first cast that succeeds, so a class derived from one tested earlier
// would get the earlier name. A class outside the list gives "other", which matches no row of the
// table and fails the comparison.
std::string_view KindOf(const Vcl::TControl &c) {
  if (dynamic_cast<const Vcl::TLabel *>(&c))
    return "label";
  if (dynamic_cast<const Vcl::TEdit *>(&c))
    return "edit";
  if (dynamic_cast<const Vcl::TUpDown *>(&c))
    return "up-down";
  if (dynamic_cast<const Vcl::TTrackBar *>(&c))
    return "track bar";
  if (dynamic_cast<const Vcl::TCheckBox *>(&c))
    return "check box";
  return "other";
}

// What the user does in an edit: select everything and type.
void Type(Vcl::TEdit &edit, const std::string &text) {
  // SetSelText replaces the selection; without selecting everything first, the new text would be
  // added to the old one.
  edit.SelectAll();
  edit.SetSelText(text);
}

// The controls in the order they were placed on the frame; a tab order of -1 marks a control that takes no focus.
struct TControlRow {
  const char *Name;
  std::string_view Kind;
  Vcl::TRect Bounds; // left, top, right, bottom
  int TabOrder;
};

// Right and bottom are edges, not sizes: edPortMin is 49 - 3 = 46 wide and 40 - 19 = 21 high, and
// its up-down starts at the same 49. The tab order counts focusable controls only, so it runs from
// 0 to 9 without gaps across the labels. A new control needs its row at the place where the frame
// creates it.
constexpr TControlRow Layout[] = {
    {"lblPort", "label", {3, 3, 104, 16}, -1},
    {"edPortMin", "edit", {3, 19, 49, 40}, 0},
    {"udPortMin", "up-down", {49, 19, 66, 40}, 1},
    {"edPortMax", "edit", {82, 19, 128, 40}, 2},
    {"udPortMax", "up-down", {128, 19, 145, 40}, 3},
    {"lblHostName", "label", {168, 3, 220, 16}, -1},
    {"edHostName", "edit", {168, 19, 297, 40}, 4},
    {"lblIdleTime", "label", {3, 62, 239, 75}, -1},
    {"tbIdleTime", "track bar", {3, 78, 239, 103}, 5},
    {"cbRunSilent", "check box", {3, 125, 239, 142}, 6},
    {"lblConfiguration", "label", {3, 164, 190, 177}, -1},
    {"edConfiguration", "edit", {3, 180, 190, 201}, 7},
    {"cbRunAffectedFirst", "check box", {3, 212, 297, 229}, 8},
    {"cbRunAllAfterAffected", "check box", {19, 232, 297, 249}, 9},
};

TEST(SettingsFrame, ControlsKindsBoundsAndTabOrder) {
  TSettingsFrame frame;
  EXPECT_EQ(frame.Name(), "SettingsFrame");
  EXPECT_EQ(frame.BoundsRect(), (Vcl::TRect{0, 0, 320, 270}));
  // Stops the test if the counts differ, because the loop uses the table's index on the frame's
  // controls.
  ASSERT_EQ(frame.ControlCount(), std::size(Layout));
  for (std::size_t i = 0; i < std::size(Layout); ++i) {
    const TControlRow &row = Layout[i];
    const Vcl::TControl &c = frame.Controls(i);
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(c.Name(), row.Name);
    EXPECT_EQ(KindOf(c), row.Kind);
    EXPECT_EQ(c.BoundsRect(), row.Bounds);
    // Labels are not window controls, so the cast gives null for them, and that must agree with
    // the -1 in the table. The tab order is read only where the cast succeeded.
    const auto *focusable = dynamic_cast<const Vcl::TWinControl *>(&c);
    EXPECT_EQ(focusable != nullptr, row.TabOrder >= 0);
    if (focusable != nullptr) {
      EXPECT_EQ(focusable->TabOrder(), row.TabOrder);
    }
  }
}

TEST(SettingsFrame, CaptionsHintsAndControlPropertiesAsDesigned) {
  TSettingsFrame frame;
  EXPECT_EQ(frame.lblPort().Caption(), "Listen on port range:");
  EXPECT_EQ(frame.lblHostName().Caption(), "Hostname:");
  EXPECT_EQ(frame.lblIdleTime().Caption(), "Idle time in seconds before automatic test starts:");
  EXPECT_EQ(frame.lblConfiguration().Caption(), "Use build configuration when available:");
  EXPECT_EQ(frame.cbRunSilent().Caption(), "Run continuous tests silently");
  EXPECT_EQ(frame.cbRunSilent().Hint(),
            "Run projects started in the background in silent mode which prevents them from showing up");
  EXPECT_TRUE(frame.cbRunSilent().ShowHint());
  // The check box keeps its own ShowHint and does not take it from its parent.
  EXPECT_FALSE(frame.cbRunSilent().ParentShowHint());

  // Holds references to the frame's controls, so a pair is valid only while the frame lives.
  struct TPortPair {
    Vcl::TEdit &Edit;
    Vcl::TUpDown &UpDown;
    const char *DesignText;
  };
  for (const TPortPair &p : {TPortPair{frame.edPortMin(), frame.udPortMin(), "8088"},
                             TPortPair{frame.edPortMax(), frame.udPortMax(), "8090"}}) {
    SCOPED_TRACE(p.UpDown.Name());
    EXPECT_TRUE(p.Edit.NumbersOnly());
    EXPECT_EQ(p.Edit.Text(), p.DesignText);
    // The link makes the up-down and its edit show one number; the position is compared as text
    // with the same design value further down.
    EXPECT_EQ(p.UpDown.Associate(), &p.Edit);
    EXPECT_EQ(p.UpDown.Min(), 0);
    EXPECT_EQ(p.UpDown.Max(), 65535);
    EXPECT_FALSE(p.UpDown.Thousands());
    EXPECT_EQ(std::to_string(p.UpDown.Position()), p.DesignText);
  }
  // Digits only is for the ports; a host name and a configuration need letters.
  EXPECT_FALSE(frame.edHostName().NumbersOnly());
  EXPECT_FALSE(frame.edConfiguration().NumbersOnly());

  const Vcl::TTrackBar &bar = frame.tbIdleTime();
  EXPECT_EQ(bar.Min(), 1);
  EXPECT_EQ(bar.Max(), 10);
  EXPECT_EQ(bar.Position(), 3);
  EXPECT_EQ(bar.PositionToolTip(), Vcl::TPositionToolTip::ptTop);
  EXPECT_FALSE(bar.ShowSelRange());
  EXPECT_EQ(bar.ThumbLength(), 14);
}

// The frame keeps its own font (Tahoma, height -11) in a window with another font, and its controls use it.
TEST(SettingsFrame, KeepsItsOwnFontInAnyWindow) {
  // The window is declared before the frame and so outlives it.
  Vcl::TForm window;
  Vcl::TFont windowFont;
  windowFont.Name = "Segoe UI";
  windowFont.Size = 9;
  window.SetFont(windowFont);
  TSettingsFrame frame;
  frame.SetParent(&window);
  // With ParentFont off, the window's Segoe UI does not replace the frame's font.
  EXPECT_FALSE(frame.ParentFont());
  EXPECT_EQ(frame.Font().Name, "Tahoma");
  EXPECT_EQ(frame.Font().Height(), -11);
  // Size and height describe the same font at 96 pixels per inch: 8 * 96 / 72 = 10.67, rounded to
  // 11, with the minus sign for a height without internal leading.
  EXPECT_EQ(frame.Font().Size, 8);
  for (std::size_t i = 0; i < frame.ControlCount(); ++i)
    EXPECT_EQ(frame.Controls(i).Font(), frame.Font()) << frame.Controls(i).Name();
  // Takes the frame out of the window again before either is destroyed.
  frame.SetParent(nullptr);
}

// Every field differs from the defaults and from the frame's design values.
TQuorvexSettings PageValues() {
  TQuorvexSettings s;
  s.PortMin = 9100;
  s.PortMax = 9109;
  s.HostName = "build-box";
  s.IdleTime = 7;
  s.RunSilent = true;
  s.Configuration = "UnitTests";
  s.RunAffectedFirst = true;
  s.RunAllAfterAffected = false;
  return s;
}

// Fills the fields that have no control on the page, so that a GetSettings which resets or
// overwrites one of them is noticed.
TQuorvexSettings OtherFields() {
  TQuorvexSettings s;
  s.HidePassed = true;
  s.HideSkipped = true;
  s.HideWarnings = true;
  s.RunTriggers = {TRunTrigger::AfterIdle, TRunTrigger::AfterSave};
  s.ShowFilter = true;
  s.ShowProgress = true;
  s.DurationWidth = 77;
  s.TestRunningTimerInterval = 250;
  return s;
}

TEST(SettingsFrame, ShowsAndReturnsTheEightPageValuesAndLeavesTheOthers) {
  TSettingsFrame frame;
  TQuorvexSettings shown = PageValues();
  // Fields not on the page do not reach the page.
  shown.HidePassed = true;
  shown.DurationWidth = 5;
  frame.SetSettings(shown);
  EXPECT_EQ(frame.edPortMin().Text(), "9100");
  EXPECT_EQ(frame.edPortMax().Text(), "9109");
  EXPECT_EQ(frame.edHostName().Text(), "build-box");
  EXPECT_EQ(frame.tbIdleTime().Position(), 7);
  EXPECT_TRUE(frame.cbRunSilent().Checked());
  EXPECT_EQ(frame.edConfiguration().Text(), "UnitTests");
  EXPECT_TRUE(frame.cbRunAffectedFirst().Checked());
  EXPECT_FALSE(frame.cbRunAllAfterAffected().Checked());
  // Enabled although unchecked, because RunAffectedFirst is on.
  EXPECT_TRUE(frame.cbRunAllAfterAffected().Enabled());

  // Starts with values unlike those that were shown. If the page passed on the DurationWidth of 5
  // it was given, read would hold 5 here and not its own 77.
  TQuorvexSettings read = OtherFields();
  frame.GetSettings(read);
  TQuorvexSettings expected = OtherFields();
  const TQuorvexSettings page = PageValues();
  expected.PortMin = page.PortMin;
  expected.PortMax = page.PortMax;
  expected.HostName = page.HostName;
  expected.IdleTime = page.IdleTime;
  expected.RunSilent = page.RunSilent;
  expected.Configuration = page.Configuration;
  expected.RunAffectedFirst = page.RunAffectedFirst;
  expected.RunAllAfterAffected = page.RunAllAfterAffected;
  // Compares the whole object, so one check covers the eight fields taken from the page and the
  // others left alone.
  EXPECT_EQ(read, expected);
}

// What the user changes is what GetSettings returns: ports as typed (cut to 0..65535), the host name as it stands.
TEST(SettingsFrame, ReadsWhatTheUserEntered) {
  TSettingsFrame frame;
  frame.SetSettings(PageValues());
  // 70000 is above the limit and comes back as 65535. The maximum typed next is lower than that,
  // and both are returned as they are: reading does not put the two ports in order.
  Type(frame.edPortMin(), "70000");
  Type(frame.edPortMax(), "8999");
  // The blanks must still be there after reading; they are trimmed only when a stored name is
  // shown.
  Type(frame.edHostName(), " laptop ");
  frame.tbIdleTime().SetPosition(10);
  frame.cbRunSilent().Click();
  Type(frame.edConfiguration(), "");
  // This click must come before the next one. Turning off cbRunAffectedFirst greys this box, and a
  // greyed box ignores clicks, so in the other order the value would stay false.
  frame.cbRunAllAfterAffected().Click();
  frame.cbRunAffectedFirst().Click();
  TQuorvexSettings read;
  frame.GetSettings(read);
  EXPECT_EQ(read.PortMin, 65535);
  EXPECT_EQ(read.PortMax, 8999);
  EXPECT_EQ(read.HostName, " laptop ");
  EXPECT_EQ(read.IdleTime, 10);
  EXPECT_FALSE(read.RunSilent);
  EXPECT_EQ(read.Configuration, "");
  EXPECT_FALSE(read.RunAffectedFirst);
  EXPECT_TRUE(read.RunAllAfterAffected);
}

// The second choice means something only with the first: it is greyed while the first is off, and keeps its value.
TEST(SettingsFrame, RunAllAfterAffectedIsEnabledOnlyWithRunAffectedFirst) {
  TSettingsFrame frame;
  EXPECT_FALSE(frame.cbRunAllAfterAffected().Enabled()) << "the design value: affected runs off";
  TQuorvexSettings s;
  // Starts checked while the first choice is off, so that a click which wrongly got through would
  // be seen as a cleared box.
  s.RunAllAfterAffected = true;
  frame.SetSettings(s);
  EXPECT_FALSE(frame.cbRunAllAfterAffected().Enabled());
  frame.cbRunAllAfterAffected().Click();
  EXPECT_TRUE(frame.cbRunAllAfterAffected().Checked()) << "a greyed box does not change";
  frame.cbRunAffectedFirst().Click();
  EXPECT_TRUE(frame.cbRunAllAfterAffected().Enabled());
  // Now enabled, the box takes the click and goes from true to false. The next click greys it
  // again, and the false must still be read at the end.
  frame.cbRunAllAfterAffected().Click();
  frame.cbRunAffectedFirst().Click();
  EXPECT_FALSE(frame.cbRunAllAfterAffected().Enabled());
  TQuorvexSettings read;
  frame.GetSettings(read);
  EXPECT_FALSE(read.RunAffectedFirst);
  EXPECT_FALSE(read.RunAllAfterAffected) << "kept while greyed";
}

TEST(SettingsFrame, ShowsTheHostNameWithoutSurroundingBlanksAndKeepsValuesInRange) {
  struct TCase {
    const char *Stored;
    const char *Shown;
  };
  // Blanks and tabs go at both ends, a blank inside the name stays, and a name of blanks alone
  // becomes empty.
  for (const TCase c : {TCase{"  build-box \t", "build-box"}, TCase{"build box", "build box"}, TCase{"   ", ""}}) {
    TSettingsFrame frame;
    TQuorvexSettings s = PageValues();
    s.HostName = c.Stored;
    frame.SetSettings(s);
    EXPECT_EQ(frame.edHostName().Text(), c.Shown) << "stored \"" << c.Stored << "\"";
  }
  // An idle time outside the track bar's 1 to 10 is shown at the nearest end, and read back from there.
  for (const auto &[stored, shown] : {std::pair{0, 1}, std::pair{200, 10}}) {
    TSettingsFrame frame;
    TQuorvexSettings s = PageValues();
    // 0 and 200 both fit into the eight bits of the field, so the cast does not alter them and the
    // limiting seen below comes from the page.
    s.IdleTime = static_cast<std::uint8_t>(stored);
    frame.SetSettings(s);
    TQuorvexSettings read;
    frame.GetSettings(read);
    EXPECT_EQ(read.IdleTime, shown) << "stored " << stored;
  }
}

} // namespace
