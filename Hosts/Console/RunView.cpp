/*
 * Works the explorer window's controls and prints the failures its trees show. ShownKind and
 * ShownRole classify a node by its check box and its picture, and both printers rest on them.
 * PrintShownFailures asks ShownGrouping which tree is up and hands that one to PrintByType or
 * PrintByFixture. TypeFilter and HideFilter work as a pair, linked by a flag the caller holds. A
 * bad option value or a missing control is reported as TUsageError.
 */
#include "RunView.h"

#include <iostream>
#include <vector>

#include "System/RegularExpressions.h"
#include "System/SysUtils.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"

namespace Console {

namespace {

using VirtualTrees::TBaseVirtualTree;
using VirtualTrees::TVirtualNode;

// Goes by the name of the button's action. The walk is not cut short after a match; the test of
// found keeps the first one.
Vcl::TToolButton *FindToolButton(Vcl::TControl &root, const std::string &actionName) {
  Vcl::TToolButton *found = nullptr;
  ForEachControl(root, [&](Vcl::TControl &c) {
    if (auto *button = dynamic_cast<Vcl::TToolButton *>(&c);
        button && !found && button->Action() && button->Action()->Name() == actionName)
      found = button;
  });
  return found;
}

// An empty role, as ShownRole gives for a node without a usable picture, is no failure.
bool IsFailure(const std::string &role) { return role == "Error" || role == "Failed"; }

void PrintMessages(TBaseVirtualTree &tree, TVirtualNode *test, const std::string &indent) {
  for (TVirtualNode *line = test->FirstChild; line; line = line->NextSibling)
    if (tree.IsVisible(line) && ShownKind(tree, line) == TShownKind::Message)
      std::cout << indent << Escaped(tree.GetText(line, 0)) << "\n";
}

void PrintByType(TBaseVirtualTree &tree) {
  for (TVirtualNode *group = tree.GetFirst(); group; group = group->NextSibling) {
    if (!tree.IsVisible(group))
      continue;
    // Collected before anything is printed, so that a group's heading appears only when a visible
    // failure stands below it.
    std::vector<TVirtualNode *> failures;
    for (TVirtualNode *test = group->FirstChild; test; test = test->NextSibling)
      if (tree.IsVisible(test) && ShownKind(tree, test) == TShownKind::Test && IsFailure(ShownRole(tree, test)))
        failures.push_back(test);
    if (failures.empty())
      continue;
    std::cout << Escaped(tree.GetText(group, 0)) << "\n";
    for (TVirtualNode *test : failures) {
      std::cout << "  " << Escaped(tree.GetText(test, 0)) << "\n";
      PrintMessages(tree, test, "      ");
    }
  }
}

void PrintByFixture(TBaseVirtualTree &tree) {
  // The fixtures above the node being visited, and whether each has been printed: a fixture is printed when the
  // first failure below it is, whatever its own picture says (a fixture inside one that ran may still show Running).
  std::vector<std::pair<TVirtualNode *, bool>> fixtures;
  WalkTree(tree, [&](TVirtualNode *node, int depth) {
    fixtures.resize(static_cast<std::size_t>(depth));
    // Returning false here leaves out everything below a hidden node as well.
    if (!tree.IsVisible(node))
      return false;
    switch (ShownKind(tree, node)) {
    case TShownKind::Container:
      fixtures.emplace_back(node, false);
      return true;
    case TShownKind::Test:
      if (IsFailure(ShownRole(tree, node))) {
        // For a first failure at depth 2, the two fixtures are printed with indents 0 and 2, the
        // test with 4 and its messages with 8. A second failure in the same fixture prints just
        // the test and its messages.
        for (std::size_t level = 0; level < fixtures.size(); ++level)
          if (!fixtures[level].second) {
            std::cout << std::string(2 * level, ' ') << Escaped(tree.GetText(fixtures[level].first, 0)) << "\n";
            fixtures[level].second = true;
          }
        const std::string indent(2 * static_cast<std::size_t>(depth), ' ');
        std::cout << indent << Escaped(tree.GetText(node, 0)) << "\n";
        PrintMessages(tree, node, indent + "    ");
      }
      return false;
    case TShownKind::Message:
      return false;
    }
    return false;
  });
}

} // namespace

TGrouping ParseGrouping(std::string_view text) {
  if (text == "type")
    return TGrouping::ByType;
  if (text == "fixture")
    return TGrouping::ByFixture;
  throw TUsageError("--group-by takes \"type\" or \"fixture\", not \"" + std::string(text) + "\"");
}

TGrouping ShownGrouping(TSession &session) {
  // By type is also the answer when both trees are visible or neither is.
  return session.FixturesTree().Visible() && !session.ResultsTree().Visible() ? TGrouping::ByFixture
                                                                              : TGrouping::ByType;
}

void ChooseGrouping(TSession &session, TGrouping grouping) {
  Vcl::TToolButton *button = FindToolButton(session.Form(), "actGroupBy");
  Vcl::TPopupMenu *menu = button ? button->DropdownMenu() : nullptr;
  // A missing button and a button without a menu end in the same error, before anything is
  // clicked.
  if (!menu)
    throw TUsageError("the explorer window has no group-by drop-down");
  // The drop-down is opened before its items are searched, in the order a user would go.
  button->ArrowClick();
  const char *caption = grouping == TGrouping::ByType ? "Type" : "Fixture";
  Vcl::TMenuItem *item = menu->Items().Find(caption);
  if (!item)
    throw TUsageError(std::string("the explorer window's group-by menu has no item \"") + caption + "\"");
  item->Click();
}

void CheckFilter(std::string_view pattern) {
  pattern = System::Trim(pattern);
  if (pattern.empty())
    return; // the window shows everything then
  try {
    // Only the construction matters: it throws when the pattern does not compile. RunCommand calls
    // this before it opens a session, so a bad pattern costs no run.
    System::TRegEx check(pattern, System::roIgnoreCase | System::roNotEmpty);
  } catch (const System::ERegularExpressionError &e) {
    throw TUsageError("--filter \"" + std::string(pattern) + "\" is no regular expression: " + e.what());
  }
}

void TypeFilter(TSession &session, const std::string &pattern, bool &shownHere) {
  Vcl::TAction &show = session.Action("actShowFilter");
  // The action toggles the edit, so executing it while the edit is shown would hide it.
  if (!show.Checked()) {
    show.Execute();
    // Set before the edit is looked up: if that throws, the caller still knows that it has to hide
    // the filter again.
    shownHere = true;
  }
  auto *edit = FindControl<Vcl::TEdit>(session.Form(), "FilterEdit");
  if (!edit)
    throw TUsageError("the explorer window has no filter edit");
  edit->SetFocus();
  // With everything selected, the pattern replaces whatever text the edit held.
  edit->SelectAll();
  edit->SetSelText(pattern);
}

void HideFilter(TSession &session) {
  Vcl::TAction &show = session.Action("actShowFilter");
  if (show.Checked())
    show.Execute();
}

TShownKind ShownKind(TBaseVirtualTree &tree, TVirtualNode *node) {
  switch (tree.CheckType(node)) {
  case VirtualTrees::TCheckType::ctTriStateCheckBox:
    return TShownKind::Container;
  case VirtualTrees::TCheckType::ctCheckBox:
    return TShownKind::Test;
  case VirtualTrees::TCheckType::ctNone:
    break;
  }
  // Also the result for a check type that none of the cases names.
  return TShownKind::Message;
}

std::string ShownRole(TBaseVirtualTree &tree, TVirtualNode *node) {
  const auto *images = dynamic_cast<const Vcl::TImageList *>(tree.Images);
  const int index = tree.GetImageIndex(node, VirtualTrees::TImageKind::ikNormal, 0);
  // The index is checked against both ends of the image list. The empty role returned here is read
  // differently by the callers: IsFailure says no, while the report's OutcomeOf makes it an error.
  if (!images || index < 0 || index >= images->Count())
    return {};
  return images->Role(index);
}

void PrintShownFailures(TSession &session) {
  // Follows the tree that is up, not the option given, so without --group-by the window's own
  // grouping decides.
  if (ShownGrouping(session) == TGrouping::ByFixture)
    PrintByFixture(session.FixturesTree());
  else
    PrintByType(session.ResultsTree());
}

} // namespace Console
