#include "Quorvex.TestResult.h"

#include "System/SysUtils.h"

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quorvex {

namespace {

// ---------------------------------------------------------------------------------------------------
// Members of a result object, in the order they are checked (the first bad one is the one reported).

enum class TField : std::uint8_t {
  ResultType,
  TestName,
  FixtureName,
  Duration,
  ExceptionMessage,
  UnitName,
  ClassName,
  MethodName,
  Path,
  LineNumber,
  Status,
  Unknown
};
constexpr std::size_t FieldCount = static_cast<std::size_t>(TField::Unknown);

constexpr std::array<std::string_view, FieldCount> FieldKeys = {
    "resulttype", "testname", "fixturename", "duration", "exceptionmessage", "unitname", "classname",
    "methodname", "path",     "linenumber",  "status"};

// Compares a key already known to have the literal's length, in a few fixed-size loads.
template <std::size_t N> bool KeyIs(std::string_view key, const char (&literal)[N]) noexcept {
  return std::memcmp(key.data(), literal, N - 1) == 0;
}

TField FieldOf(std::string_view key) noexcept {
  // Dispatch on length first: most keys are told apart by it and one comparison.
  switch (key.size()) {
  case 4:
    return KeyIs(key, "path") ? TField::Path : TField::Unknown;
  case 6:
    return KeyIs(key, "status") ? TField::Status : TField::Unknown;
  case 8:
    if (KeyIs(key, "testname"))
      return TField::TestName;
    if (KeyIs(key, "duration"))
      return TField::Duration;
    return KeyIs(key, "unitname") ? TField::UnitName : TField::Unknown;
  case 9:
    return KeyIs(key, "classname") ? TField::ClassName : TField::Unknown;
  case 10:
    if (KeyIs(key, "resulttype"))
      return TField::ResultType;
    if (KeyIs(key, "methodname"))
      return TField::MethodName;
    return KeyIs(key, "linenumber") ? TField::LineNumber : TField::Unknown;
  case 11:
    return KeyIs(key, "fixturename") ? TField::FixtureName : TField::Unknown;
  case 16:
    return KeyIs(key, "exceptionmessage") ? TField::ExceptionMessage : TField::Unknown;
  default:
    return TField::Unknown;
  }
}

std::string *TextField(TTestResult &r, TField f) noexcept {
  switch (f) {
  case TField::TestName:
    return &r.TestName;
  case TField::FixtureName:
    return &r.FixtureName;
  case TField::ExceptionMessage:
    return &r.ExceptionMessage;
  case TField::UnitName:
    return &r.UnitName;
  case TField::ClassName:
    return &r.ClassName;
  case TField::MethodName:
    return &r.MethodName;
  case TField::Path:
    return &r.Path;
  case TField::Status:
    return &r.Status;
  default:
    return nullptr;
  }
}

std::int32_t *NumberField(TTestResult &r, TField f) noexcept {
  if (f == TField::Duration)
    return &r.Duration;
  if (f == TField::LineNumber)
    return &r.LineNumber;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Conversions shared by the streaming reader and the parsed-array reader.

enum class TKind { Text, Number, Boolean, Null, Object, Array };

std::string_view KindText(TKind k) noexcept {
  switch (k) {
  case TKind::Text:
    return "a text";
  case TKind::Number:
    return "a number";
  case TKind::Boolean:
    return "a boolean";
  case TKind::Null:
    return "null";
  case TKind::Object:
    return "an object";
  case TKind::Array:
    return "an array";
  }
  return "a value";
}

// A text quoted for an error message: escaped, and cut after a few dozen code points.
std::string Quoted(std::string_view s) {
  constexpr std::size_t MaxCodePoints = 60;
  std::string out = "\"";
  std::size_t codePoints = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80 && codePoints++ == MaxCodePoints) {
      out += "...";
      break;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static constexpr char Hex[] = "0123456789abcdef";
      out += "\\u00";
      out += Hex[c >> 4];
      out += Hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string ResultTypeChoices() {
  std::string s = "expected one of ";
  for (std::size_t i = 0; i < ResultTypeCount; ++i) {
    if (i)
      s += ", ";
    s += ResultTypeNames[i];
  }
  return s;
}

std::int32_t SaturatedInt32(std::int64_t v) noexcept {
  if (v > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t SaturatedInt32(std::uint64_t v) noexcept {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(v);
}

// Truncated toward zero; infinities and values beyond the range are held at its ends.
std::int32_t SaturatedInt32(double v) noexcept {
  if (v >= 2147483648.0)
    return std::numeric_limits<std::int32_t>::max();
  if (!(v > -2147483649.0))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Reads a text that holds a JSON-style number ("42", "-7", "42.9", "1e3"), blanks around allowed.
// An empty text is 0. False when the text is no number.
bool NumberFromText(std::string_view text, std::int32_t &out) {
  std::string_view s = System::Trim(text);
  if (s.empty()) {
    out = 0;
    return true;
  }
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+')
    ++i;
  const std::size_t digitsStart = i;
  std::size_t mantissaDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i, ++mantissaDigits;
  bool integral = true;
  if (i < s.size() && s[i] == '.') {
    integral = false;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0)
    return false;
  bool negativeExponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integral = false;
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
      negativeExponent = s[i++] == '-';
    const std::size_t exponentStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    if (i == exponentStart)
      return false;
  }
  if (i != s.size())
    return false;

  // from_chars takes no '+'; keep the '-'.
  const char *first = s.data() + (negative ? 0 : digitsStart);
  const char *last = s.data() + s.size();
  if (integral) {
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec == std::errc::result_out_of_range)
      v = negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    else if (ec != std::errc() || ptr != last)
      return false;
    out = SaturatedInt32(v);
    return true;
  }
  double d = 0;
  const auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
  if (ec == std::errc::result_out_of_range)
    d = negativeExponent ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
  else if (ec != std::errc() || ptr != last)
    return false;
  out = SaturatedInt32(d);
  return true;
}

// The text a number reads as where a text is expected.
std::string NumberText(std::int64_t v) { return std::to_string(v); }
std::string NumberText(std::uint64_t v) { return std::to_string(v); }
std::string NumberText(double v) {
  char buf[64];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v); // shortest form that reads back
  return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

// Fills one record from its members, whichever reader delivers them. Problems are kept per field so
// that a later duplicate of a key replaces an earlier bad value, and the first bad field in member
// order is the one reported.
class TRecordBuilder {
public:
  void Begin(TTestResult &record) noexcept {
    FRecord = &record;
    FProblemMask = 0;
    FTypeState = TTypeState::Missing;
  }

  void Text(TField f, std::string_view s) {
    Clear(f);
    if (std::string *t = TextField(*FRecord, f)) {
      if (t->empty())
        *t = std::string(s.data(), s.size()); // allocates once, exactly; skips assign's bookkeeping
      else
        t->assign(s.data(), s.size());
    } else if (f == TField::ResultType) {
      TypeText(s);
    } else if (std::int32_t *n = NumberField(*FRecord, f)) {
      if (!NumberFromText(s, *n))
        Problem(f, "expected a number, got the text " + Quoted(s));
    }
  }

  template <class TNumber> void Number(TField f, TNumber v) {
    Clear(f);
    if (std::int32_t *n = NumberField(*FRecord, f))
      *n = SaturatedInt32(v);
    else if (std::string *t = TextField(*FRecord, f))
      *t = NumberText(v);
    else if (f == TField::ResultType)
      TypeText(NumberText(v));
  }

  void Boolean(TField f, bool v) {
    Clear(f);
    const std::string_view s = v ? "true" : "false";
    if (std::string *t = TextField(*FRecord, f))
      t->assign(s);
    else if (f == TField::ResultType)
      TypeText(s);
    else if (NumberField(*FRecord, f))
      Problem(f, "expected a number, got a boolean");
  }

  void Null(TField f) {
    Clear(f);
    if (std::string *t = TextField(*FRecord, f))
      t->clear();
    else if (std::int32_t *n = NumberField(*FRecord, f))
      *n = 0;
    else if (f == TField::ResultType)
      FTypeState = TTypeState::Missing;
  }

  // An object or an array given as a member's value.
  void Nested(TField f, TKind kind) {
    if (f == TField::Unknown)
      return;
    Clear(f);
    const bool wantsNumber = NumberField(*FRecord, f) != nullptr;
    Problem(f, std::string(wantsNumber ? "expected a number, got " : "expected a text, got ").append(KindText(kind)));
    if (f == TField::ResultType)
      FTypeState = TTypeState::Missing;
  }

  // Completes the record; false with error set when a member could not be converted.
  bool End(std::size_t index, std::string &error) {
    CheckNames();
    if (FProblemMask != 0 || FTypeState != TTypeState::Known) {
      for (std::size_t f = 0; f < FieldCount; ++f) {
        std::string what;
        if (FProblemMask & (1u << f))
          what = FProblems[f];
        else if (f == static_cast<std::size_t>(TField::ResultType) && FTypeState == TTypeState::Missing)
          what = "missing (" + ResultTypeChoices() + ")";
        else if (f == static_cast<std::size_t>(TField::ResultType) && FTypeState == TTypeState::Unknown)
          what = "unknown result type " + Quoted(FTypeText) + " (" + ResultTypeChoices() + ")";
        else
          continue;
        error = "element " + std::to_string(index) + ", key \"" + std::string(FieldKeys[f]) + "\": " + what;
        return false;
      }
    }
    TTestResult &r = *FRecord;
    if (r.Duration < 0)
      r.Duration = 0; // no test takes less than no time; shown as it stands, it would read as weeks
    r.Executed = true;
    r.FullName.reserve(r.Path.size() + 1 + r.TestName.size());
    r.FullName.assign(r.Path).append(1, '.').append(r.TestName);
    return true;
  }

private:
  enum class TTypeState : std::uint8_t { Missing, Known, Unknown };

  // The names and the path are what the results window files a test under, level by level: their size and
  // depth are bounded here, where a bad one still has an element and a key to name. A path shorter than the
  // bound on segments cannot pass it, so most records cost six comparisons.
  void CheckNames() {
    const TTestResult &r = *FRecord;
    if (r.Path.size() < MaxPathSegments && r.TestName.size() <= MaxNameBytes && r.FixtureName.size() <= MaxNameBytes &&
        r.UnitName.size() <= MaxNameBytes && r.ClassName.size() <= MaxNameBytes && r.MethodName.size() <= MaxNameBytes)
      return;
    for (const TField f : {TField::TestName, TField::FixtureName, TField::UnitName, TField::ClassName,
                           TField::MethodName, TField::Path}) {
      if (FProblemMask & (1u << static_cast<unsigned>(f)))
        continue;
      const std::string &s = *TextField(*FRecord, f);
      if (f == TField::Path) {
        const std::size_t segments = static_cast<std::size_t>(std::count(s.begin(), s.end(), '.')) + 1;
        if (segments > MaxPathSegments) {
          Problem(f, std::to_string(segments) + " segments, more than the " + std::to_string(MaxPathSegments) +
                         " a path may have");
          continue;
        }
      }
      if (s.size() > MaxNameBytes)
        Problem(f, std::to_string(s.size()) + " bytes, more than the " + std::to_string(MaxNameBytes) +
                       " a name may have");
    }
  }

  void Clear(TField f) noexcept { FProblemMask &= ~(1u << static_cast<unsigned>(f)); }
  void Problem(TField f, std::string what) {
    FProblemMask |= 1u << static_cast<unsigned>(f);
    FProblems[static_cast<std::size_t>(f)] = std::move(what);
  }
  void TypeText(std::string_view s) {
    if (const auto t = ResultTypeFromText(s)) {
      FRecord->ResultType = *t;
      FTypeState = TTypeState::Known;
    } else {
      FTypeText.assign(s.data(), s.size());
      FTypeState = TTypeState::Unknown;
    }
  }

  TTestResult *FRecord = nullptr; // not owned
  unsigned FProblemMask = 0;      // bit per field with a value that could not be converted
  std::array<std::string, FieldCount> FProblems;
  TTypeState FTypeState = TTypeState::Missing;
  std::string FTypeText;
};

std::string ElementNotObject(std::size_t index, TKind kind) {
  return "element " + std::to_string(index) + ": expected an object, got " + std::string(KindText(kind));
}

// ---------------------------------------------------------------------------------------------------
// Streaming reader: parser events go straight into the records, no document is built.

class TResultsHandler {
public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit TResultsHandler(std::size_t capacity) : FCapacity(capacity) {}

  TTestResults Results;
  std::string Error; // the first conversion error; the parse goes on to find syntax errors
  bool Failed = false;

  bool on_document_begin(boost::json::error_code &) { return true; }
  bool on_document_end(boost::json::error_code &) { return true; }

  bool on_array_begin(boost::json::error_code &) {
    if (Failed)
      return true;
    if (FDepth == 0) {
      Results.reserve(FCapacity);
    } else if (FDepth == 1) {
      return Fail(ElementNotObject(FIndex, TKind::Array));
    } else if (FDepth == 2) {
      FBuilder.Nested(FField, TKind::Array);
    }
    ++FDepth;
    return true;
  }

  bool on_array_end(std::size_t, boost::json::error_code &) {
    if (!Failed)
      --FDepth;
    return true;
  }

  bool on_object_begin(boost::json::error_code &) {
    if (Failed)
      return true;
    if (FDepth == 0)
      return Fail("expected a JSON array at the top level, got an object");
    if (FDepth == 1) {
      FBuilder.Begin(Results.emplace_back());
      FField = TField::Unknown;
    } else if (FDepth == 2) {
      FBuilder.Nested(FField, TKind::Object);
    }
    ++FDepth;
    return true;
  }

  bool on_object_end(std::size_t, boost::json::error_code &) {
    if (Failed)
      return true;
    if (--FDepth == 1) {
      std::string error;
      if (!FBuilder.End(FIndex, error))
        return Fail(std::move(error));
      ++FIndex;
    }
    return true;
  }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code &) {
    if (!Failed && FDepth == 2)
      FKey.append(s.data(), s.size());
    return true;
  }

  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code &) {
    if (Failed || FDepth != 2)
      return true;
    if (FKey.empty()) {
      FField = FieldOf(std::string_view(s.data(), s.size()));
    } else {
      FKey.append(s.data(), s.size());
      FField = FieldOf(FKey);
      FKey.clear();
    }
    return true;
  }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code &) {
    if (!Scalar(TKind::Text))
      return true;
    if (FField != TField::Unknown) {
      FText.append(s.data(), s.size());
      FTextPartial = true;
    }
    return true;
  }

  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code &) {
    if (!Scalar(TKind::Text) || FField == TField::Unknown) {
      FText.clear();
      FTextPartial = false;
      return true;
    }
    if (FTextPartial) {
      FText.append(s.data(), s.size());
      FBuilder.Text(FField, FText);
      FText.clear();
      FTextPartial = false;
    } else {
      FBuilder.Text(FField, std::string_view(s.data(), s.size()));
    }
    return true;
  }

  bool on_number_part(boost::json::string_view, boost::json::error_code &) { return true; }

  bool on_int64(std::int64_t v, boost::json::string_view, boost::json::error_code &) {
    if (Scalar(TKind::Number))
      FBuilder.Number(FField, v);
    return true;
  }
  bool on_uint64(std::uint64_t v, boost::json::string_view, boost::json::error_code &) {
    if (Scalar(TKind::Number))
      FBuilder.Number(FField, v);
    return true;
  }
  bool on_double(double v, boost::json::string_view, boost::json::error_code &) {
    if (Scalar(TKind::Number))
      FBuilder.Number(FField, v);
    return true;
  }
  bool on_bool(bool v, boost::json::error_code &) {
    if (Scalar(TKind::Boolean))
      FBuilder.Boolean(FField, v);
    return true;
  }
  bool on_null(boost::json::error_code &) {
    if (Scalar(TKind::Null))
      FBuilder.Null(FField);
    return true;
  }

  bool on_comment_part(boost::json::string_view, boost::json::error_code &) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code &) { return true; }

private:
  // True when a scalar here is a member value of an element (to be converted); records the
  // error when it stands where an array or an element object belongs.
  bool Scalar(TKind kind) {
    if (Failed)
      return false;
    if (FDepth == 2)
      return true;
    if (FDepth == 0)
      Fail("expected a JSON array at the top level, got " + std::string(KindText(kind)));
    else if (FDepth == 1)
      Fail(ElementNotObject(FIndex, kind));
    return false;
  }

  bool Fail(std::string error) {
    Error = std::move(error);
    Failed = true;
    return true; // keep parsing: a syntax error further on takes precedence
  }

  std::size_t FCapacity;           // records to make room for at once
  int FDepth = 0;                  // 0 outside, 1 in the top array, 2 in an element, more in a nested member value
  std::size_t FIndex = 0;          // index of the current element
  TField FField = TField::Unknown; // member being read in the current element
  std::string FKey;                // key arriving in parts
  std::string FText;               // text arriving in parts
  bool FTextPartial = false;
  TRecordBuilder FBuilder;
};

