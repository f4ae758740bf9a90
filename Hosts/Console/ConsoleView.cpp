/*
 * Draws a results frame as plain text by walking its two trees and reading its status label and
 * progress bar. RenderView puts the header lines first, then both trees through AppendTree, then
 * the line from RenderStatus, which can also be called by itself. Nothing is kept between calls,
 * so each picture shows the frame as it is at that moment.
 */
#include "ConsoleView.h"

#include <algorithm>

#include "Quorvex.GUI.ResultsFrame.h"
#include "TerminalText.h"

namespace QuorvexServe {

namespace {

using Quorvex::TResultsTreeControl;
using VirtualTrees::TVirtualNode;

// The column at which durations start, counted in bytes from the line's beginning, indent
// included.
constexpr std::size_t NameWidth = 64;

// Shown unless the node or one of its ancestors is hidden.
bool Shown(const TResultsTreeControl &tree, const TVirtualNode *node) {
  // Stops short of the root node, whose own visibility is therefore never asked.
  for (; node && node != tree.RootNode(); node = node->Parent)
    if (!tree.IsVisible(node))
      return false;
  return true;
}

void AppendTree(std::string &out, const char *title, TResultsTreeControl &tree) {
  out += title;
  out += '\n';
  bool any = false;
  for (TVirtualNode *node = tree.GetFirst(); node; node = tree.GetNext(node)) {
    if (!Shown(tree, node))
      continue;
    any = true;
    // Top-level nodes are indented too, by two blanks, which sets them off from the title.
    const std::string indent(2 * (tree.NodeLevel(node) + 1), ' ');
    const std::string text = tree.GetText(node, 0);
    const std::string duration = tree.GetText(node, 1);
    // A message may run over several lines: each continues at the node's indent, a CRLF counting as one line
    // end. Everything else, names above all, stays on its line, with its line breaks shown as escapes.
    const bool message = TResultsTreeControl::GetNodeData(node).Kind == Quorvex::TNodeKind::nkMessage;
    std::size_t lineStart = 0;
    bool first = true;
    // Runs at least once, so a node with an empty text still gets its line and its duration.
    do {
      const std::size_t lineEnd = message ? text.find('\n', lineStart) : std::string::npos;
      std::string_view raw = std::string_view(text).substr(
          lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
      if (lineEnd != std::string::npos && raw.ends_with('\r'))
        raw.remove_suffix(1);
      const std::string line = TerminalText(raw);
      out += indent;
      out += line;
      if (first && !duration.empty()) {
        // With an indent of 4 and a name of 20 bytes, 40 blanks follow; a line of 64 bytes or more
        // gets a single blank, so name and duration never touch.
        const std::size_t used = indent.size() + line.size();
        out.append(used < NameWidth ? NameWidth - used : 1, ' ');
        out += TerminalText(duration);
      }
      out += '\n';
      first = false;
      // A message ending in a line feed goes round once more with an empty rest and leaves a line
      // of indent alone.
      lineStart = lineEnd == std::string::npos ? std::string::npos : lineEnd + 1;
    } while (lineStart != std::string::npos);
  }
  if (!any)
    out += "  (none)\n";
}

} // namespace

std::string RenderStatus(Quorvex::TTestResultsFrame &frame) {
  std::string line = TerminalText(frame.StatusLabel().Caption());
  if (line.empty())
    line = "Waiting for a test process";
  const auto &bar = frame.TestProgress();
  if (bar.Visible()) {
    constexpr int Width = 20;
    // At least 1, since a bar whose Max equals its Min would otherwise divide by zero.
    const int range = std::max(1, bar.Max() - bar.Min());
    // Multiplied before dividing to keep the fraction: position 5 of 0 to 9 gives 100 / 9, so 11
    // marks. The clamp keeps both string lengths below from going negative when the position lies
    // outside the range.
    const int filled = std::clamp((bar.Position() - bar.Min()) * Width / range, 0, Width);
    line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(Width - filled), ' ') + "] " + std::to_string(bar.StepCount) + "/" +
            std::to_string(bar.TotalCount);
  }
  return line;
}

std::string RenderView(Quorvex::TTestResultsFrame &frame, const TViewHeader &header) {
  std::string out;
  out += TerminalText(header.Program) + ": listening at " + TerminalText(header.BaseUrl) + ", client configuration " +
         TerminalText(header.IniName) + "\n";
  out += "results received: " + std::to_string(header.Received) + "\n\n";
  AppendTree(out, "By type", frame.ResultsTree());
  out += '\n';
  AppendTree(out, "By fixture", frame.FixturesTree());
  out += '\n';
  out += RenderStatus(frame);
  out += '\n';
  return out;
}

} // namespace QuorvexServe
