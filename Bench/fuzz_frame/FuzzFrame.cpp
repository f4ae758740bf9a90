#include "FuzzFrame.h"

#include "Quorvex.GUI.ResultsFrame.h"
#include "Quorvex.TestResult.h"
#include "TreeChecker.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace FuzzFrame {

using namespace Quorvex;
using namespace VirtualTrees;

namespace {

// The frame's own promises beside the trees' invariants: the results tree has one node per full name and the
// map finds it; a fixture never holds the same test twice; group and fixture types are known types.
void CheckFrame(TTestResultsFrame &f, std::vector<std::string> &out, const std::string &step) {
  for (TResultsTreeControl *tree : {&f.ResultsTree(), &f.FixturesTree()})
    for (const std::string &p : TreeChecker::Problems(*tree, {.TriStateConsistent = false}))
      out.push_back(step + ": " + tree->Name() + ": " + p);
  TResultsTreeControl &rt = f.ResultsTree();
  boost::unordered_flat_set<std::string_view> names;
  for (TVirtualNode *n = rt.GetFirst(); n; n = rt.GetNext(n)) {
    const TNodeInfo &d = TTestResultsFrame::Data(n);
    if (d.Kind != TNodeKind::nkTest)
      continue;
    if (!names.insert(d.Result->FullName).second)
      out.push_back(step + ": two results tree nodes for " + d.Result->FullName);
    if (f.FindResultNode(d.Result->FullName) != n)
      out.push_back(step + ": the map does not find " + d.Result->FullName);
  }
  // Every test of the results tree stands in the fixture tree under its own full name: no other test took
  // its node there.
  TResultsTreeControl &ft = f.FixturesTree();
  for (std::string_view name : names)
    if (!f.FixturesIndex().FindByFullName(name) ||
        TTestResultsFrame::Data(f.FixturesIndex().FindByFullName(name)).Result->FullName != name)
      out.push_back(step + ": the fixture tree lost " + std::string(name));
  for (TVirtualNode *n = ft.GetFirst(); n; n = ft.GetNext(n)) {
    const TNodeInfo &d = TTestResultsFrame::Data(n);
    if (Ord(d.Result->ResultType) >= ResultTypeCount)
      out.push_back(step + ": a node of no known type");
    if (d.Kind != TNodeKind::nkContainer)
      continue;
    boost::unordered_flat_set<std::pair<std::string_view, std::string_view>> tests;
    for (TVirtualNode *c = n->FirstChild; c; c = c->NextSibling) {
      const TNodeInfo &dc = TTestResultsFrame::Data(c);
      if (dc.Kind == TNodeKind::nkTest && !tests.emplace(dc.Result->TestName, dc.Result->FullName).second)
        out.push_back(step + ": fixture " + d.Result->TestName + " holds " + dc.Result->FullName + " twice");
    }
  }
}

// The path repeated `times` times, up to MaxSegments segments; the full name follows the new path.
void Deepen(TTestResult &r, std::size_t times) {
  constexpr std::size_t MaxSegments = 60000;
  const std::size_t segments = 1 + static_cast<std::size_t>(std::count(r.Path.begin(), r.Path.end(), '.'));
  const std::string path = r.Path;
  for (std::size_t i = 1; i < times && (i + 1) * segments <= MaxSegments; ++i)
    r.Path.append(".").append(path);
  r.FullName = r.Path + "." + r.TestName;
}

// The k-th node of the visible tree in pre-order (wrapping), or nullptr for an empty tree.
TVirtualNode *NthNode(TResultsTreeControl &tree, std::size_t k) {
  std::size_t count = tree.TotalCount();
  if (count == 0)
    return nullptr;
  k %= count;
  TVirtualNode *n = tree.GetFirst();
  while (k-- > 0 && n)
    n = tree.GetNext(n);
  return n;
}

} // namespace

std::vector<std::string> OneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> problems;
  if (size == 0)
    return problems;
  const std::size_t opCount = std::min<std::size_t>(data[0], size - 1);
  const std::uint8_t *ops = data + 1;
  const std::string_view body(reinterpret_cast<const char *>(data + 1 + opCount), size - 1 - opCount);
  TTestResults results;
  try {
    results = ReadTestResults(body);
  } catch (const ETestResultError &) {
  }

  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  TTestResultsFrame f(loop, dialogs, clipboard);
  f.AddResults(results);
  CheckFrame(f, problems, "first batch");
  static constexpr std::array<const char *, 5> Filters = {"", "Test", "a*", "[", "^U\\..*1$"};
  for (std::size_t i = 0; i < opCount && problems.empty(); ++i) {
    const unsigned op = ops[i] % 10, arg = ops[i] / 10;
    switch (op) {
    case 0:
      if (arg < 20) { // add: the batch, or the part of it from arg on, again
        std::size_t from = results.empty() ? 0 : arg % results.size();
        f.AddResults(TTestResults(results.begin() + static_cast<std::ptrdiff_t>(from), results.end()));
      } else { // deepen: every path repeated 4, 16, ... times (so small inputs reach deep trees), then add
        for (TTestResult &r : results)
          Deepen(r, std::size_t(1) << (2 * (arg - 19)));
        f.AddResults(results);
      }
      break;
    case 1:
      f.ResetResults();
      f.StartRun(static_cast<int>(arg));
      break;
    case 2:
      f.ClearProgress();
      f.FinishRun();
      break;
    case 3:
      f.ClearResults();
      break;
    case 4: // filter: a fixed text, or a test's own name
      f.SetShowFilter(arg % 7 != 6);
      if (arg % 7 < Filters.size())
        f.FilterEdit().SetText(Filters[arg % 7]);
      else if (!results.empty())
        f.FilterEdit().SetText(results[arg % results.size()].TestName);
      break;
    case 5:
      switch (arg % 3) {
      case 0:
        f.SetHidePassed(arg & 4);
        break;
      case 1:
        f.SetHideSkipped(arg & 4);
        break;
      default:
        f.SetHideWarnings(arg & 4);
        break;
      }
      break;
    case 6: // check: a click on a node's box, or one of the popup's three selections
      if (arg < 20) {
        if (TVirtualNode *n = NthNode(f.ActiveTree(), arg * 7))
          f.ActiveTree().ClickCheckBox(n);
      } else if (arg < 22)
        f.SelectAll();
      else if (arg < 24)
        f.SelectInvert();
      else
        f.SelectNone();
      (void)f.GetCheckedTests();
      break;
    case 7: { // sort: by no column, name or duration, either way, in either tree
      TResultsTreeControl &tree = arg & 1 ? f.FixturesTree() : f.ResultsTree();
      tree.Header().SetSortColumn(static_cast<int>((arg / 2) % 3) - 1);
      tree.Header().SetSortDirection(arg & 8 ? TSortDirection::sdDescending : TSortDirection::sdAscending);
      break;
    }
    case 8:
      f.SetGroupBy(static_cast<TGroupBy>(arg % 3));
      break;
    default: { // look: what a view and the popup ask of a node
      TResultsTreeControl &tree = f.ActiveTree();
      if (TVirtualNode *n = NthNode(tree, arg * 5)) {
        tree.SetFocusedNode(n);
        (void)tree.GetText(n, 0);
        (void)tree.GetText(n, 1);
        (void)tree.GetHint(n, 0);
        (void)f.GetFocusedTests();
        f.CopyToClipboard();
      }
      break;
    }
    }
    CheckFrame(f, problems, "step " + std::to_string(i) + " (operation " + std::to_string(op) + ")");
  }
  f.ClearResults();
  CheckFrame(f, problems, "last clear");
  return problems;
}

} // namespace FuzzFrame
