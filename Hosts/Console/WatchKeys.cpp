/*
 * Turns raw input bytes into keys and applies keys to a line of text. The decoder walks each read
 * from the front and carries an unfinished character or escape sequence over to the next call, so
 * one decoder must see the reads of a stream in order. The editor takes keys one at a time and
 * returns false for those it does not handle.
 */
#include "WatchKeys.h"

#include <algorithm>

namespace Console {

namespace {

// Longer than any sequence a terminal sends for a key.
constexpr std::size_t MaxSequence = 64;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the UTF-8 character its lead byte starts; 0 for a byte that starts none.
std::size_t CharLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and lead bytes above 0xF4 would pass U+10FFFF,
  // so these give 0.
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

TKey Control(unsigned char byte) {
  switch (byte) {
  case '\r':
  case '\n':
    return {TKey::TKind::Enter, {}};
  case 0x7F:
  case 0x08:
    return {TKey::TKind::Backspace, {}};
  case 0x15:
    return {TKey::TKind::ClearLine, {}};
  case 0x03:
    return {TKey::TKind::Interrupt, {}};
  default:
    return {TKey::TKind::Other, {}};
  }
}

} // namespace

std::vector<TKey> TKeyDecoder::Decode(std::string_view bytes) {
  const std::string input = FPartial + std::string(bytes);
  FPartial.clear();
  std::vector<TKey> keys;
  std::size_t i = 0;
  while (i < input.size()) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte == 0x1B) {
      if (i + 1 == input.size()) {
        keys.push_back({TKey::TKind::Escape, {}});
        break;
      }
      const char next = input[i + 1];
      if (next != '[' && next != 'O') {
        // ESC and x in one read are two keys: Escape here, then x, decoded from its own byte in
        // the next round.
        keys.push_back({TKey::TKind::Escape, {}});
        ++i;
        continue;
      }
      std::size_t end = i + 2;
      // Parameters and intermediates come before the final byte; a CSI "[" may carry them, an SS3 "O" does not.
      if (next == '[')
        while (end < input.size() && static_cast<unsigned char>(input[end]) >= 0x20 &&
               static_cast<unsigned char>(input[end]) <= 0x3F)
          ++end;
      // ESC [ 1 ends up here; when ;5A follows, the scan starts again at the ESC and gives one
      // Other.
      if (end >= input.size()) {
        // The rest of the sequence comes with the next read; one that never ends is dropped.
        if (input.size() - i <= MaxSequence)
          FPartial = input.substr(i);
        else
          keys.push_back({TKey::TKind::Other, {}});
        break;
      }
      keys.push_back({TKey::TKind::Other, {}});
      i = end + 1;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      keys.push_back(Control(byte));
      ++i;
      continue;
    }
    const std::size_t length = CharLength(byte);
    if (length == 0) {
      keys.push_back({TKey::TKind::Other, {}});
      ++i;
      continue;
    }
    std::size_t have = 1;
    while (have < length && i + have < input.size() && IsContinuation(static_cast<unsigned char>(input[i + have])))
      ++have;
    if (have < length && i + have == input.size()) {
      FPartial = input.substr(i);
      break;
    }
    // Only the bytes that fitted are skipped: E2 82 41 gives one Other for the first two, then the
    // Char A.
    if (have < length) {
      keys.push_back({TKey::TKind::Other, {}});
      i += have;
      continue;
    }
    keys.push_back({TKey::TKind::Char, input.substr(i, length)});
    i += length;
  }
  return keys;
}

std::size_t TLineEditor::Length() const {
  // Counts the bytes that start a character: 61 C3 A9 is three bytes but two characters.
  return static_cast<std::size_t>(
      std::count_if(FText.begin(), FText.end(), [](char c) { return !IsContinuation(static_cast<unsigned char>(c)); }));
}

bool TLineEditor::Apply(const TKey &key) {
  switch (key.Kind) {
  case TKey::TKind::Char:
    FText += key.Text;
    return true;
  case TKey::TKind::Backspace:
    // Continuation bytes go first and the lead byte after them, so C3 A9 disappears as a whole.
    // Empty text stays empty, and the key still counts as handled.
    while (!FText.empty() && IsContinuation(static_cast<unsigned char>(FText.back())))
      FText.pop_back();
    if (!FText.empty())
      FText.pop_back();
    return true;
  case TKey::TKind::ClearLine:
    FText.clear();
    return true;
  default:
    return false;
  }
}

} // namespace Console
