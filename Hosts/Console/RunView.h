// What quorvex run sets on the explorer window and prints from it, through the window's own controls as a user
// works them: the grouping chosen in the group-by drop-down, the filter typed into the filter edit, and the
// failures of the tree that is shown, as far as the window shows them (hidden tests are not printed).
//
// What a node is, a host tells from what the view draws: fixtures and groups carry tri-state check boxes, tests
// plain ones, message lines none; a result's type is the role of its picture in the tree's image list.
#pragma once

#include <string>
#include <string_view>

#include "ConsoleHost.h"
#include "VirtualTrees/VirtualTrees.h"

namespace Console {

enum class TGrouping { ByType, ByFixture };

// "type" or "fixture"; TUsageError for anything else.
TGrouping ParseGrouping(std::string_view text);

// The grouping of the tree the window shows.
TGrouping ShownGrouping(TSession &session);
// Opens the group-by drop-down of the toolbar and picks "Type" or "Fixture". TUsageError when the window has none.
void ChooseGrouping(TSession &session, TGrouping grouping);

// A filter text as the window takes it: blanks around it dropped, the rest a regular expression that ignores case.
// TUsageError saying what is wrong with it when it does not compile.
void CheckFilter(std::string_view pattern);
// Shows the filter edit ("Filter test results") and types pattern into it. shownHere becomes true as soon as the edit
// had to be shown, so that the caller hides it again: the window keeps that choice among the user's settings.
void TypeFilter(TSession &session, const std::string &pattern, bool &shownHere);
// Hides the filter edit when it is shown (the filter goes off with it).
void HideFilter(TSession &session);

enum class TShownKind { Container, Test, Message };
TShownKind ShownKind(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TVirtualNode *node);
// The role of the node's picture ("Error", "Failed", "Warning", "Passed", "Skipped", "Running…"); empty for none.
std::string ShownRole(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TVirtualNode *node);

// Every node in pre-order with its depth (0 for the top level), hidden ones too; visit returns whether to go into
// the node's children. Iterative: a tree is as deep as the test paths make it.
template <class F> void WalkTree(VirtualTrees::TBaseVirtualTree &tree, F &&visit) {
  VirtualTrees::TVirtualNode *const root = tree.RootNode();
  VirtualTrees::TVirtualNode *node = tree.GetFirst();
  int depth = 0;
  while (node) {
    if (visit(node, depth) && node->FirstChild) {
      node = node->FirstChild;
      ++depth;
      continue;
    }
    while (node != root && !node->NextSibling) {
      node = node->Parent;
      --depth;
    }
    node = node == root ? nullptr : node->NextSibling;
  }
}

// The failed and erroneous tests with their messages, from the tree the window shows: by type, the "Error" and
// "Failed" groups; by fixture, the fixtures that hold such tests.
void PrintShownFailures(TSession &session);

} // namespace Console