// ---------------------------------------------------------------------------------------------------
// Byte-order marks and transcoding to UTF-8.

enum class TEncoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

std::string_view EncodingName(TEncoding e) noexcept {
  switch (e) {
  case TEncoding::Utf8:
    return "UTF-8";
  case TEncoding::Utf16LE:
    return "UTF-16 LE";
  case TEncoding::Utf16BE:
    return "UTF-16 BE";
  case TEncoding::Utf32LE:
    return "UTF-32 LE";
  case TEncoding::Utf32BE:
    return "UTF-32 BE";
  }
  return "";
}

struct TDecodedBody {
  std::string_view Text; // UTF-8 JSON text
  TEncoding Encoding = TEncoding::Utf8;
  std::size_t MarkSize = 0; // bytes of the byte-order mark
};

[[noreturn]] void BadEncoding(TEncoding e, std::size_t offset, std::string_view what) {
  throw ETestResultError("invalid " + std::string(EncodingName(e)) + " text at byte " + std::to_string(offset) + ": " +
                         std::string(what));
}

std::uint32_t Unit(std::string_view s, std::size_t i, std::size_t width, bool bigEndian) noexcept {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + (bigEndian ? k : width - 1 - k)]);
    v = (v << 8) | b;
  }
  return v;
}

// Decodes the UTF-16 or UTF-32 body after its mark into storage.
void Transcode(std::string_view body, TDecodedBody &d, std::string &storage) {
  const bool bigEndian = d.Encoding == TEncoding::Utf16BE || d.Encoding == TEncoding::Utf32BE;
  const std::size_t width = (d.Encoding == TEncoding::Utf16LE || d.Encoding == TEncoding::Utf16BE) ? 2 : 4;
  storage.clear();
  storage.reserve((body.size() - d.MarkSize) / width * 3 / 2 + 16);
  std::size_t i = d.MarkSize;
  while (i < body.size()) {
    if (body.size() - i < width)
      BadEncoding(d.Encoding, i, "the text ends inside a code unit");
    const std::uint32_t u = Unit(body, i, width, bigEndian);
    if (width == 4) {
      if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        BadEncoding(d.Encoding, i, "not a Unicode scalar value");
      System::AppendUtf8(storage, u);
      i += 4;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF)
      BadEncoding(d.Encoding, i, "unpaired low surrogate");
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (body.size() - i < 4)
        BadEncoding(d.Encoding, i, "unpaired high surrogate");
      const std::uint32_t low = Unit(body, i + 2, 2, bigEndian);
      if (low < 0xDC00 || low > 0xDFFF)
        BadEncoding(d.Encoding, i, "unpaired high surrogate");
      System::AppendUtf8(storage, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 4;
      continue;
    }
    System::AppendUtf8(storage, u);
    i += 2;
  }
  d.Text = storage;
}

