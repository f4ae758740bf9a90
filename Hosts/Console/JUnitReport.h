// A run as JUnit XML, the report format CI servers read: a plain model of suites and cases, and the writer that
// turns it into a document. Where the model's values come from is the reader's business (ReportReader.h); the
// writer takes every name and message as outside text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Console::JUnit {

enum class TOutcome { Passed, Failed, Error, Skipped };

struct TLocation {
  std::string FileName;
  int Line = 0;
};

struct TCase {
  std::string Name;
  std::string ClassName;
  TOutcome Outcome = TOutcome::Passed;
  // Why it failed, raised or was skipped; for a passed test, what it warned of (may be empty).
  std::string Message;
  std::optional<TLocation> Location;
  double Seconds = 0;
};

struct TSuite {
  std::string Name;
  std::vector<TCase> Cases;
};

struct TReport {
  std::string Name;
  std::vector<TSuite> Suites;
};

// Text as XML 1.0 may hold it: every character that XML forbids (the C0 controls but tab, line feed and carriage
// return; U+FFFE and U+FFFF) and every byte that is not part of well-formed UTF-8 becomes U+FFFD.
std::string XmlSafe(std::string_view text);

// The document: <testsuites> with the totals, one <testsuite> per suite with its counts and time, a <testcase> per
// case with <failure>, <error> or <skipped>; the message and the location ("file:line") are the failure's text.
std::string JUnitXml(const TReport &report);

// JUnitXml written over fileName at once (System::WriteFileAtomically); EFileWriteError when it cannot be.
void WriteJUnitReport(const TReport &report, const std::string &fileName);

// A duration as the results window shows it ("<1ms", "15ms", "2s 1ms", "2min 0s 1ms") in milliseconds; nullopt for
// an empty text (no duration shown) or one of another shape.
std::optional<std::uint64_t> ShownDurationMilliseconds(std::string_view text);

} // namespace Console::JUnit
