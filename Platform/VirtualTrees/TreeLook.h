// How a tree looks beyond its texts: selection colours, border, the explorer-theme paint option, and the six
// pictures of the expand and collapse buttons that an owner may draw itself (OnPrepareButtonBitmaps).
#pragma once

#include <array>

#include "Vcl/Bitmaps.h"
#include "Vcl/Graphics.h"

namespace VirtualTrees {

enum class TBorderStyle : std::uint8_t { bsNone, bsSingle };

struct TTreeColors {
  Vcl::TColor FocusedSelectionColor = Vcl::clHighlight;
  Vcl::TColor FocusedSelectionBorderColor = Vcl::clHighlight;
  Vcl::TColor UnfocusedSelectionColor = Vcl::clBtnFace;
  Vcl::TColor UnfocusedSelectionBorderColor = Vcl::clBtnFace;
  Vcl::TColor UnfocusedColor = Vcl::clWindowText; // text of selected nodes while the tree has no focus
  friend bool operator==(const TTreeColors &, const TTreeColors &) = default;
};

struct TTreeLook {
  TTreeColors Colors;
  TBorderStyle BorderStyle = TBorderStyle::bsSingle;
  bool UseExplorerTheme = true; // paint option: draw selection and buttons the system's way
  Vcl::TColor BackgroundColor = Vcl::clWindow;
};

// The button pictures: "plus" for collapsed nodes, "minus" for expanded ones; normal, hot, and selected and hot.
struct TButtonBitmaps {
  Vcl::TBitmap &PlusBM, &PlusHotBM, &PlusSelectedHotBM;
  Vcl::TBitmap &MinusBM, &MinusHotBM, &MinusSelectedHotBM;
};

// The storage behind TButtonBitmaps.
struct TButtonBitmapSet {
  std::array<Vcl::TBitmap, 6> Bitmaps;
  TButtonBitmaps View() { return {Bitmaps[0], Bitmaps[1], Bitmaps[2], Bitmaps[3], Bitmaps[4], Bitmaps[5]}; }
};

} // namespace VirtualTrees
