/*
 * Builds the JUnit document in memory from a report model and writes it out, and reads shown
 * durations back into milliseconds. JUnitXml tallies each suite before writing its cases and adds
 * the tallies up for the root. Names, messages and locations go through the Attribute and Text
 * helpers, which apply XmlSafe, while pugixml escapes the markup characters. Code that adds
 * outside text to the tree should use those helpers too, or forbidden characters could end up in
 * the document.
 */
#include "JUnitReport.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include <pugixml.hpp>

#include "System/AtomicFile.h"
#include "System/SysUtils.h"

namespace Console::JUnit {

namespace {

constexpr char32_t Replacement = 0xFFFD;

bool AllowedInXml(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The length of the UTF-8 sequence a lead byte starts and the least code point it may encode; 0 for a byte that
// starts none.
std::pair<std::size_t, char32_t> SequenceOf(unsigned char lead) {
  // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they count as
  // no lead byte, just like the continuation bytes 80 to BF.
  if (lead < 0x80)
    return {1, 0};
  if (lead >= 0xC2 && lead <= 0xDF)
    return {2, 0x80};
  if (lead >= 0xE0 && lead <= 0xEF)
    return {3, 0x800};
  if (lead >= 0xF0 && lead <= 0xF4)
    return {4, 0x10000};
  return {0, 0};
}

// A time that is no time (negative, not a number) counts as none, in a case and in the sums.
double CleanSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

// std::to_chars ignores the locale, so the decimal separator is a point everywhere: 1.5 becomes
// "1.500".
std::string SecondsText(double seconds) {
  char buffer[400]; // room for the largest double in fixed notation
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, CleanSeconds(seconds), std::chars_format::fixed, 3);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0.000");
}

void Attribute(pugi::xml_node node, const char *name, std::string_view value) {
  node.append_attribute(name).set_value(XmlSafe(value).c_str());
}

void Attribute(pugi::xml_node node, const char *name, std::size_t value) {
  node.append_attribute(name).set_value(std::to_string(value).c_str());
}

// An empty text adds no node, which leaves the element without content.
void Text(pugi::xml_node node, std::string_view text) {
  if (!text.empty())
    node.append_child(pugi::node_pcdata).set_value(XmlSafe(text).c_str());
}

// Without a line break find_first_of gives npos and the whole text is returned.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

// The tally of one suite or of the whole report. Passed tests have no counter of their own; they
// are what remains of Tests after the other three.
struct TCounts {
  std::size_t Tests = 0, Failures = 0, Errors = 0, Skipped = 0;
  double Seconds = 0;

