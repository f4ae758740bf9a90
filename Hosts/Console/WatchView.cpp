/*
 * Turns a tree, a progress bar and the lines around them into terminal text. TreeLines walks the
 * tree and passes shown nodes to AppendNode, which escapes them and pads the duration to a fixed
 * column. ScreenText shares the rows among head, body and foot and cuts lines with FitLine, while
 * PlainText writes a picture at full width. Widths count UTF-8 code points, and no state is kept
 * between calls.
 */
#include "WatchView.h"

#include <algorithm>

#include "TerminalText.h"

namespace Console {

namespace {

using VirtualTrees::TVirtualNode;

// Where the duration column starts, as the window lays out its two columns.
constexpr std::size_t NameWidth = 64;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t CodePoints(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

// Appends the node's lines; false when maxLines was reached before all of them went in.
bool AppendNode(VirtualTrees::TBaseVirtualTree &tree, TVirtualNode *node, std::size_t depth, std::size_t maxLines,
                std::vector<std::string> &lines) {
  const std::string indent(2 * (depth + 1), ' ');
  const std::string text = tree.GetText(node, 0);
  const std::string duration = tree.GetText(node, 1);
  const bool multiline = tree.IsMultiline(node);
  std::size_t start = 0;
  bool first = true;
  do {
    if (lines.size() >= maxLines)
      return false;
    const std::size_t end = multiline ? text.find('\n', start) : std::string::npos;
    std::string_view raw = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    if (end != std::string::npos && raw.ends_with('\r'))
      raw.remove_suffix(1);
    std::string line = indent + QuorvexServe::TerminalText(raw);
    if (first && !duration.empty()) {
      const std::size_t used = CodePoints(line);
      // Pads by code points of the escaped line: a top-level "Foo" uses 5 columns and gets 59
      // spaces. A name of 64 or more still gets one space, so the two texts never touch.
      line.append(used < NameWidth ? NameWidth - used : 1, ' ');
      line += QuorvexServe::TerminalText(duration);
    }
    lines.push_back(std::move(line));
    first = false;
    // After a final newline, start equals text.size(), which substr accepts, so one more line
    // holding just the indent follows.
    start = end == std::string::npos ? end : end + 1;
  } while (start != std::string::npos);
  return true;
}

} // namespace

TTreeLines TreeLines(VirtualTrees::TBaseVirtualTree &tree, std::size_t maxLines) {
  TTreeLines out;
  const TVirtualNode *root = tree.RootNode();
  TVirtualNode *node = root->FirstChild;
  std::size_t depth = 0;
  // Pre-order by the links, skipping hidden subtrees; the depth follows each step down and up.
  while (node) {
    const bool shown = tree.IsVisible(node);
    if (shown && !AppendNode(tree, node, depth, maxLines, out.Lines)) {
      out.More = true;
      break;
    }
    if (shown && node->FirstChild) {
      node = node->FirstChild;
      ++depth;
      continue;
    }
    // Climbs until an ancestor has a next sibling. Reaching root ends the walk; the depth then
    // wraps below zero, but it is not read again.
    while (node != root && !node->NextSibling) {
      node = node->Parent;
      --depth;
    }
    node = node == root ? nullptr : node->NextSibling;
  }
  return out;
}

std::string ProgressText(const Vcl::TProgressBar &bar) {
  if (!bar.Visible())
    return {};
  constexpr int Width = 20;
  // At least 1, so that an empty range does not divide by zero. With Min 0, Max 200 and Position
  // 60, filled is 60 * 20 / 200 = 6 and the text says 30%.
  const int range = std::max(1, bar.Max() - bar.Min());
  const int done = std::clamp(bar.Position() - bar.Min(), 0, range);
  const int filled = done * Width / range;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(Width - filled), ' ') + "] " + std::to_string(done * 100 / range) + "%";
}

std::string FitLine(std::string_view line, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (IsContinuation(line[i]))
      continue;
    // Stops at the first byte of the next code point, so the last one kept has all its bytes:
    // "aéb" at 2 columns gives the three bytes of "aé".
    if (seen == columns)
      return std::string(line.substr(0, i));
    ++seen;
  }
  return std::string(line);
}

std::string ScreenText(const TWatchPicture &picture, std::size_t rows, std::size_t columns) {
  rows = std::max<std::size_t>(rows, 1);
  columns = std::max<std::size_t>(columns, 1);
  // The foot takes its rows first, then the head: 24 rows with a foot of 2 and a head of 3 leave
  // 19 for the body.
  const std::size_t footRows = std::min(picture.Foot.size(), rows);
  const std::size_t headRows = std::min(picture.Head.size(), rows - footRows);
  const std::size_t bodyRows = rows - footRows - headRows;
  std::vector<std::string_view> screen;
  screen.reserve(rows);
  for (std::size_t i = 0; i < headRows; ++i)
    screen.push_back(picture.Head[i]);
  const auto &body = picture.Body.Lines;
  // A body that exactly fills its rows is also cut when More is set, because the mark needs the
  // last of those rows.
  const bool cut = body.size() > bodyRows || (picture.Body.More && body.size() == bodyRows);
  const std::size_t bodyShown = cut ? (bodyRows > 0 ? bodyRows - 1 : 0) : body.size();
  for (std::size_t i = 0; i < bodyShown; ++i)
    screen.push_back(body[i]);
  if (cut && bodyRows > 0)
    screen.push_back("  ...");
  while (screen.size() < rows - footRows)
    screen.push_back({});
  // When the foot is taller than the screen its last lines stay, since the cursor belongs to the
  // very last one.
  for (std::size_t i = picture.Foot.size() - footRows; i < picture.Foot.size(); ++i)
    screen.push_back(picture.Foot[i]);

  std::string out = "\x1b[H";
  for (std::size_t i = 0; i < screen.size(); ++i) {
    out += FitLine(screen[i], columns);
    out += "\x1b[K";
    // No line break after the bottom row: it would scroll the screen.
    if (i + 1 < screen.size())
      out += "\r\n";
  }
  // Cursor counts from 0 and the terminal from 1; at 80 columns, a cursor of 100 lands in column
  // 80.
  if (picture.Cursor && footRows > 0)
    out += "\x1b[" + std::to_string(rows) + ";" + std::to_string(std::min(*picture.Cursor, columns - 1) + 1) +
           "H\x1b[?25h";
  else
    out += "\x1b[?25l";
  return out;
}

std::string PlainText(const TWatchPicture &picture) {
  std::string out;
  for (const auto *part : {&picture.Head, &picture.Body.Lines}) {
    for (const std::string &line : *part)
      out += line + "\n";
    if (part == &picture.Body.Lines && picture.Body.More)
      out += "  ...\n";
  }
  for (const std::string &line : picture.Foot)
    out += line + "\n";
  return out;
}

} // namespace Console