TDecodedBody DecodeBody(std::string_view body, std::string &storage) {
  auto starts = [body](std::string_view mark) { return body.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  TDecodedBody d;
  // UTF-32 LE before UTF-16 LE: its mark begins with the same two bytes.
  if (starts("\xEF\xBB\xBF"sv)) {
    d.MarkSize = 3;
    d.Text = body.substr(3);
    return d;
  }
  if (starts("\xFF\xFE\x00\x00"sv))
    d.Encoding = TEncoding::Utf32LE, d.MarkSize = 4;
  else if (starts("\x00\x00\xFE\xFF"sv))
    d.Encoding = TEncoding::Utf32BE, d.MarkSize = 4;
  else if (starts("\xFF\xFE"sv))
    d.Encoding = TEncoding::Utf16LE, d.MarkSize = 2;
  else if (starts("\xFE\xFF"sv))
    d.Encoding = TEncoding::Utf16BE, d.MarkSize = 2;
  else {
    d.Text = body;
    return d;
  }
  Transcode(body, d, storage);
  return d;
}

// Byte offset in the body as given for a byte offset in its UTF-8 text.
std::size_t BodyOffset(const TDecodedBody &d, std::string_view body, std::size_t textOffset) {
  if (d.Encoding == TEncoding::Utf8)
    return d.MarkSize + textOffset;
  std::size_t codePoints = 0;
  for (std::size_t i = 0; i < textOffset && i < d.Text.size(); ++i)
    if ((static_cast<unsigned char>(d.Text[i]) & 0xC0) != 0x80)
      ++codePoints;
  if (d.Encoding == TEncoding::Utf32LE || d.Encoding == TEncoding::Utf32BE)
    return d.MarkSize + 4 * codePoints;
  const bool bigEndian = d.Encoding == TEncoding::Utf16BE;
  std::size_t i = d.MarkSize;
  for (; codePoints > 0 && i + 1 < body.size(); --codePoints) {
    const std::uint32_t u = Unit(body, i, 2, bigEndian);
    i += (u >= 0xD800 && u <= 0xDBFF) ? 4 : 2;
  }
  return i;
}

[[noreturn]] void BadSyntax(const TDecodedBody &d, std::string_view body, std::size_t textOffset,
                            std::string_view what) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < textOffset && i < d.Text.size(); ++i) {
    const auto c = static_cast<unsigned char>(d.Text[i]);
    if (c == '\n')
      ++line, column = 1;
    else if ((c & 0xC0) != 0x80)
      ++column;
  }
  throw ETestResultError("invalid JSON at byte " + std::to_string(BodyOffset(d, body, textOffset)) + " (line " +
                         std::to_string(line) + ", column " + std::to_string(column) + "): " + std::string(what));
}

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is not one.
std::size_t Utf8SequenceLength(const unsigned char *p, const unsigned char *end) noexcept {
  const unsigned char c = p[0];
  if (c < 0x80)
    return 1;
  auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return p + i < end && p[i] >= low && p[i] <= high;
  };
  if (c >= 0xC2 && c <= 0xDF)
    return continuation(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // No overlong forms (F0 80..8F) and nothing beyond U+10FFFF (F4 90..).
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

struct TTextScan {
  std::size_t Braces = 0;                       // count of '{'
  std::size_t BadUtf8 = std::string_view::npos; // offset of the first invalid UTF-8 sequence
};

// One pass over the text before parsing: checks that it is UTF-8 (so the parser need not check each
// text again) and counts the braces that size the result. Runs of ASCII go sixteen bytes at a time.
TTextScan ScanText(std::string_view text) noexcept {
  TTextScan scan;
  const auto *const begin = reinterpret_cast<const unsigned char *>(text.data());
  const auto *const end = begin + text.size();
  const auto *p = begin;
  while (p < end) {
#if defined(__SSE2__)
    const __m128i brace = _mm_set1_epi8('{');
    while (end - p >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
      const unsigned braces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, brace)));
      if (high == 0) {
        scan.Braces += static_cast<std::size_t>(__builtin_popcount(braces));
        p += 16;
        continue;
      }
      // Count up to the first non-ASCII byte; the sequence there is checked below.
      const unsigned ascii = static_cast<unsigned>(__builtin_ctz(high));
      scan.Braces += static_cast<std::size_t>(__builtin_popcount(braces & ((1u << ascii) - 1)));
      p += ascii;
      break;
    }
    if (p == end)
      break;