  void Add(const TCase &c) {
    ++Tests;
    Failures += c.Outcome == TOutcome::Failed;
    Errors += c.Outcome == TOutcome::Error;
    Skipped += c.Outcome == TOutcome::Skipped;
    // Summed unrounded and rounded once when written, so a suite's time can differ from the sum of
    // its cases as printed: three cases of 0.0004 s show 0.000 each, but 0.001 together.
    Seconds += CleanSeconds(c.Seconds);
  }
  void Add(const TCounts &other) {
    Tests += other.Tests;
    Failures += other.Failures;
    Errors += other.Errors;
    Skipped += other.Skipped;
    Seconds += other.Seconds;
  }
  void Write(pugi::xml_node node) const {
    Attribute(node, "tests", Tests);
    Attribute(node, "failures", Failures);
    Attribute(node, "errors", Errors);
    Attribute(node, "skipped", Skipped);
    Attribute(node, "time", SecondsText(Seconds));
  }
};

void WriteCase(pugi::xml_node suite, const TCase &c) {
  pugi::xml_node node = suite.append_child("testcase");
  Attribute(node, "name", c.Name);
  Attribute(node, "classname", c.ClassName);
  Attribute(node, "time", SecondsText(c.Seconds));
  switch (c.Outcome) {
  case TOutcome::Passed:
    // A warning has no element of its own; its message is kept as the test's output.
    if (!c.Message.empty())
      Text(node.append_child("system-out"), c.Message);
    break;
  case TOutcome::Skipped: {
    pugi::xml_node skipped = node.append_child("skipped");
    if (!c.Message.empty())
      Attribute(skipped, "message", c.Message);
    break;
  }
  case TOutcome::Failed:
  case TOutcome::Error: {
    const bool failed = c.Outcome == TOutcome::Failed;
    pugi::xml_node problem = node.append_child(failed ? "failure" : "error");
    // The attribute holds just the first line as a short heading; the full message follows as the
    // element's text.
    Attribute(problem, "message", FirstLine(c.Message));
    Attribute(problem, "type", failed ? "Failed" : "Error");
    std::string text = c.Message;
    if (c.Location) {
      if (!text.empty())
        text += '\n';
      text += c.Location->FileName + ":" + std::to_string(c.Location->Line);
    }
    Text(problem, text);
    break;
  }
  }
}

} // namespace

std::string XmlSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto [length, least] = SequenceOf(lead);
    if (length == 1) {
      if (AllowedInXml(lead))
        out += static_cast<char>(lead);
      else
        System::AppendUtf8(out, Replacement);
      ++i;
      continue;
    }
    // The length is checked against the end of the text before any continuation byte is read, so a
    // sequence cut off at the end counts as broken.
    bool whole = length != 0 && i + length <= text.size();
    // The shift leaves the lead byte's payload bits: for length 3 the mask is 0x0F. E2 82 AC
    // starts with 2, grows to 0x82 and ends as 0x20AC.
    char32_t cp = length == 0 ? 0 : lead & (0x7F >> length);
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!whole) {
      // A broken sequence costs one byte, so that what follows it is read afresh.
      System::AppendUtf8(out, Replacement);
      ++i;
      continue;
    }
    // These have the shape of a whole sequence, so they are replaced as one: ED A0 80 decodes to
    // the surrogate U+D800 and yields a single replacement character.
    if (cp < least || !AllowedInXml(cp))
      System::AppendUtf8(out, Replacement); // overlong forms, surrogates, past U+10FFFF, U+FFFE and U+FFFF
    else
      out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string JUnitXml(const TReport &report) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = doc.append_child("testsuites");
  if (!report.Name.empty())
    Attribute(root, "name", report.Name);
  TCounts total;
  for (const TSuite &suite : report.Suites) {
    pugi::xml_node node = root.append_child("testsuite");
    Attribute(node, "name", suite.Name);
    TCounts counts;
    for (const TCase &c : suite.Cases)
      counts.Add(c);
    counts.Write(node);
    for (const TCase &c : suite.Cases)
      WriteCase(node, c);
    total.Add(counts);
  }
  // The totals are known only after the loop, but still land in the root's start tag, as pugixml
  // keeps attributes apart from child nodes.
  total.Write(root);
  std::ostringstream out;
  // The encoding has to agree with the one named in the declaration above.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return std::move(out).str();
}

void WriteJUnitReport(const TReport &report, const std::string &fileName) {
  // The document is complete before the file is touched, so a failure while building it leaves an
  // existing report as it was.
  System::WriteFileAtomically(fileName, JUnitXml(report), "JUnit report");
}

std::optional<std::uint64_t> ShownDurationMilliseconds(std::string_view text) {
  if (text == "<1ms")
    return 0;
  // "%dms", "%ds %dms" or "%dmin %ds %dms": the parts present always end with the milliseconds.
  static constexpr std::string_view Units[] = {"min", "s", "ms"};
  static constexpr std::uint64_t Scale[] = {60000, 1000, 1};
  std::vector<std::string_view> parts;
  // Splits at single blanks. A leading, doubled or trailing blank gives an empty part, which the
  // length check below refuses.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t blank = text.find(' ', start);
    parts.push_back(text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos)
      break;
    start = blank + 1;
  }
  if (text.empty() || parts.size() > 3)
    return std::nullopt;
  // Lines the parts up with the end of Units: two parts start at index 1 and are read as "s" and
  // "ms", a single one must be "ms".
  const std::size_t first = 3 - parts.size();
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string_view unit = Units[first + k];
    const std::string_view part = parts[k];
    // Requires at least one character before the unit, which front() below relies on. "15ms" where
    // seconds are expected does end in "s", but leaves "15m", which is no number.
    if (part.size() <= unit.size() || !part.ends_with(unit))
      return std::nullopt;
    const std::string_view digits = part.substr(0, part.size() - unit.size());
    if (digits.front() == '+')
      return std::nullopt;
    const auto value = System::TryParseInt<std::uint64_t>(digits);
    if (!value)
      return std::nullopt;
    // "2min 0s 1ms" gives 120000 + 0 + 1 = 120001. Parts are not held to their usual range, so
    // "90s 5ms" is read as 90005.
    total += *value * Scale[first + k];
  }
  return total;
}

} // namespace Console::JUnit
