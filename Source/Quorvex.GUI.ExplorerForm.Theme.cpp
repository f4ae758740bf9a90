// The window's looks under the IDE theme: selection colours by theme name and chevron buttons in the trees.
#include "Quorvex.GUI.ExplorerForm.h"

#include "ToolsAPI/ToolsAPI.h"

namespace Quorvex {

// Names are compared exactly, case included. A name that is neither of the two, an empty one too,
// gets the last set: the light theme's unfocused colours and black text with a darker blue for the
// focused selection.
TThemeColors ThemeColors(const std::string &themeName) {
  if (themeName == "Dark")
    return {Vcl::RGB(53, 101, 142), Vcl::RGB(52, 70, 85), Vcl::clWhite};
  if (themeName == "Light")
    return {Vcl::RGB(204, 232, 255), Vcl::RGB(238, 244, 249), Vcl::clBlack};
  return {Vcl::RGB(145, 194, 234), Vcl::RGB(238, 244, 249), Vcl::clBlack};
}

void DrawChevronBitmaps(const VirtualTrees::TButtonBitmaps &bitmaps, Vcl::TColor color, Vcl::TColor background) {
  // Each outline runs along the chevron and back one pixel beside it, which thickens the stroke
  // inside the 12 by 12 bitmap. The second list is the first with x and y swapped, {8, 6} becoming
  // {6, 8}, so a change to one belongs in the other too.
  static const std::vector<Vcl::TPoint> right = {{3, 1}, {8, 6}, {3, 11}, {4, 11}, {9, 6}, {3, 0}};
  static const std::vector<Vcl::TPoint> down = {{1, 3}, {6, 8}, {11, 3}, {11, 4}, {6, 9}, {0, 3}};
  auto draw = [&](Vcl::TBitmap &bitmap, const std::vector<Vcl::TPoint> &points) {
    bitmap.SetSize(12, 12);
    bitmap.BrushColor = background;
    bitmap.Fill();
    bitmap.PenColor = color;
    bitmap.Polyline(points);
  };
  for (Vcl::TBitmap *bitmap : {&bitmaps.PlusBM, &bitmaps.PlusHotBM, &bitmaps.PlusSelectedHotBM})
    draw(*bitmap, right);
  for (Vcl::TBitmap *bitmap : {&bitmaps.MinusBM, &bitmaps.MinusHotBM, &bitmaps.MinusSelectedHotBM})
    draw(*bitmap, down);
}

// Serves both trees through the handler set in SetupTree; the background is the results tree's,
// whichever tree asks.
void TQuorvexForm::PrepareButtonBitmaps(const VirtualTrees::TButtonBitmaps &bitmaps) {
  // The style's grey text: the IDE theme's when theming is on, else the system colour as the toolkit's style has it.
  Vcl::TColor color = Vcl::clGrayText;
  auto theming = ToolsAPI::GetService<ToolsAPI::IOTAIDEThemingServices>();
  if (theming && theming->IDEThemingEnabled())
    if (auto style = theming->GetStyleServices())
      color = style->GetSystemColor("clGrayText");
  DrawChevronBitmaps(bitmaps, color, FResultsFrame.ResultsTree().Look().BackgroundColor);
}

// With IDE theming switched off the colours stay as they are, but the border and the column width
// at the end are still set; only a build without the Theming feature skips those as well.
void TQuorvexForm::ApplyTheme() {
  if (!FFeatures.Theming)
    return;
  TResultsTreeControl *trees[] = {&FResultsFrame.ResultsTree(), &FResultsFrame.FixturesTree()};
  auto theming = ToolsAPI::GetService<ToolsAPI::IOTAIDEThemingServices>();
  if (theming && theming->IDEThemingEnabled()) {
    for (const std::string &component :
         {Name(), FToolBar1.Name(), FResultsFrame.Name(), FResultsFrame.StatusLabel().Name()})
      theming->ApplyTheme(component);
    theming->RegisterFormClass("TQuorvexForm");
    const TThemeColors colors = ThemeColors(theming->GetActiveTheme());
    for (TResultsTreeControl *tree : trees) {
      VirtualTrees::TTreeColors &c = tree->Look().Colors;
      c.FocusedSelectionColor = c.FocusedSelectionBorderColor = colors.FocusedSelection;
      c.UnfocusedSelectionColor = c.UnfocusedSelectionBorderColor = colors.UnfocusedSelection;
      c.UnfocusedColor = colors.UnfocusedText;
      tree->Look().UseExplorerTheme = false;
      // The chevrons are bitmaps drawn in the theme's grey, so they have to be made again after a
      // theme switch.
      tree->PrepareButtonBitmaps();
    }
    // The toolkit's style-changed message, without the toolkit: the themed controls draw again.
    ++FThemeRepaints;
    Invalidate();
    for (TResultsTreeControl *tree : trees)
      tree->Invalidate();
  }
  for (TResultsTreeControl *tree : trees) {
    tree->Look().BorderStyle = VirtualTrees::TBorderStyle::bsNone;
    // 80 at scale 1 and 120 at scale 1.5; the cast drops a fraction.
    tree->Header().SetColumnMinWidth(1, static_cast<int>(80 * ScaleFactor()));
  }
}

} // namespace Quorvex
