// A small bitmap with the drawing a tree's button pictures need: fill with the brush, lines with the pen.
// Pixels are TColor values, row by row; the view turns them into pictures. Main thread only.
#pragma once

#include <vector>

#include "Vcl/Graphics.h"

namespace Vcl {

struct TPoint {
  int X = 0, Y = 0;
  friend bool operator==(const TPoint &, const TPoint &) = default;
};

class TBitmap {
public:
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // New pixels are clWhite; pixels inside both sizes keep their colour.
  void SetSize(int width, int height);

  TColor BrushColor = clWhite;
  TColor PenColor = clBlack;

  // Fills the whole bitmap with the brush colour.
  void Fill();
  // Lines of one pixel through the points in the pen colour; as on a screen canvas, the last point itself is not
  // drawn. Pixels outside the bitmap are left out.
  void Polyline(const std::vector<TPoint> &points);
  TColor Pixel(int x, int y) const;
  const std::vector<TColor> &Pixels() const { return FPixels; }
  // The polylines drawn since the last Fill, in order.
  const std::vector<std::vector<TPoint>> &Lines() const { return FLines; }

private:
  void Plot(int x, int y);

  int FWidth = 0, FHeight = 0;
  std::vector<TColor> FPixels;
  std::vector<std::vector<TPoint>> FLines;
};

} // namespace Vcl
