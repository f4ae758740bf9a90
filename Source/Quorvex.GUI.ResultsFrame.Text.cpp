/*
 * Turns result data into text and positions for the frame: each function works from its arguments
 * alone and answers odd input with an empty string, a zero line or a fallback instead of failing.
 */
#include "Quorvex.GUI.ResultsFrame.Text.h"

#include "System/SysUtils.h"

#include <array>
#include <cstdio>

namespace Quorvex {

std::string FormatDuration(TResultType type, std::int32_t duration) {
  if (type == TResultType::Skipped || type == TResultType::Running)
    return {};
  // A negative value from a test process reads as its unsigned 32-bit form, so it still formats the same way
  // every time.
  std::uint32_t d = static_cast<std::uint32_t>(duration);
  if (d == 0)
    return "<1ms";
  char buf[40];
  int n;
  // 2000 gives "2000ms", 2001 gives "2s 1ms" and 125500 gives "2min 5s 500ms"; -1 arrives here as
  // 4294967295 and gives "71582min 47s 295ms", which still fits the buffer.
  if (d <= 2000)
    n = std::snprintf(buf, sizeof buf, "%ums", d);
  else if (d <= 120000)
    n = std::snprintf(buf, sizeof buf, "%us %ums", d / 1000, d % 1000);
  else
    n = std::snprintf(buf, sizeof buf, "%umin %us %ums", d / 60000, (d % 60000) / 1000, d % 1000);
  return std::string(buf, static_cast<std::size_t>(n));
}

TAssertLocation ParseAssertMessage(std::string_view message) {
  TAssertLocation loc;
  std::size_t blank = message.rfind(' ');
  std::string_view last = blank == std::string_view::npos ? message : message.substr(blank + 1);
  // The length is tested first because size() - 2 would wrap round for a shorter text.
  last = last.size() >= 2 ? last.substr(0, last.size() - 2) : std::string_view{};
  loc.Line = System::TryParseInt<std::int32_t>(last).value_or(0);
  std::size_t paren = message.find('(');
  std::string_view rest = paren == std::string_view::npos ? message : message.substr(paren + 1);
  std::size_t comma = rest.rfind(',');
  if (comma != std::string_view::npos)
    loc.FileName = std::string(rest.substr(0, comma));
  return loc;
}

std::vector<std::string_view> FixtureSegments(const TTestResult &r) {
  std::vector<std::string_view> segments;
  std::string_view path = r.Path;
  if (!path.empty()) {
    for (std::size_t start = 0;;) {
      std::size_t dot = path.find('.', start);
      segments.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos)
        break;
      start = dot + 1;
    }
  }
  // "A..B" keeps its empty middle segment, but ".B" has a blank first one and becomes the class
  // name alone.
  if (segments.empty() || System::Trim(segments.front()).empty())
    segments.assign(1, std::string_view(r.ClassName));
  return segments;
}

std::string_view GroupTitle(TResultType type) {
  static constexpr std::array<std::string_view, ResultTypeCount> Titles = {"Error",   "Failed",  "Warning",
                                                                           "Success", "Skipped", "Running"};
  return Ord(type) < ResultTypeCount ? Titles[Ord(type)] : std::string_view{};
}

} // namespace Quorvex
