// The record of one test outcome as the test process reports it, and its JSON wire form.
//
// Reading a body ("tests/results") is all or nothing: either every element becomes a record, or
// ETestResultError is thrown and nothing is returned. Messages say what was wrong and where:
//   invalid JSON at byte 17 (line 2, column 5): syntax error
//   invalid JSON at byte 40 (line 1, column 41): invalid UTF-8 sequence
//   invalid UTF-16 LE text at byte 6: unpaired high surrogate
//   expected a JSON array at the top level, got an object
//   element 3: expected an object, got a number
//   element 3, key "duration": expected a number, got an object
//   element 0, key "resulttype": unknown result type "Bogus" (expected one of Error, Failed, ...)
//   element 0, key "path": 100000 segments, more than the 1000 a path may have
// Elements are counted from 0; byte offsets count bytes of the body as sent (mark included, before
// transcoding); columns count code points. A syntax error anywhere wins over a conversion error, and
// within an element the first bad member in the order of the record's fields is the one named.
//
// Conversion of members:
// - "resulttype": text compared with the six wire texts ignoring ASCII case; missing, null or any
//   other text fails the whole body (the results window indexes six-entry tables by the value).
// - text members: a JSON text; a number reads as its text (integers in decimal, fractions in the
//   shortest form that reads back as the same double: 42.9 -> "42.9"); true/false read as "true"/"false".
// - "duration", "linenumber": a JSON number or a text holding one in JSON's notation ("42", "-7",
//   "42.9", "1e3"; blanks around allowed); fractions are truncated toward zero; values beyond the
//   32-bit range are held at its nearest end rather than wrapped; an empty text reads as 0; any other
//   text, a boolean, an object or an array fails, naming element and key.
// - "duration" below 0 reads as 0.
// - names ("testname", "fixturename", "unitname", "classname", "methodname", "path") hold at most
//   MaxNameBytes bytes, and "path" at most MaxPathSegments segments (split at "."); a longer one fails the
//   whole body, naming element, key and size. Messages and "status" are not names and are not held.
// - null reads as an absent member (empty text or 0); unknown keys are ignored, whatever they hold;
//   when a key appears more than once in an element, the last one wins (also for the checks: an
//   earlier bad value that a later one replaces is not an error).
// Encoding: no byte-order mark means UTF-8, checked; a UTF-8, UTF-16 LE/BE or UTF-32 LE/BE mark selects
// its encoding and the text is transcoded to UTF-8 first. Nesting deeper than 32 levels fails.
//
// Threads: every function here is pure and may run on any thread (the HTTP connection threads).
#pragma once

#include <array>
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex {

// Ordinal order is the order of severity: a lower ordinal is the more severe outcome.
enum class TResultType : std::uint8_t { Error = 0, Failed = 1, Warning = 2, Passed = 3, Skipped = 4, Running = 5 };

inline constexpr std::size_t ResultTypeCount = 6;

// Wire texts, indexed by ordinal.
inline constexpr std::array<std::string_view, ResultTypeCount> ResultTypeNames = {"Error",  "Failed",  "Warning",
                                                                                  "Passed", "Skipped", "Running"};

constexpr std::size_t Ord(TResultType t) noexcept { return static_cast<std::size_t>(t); }

// The result type whose wire text equals text ignoring ASCII case, or nothing.
std::optional<TResultType> ResultTypeFromText(std::string_view text) noexcept;

struct TTestResult {
  TResultType ResultType = TResultType::Error;
  std::string TestName;
  std::string FixtureName;
  std::string FullName; // Path + "." + TestName; the identity of a test
  std::int32_t Duration = 0;
  std::string UnitName;
  std::string ClassName;
  std::string MethodName;
  std::string Path;
  std::int32_t LineNumber = 0;
  std::string ExceptionMessage;
  std::string Status;
  bool Executed = false;

  // The exception message as the results window shows it: at most 2000 characters, then " ...".
  // Characters are UTF-8 code points, so a multi-byte sequence is never cut.
  std::string DisplayMessage() const;

  bool operator==(const TTestResult &) const = default;
};

using TTestResults = std::vector<TTestResult>;

// Bounds of a result's names, checked when a body is read.
inline constexpr std::size_t MaxNameBytes = 64 * 1024;
inline constexpr std::size_t MaxPathSegments = 1000;

// Body or value that cannot be read as a batch of results.
class ETestResultError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads a whole body (a JSON array of result objects). Throws ETestResultError.
TTestResults ReadTestResults(std::string_view body);
// Reads the stream from its current position to its end, as the overload above.
TTestResults ReadTestResults(std::istream &stream);

// Converts an array already parsed; null gives an empty batch. Same rules and messages as
// ReadTestResults. Throws ETestResultError.
TTestResults TestResultsFromJson(const boost::json::array *array);

// Bytes the batch holds: its records, and the texts they keep outside their string objects.
std::size_t AllocatedSize(const TTestResults &Results) noexcept;

// A compact JSON array of the texts, in order: ["a","b \"quoted\""].
std::string StringsToJson(const std::vector<std::string> &values);

} // namespace Quorvex