#endif
    const std::size_t n = Utf8SequenceLength(p, end);
    if (n == 0) {
      scan.BadUtf8 = static_cast<std::size_t>(p - begin);
      return scan;
    }
    scan.Braces += *p == '{';
    p += n;
  }
  return scan;
}

// Room to make for the records of a body at once. Every element is an object, so the count of '{'
// bounds the element count from above, exactly so for flat result objects. Braces inside texts, or a
// body that is no JSON at all, must not make a large reservation, so the room is also held to one
// record per 128 bytes of text: real result objects are longer than that, and bodies of shorter ones
// grow the vector geometrically from there.
std::size_t RoomForRecords(std::size_t braces, std::size_t textSize) noexcept {
  return std::min(braces, textSize / 128 + 1);
}

} // namespace

// -----------------------------------------------------------------------------------------------------

std::optional<TResultType> ResultTypeFromText(std::string_view text) noexcept {
  for (std::size_t i = 0; i < ResultTypeCount; ++i) // the wire's own spelling first: it is the usual one
    if (text == ResultTypeNames[i])
      return static_cast<TResultType>(i);
  for (std::size_t i = 0; i < ResultTypeCount; ++i)
    if (System::SameText(text, ResultTypeNames[i]))
      return static_cast<TResultType>(i);
  return std::nullopt;
}

