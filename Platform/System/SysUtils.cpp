/*
 * Text helpers that work on bytes: comparing, searching and hashing fold case through AsciiLower,
 * so bytes outside ASCII must be identical to match. The prefix, suffix and search functions all
 * rest on SameText, and Utf16ToUtf8 builds its output through AppendUtf8.
 */
#include "System/SysUtils.h"

#include <algorithm>

namespace System {

bool SameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  return true;
}

// Bytes compare as unsigned, so UTF-8 sequences sort after ASCII. When one text is a prefix of the
// other the shorter comes first: "ab" before "ABC".
int CompareText(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsText(std::string_view prefix, std::string_view text) noexcept {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view text) noexcept {
  // The size test must come first, or the subtraction would wrap around and substr would throw
  // inside a noexcept function.
  return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

// Returns the byte offset of the first match, so "gis" in "Registry" gives 2; an empty needle is
// found at 0.
std::size_t FindText(std::string_view haystack, std::string_view needle) noexcept {
  if (needle.empty())
    return 0;
  if (needle.size() > haystack.size())
    return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (SameText(haystack.substr(i, needle.size()), needle))
      return i;
  return std::string_view::npos;
}

bool ContainsText(std::string_view haystack, std::string_view needle) noexcept {
  return FindText(haystack, needle) != std::string_view::npos;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (auto &c : r)
    c = AsciiLower(c);
  return r;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (auto &c : r)
    c = AsciiUpper(c);
  return r;
}

// Strips control characters as well as blanks. The result points into the caller's text and must
// not outlive it.
std::string_view Trim(std::string_view s) noexcept {
  auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// U+20AC takes the three-byte branch and becomes E2 82 AC. The value is not checked, so surrogates
// must be replaced beforehand, as Utf16ToUtf8 does.
void AppendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
    return static_cast<char32_t>((hi << 8) | lo);
  };
  // An odd last byte is left out.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step then skips the
        // low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD; // an unpaired surrogate
    AppendUtf8(out, c);
  }
  return out;
}

// Folds like SameText, so texts equal by that function get equal hashes, as a hash table needs.
std::size_t TextHash::operator()(std::string_view s) const noexcept {
  // FNV-1a over folded bytes.
  std::size_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(AsciiLower(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool MatchesWildcard(std::string_view name, std::string_view pattern) noexcept {
  std::size_t n = 0, p = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first covers nothing; its place is remembered for widening later.
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it.
      // With "abcbd" and "a*bd", the try at the first "b" fails on "c", and the star grows to
      // "bc".
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  // The name is used up, so only stars, which may cover nothing, can remain.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

} // namespace System
