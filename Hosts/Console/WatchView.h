// The picture of quorvex watch and how it reaches the terminal: lines made from the explorer window's visible
// tree, redrawn in place and cut to the terminal's size; or, when the output is no terminal, printed as plain lines.
// Texts from outside (names, messages, paths) are escaped by the caller or here (tree texts) with Escaped, so every
// line holds printable text only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vcl/ComCtrls.h"
#include "VirtualTrees/VirtualTrees.h"

namespace Console {

struct TTreeLines {
  std::vector<std::string> Lines;
  bool More = false; // lines were left out after the last one
};

// The shown nodes of a tree in pre-order, each at an indent of two spaces per level (the top level at two) with its
// duration (column 1) after the name. A hidden node is left out with everything below it; every other node is shown
// as if expanded. A multi-line node (a message) continues on further lines at its indent. At most maxLines lines.
TTreeLines TreeLines(VirtualTrees::TBaseVirtualTree &tree, std::size_t maxLines);

// "[######              ] 30%" while the bar is visible, empty otherwise.
std::string ProgressText(const Vcl::TProgressBar &bar);

// The first `columns` code points of line (one column each, as for the escaped texts of the picture).
std::string FitLine(std::string_view line, std::size_t columns);

struct TWatchPicture {
  std::vector<std::string> Head; // at the top
  TTreeLines Body;               // below the head, as far as it fits
  std::vector<std::string> Foot; // at the bottom: status, notes, the key help or the line being edited
  // The cursor's column on the last line of Foot while a line is edited; hidden otherwise.
  std::optional<std::size_t> Cursor;
};

// The escape sequences that draw the picture over the whole screen in place: every row written and cleared to its
// end, the cursor placed or hidden. The foot keeps its place at the bottom, then the head; the body gets the rows in
// between and ends in a line "  ..." when it does not fit. Every line is cut to `columns`.
std::string ScreenText(const TWatchPicture &picture, std::size_t rows, std::size_t columns);

// The picture as plain lines, the body complete as far as it was made, without the cursor.
std::string PlainText(const TWatchPicture &picture);

} // namespace Console
