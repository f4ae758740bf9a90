#include "TerminalText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using QuorvexServe::TerminalText;
using namespace std::string_literals;

namespace {

TEST(TerminalText, ControlsAndMalformedBytesBecomeEscapesAndTheRestStays) {
  struct TCase {
    std::string In, Out;
  };
  const TCase cases[] = {
      {"", ""},
      {"TCalc.TestAdd (12 ms) <cba> 100%", "TCalc.TestAdd (12 ms) <cba> 100%"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0 \xEF\xBF\xBD",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0 \xEF\xBF\xBD"},
      {"C:\\src\\x1b\\Unit.pas", "C:\\src\\x1b\\Unit.pas"}, // backslashes stay as written
      // C0 controls and DEL
      {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"a\nb\r\nc\rd\te", "a\\nb\\r\\nc\\rd\\te"},
      {"nul\0here"s, "nul\\x00here"},
      {"\x01\x08\x0b\x0c\x1f\x7f", "\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
      // C1 controls as UTF-8
      {"\xC2\x80\xC2\x85\xC2\x9B"
       "2J\xC2\x9F",
       "\\u0080\\u0085\\u009b2J\\u009f"},
      // bytes that are not well-formed UTF-8
      {"\x9B"
       "2J",
       "\\x9b2J"},
      {"\xFF\xFE\xC0\x80\xC1\xBF", "\\xff\\xfe\\xc0\\x80\\xc1\\xbf"}, // never valid; overlong 2-byte forms
      {"\xE0\x80\x9B", "\\xe0\\x80\\x9b"},                            // overlong 3-byte form of CSI
      {"\xF0\x80\x80\x9B", "\\xf0\\x80\\x80\\x9b"},                   // overlong 4-byte form
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                            // a surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                   // past U+10FFFF
      {"\xE2\x82"
       "A\xE2\x82",
       "\\xe2\\x82A\\xe2\\x82"},                                        // cut short, inside and at the end
      {"\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xF4\x8F\xBF\xBF"}, // U+D7FF and U+10FFFF are fine
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TerminalText(c.In), c.Out) << testing::PrintToString(c.In);
}

// Decodes one code point the long way (no range tables), or nothing when the bytes are no well-formed UTF-8.
std::optional<std::uint32_t> Decode(const std::string &s, std::size_t &i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  std::size_t length = b(0) < 0x80 ? 1 : b(0) >> 5 == 6 ? 2 : b(0) >> 4 == 14 ? 3 : b(0) >> 3 == 30 ? 4 : 0;
  if (length == 0 || i + length > s.size())
    return std::nullopt;
  std::uint32_t cp = length == 1 ? b(0) : b(0) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((b(k) & 0xC0) != 0x80)
      return std::nullopt;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  static constexpr std::uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < Least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  i += length;
  return cp;
}

// Whatever comes in, what goes out is well-formed UTF-8 without a single control character.
TEST(TerminalText, NoSequenceOfUpToThreeBytesGetsAControlThrough) {
  const auto check = [](const std::string &in) {
    const std::string out = TerminalText(in);
    for (std::size_t i = 0; i < out.size();) {
      const auto cp = Decode(out, i);
      if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) {
        ADD_FAILURE() << testing::PrintToString(in) << " gave " << testing::PrintToString(out);
        return false;
      }
    }
    return true;
  };
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      if (!check({static_cast<char>(a), static_cast<char>(b)}))
        return;
  // Three-byte forms around the edges of the ranges that matter.
  for (int a : {0xC2, 0xE0, 0xED, 0xEF, 0xF0, 0xF4})
    for (int b = 0x70; b < 0xC8; ++b)
      for (int c = 0x70; c < 0xC8; ++c)
        if (!check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)}))
          return;
}

} // namespace
