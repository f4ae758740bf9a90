/*
 * Turns recorded runs into terminal text without touching the store. HistoryLines groups the runs
 * by project, measures each group's columns, then writes a heading and one line per run, using the
 * small formatters here for glyph, time and hash. Widths count code points, not bytes, because
 * glyphs and names may be UTF-8. Runs are expected oldest first, and that order is kept
 * throughout.
 */
#include "Quorvex.History.Text.h"

#include "Quorvex.GUI.ResultsFrame.Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Quorvex {

namespace {

// Code points, for columns: continuation bytes take no room.
std::size_t Width(std::string_view text) {
  // The check mark is the bytes E2 9C 93; only E2 is counted, so its width is 1 where size() gives
  // 3.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string PadRight(std::string text, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping: text wider than the column comes back
  // unpadded and uncut.
  text.append(width - std::min(width, Width(text)), ' ');
  return text;
}

std::string PadLeft(std::string text, std::size_t width) {
  return std::string(width - std::min(width, Width(text)), ' ') + text;
}

} // namespace

std::string_view OutcomeGlyph(TResultType outcome) {
  switch (outcome) {
  case TResultType::Passed:
    return "\xE2\x9C\x93"; // U+2713 CHECK MARK
  case TResultType::Warning:
    return "!";
  case TResultType::Failed:
    return "\xE2\x9C\x97"; // U+2717 BALLOT X
  case TResultType::Error:
    return "E";
  case TResultType::Skipped:
    return "-";
  case TResultType::Running:
    break;
  }
  // Reached for Running and for a value outside the enumerators.
  return "?";
}

std::string OutcomeStrip(const std::vector<TResultType> &outcomes) {
  std::string strip;
  for (const TResultType outcome : outcomes)
    strip += OutcomeGlyph(outcome);
  return strip;
}

std::string HistoryHint(const TTestHistory &history) {
  // Flaky can be set with Recent empty, when zero recent outcomes were asked for; the mark is not
  // shown then either.
  if (history.Recent.empty())
    return {};
  return (history.Flaky ? "flaky " : "") + OutcomeStrip(history.Recent);
}

std::string FormatRunTime(double when) {
  using namespace std::chrono;
  // Rounded before it is split, so that a carry reaches the date: 1.999999 days is about 172799.9
  // seconds, becomes 172800 and prints as 1900-01-01 00:00:00.
  const auto seconds = static_cast<std::int64_t>(std::llround(when * 86400.0));
  // Floor division, so that a time before the epoch day still gives a time of day from 00:00:00.
  std::int64_t day = seconds / 86400, second = seconds % 86400;
  if (second < 0) {
    second += 86400;
    --day;
  }
  const year_month_day date{sys_days{year{1899} / December / 30} + days{day}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
  return text;
}

std::string FormatSourceHash(std::uint64_t hash) {
  // Sixteen zero-padded digits and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::vector<std::string> HistoryLines(std::string_view fullName, const std::vector<TTestRun> &runs) {
  if (runs.empty())
    return {std::string(fullName) + ": no runs recorded"};
  // A linear search instead of a set, to keep the order of first appearance.
  std::vector<std::string> projects;
  for (const TTestRun &run : runs)
    if (std::find(projects.begin(), projects.end(), run.Project) == projects.end())
      projects.push_back(run.Project);

  std::vector<std::string> lines;
  for (const std::string &project : projects) {
    std::vector<TTestRun> own;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(own),
                 [&](const TTestRun &run) { return run.Project == project; });
    std::vector<TResultType> outcomes;
    // Measured over the whole group first, since even the first line needs the final widths.
    std::size_t configurationWidth = 0, durationWidth = 0;
    for (const TTestRun &run : own) {
      outcomes.push_back(run.Outcome);
      configurationWidth = std::max(configurationWidth, Width(run.Configuration));
      durationWidth = std::max(durationWidth, Width(FormatDuration(run.Outcome, run.Duration)));
    }
    lines.push_back(std::string(fullName) + " in " + project + ": " + std::to_string(own.size()) +
                    (own.size() == 1 ? " run" : " runs") + (IsFlaky(own) ? ", flaky" : "") + " " +
                    OutcomeStrip(outcomes));
    // The outcome name has a fixed column of 7; a longer name would shift the rest of its line.
    for (const TTestRun &run : own)
      lines.push_back("  " + FormatRunTime(run.When) + "  " + PadRight(run.Configuration, configurationWidth) + "  " +
                      std::string(OutcomeGlyph(run.Outcome)) + " " +
                      PadRight(std::string(ResultTypeNames[Ord(run.Outcome)]), 7) + "  " +
                      PadLeft(FormatDuration(run.Outcome, run.Duration), durationWidth) + "  " +
                      FormatSourceHash(run.SourceHash));
  }
  return lines;
}

} // namespace Quorvex