std::string TTestResult::DisplayMessage() const {
  constexpr std::size_t MaxCodePoints = 2000;
  if (ExceptionMessage.size() <= MaxCodePoints) // never more code points than bytes
    return ExceptionMessage;
  std::size_t codePoints = 0;
  for (std::size_t i = 0; i < ExceptionMessage.size(); ++i) {
    if ((static_cast<unsigned char>(ExceptionMessage[i]) & 0xC0) == 0x80)
      continue; // continuation byte: part of the code point already counted
    if (codePoints++ == MaxCodePoints)
      return ExceptionMessage.substr(0, i) + " ...";
  }
  return ExceptionMessage;
}

TTestResults ReadTestResults(std::string_view body) {
  std::string storage;
  const TDecodedBody decoded = DecodeBody(body, storage);
  const TTextScan scan = ScanText(decoded.Text);
  if (scan.BadUtf8 != std::string_view::npos)
    BadSyntax(decoded, body, scan.BadUtf8, "invalid UTF-8 sequence");
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true; // checked above, once for the whole text
  boost::json::basic_parser<TResultsHandler> parser(options, RoomForRecords(scan.Braces, decoded.Text.size()));
  boost::json::error_code ec;
  const std::size_t consumed = parser.write_some(false, decoded.Text.data(), decoded.Text.size(), ec);
  if (ec)
    BadSyntax(decoded, body, consumed, ec.message());
  if (consumed != decoded.Text.size()) // a complete value followed by more than blanks
    BadSyntax(decoded, body, consumed, boost::json::error_code(boost::json::error::extra_data).message());
  TResultsHandler &handler = parser.handler();
  if (handler.Failed)
    throw ETestResultError(handler.Error);
  return std::move(handler.Results);
}

