// Text helpers shared by every layer. Comparisons that ignore case fold ASCII letters only.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace System {

constexpr char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

// True when both texts are equal ignoring the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b) noexcept;
// <0, 0, >0 as a compares to b, ignoring the case of ASCII letters (ordinal otherwise).
int CompareText(std::string_view a, std::string_view b) noexcept;
bool StartsText(std::string_view prefix, std::string_view text) noexcept;
bool EndsText(std::string_view suffix, std::string_view text) noexcept;
// Position of needle in haystack ignoring ASCII case, or npos.
std::size_t FindText(std::string_view haystack, std::string_view needle) noexcept;
bool ContainsText(std::string_view haystack, std::string_view needle) noexcept;
// Whether name fits a file pattern: "*" any run of characters, "?" one character, ASCII letters ignoring case.
bool MatchesWildcard(std::string_view name, std::string_view pattern) noexcept;
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
std::string_view Trim(std::string_view s) noexcept;

// The whole of text as an integer of type T in the given base, with an optional sign ('+' or, for signed T,
// '-'); nullopt when it is not one or does not fit. The one integer reader of the system, over from_chars.
template <std::integral T> std::optional<T> TryParseInt(std::string_view text, int base = 10) noexcept {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-')
    text.remove_prefix(1);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string &out, char32_t cp);
// UTF-16 bytes (no byte-order mark) as UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// Hash and equality that ignore ASCII case, for unordered containers keyed by names.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
};
struct TextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return CompareText(a, b) < 0; }
};

} // namespace System
