/*
 * Checks the behaviour of visual controls without drawing anything: layout, anchors, focus, change
 * notices, inherited settings, and the values edits, ranges, buttons and menus keep. Tests build
 * their own controls, drive them through setters and simulated clicks, then compare bounds, text
 * or a log of what handlers heard. Two layout tests share one fixture; no state passes between
 * tests. Order matters throughout: parents and handlers are set at chosen moments so that the log
 * holds just the changes under test.
 */
#include "Vcl/ComCtrls.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/Graphics.h"
#include "Vcl/Menus.h"
#include "Vcl/StdCtrls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vcl {
namespace {

using ::testing::ElementsAre;

// Records the property changes an observer hears.
struct TRecorder {
  std::vector<std::string> Heard;
  // Takes over the component's single handler slot. The lambda keeps a pointer to this recorder,
  // so the recorder must stay at its address while the component can still report. The name is
  // copied into a string because the view is only promised for the call.
  void Watch(TComponent &c) {
    c.OnPropertyChange = [this](TComponent &, std::string_view p) { Heard.emplace_back(p); };
  }
};

// A frame laid out as a results view: filter edit on top, status panel at the bottom with a 3-pixel margin
// below it, a progress bar at the right of the panel, and the content filling the rest.
struct TLayoutFixture {
  TLayoutFixture() {
    frame.SetBounds(0, 0, 400, 300);
    filter.SetParent(&frame);
    filter.SetAlign(TAlign::alTop);
    panel.SetParent(&frame);
    panel.SetHeight(17);
    // The alignment is set before the margins, so the margins have to take effect on a panel that
    // is already aligned.
    panel.SetAlign(TAlign::alBottom);
    panel.SetAlignWithMargins(true);
    panel.SetMargins({0, 0, 0, 3});
    content.SetParent(&frame);
    content.SetAlign(TAlign::alClient);
    bar.SetParent(&panel);
    bar.SetWidth(100);
    bar.SetAlign(TAlign::alRight);
  }
  // Parents are declared before their children, so on destruction the children go first.
  TFrame frame;
  TEdit filter;
  TPanel panel;
  TPanel content;
  TProgressBar bar;
};

// In the 300-pixel frame the bottom margin of 3 puts the panel's lower edge at 297 and its top at
// 297 - 17 = 280. The filter takes 0 to 21 and the client panel gets what is left, 21 to 280.
TEST(Controls, AlignedChildrenShareTheParentAndFollowItsSize) {
  TLayoutFixture f;
  EXPECT_EQ(f.filter.BoundsRect(), (TRect{0, 0, 400, 21}));
  EXPECT_EQ(f.panel.BoundsRect(), (TRect{0, 280, 400, 297}));
  EXPECT_EQ(f.content.BoundsRect(), (TRect{0, 21, 400, 280}));
  EXPECT_EQ(f.bar.BoundsRect(), (TRect{300, 0, 400, 17}));

  // A hidden control gives up its strip: the content now starts at 0 instead of 21, while the
  // panel stays put.
  f.filter.Hide();
  EXPECT_EQ(f.content.BoundsRect(), (TRect{0, 0, 400, 280}));

  // OnResize comes after the children were laid out: the handler sees the new panel width.
  int panelWidthSeen = -1;
  // The handler changes a child from inside the resize, so the bar must be aligned once more
  // afterwards: its width becomes 500 - 176 = 324, which puts its left edge at 176.
  f.frame.OnResize = [&](TComponent &) {
    panelWidthSeen = f.panel.Width();
    f.bar.SetWidth(f.panel.Width() - 176);
  };
  f.frame.SetBounds(0, 0, 500, 200);
  EXPECT_EQ(panelWidthSeen, 500);
  EXPECT_EQ(f.panel.BoundsRect(), (TRect{0, 180, 500, 197}));
  EXPECT_EQ(f.bar.BoundsRect(), (TRect{176, 0, 500, 17}));
  EXPECT_EQ(f.content.BoundsRect(), (TRect{0, 0, 500, 180}));

  // A child that changes its own height is put back in line.
  f.panel.SetHeight(30);
  // The lower edge stays at 197, held by the margin, so the extra height grows upwards: 197 - 30 =
  // 167. The content shrinks to the same line.
  EXPECT_EQ(f.panel.BoundsRect(), (TRect{0, 167, 500, 197}));
  EXPECT_EQ(f.content.Height(), 167);
}

// The parent grows by 50 across and 20 down. An edge follows the side it is anchored to: right
// only moves 10 to 60, left and right together keep 10 and stretch the right edge from 50 to 100,
// and bottom only moves the top from 10 to 30.
TEST(Controls, UnalignedChildrenFollowTheirAnchors) {
  TPanel parent;
  parent.SetBounds(0, 0, 200, 100);
  struct TCase {
    TAnchors Anchors;
    TRect Expected;
  };
  const TCase cases[] = {
      {akLeft | akTop, {10, 10, 50, 30}},
      {akRight | akTop, {60, 10, 100, 30}},
      {akLeft | akRight | akTop, {10, 10, 100, 30}},
      {akLeft | akBottom, {10, 30, 50, 50}},
      {akLeft | akTop | akBottom, {10, 10, 50, 50}},
  };
  // The labels sit behind pointers so that growth of the vector does not move a control its parent
  // already knows. The vector is declared after the parent, so the labels are destroyed first.
  std::vector<std::unique_ptr<TLabel>> labels;
  for (const TCase &c : cases) {
    labels.push_back(std::make_unique<TLabel>());
    labels.back()->SetBounds(10, 10, 40, 20);
    labels.back()->SetAnchors(c.Anchors);
    // Bounds and anchors are complete before the label joins, so the distances to be kept are
    // those to the 200 by 100 parent.
    labels.back()->SetParent(&parent);
  }
  parent.SetBounds(0, 0, 250, 120);
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(labels[i]->BoundsRect(), cases[i].Expected) << "case " << i;
}

// An observer that throws in the middle of a layout leaves the parent able to lay out again, whether it threw
// while an anchored or an aligned child was placed.
TEST(Controls, LayoutGoesOnAfterAnObserverThrew) {
  for (const bool anchored : {true, false}) {
    TLayoutFixture f;
    TLabel child;
    child.SetBounds(10, 10, 40, 20);
    child.SetAnchors(akLeft | akRight | akTop);
    child.SetParent(&f.frame);
    // The child starts out anchored on both sides. Aligning it here sends the second round through
    // the other placement path, with the observer still absent so that this step cannot throw.
    if (!anchored)
      child.SetAlign(TAlign::alLeft);
    child.OnPropertyChange = [](TComponent &, std::string_view) { throw std::runtime_error("observer failed"); };
    // Both kinds of child change size here: the anchored one widens with the frame, the aligned
    // one gets shorter as the space between filter and panel shrinks. That change calls the
    // observer, and its exception must reach the caller of SetBounds.
    EXPECT_THROW(f.frame.SetBounds(0, 0, 500, 250), std::runtime_error) << anchored;
    child.OnPropertyChange = nullptr;
    // The frame kept its new size of 500 by 250 although the call threw, so the panel ends at 250
    // - 3 = 247 and starts at 247 - 30 = 217. A parent still marked as busy with a layout would
    // leave the panel out of line.
    f.panel.SetHeight(30); // put back in line by its parent
    EXPECT_EQ(f.panel.BoundsRect(), (TRect{0, 217, 500, 247})) << anchored;
  }
}

// The form is shown first and outlives the controls in it. FocusedControl gives the same answer
// whether a child or the window is asked, since the focus belongs to the window.
TEST(Controls, FocusIsOnePerWindowAndNeverPointsAtADeadControl) {
  TForm form;
  form.Show();
  TEdit a;
  auto b = std::make_unique<TEdit>();
  a.SetParent(&form);
  b->SetParent(&form);
  a.SetFocus();
  EXPECT_TRUE(a.Focused());
  b->SetFocus();
  EXPECT_FALSE(a.Focused());
  EXPECT_TRUE(b->Focused());
  EXPECT_EQ(a.FocusedControl(), b.get());
  // The focused edit is destroyed while the form lives on; the form must drop its pointer rather
  // than pass the focus to the other edit.
  b.reset();
  EXPECT_EQ(form.FocusedControl(), nullptr);

  a.Hide();
  a.SetFocus();
  EXPECT_FALSE(a.Focused()) << "hidden controls take no focus";
  a.Show();
  form.SetEnabled(false);
  a.SetFocus();
  EXPECT_FALSE(a.Focused()) << "controls in a disabled window take no focus";
  form.SetEnabled(true);

  // A container that dies with the focus inside it takes the focus away with it.
  auto panel = std::make_unique<TPanel>();
  panel->SetParent(&form);
  TEdit inner;
  inner.SetParent(panel.get());
  inner.SetFocus();
  EXPECT_TRUE(inner.Focused());
  // The panel does not own the edit inside it: the edit survives with no parent, and the window,
  // which is no longer reachable from it, has no focused control.
  panel.reset();
  EXPECT_EQ(form.FocusedControl(), nullptr);
  EXPECT_EQ(inner.Parent(), nullptr);
}

// Setting the same caption twice is one change. Repaint reports "Paint" and is the one call that
// counts as an invalidation; the caption and visibility changes leave that counter alone.
TEST(Controls, ObserverHearsEachRealChangeByName) {
  TLabel label;
  TRecorder r;
  r.Watch(label);
  label.SetCaption("Running ...");
  label.SetCaption("Running ...");
  label.SetVisible(false);
  label.Repaint();
  EXPECT_THAT(r.Heard, ElementsAre("Caption", "Visible", "Paint"));
  EXPECT_EQ(label.InvalidateCount(), 1u);
}

// The view's observer hears what the owner's hears, a container hears its children come and go (also a child that
// dies), and the observer hears the end of the component it watches.
TEST(Controls, ViewObserverHearsChangesChildrenAndTheEnd) {
  // The sender's name goes in front of the property, so that a notice sent by a child instead of
  // the panel would show up in the log.
  struct TViewRecorder : TComponentObserver {
    std::vector<std::string> Heard;
    void PropertyChanged(TComponent &sender, std::string_view p) override {
      Heard.push_back(sender.Name() + "." + std::string(p));
    }
    void Destroying(TComponent &) override { Heard.push_back("destroying"); }
  } view;
  TPanel panel;
  panel.SetName("panel");
  // The name is set before the observer, so naming the panel is not in the log. Both listeners are
  // in place before the first child comes, which makes their counts comparable.
  panel.SetObserver(&view);
  TRecorder owner;
  owner.Watch(panel);
  {
    TLabel label;
    label.SetParent(&panel);
    panel.SetCaption("x");
  }
  TButton button;
  button.SetParent(&panel);
  button.SetParent(nullptr);
  // In order: the label joins, the caption changes, the label dies at the end of its block, the
  // button joins, the button leaves.
  EXPECT_THAT(view.Heard,
              ElementsAre("panel.Controls", "panel.Caption", "panel.Controls", "panel.Controls", "panel.Controls"));
  EXPECT_EQ(owner.Heard.size(), view.Heard.size());
  {
    TEdit edit;
    edit.SetObserver(&view);
    // Cleared just before the block ends, so the only entry left to expect is the one from the
    // edit's destruction.
    view.Heard.clear();
  }
  EXPECT_THAT(view.Heard, ElementsAre("destroying"));
  panel.SetObserver(nullptr);
}

// A window with a frame inside: the frame and its children use their parent's font and hint setting until they set
// their own; a frame that keeps its own font keeps it in any window, and its children follow the frame.
TEST(Controls, FontAndShowHintComeFromTheParentUntilSetOwn) {
  TFont windowFont;
  windowFont.Name = "Segoe UI";
  windowFont.Size = 9;
  TForm form;
  form.SetFont(windowFont);
  form.SetShowHint(true);
  EXPECT_FALSE(form.ParentFont());
  EXPECT_FALSE(form.ParentShowHint());

  TFrame follower, keeper;
  TLabel inFollower, inKeeper;
  TCheckBox ownHint;
  inFollower.SetParent(&follower);
  TFont frameFont;
  // A negative height gives the character height in pixels. At 96 pixels an inch, 11 pixels are
  // 8.25 points, kept as size 8, and 8 points are 10.67 pixels, which round back to 11.
  frameFont.SetHeight(-11);
  EXPECT_EQ(frameFont.Size, 8);
  EXPECT_EQ(frameFont.Height(), -11);
  keeper.SetFont(frameFont);
  inKeeper.SetParent(&keeper);
  // Set before there is a parent, so joining a frame and later a window that shows hints must not
  // overwrite it.
  ownHint.SetShowHint(false);
  ownHint.SetParent(&keeper);

  follower.SetParent(&form);
  keeper.SetParent(&form);
  EXPECT_EQ(follower.Font(), windowFont);
  EXPECT_EQ(inFollower.Font(), windowFont);
  EXPECT_EQ(keeper.Font(), frameFont);
  EXPECT_EQ(inKeeper.Font(), frameFont);
  EXPECT_TRUE(follower.ShowHint());
  EXPECT_TRUE(inKeeper.ShowHint());
  EXPECT_FALSE(ownHint.ShowHint());

  // Later changes of the window pass down to those that follow it.
  windowFont.Style.Include(TFontStyle::fsBold);
  form.SetFont(windowFont);
  form.SetShowHint(false);
  EXPECT_EQ(inFollower.Font(), windowFont);
  EXPECT_EQ(inKeeper.Font(), frameFont);
  EXPECT_FALSE(inKeeper.ShowHint());

  // Giving up the own setting takes the parent's again.
  keeper.SetParentFont(true);
  // The window's hint is off at this moment, so the value false alone would not show that the box
  // follows again; switching the window on does.
  ownHint.SetParentShowHint(true);
  EXPECT_EQ(inKeeper.Font(), windowFont);
  EXPECT_FALSE(ownHint.ShowHint());
  form.SetShowHint(true);
  EXPECT_TRUE(ownHint.ShowHint());
}

// Positions count characters, not UTF-8 bytes. From position 6 only 11 - 6 = 5 characters remain,
// so a length of 50 is cut to 5. The four changes counted are SetText, the cut, the typed "e" and
// the paste; copying and selecting raise none.
TEST(Edit, SelectionTypingAndClipboardCountCharacters) {
  TEdit edit;
  int changes = 0;
  edit.OnChange = [&](TComponent &) { ++changes; };
  edit.SetText("h\xC3\xA9llo w\xC3\xB6rld"); // 11 characters, 13 bytes
  edit.SetSelStart(6);
  edit.SetSelLength(50);
  EXPECT_EQ(edit.SelLength(), 5);
  EXPECT_EQ(edit.SelText(), "w\xC3\xB6rld");

  TClipboard clipboard;
  edit.CutToClipboard(clipboard);
  EXPECT_EQ(clipboard.AsText(), "w\xC3\xB6rld");
  EXPECT_EQ(edit.Text(), "h\xC3\xA9llo ");
  // Selects the two-byte letter as one character. After the replacement the caret stands behind
  // the new text, at 1 + 1 = 2.
  edit.SetSelStart(1);
  edit.SetSelLength(1);
  edit.SetSelText("e");
  EXPECT_EQ(edit.Text(), "hello ");
  EXPECT_EQ(edit.SelStart(), 2);
  // A single-line edit takes the pasted text only up to the first line break.
  clipboard.SetAsText("there\r\nsecond line");
  edit.SelectAll();
  edit.PasteFromClipboard(clipboard);
  EXPECT_EQ(edit.Text(), "there");
  edit.SetSelStart(0);
  edit.SetSelLength(2);
  edit.CopyToClipboard(clipboard);
  EXPECT_EQ(clipboard.AsText(), "th");
  edit.SetText("there"); // unchanged: no event
  EXPECT_EQ(changes, 4);
}

TEST(Edit, ReadOnlyAndNumbersOnlyRefuseTyping) {
  TEdit edit;
  TClipboard clipboard;
  edit.SetText("8088");
  edit.SetNumbersOnly(true);
  edit.SelectAll();
  // One bad character refuses the whole input, its digits included. The selection survives the
  // refusal, which is why the next "9" replaces all of "8088".
  edit.SetSelText("80a");
  EXPECT_EQ(edit.Text(), "8088");
  edit.SetSelText("9");
  EXPECT_EQ(edit.Text(), "9");
  edit.SetReadOnly(true);
  edit.SelectAll();
  edit.SetSelText("1");
  // A refused cut must leave the clipboard empty too, while copying from a read-only edit still
  // works.
  edit.CutToClipboard(clipboard);
  EXPECT_EQ(edit.Text(), "9");
  EXPECT_FALSE(clipboard.HasText());
  edit.CopyToClipboard(clipboard);
  EXPECT_EQ(clipboard.AsText(), "9");
}

// OnClick follows the change of state, not the mouse: setting true raises it once, the repeated
// write is silent, Click toggles to false, and a disabled box ignores Click.
TEST(CheckBox, CheckedChangesRaiseOnClick) {
  TCheckBox box;
  std::vector<bool> seen;
  box.OnClick = [&](TComponent &) { seen.push_back(box.Checked()); };
  box.SetChecked(true);
  box.SetChecked(true);
  box.Click();
  box.SetEnabled(false);
  box.Click();
  EXPECT_THAT(seen, ElementsAre(true, false));
}

// Values outside the range are clamped before they are reported: 150 is heard as 100 and -5 as 0.
// Lowering the maximum below the position moves it and is heard as well, the second 100 in the
// list. StepIt then adds 10.
TEST(ProgressBar, PositionStaysInRangeAndEveryWriteIsHeard) {
  TProgressBar bar;
  std::vector<int> positions;
  bar.OnPropertyChange = [&](TComponent &, std::string_view p) {
    if (p == "Position")
      positions.push_back(bar.Position());
  };
  bar.SetPosition(41);
  bar.SetPosition(40);
  bar.SetPosition(150);
  EXPECT_EQ(bar.Position(), 100);
  // Raising the maximum, moving to it and lowering it again leaves the bar full.
  bar.SetMax(101);
  bar.SetPosition(101);
  bar.SetMax(100);
  EXPECT_EQ(bar.Position(), 100);
  bar.SetPosition(-5);
  bar.StepIt();
  EXPECT_THAT(positions, ElementsAre(41, 40, 100, 101, 100, 0, 10));
}

TEST(UpDown, ShowsItsPositionInTheEditAndReadsWhatWasTyped) {
  TEdit edit;
  TUpDown upDown;
  upDown.SetMax(65535);
  upDown.SetAssociate(&edit);
  upDown.SetPosition(8088);
  EXPECT_EQ(edit.Text(), "8,088");
  upDown.SetThousands(false);
  EXPECT_EQ(edit.Text(), "8088");
  struct TCase {
    const char *Typed;
    int Position;
  };
  // Typed text is read when the position is asked for: 70000 and -1 are clamped to the range, and
  // a thousands separator is accepted even when none is shown. Unreadable or empty text gives
  // 8088, the last position set in code, not the 12345 typed before it.
  for (const TCase c : {TCase{"8090", 8090}, TCase{"70000", 65535}, TCase{"-1", 0}, TCase{"12,345", 12345},
                        TCase{"abc", 8088}, TCase{"", 8088}}) {
    edit.SetText(c.Typed);
    EXPECT_EQ(upDown.Position(), c.Position) << "typed \"" << c.Typed << "\"";
  }
  // The click counts from the typed text. At the maximum it stays there, and with wrapping on it
  // goes round to the minimum, 0.
  edit.SetText("65535");
  upDown.Click(TUDBtnType::btNext);
  EXPECT_EQ(upDown.Position(), 65535);
  upDown.SetWrap(true);
  upDown.Click(TUDBtnType::btNext);
  EXPECT_EQ(edit.Text(), "0");
}

TEST(TrackBar, PositionClampedAndChangesRaiseOnChange) {
  TTrackBar bar;
  // The minimum is set before the handler, so a move it causes is not counted. The three changes
  // are 3, then 42 clamped to 10, then 5 when the maximum drops; the repeated 3 is silent.
  bar.SetMin(1);
  int changes = 0;
  bar.OnChange = [&](TComponent &) { ++changes; };
  bar.SetPosition(3);
  bar.SetPosition(3);
  bar.SetPosition(42);
  EXPECT_EQ(bar.Position(), 10);
  bar.SetMax(5);
  EXPECT_EQ(bar.Position(), 5);
  EXPECT_EQ(changes, 3);
}

// Actions and menu are declared before the bar, so they outlive the buttons that refer to them.
// Buttons are laid from the left: 0 to 23, a separator of 8 up to 31, the check button up to 54,
// and the drop-down button, 15 wider for its arrow, up to 92.
TEST(ToolBar, LaysOutButtonsAndMirrorsTheirActions) {
  TActionList actions;
  TAction &run = actions.Add("actRunAll");
  run.SetCaption("Run all");
  run.SetImageIndex(7);
  TAction &show = actions.Add("actShowPassed");
  show.SetAutoCheck(true);
  show.SetChecked(true);
  TPopupMenu groupMenu;

  TForm form;
  form.SetClientSize(554, 289);
  TToolBar bar;
  bar.SetParent(&form);
  bar.SetAutoSize(true);
  TToolButton &runButton = bar.AddButton(&run);
  bar.AddSeparator();
  TToolButton &showButton = bar.AddButton(&show, TToolButtonStyle::tbsCheck);
  TToolButton &groupButton = bar.AddButton(nullptr, TToolButtonStyle::tbsDropDown);
  groupButton.SetDropdownMenu(&groupMenu);
  EXPECT_EQ(bar.BoundsRect(), (TRect{0, 0, 554, 22}));
  EXPECT_EQ(runButton.BoundsRect(), (TRect{0, 0, 23, 22}));
  EXPECT_EQ(showButton.Left(), 31);
  EXPECT_EQ(groupButton.BoundsRect(), (TRect{54, 0, 92, 22}));
  EXPECT_EQ(runButton.ImageIndex(), 7);
  EXPECT_TRUE(showButton.Down());

  // The click goes through the action: its auto-check flips Checked, and the button's Down state
  // follows from that.
  showButton.Click();
  EXPECT_FALSE(show.Checked());
  EXPECT_FALSE(showButton.Down());
  run.SetEnabled(false);
  EXPECT_FALSE(runButton.Enabled());
  run.SetVisible(false);
  // Index 1 is the separator, so hidden buttons keep their index. Everything moves left by 23,
  // which puts the drop-down button at 31; its menu opens at that button's lower left corner, (31,
  // 22).
  EXPECT_EQ(bar.Buttons(1).Left(), 0) << "a hidden button takes no room";
  groupButton.ArrowClick();
  EXPECT_EQ(groupMenu.PopupCount(), 1u);
  EXPECT_EQ(groupMenu.PopupPoint(), (TPopupMenu::TPoint{31, 22}));
}

TEST(ImageAndColours, Values) {
  TImage image;
  image.SetImageIndex(3);
  EXPECT_TRUE(image.HasPicture());
  // Any negative index tried here is stored as -1, the value for no image.
  image.SetImageIndex(-7);
  EXPECT_EQ(image.ImageIndex(), -1);
  EXPECT_FALSE(image.HasPicture());
  // Red sits in the lowest byte and blue in the third, the reverse of the usual hex notation for
  // web colours.
  static_assert(clRed == RGB(255, 0, 0) && clRed == 0x0000FF);
  static_assert(GetBValue(RGB(53, 101, 142)) == 142 && GetGValue(RGB(53, 101, 142)) == 101);
  TFont font;
  font.Name = "Courier New";
  font.Style.Include(TFontStyle::fsBold);
  EXPECT_TRUE(font.Style.Contains(TFontStyle::fsBold));
  EXPECT_FALSE(font == TFont{});
  EXPECT_EQ(TFont{}.PixelHeight(), 11);
}

} // namespace
} // namespace Vcl