TTestResults ReadTestResults(std::istream &stream) {
  std::string body;
  char buffer[64 * 1024];
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0)
    body.append(buffer, static_cast<std::size_t>(stream.gcount()));
  if (stream.bad())
    throw ETestResultError("could not read the results body after byte " + std::to_string(body.size()));
  return ReadTestResults(std::string_view(body));
}

TTestResults TestResultsFromJson(const boost::json::array *array) {
  TTestResults results;
  if (!array)
    return results;
  results.resize(array->size());
  TRecordBuilder builder;
  std::string error;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const boost::json::value &element = (*array)[i];
    const boost::json::object *object = element.if_object();
    if (!object) {
      const TKind kind = element.is_string()   ? TKind::Text
                         : element.is_number() ? TKind::Number
                         : element.is_bool()   ? TKind::Boolean
                         : element.is_array()  ? TKind::Array
                                               : TKind::Null;
      throw ETestResultError(ElementNotObject(i, kind));
    }
    builder.Begin(results[i]);
    for (const boost::json::key_value_pair &member : *object) {
      const TField f = FieldOf(std::string_view(member.key().data(), member.key().size()));
      if (f == TField::Unknown)
        continue;
      const boost::json::value &v = member.value();
      switch (v.kind()) {
      case boost::json::kind::string:
        builder.Text(f, std::string_view(v.get_string().data(), v.get_string().size()));
        break;
      case boost::json::kind::int64:
        builder.Number(f, v.get_int64());
        break;
      case boost::json::kind::uint64:
        builder.Number(f, v.get_uint64());
        break;
      case boost::json::kind::double_:
        builder.Number(f, v.get_double());
        break;
      case boost::json::kind::bool_:
        builder.Boolean(f, v.get_bool());
        break;
      case boost::json::kind::null:
        builder.Null(f);
        break;
      case boost::json::kind::object:
        builder.Nested(f, TKind::Object);
        break;
      case boost::json::kind::array:
        builder.Nested(f, TKind::Array);
        break;
      }
    }
    if (!builder.End(i, error))
      throw ETestResultError(error);
  }
  return results;
}

std::size_t AllocatedSize(const TTestResults &results) noexcept {
  // A text short enough to live inside its string object costs nothing beyond the record.
  auto heap = [](const std::string &t) noexcept -> std::size_t {
    const char *const self = reinterpret_cast<const char *>(&t);
    const bool inside = t.data() >= self && t.data() < self + sizeof t;
    return inside ? 0 : t.capacity() + 1;
  };
  std::size_t bytes = results.capacity() * sizeof(TTestResult);
  for (const TTestResult &r : results)
    bytes += heap(r.TestName) + heap(r.FixtureName) + heap(r.FullName) + heap(r.UnitName) + heap(r.ClassName) +
             heap(r.MethodName) + heap(r.Path) + heap(r.ExceptionMessage) + heap(r.Status);
  return bytes;
}

std::string StringsToJson(const std::vector<std::string> &values) {
  boost::json::array array;
  array.reserve(values.size());
  for (const std::string &v : values)
    array.emplace_back(boost::json::string_view(v.data(), v.size()));
  return boost::json::serialize(array);
}

} // namespace Quorvex
