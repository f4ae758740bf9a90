/*
 * Tests actions, menus and image lists without a window. An action holds caption, shortcut, state
 * and handler; menu items bound to it copy its properties and pass their clicks on to it. Running
 * an action first calls OnUpdate, which may still disable it, and only then toggles the check mark
 * and calls OnExecute. Handlers write to logs or counters, so the tests can compare the order of
 * the steps.
 */
#include "Vcl/ActnList.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vcl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Action, ExecuteUpdatesThenChecksItselfThenRunsTheHandler) {
  TActionList list;
  TAction &a = list.Add("actShowPassed");
  // The toggle comes before OnExecute, so the handler sees the new state: checked in the first
  // run, unchecked in the second.
  a.SetAutoCheck(true);
  std::vector<std::string> log;
  a.OnUpdate = [&](TComponent &) { log.push_back("update"); };
  a.OnExecute = [&](TComponent &sender) {
    EXPECT_EQ(&sender, &a);
    log.push_back(a.Checked() ? "execute checked" : "execute unchecked");
  };
  EXPECT_TRUE(a.Execute());
  EXPECT_TRUE(a.Execute());
  EXPECT_THAT(log, ElementsAre("update", "execute checked", "update", "execute unchecked"));

  // An update that disables the action stops the run and the toggle.
  log.clear();
  // The action is still enabled when Execute starts, so the enabled state must be tested after
  // OnUpdate, not before.
  a.OnUpdate = [&](TComponent &) { a.SetEnabled(false); };
  EXPECT_FALSE(a.Execute());
  EXPECT_FALSE(a.Checked());
  EXPECT_TRUE(log.empty());
}

TEST(Action, HintGoesThroughOnHint) {
  TAction a;
  a.SetHint("Run selected tests");
  EXPECT_EQ(a.ShownHint(), "Run selected tests");
  bool anyChecked = false;
  // The handler gets the stored hint by reference and may replace it. It runs on each request, so
  // the answer follows anyChecked without a new SetHint.
  a.OnHint = [&](std::string &hint, bool &) { hint = anyChecked ? "Run selected tests" : "Discover tests"; };
  EXPECT_EQ(a.ShownHint(), "Discover tests");
  anyChecked = true;
  EXPECT_EQ(a.ShownHint(), "Run selected tests");
  a.OnHint = [](std::string &, bool &canShow) { canShow = false; };
  std::string hint = "x";
  EXPECT_FALSE(a.DoHint(hint));
  // A refused hint shows as empty text, although the stored one is still set.
  EXPECT_EQ(a.ShownHint(), "");
}

TEST(ActionList, NamesAreUniqueIgnoringCaseAndShortcutsRunTheirAction) {
  TActionList list;
  TAction &sel = list.Add("actRunSelectedTests");
  EXPECT_EQ(list.Find("ACTRUNSELECTEDTESTS"), &sel);
  EXPECT_EQ(list.Find("actNone"), nullptr);
  try {
    list.Add("ActRunSelectedTests");
    FAIL() << "duplicate name accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_THAT(e.what(), HasSubstr("\"ActRunSelectedTests\" already exists"));
  }
  TAction &hidden = list.Add("actHidden");
  // Same keys as the selected-tests action gets below, so both compete for one shortcut.
  hidden.SetShortCut(TextToShortCut("Shift+Alt+F9"));
  hidden.SetVisible(false);
  sel.SetShortCut(ShortCut(vkF9, ssShift | ssAlt));
  int runs = 0;
  sel.OnExecute = [&](TComponent &) { ++runs; };
  hidden.OnExecute = [&](TComponent &) { ADD_FAILURE() << "hidden action ran"; };
  EXPECT_TRUE(list.ExecuteShortCut(ShortCut(vkF9, ssShift | ssAlt)));
  EXPECT_FALSE(list.ExecuteShortCut(ShortCut(vkF9, ssAlt)));
  sel.SetEnabled(false);
  // Now the only other action with these keys is the hidden one. The result must be false, and its
  // handler must stay silent.
  EXPECT_FALSE(list.ExecuteShortCut(ShortCut(vkF9, ssShift | ssAlt)));
  EXPECT_EQ(runs, 1);
}

