// Colours and fonts as plain values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace Vcl {

// A colour as the toolkit stores it: 0x00BBGGRR (red in the lowest byte, so clRed is 0x0000FF), or a system
// colour (clSystemColor plus the system colour's index), or one of clNone and clDefault.
using TColor = std::uint32_t;

constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr std::uint8_t GetRValue(TColor c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GetGValue(TColor c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t GetBValue(TColor c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

constexpr bool IsSystemColor(TColor c) { return (c & 0xFF000000) == clSystemColor; }

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

class TFontStyles {
public:
  constexpr TFontStyles() = default;
  constexpr TFontStyles(std::initializer_list<TFontStyle> styles) {
    for (TFontStyle s : styles)
      FBits |= Bit(s);
  }
  constexpr bool Contains(TFontStyle s) const { return (FBits & Bit(s)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TFontStyles &Include(TFontStyle s) {
    FBits |= Bit(s);
    return *this;
  }
  constexpr TFontStyles &Exclude(TFontStyle s) {
    FBits &= static_cast<std::uint8_t>(~Bit(s));
    return *this;
  }
  friend constexpr bool operator==(TFontStyles, TFontStyles) = default;

private:
  static constexpr std::uint8_t Bit(TFontStyle s) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s)); }
  std::uint8_t FBits = 0;
};

// A font as a value: face name, size in points, colour and style.
struct TFont {
  std::string Name = "Tahoma";
  int Size = 8;
  TColor Color = clWindowText;
  TFontStyles Style;

  // Character height in pixels at the given resolution, as a positive number.
  int PixelHeight(int pixelsPerInch = 96) const { return (Size * pixelsPerInch + 36) / 72; }
  // The height as the toolkit's form files store it: minus the character height (8 points at 96 dpi is -11).
  int Height(int pixelsPerInch = 96) const { return -PixelHeight(pixelsPerInch); }
  // Sets Size from such a height, to the nearest point. Fonts here have no internal leading, so a positive height
  // (a cell height) counts the same as its negative.
  void SetHeight(int height, int pixelsPerInch = 96) {
    const int pixels = height < 0 ? -height : height;
    Size = (pixels * 72 + pixelsPerInch / 2) / pixelsPerInch;
  }
  friend bool operator==(const TFont &, const TFont &) = default;
};

} // namespace Vcl
