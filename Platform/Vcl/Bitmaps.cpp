/*
 * Keeps a small picture as a flat array of colours, where pixel (x, y) sits at y * width + x.
 * Polyline draws through Plot, which clips to the bitmap, and also records the points in FLines
 * until Fill clears them.
 */
#include "Vcl/Bitmaps.h"

#include <cstdlib>
#include <stdexcept>

namespace Vcl {

void TBitmap::SetSize(int width, int height) {
  width = width < 0 ? 0 : width;
  height = height < 0 ? 0 : height;
  // The new array has its own row length, so the old pixels are copied row by row; negative sizes
  // have become 0 and give an empty bitmap.
  std::vector<TColor> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), clWhite);
  for (int y = 0; y < height && y < FHeight; ++y)
    for (int x = 0; x < width && x < FWidth; ++x)
      pixels[static_cast<std::size_t>(y * width + x)] = FPixels[static_cast<std::size_t>(y * FWidth + x)];
  FPixels = std::move(pixels);
  FWidth = width;
  FHeight = height;
}

void TBitmap::Fill() {
  FPixels.assign(FPixels.size(), BrushColor);
  FLines.clear();
}

void TBitmap::Plot(int x, int y) {
  if (x >= 0 && y >= 0 && x < FWidth && y < FHeight)
    FPixels[static_cast<std::size_t>(y * FWidth + x)] = PenColor;
}

void TBitmap::Polyline(const std::vector<TPoint> &points) {
  FLines.push_back(points);
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Bresenham from each point to the next, leaving the end point to the next segment.
    int x = points[i - 1].X, y = points[i - 1].Y;
    const int x1 = points[i].X, y1 = points[i].Y;
    const int dx = std::abs(x1 - x), dy = -std::abs(y1 - y);
    const int sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    // For example, from (0,0) to (2,1) dx is 2, dy is -1 and error starts at 1. The first turn
    // plots (0,0) and steps both ways, the second plots (1,1) and steps x, and the loop ends on
    // (2,1) undrawn.
    int error = dx + dy;
    while (x != x1 || y != y1) {
      Plot(x, y);
      const int e2 = 2 * error;
      if (e2 >= dy) {
        error += dy;
        x += sx;
      }
      if (e2 <= dx) {
        error += dx;
        y += sy;
      }
    }
  }
}

TColor TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
    throw std::out_of_range("TBitmap::Pixel(" + std::to_string(x) + ", " + std::to_string(y) + ") outside " +
                            std::to_string(FWidth) + "x" + std::to_string(FHeight));
  return FPixels[static_cast<std::size_t>(y * FWidth + x)];
}

} // namespace Vcl
