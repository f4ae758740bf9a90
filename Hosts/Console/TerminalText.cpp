/*
 * Escapes text in one pass from left to right. Bytes below 0x80 are settled one at a time; from
 * 0x80 up, SequenceLength decides whether a whole sequence is taken or a single byte is escaped.
 * Each branch advances the index, so the loop ends on any input.
 */
#include "TerminalText.h"

namespace QuorvexServe {

namespace {

constexpr char Hex[] = "0123456789abcdef";

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0 when the byte starts none. The second byte's
// range rules out overlong forms, surrogates and code points past U+10FFFF.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // The bounds for the second byte start as the full continuation range, which is why the loop
  // below begins at the third.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    // ED A0 80 would spell the surrogate U+D800, so ED stops at 9F.
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The length is tested first, so a sequence cut off by the end of the text is never read past
  // it.
  if (i + length > text.size() || byte(1) < low || byte(1) > high)
    return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (!IsContinuation(byte(k)))
      return 0;
  return length;
}

void AppendByteEscape(std::string &out, unsigned char byte) {
  out += "\\x";
  out += Hex[byte >> 4];
  out += Hex[byte & 15];
}

} // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      switch (byte) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        AppendByteEscape(out, byte);
      }
      ++i;
      continue;
    }
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      // One byte is consumed and the next is judged afresh: E2 41 becomes \xe2 and then A.
      AppendByteEscape(out, byte);
      ++i;
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: C1 controls (CSI among them), which some terminals obey.
      const auto second = static_cast<unsigned char>(text[i + 1]);
      out += "\\u00";
      out += Hex[second >> 4];
      out += Hex[second & 15];
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

} // namespace QuorvexServe