TEST(ShortCut, TextFormsBothWays) {
  // Each row is checked in both directions, so the text must be exactly what ShortCutToText
  // writes, with the modifiers in the order Shift, Ctrl, Alt. A shortcut with no key is the empty
  // text.
  struct TCase {
    TShortCut Key;
    const char *Text;
  };
  const TCase cases[] = {
      {ShortCut(vkF9, ssShift | ssAlt), "Shift+Alt+F9"},
      {ShortCut(vkF9, ssAlt), "Alt+F9"},
      {ShortCut('A', ssCtrl), "Ctrl+A"},
      {ShortCut('7', 0), "7"},
      {ShortCut(vkDelete, 0), "Del"},
      {ShortCut(vkNext, ssShift | ssCtrl | ssAlt), "Shift+Ctrl+Alt+PgDn"},
      {TShortCut{}, ""},
  };
  for (const TCase &c : cases) {
    EXPECT_EQ(ShortCutToText(c.Key), c.Text);
    EXPECT_EQ(TextToShortCut(c.Text), c.Key) << c.Text;
  }
  // Reading is more lenient than writing: case, spaces and the order of the modifiers don't
  // matter.
  EXPECT_EQ(TextToShortCut(" alt + shift + f9 "), ShortCut(vkF9, ssShift | ssAlt));
  // An unknown modifier, a missing key, a key name that isn't known and modifiers alone. Each
  // error has to quote the whole text.
  for (const char *bad : {"Hyper+F9", "Ctrl+", "F13", "Shift+Alt"}) {
    try {
      TextToShortCut(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_THAT(e.what(), HasSubstr(bad));
    }
  }
}

TEST(MenuItem, BoundItemCopiesTheActionAndClickRunsIt) {
  auto action = std::make_unique<TAction>();
  action->SetCaption("Show in editor");
  action->SetShortCut(ShortCut('E', ssCtrl));
  TPopupMenu menu;
  TMenuItem &item = menu.Items().Add();
  item.SetAction(action.get());
  EXPECT_EQ(item.Caption(), "Show in editor");
  EXPECT_EQ(item.ShortCut(), ShortCut('E', ssCtrl));

  // The item's own value holds until the action changes that property.
  item.SetVisible(false);
  action->SetCaption("Show");
  // The new caption reached the item without carrying the action's visibility along, so the item
  // stays hidden.
  EXPECT_FALSE(item.Visible());
  // The action was visible all along, so it is switched off first; setting true alone would be no
  // change to pass on.
  action->SetVisible(false);
  action->SetVisible(true);
  EXPECT_TRUE(item.Visible());

  int runs = 0;
  action->OnExecute = [&](TComponent &) { ++runs; };
  item.Click();
  EXPECT_EQ(runs, 1);
  action->SetEnabled(false);
  item.Click();
  EXPECT_EQ(runs, 1);

  // The action may go first; the item keeps what it copied.
  action.reset();
  // The item must notice the end of its action, or it would keep a dangling pointer.
  EXPECT_EQ(item.Action(), nullptr);
  EXPECT_EQ(item.Caption(), "Show");
}

TEST(MenuItem, OwnClickHandlerTreeAndFind) {
  TPopupMenu menu;
  TMenuItem &type = menu.Items().Add("&Type");
  menu.Items().AddSeparator();
  TMenuItem &fixture = menu.Items().Add("Fixture");
  type.SetTag(0);
  fixture.SetTag(1);
  fixture.SetAutoCheck(true);
  std::vector<std::intptr_t> tags;
  // One handler serves both items and tells them apart by the sender's tag.
  for (TMenuItem *m : {&type, &fixture})
    m->OnClick = [&](TComponent &sender) { tags.push_back(sender.Tag()); };
  fixture.Click();
  type.Click();
  EXPECT_THAT(tags, ElementsAre(1, 0));
  EXPECT_TRUE(fixture.Checked());
  // Find ignores case and the "&" that marks the access key, so "type" finds "&Type".
  EXPECT_EQ(menu.Items().Find("type"), &type);
  EXPECT_TRUE(menu.Items().Items(1).IsLine());
  // The separator counts as an item and takes index 1, which moves the fixture to 2 until the
  // separator is deleted.
  EXPECT_EQ(menu.Items().IndexOf(&fixture), 2);
  EXPECT_EQ(fixture.Parent(), &menu.Items());
  menu.Items().Delete(1);
  EXPECT_EQ(menu.Items().IndexOf(&fixture), 1);
  EXPECT_THROW(menu.Items().Delete(5), std::out_of_range);
}

TEST(PopupMenu, OnPopupPreparesItemsBeforeTheMenuShows) {
  TPopupMenu menu;
  TMenuItem &item = menu.Items().Add("Run selected test");
  std::vector<std::string> log;
  menu.OnPopup = [&](TComponent &) {
    item.SetVisible(false);
    log.push_back("popup at " + std::to_string(menu.PopupPoint().X) + "," + std::to_string(menu.PopupPoint().Y));
  };
  // The "Popup" property change stands for the moment the menu is shown. Logging the visibility
  // there proves that OnPopup's change was already in place.
  menu.OnPropertyChange = [&](TComponent &, std::string_view p) {
    if (p == "Popup")
      log.push_back(std::string("shown, item visible: ") + (item.Visible() ? "yes" : "no"));
  };
  menu.Popup(10, 20);
  EXPECT_THAT(log, ElementsAre("popup at 10,20", "shown, item visible: no"));
  EXPECT_EQ(menu.PopupCount(), 1u);
}

TEST(ImageList, RolesByIndex) {
  TImageList images;
  images.SetName("TreeImages");
  for (const char *role : {"Error", "Failed", "Warning", "Passed", "Skipped"})
    images.Add(role);
  // Indexes follow the order of adding: the five roles take 0 to 4, so the next gets 5.
  EXPECT_EQ(images.Add("Running0"), 5);
  EXPECT_EQ(images.IndexOf("Passed"), 3);
  EXPECT_EQ(images.IndexOf("passed"), -1);
  EXPECT_EQ(images.Role(1), "Failed");
  try {
    // With six images the last valid index is 5. The message names the list, its size and the bad
    // index.
    images.Role(6);
    FAIL() << "no error";
  } catch (const std::out_of_range &e) {
    EXPECT_THAT(e.what(), HasSubstr("TreeImages: no image 6 (the list holds 6)"));
  }
}

} // namespace
} // namespace Vcl
