#include "Quorvex.Resources.h"

#include <cmath>

namespace Quorvex {

namespace {

constexpr std::uint32_t Transparent = 0x00000000;
constexpr std::uint32_t Green = 0xFF2E9E4F;
constexpr std::uint32_t White = 0xFFFFFFFF;

// A green disc with a white check mark, at any size: the Quorvex mark.
ToolsAPI::TOTAImage DrawMark(int size) {
  ToolsAPI::TOTAImage image;
  image.Width = image.Height = size;
  image.Pixels.assign(static_cast<std::size_t>(size * size), Transparent);
  const double centre = (size - 1) / 2.0, radius = size / 2.0;
  auto at = [&](int x, int y) -> std::uint32_t & { return image.Pixels[static_cast<std::size_t>(y * size + x)]; };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (std::hypot(x - centre, y - centre) <= radius)
        at(x, y) = Green;
  // The check: down from a quarter to the lower third, then up to the upper right, two pixels thick.
  const double s = size / 16.0;
  auto stroke = [&](double x0, double y0, double x1, double y1) {
    const int steps = size * 4;
    for (int i = 0; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      const int x = static_cast<int>(std::lround((x0 + (x1 - x0) * t) * s)),
                y = static_cast<int>(std::lround((y0 + (y1 - y0) * t) * s));
      for (int d = 0; d < 2; ++d)
        if (x + d >= 0 && x + d < size && y >= 0 && y < size)
          at(x + d, y) = White;
    }
  };
  stroke(4, 8, 7, 11);
  stroke(7, 11, 12, 4);
  return image;
}

} // namespace

ToolsAPI::TOTAImage ExplorerIcon() { return DrawMark(16); }

ToolsAPI::TOTABitmap LoadBitmapResource(std::string_view name) {
  if (name == "QuorvexLogo")
    return std::make_shared<const ToolsAPI::TOTAImage>(DrawMark(48));
  return nullptr;
}

} // namespace Quorvex
