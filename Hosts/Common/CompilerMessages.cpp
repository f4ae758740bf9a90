/*
 * Turns a line of compiler output into a message with kind, file, position and text.
 * ParseCompilerMessage first tries a line that starts with a kind, then looks for a position in
 * parentheses before one. KindAt and KindText share one table, so the words read and the words
 * given out agree.
 */
#include "CompilerMessages.h"

#include "System/SysUtils.h"

#include <array>
#include <filesystem>
#include <utility>

namespace Host {

namespace {

constexpr std::array<std::pair<TCompilerMessageKind, std::string_view>, 5> Kinds{{
    {TCompilerMessageKind::Hint, "Hint"},
    {TCompilerMessageKind::Note, "Note"},
    {TCompilerMessageKind::Warning, "Warning"},
    {TCompilerMessageKind::Error, "Error"},
    {TCompilerMessageKind::Fatal, "Fatal"},
}};

// The kind whose word and ": " begin text, and the length of both.
std::optional<std::pair<TCompilerMessageKind, std::size_t>> KindAt(std::string_view text) {
  // "Error: x" gives Error and 7: five letters and the two of ": ".
  for (const auto &[kind, word] : Kinds)
    if (text.starts_with(word) && text.substr(word.size()).starts_with(": "))
      return std::pair{kind, word.size() + 2};
  return std::nullopt;
}

std::optional<int> Number(std::string_view text) {
  // Nine digits at most, so the largest value, 999999999, fits an int.
  if (text.empty() || text.size() > 9)
    return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9')
      return std::nullopt;
  return System::TryParseInt<int>(text);
}

} // namespace

std::string_view KindText(TCompilerMessageKind kind) {
  for (const auto &[k, word] : Kinds)
    if (k == kind)
      return word;
  return "Error";
}

std::optional<TCompilerMessage> ParseCompilerMessage(std::string_view line, const std::string &baseDirectory) {
  if (const auto kind = KindAt(line))
    return TCompilerMessage{kind->first, {}, 0, 0, std::string(line.substr(kind->second))};

  // "file(line[,col]) Kind: text". A file name may hold parentheses and blanks itself, so the position is the
  // first "(digits[,digits]) " that a kind follows.
  for (std::size_t close = line.find(") "); close != std::string_view::npos; close = line.find(") ", close + 1)) {
    const auto kind = KindAt(line.substr(close + 2));
    if (!kind)
      continue;
    // The nearest "(" before the close: "a(1) b.pas(12,4) Error: t" fails at "(1) ", where no kind
    // follows, and then gives file "a(1) b.pas" and position "12,4".
    const std::size_t open = line.rfind('(', close);
    if (open == std::string_view::npos || open == 0)
      continue;
    const std::string_view position = line.substr(open + 1, close - open - 1);
    const std::size_t comma = position.find(',');
    const auto lineNumber = Number(position.substr(0, comma));
    // No comma means column 0; a comma with nothing after it is rejected.
    const auto column = comma == std::string_view::npos ? std::optional<int>(0) : Number(position.substr(comma + 1));
    if (!lineNumber || !column)
      continue;
    // Normalizing works on the text alone: "/p" and "../u/A.pas" become "/u/A.pas".
    std::filesystem::path file(std::string(line.substr(0, open)));
    if (file.is_relative() && !baseDirectory.empty())
      file = std::filesystem::path(baseDirectory) / file;
    return TCompilerMessage{kind->first, file.lexically_normal().string(), *lineNumber, *column,
                            std::string(line.substr(close + 2 + kind->second))};
  }
  return std::nullopt;
}

} // namespace Host
