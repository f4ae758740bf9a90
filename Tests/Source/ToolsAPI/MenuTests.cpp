/*
 * Checks how the menu item classes store their properties and when the project manager item fires
 * its event. `Properties` flattens the eight properties of an item into one text, so comparing it
 * with the text of a `PropertyCases` row proves both that the written property changed and that
 * the other seven did not. The same rows then fill an item before the notifier operations are
 * called on it.
 */
#include "ToolsAPI.LocalMenu.h"
#include "ToolsAPI.ProjectManagerMenu.h"

#include "FakeIde.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ToolsAPI;

namespace {

// Every property of a local menu item as one text, to compare all of them at once.
std::string Properties(const IOTALocalMenu &menu) {
  // `std::to_string` takes a bool as an int, so the flags read as 0 or 1.
  return "Caption=" + menu.GetCaption() + " Checked=" + std::to_string(menu.GetChecked()) +
         " Enabled=" + std::to_string(menu.GetEnabled()) + " HelpContext=" + std::to_string(menu.GetHelpContext()) +
         " Name=" + menu.GetName() + " Parent=" + menu.GetParent() + " Position=" + std::to_string(menu.GetPosition()) +
         " Verb=" + menu.GetVerb();
}

const std::string Empty = "Caption= Checked=0 Enabled=0 HelpContext=0 Name= Parent= Position=0 Verb=";

struct TPropertyCase {
  const char *Name;
  std::function<void(IOTALocalMenu &)> Write;
  std::string Expected;
};

// Each expected text is `Empty` with one value filled in, for example `HelpContext=42` after
// `SetHelpContext(42)`. A new property needs a row here, a part in `Properties` and a change to
// all the texts.
const std::vector<TPropertyCase> PropertyCases = {
    {"Caption", [](IOTALocalMenu &m) { m.SetCaption("Quorvex Project"); },
     "Caption=Quorvex Project Checked=0 Enabled=0 HelpContext=0 Name= Parent= Position=0 Verb="},
    {"Checked", [](IOTALocalMenu &m) { m.SetChecked(true); },
     "Caption= Checked=1 Enabled=0 HelpContext=0 Name= Parent= Position=0 Verb="},
    {"Enabled", [](IOTALocalMenu &m) { m.SetEnabled(true); },
     "Caption= Checked=0 Enabled=1 HelpContext=0 Name= Parent= Position=0 Verb="},
    {"HelpContext", [](IOTALocalMenu &m) { m.SetHelpContext(42); },
     "Caption= Checked=0 Enabled=0 HelpContext=42 Name= Parent= Position=0 Verb="},
    {"Name", [](IOTALocalMenu &m) { m.SetName("QuorvexItem"); },
     "Caption= Checked=0 Enabled=0 HelpContext=0 Name=QuorvexItem Parent= Position=0 Verb="},
    {"Parent", [](IOTALocalMenu &m) { m.SetParent("ParentItem"); },
     "Caption= Checked=0 Enabled=0 HelpContext=0 Name= Parent=ParentItem Position=0 Verb="},
    {"Position", [](IOTALocalMenu &m) { m.SetPosition(1500000); },
     "Caption= Checked=0 Enabled=0 HelpContext=0 Name= Parent= Position=1500000 Verb="},
    {"Verb", [](IOTALocalMenu &m) { m.SetVerb("Toggle"); },
     "Caption= Checked=0 Enabled=0 HelpContext=0 Name= Parent= Position=0 Verb=Toggle"},
};

TEST(LocalMenuTest, NewItemIsEmptyAndEachWriteChangesOnlyItsProperty) {
  // A project-manager item is reached by the IDE through IOTAProjectManagerMenu: its local-menu part must be the
  // same fields as TLocalMenu's.
  const std::vector<std::pair<const char *, std::function<std::shared_ptr<IOTALocalMenu>()>>> makers = {
      {"TLocalMenu", [] { return std::make_shared<TLocalMenu>(); }},
      {"TProjectManagerMenu as IOTAProjectManagerMenu",
       [] { return std::shared_ptr<IOTAProjectManagerMenu>(std::make_shared<TProjectManagerMenu>()); }},
  };
  for (const auto &[kind, make] : makers) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Properties(*make()), Empty);
    for (const auto &c : PropertyCases) {
      SCOPED_TRACE(c.Name);
      // A new item for each row keeps the writes of earlier rows out of the compared text.
      const auto menu = make();
      c.Write(*menu);
      EXPECT_EQ(Properties(*menu), c.Expected);
    }
  }
}

TEST(LocalMenuTest, NotifierOperationsChangeNothing) {
  const auto menu = std::make_shared<TProjectManagerMenu>();
  // With all rows applied, no property is left at its initial value, so an operation that reset
  // one would be noticed.
  for (const auto &c : PropertyCases)
    c.Write(*menu);
  const auto before = Properties(*menu);
  IOTANotifier &notifier = *menu;
  notifier.AfterSave();
  notifier.BeforeSave();
  notifier.Modified();
  notifier.Destroyed();
  EXPECT_EQ(Properties(*menu), before);
}

TEST(ProjectManagerMenuTest, IsMultiSelectableIsFalseUntilWritten) {
  const auto menu = std::make_shared<TProjectManagerMenu>();
  EXPECT_FALSE(menu->GetIsMultiSelectable());
  menu->SetIsMultiSelectable(true);
  EXPECT_TRUE(menu->GetIsMultiSelectable());
  // The flag is not part of `Properties`, so this shows that writing it leaves the local menu
  // fields alone.
  EXPECT_EQ(Properties(*menu), Empty);
}

TEST(ProjectManagerMenuTest, ExecuteFiresOnExecuteWithTheContextsOnly) {
  FakeIde::TFakeIde ide;
  const auto project = ide.AddProject("Tests.dproj");
  const TOTAMenuContextList contexts = {std::make_shared<FakeIde::TFakeProjectMenuContext>(project),
                                        std::make_shared<FakeIde::TFakeProjectMenuContext>(nullptr)};
  const auto menu = std::make_shared<TProjectManagerMenu>();

  // No handler is assigned yet, and `Execute` must cope with that.
  EXPECT_NO_THROW(menu->Execute(contexts));
  EXPECT_TRUE(menu->PreExecute(contexts));
  EXPECT_TRUE(menu->PostExecute(contexts));

  std::vector<TOTAMenuContextList> executed;
  menu->OnExecute = [&executed](const TOTAMenuContextList &list) { executed.push_back(list); };
  // Now a handler exists, so an empty `executed` proves that the steps before and after do not run
  // it.
  EXPECT_TRUE(menu->PreExecute(contexts));
  EXPECT_TRUE(menu->PostExecute(contexts));
  EXPECT_TRUE(executed.empty());

  FakeIde::TFakeProjectManager::ExecuteMenu(menu, contexts);
  ASSERT_EQ(executed.size(), 1u);
  // Compares shared pointers, so the handler must get the same context objects in the same order,
  // including the one made with a null project.
  EXPECT_EQ(executed.front(), contexts);
}

} // namespace
