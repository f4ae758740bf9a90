#include "ReportReader.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "RunView.h"
#include "System/ScopeGuard.h"
#include "ToolsAPI/ToolsAPI.h"

namespace Console {

namespace {

using VirtualTrees::TBaseVirtualTree;
using VirtualTrees::TVirtualNode;

// A test's tooltip is its name, and after a line break its message when it has one.
std::string TooltipMessage(TBaseVirtualTree &tree, TVirtualNode *test, const std::string &shownName,
                           const std::string &fixture) {
  const std::string hint = tree.GetHint(test, 0);
  // The tree may show a test's name without its fixture's prefix; the tooltip keeps it.
  for (const std::string &name : {shownName, fixture + "." + shownName})
    if (hint.size() >= name.size() + 2 && hint.starts_with(name) && hint.compare(name.size(), 2, "\r\n") == 0)
      return hint.substr(name.size() + 2);
  return {};
}

JUnit::TOutcome OutcomeOf(const std::string &role) {
  if (role == "Failed")
    return JUnit::TOutcome::Failed;
  if (role == "Skipped")
    return JUnit::TOutcome::Skipped;
  if (role == "Passed" || role == "Warning")
    return JUnit::TOutcome::Passed;
  // Error, and what is no outcome: a test still shown as running when the run was over.
  return JUnit::TOutcome::Error;
}

class TReader {
public:
  explicit TReader(TSession &session)
      : FSession(session), FTree(session.FixturesTree()),
        FApplication(ToolsAPI::GetService<ToolsAPI::INTAApplicationServices>()),
        FOpenBefore(session.Ide().Editor().Modules()) {}

  JUnit::TReport Read(std::string name) {
    JUnit::TReport report{std::move(name), {}};
    std::unordered_map<TVirtualNode *, std::size_t> suiteOf;
    std::vector<std::string> path; // the fixture names above the node being visited
    WalkTree(FTree, [&](TVirtualNode *node, int depth) {
      path.resize(static_cast<std::size_t>(depth));
      switch (ShownKind(FTree, node)) {
      case TShownKind::Container:
        path.push_back(FTree.GetText(node, 0));
        return true;
      case TShownKind::Test: {
        auto [at, added] = suiteOf.try_emplace(node->Parent, report.Suites.size());
        if (added)
          report.Suites.push_back({Join(path), {}});
        JUnit::TSuite &suite = report.Suites[at->second];
        suite.Cases.push_back(ReadCase(node, suite.Name, path.empty() ? std::string() : path.back()));
        return false;
      }
      case TShownKind::Message:
        return false;
      }
      return false;
    });
    return report;
  }

  // The files the reading opened are closed again, while the plug-in that watches them is there.
  void CloseOpened() {
    Host::THostEditor &editor = FSession.Ide().Editor();
    const std::vector<std::shared_ptr<Host::THostModule>> now = editor.Modules();
    for (const auto &module : now)
      if (std::find(FOpenBefore.begin(), FOpenBefore.end(), module) == FOpenBefore.end())
        editor.CloseModule(module);
  }

private:
  static std::string Join(const std::vector<std::string> &path) {
    std::string joined;
    for (const std::string &segment : path)
      joined.append(joined.empty() ? "" : ".").append(segment);
    return joined;
  }

  JUnit::TCase ReadCase(TVirtualNode *test, const std::string &suite, const std::string &fixture) {
    JUnit::TCase c;
    c.Name = FTree.GetText(test, 0);
    c.ClassName = suite;
    const std::string role = ShownRole(FTree, test);
    c.Outcome = OutcomeOf(role);
    if (const auto ms = JUnit::ShownDurationMilliseconds(FTree.GetText(test, 1)))
      c.Seconds = static_cast<double>(*ms) / 1000.0;
    TVirtualNode *line = test->FirstChild;
    while (line && ShownKind(FTree, line) != TShownKind::Message)
      line = line->NextSibling;
    c.Message = line ? Copied(line) : TooltipMessage(FTree, test, c.Name, fixture);
    if (c.Message.empty() && role.starts_with("Running"))
      c.Message = "the test had not finished when the run was over";
    if (c.Outcome == JUnit::TOutcome::Failed || c.Outcome == JUnit::TOutcome::Error)
      c.Location = Opened(test);
    return c;
  }

  // The message line copied with the window's copy command; what the line shows when nothing was copied.
  std::string Copied(TVirtualNode *line) {
    if (FApplication) {
      Vcl::TClipboard &clipboard = FApplication->GetClipboard();
      clipboard.Clear();
      FTree.SetFocus(); // the command copies from the filter edit while that has the focus
      FTree.SetFocusedNode(line);
      FSession.Form().EditAction(ToolsAPI::TEditAction::eaCopy);
      if (clipboard.HasText())
        return clipboard.AsText();
    }
    return FTree.GetText(line, 0);
  }

  // Where the editor was sent when the test was opened from the tree (a double-click on its name), if anywhere.
  std::optional<JUnit::TLocation> Opened(TVirtualNode *test) {
    Host::THostEditor &editor = FSession.Ide().Editor();
    const auto &control = editor.EditWindow()->Form()->Editor();
    const int before = control->FocusCount();
    FTree.SetFocusedNode(test);
    FTree.DblClick({test, VirtualTrees::THitPosition::hiOnItemLabel, 0});
    // Opening ends with the editor taking the focus at the place; without that, nothing was opened.
    if (control->FocusCount() == before)
      return std::nullopt;
    const auto view = editor.GetTopView();
    const auto buffer = view ? view->GetBuffer() : nullptr;
    if (!buffer)
      return std::nullopt;
    return JUnit::TLocation{buffer->GetFileName(), view->GetCursorPos().Line};
  }

  TSession &FSession;
  TBaseVirtualTree &FTree;
  std::shared_ptr<ToolsAPI::INTAApplicationServices> FApplication;
  const std::vector<std::shared_ptr<Host::THostModule>> FOpenBefore;
};

} // namespace

JUnit::TReport ReadRunReport(TSession &session, std::string name) {
  // The window copies and opens from the tree it shows only.
  const TGrouping shown = ShownGrouping(session);
  if (shown != TGrouping::ByFixture)
    ChooseGrouping(session, TGrouping::ByFixture);
  TReader reader(session);
  System::TScopeGuard restore([&] {
    try {
      reader.CloseOpened();
      if (shown != TGrouping::ByFixture)
        ChooseGrouping(session, shown);
    } catch (...) {
      // The report is what matters here; the window's looks after the run are not.
    }
  });
  return reader.Read(std::move(name));
}

} // namespace Console
