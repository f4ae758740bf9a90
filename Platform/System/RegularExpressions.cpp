#include "System/RegularExpressions.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace System {

namespace {

std::string EngineMessage(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0)
    return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
}

} // namespace

struct TRegEx::TCode {
  pcre2_code *Code = nullptr;
  ~TCode() { pcre2_code_free(Code); }
};

struct TRegEx::TMatchData {
  pcre2_match_data *Data = nullptr;
  ~TMatchData() { pcre2_match_data_free(Data); }
};

TRegEx::TRegEx(std::string_view pattern, TRegExOptions options) : FPattern(pattern), FOptions(options) {
  // Invalid UTF-8 in a subject must not make the search fail: such a sequence just never matches.
  std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (options & roIgnoreCase)
    flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto code = std::make_shared<TCode>();
  code->Code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FPattern.c_str()), FPattern.size(), flags, &error, &offset, nullptr);
  if (!code->Code)
    throw ERegularExpressionError("invalid regular expression \"" + FPattern + "\" at offset " +
                                  std::to_string(offset) + ": " + EngineMessage(error));
  // Without a JIT on this machine (or for this pattern) the interpreter does the same work.
  (void)pcre2_jit_compile(code->Code, PCRE2_JIT_COMPLETE);
  FCode = std::move(code);
}

TRegEx::TRegEx(const TRegEx &other) : FPattern(other.FPattern), FOptions(other.FOptions), FCode(other.FCode) {}
TRegEx::TRegEx(TRegEx &&other) noexcept = default;
TRegEx &TRegEx::operator=(TRegEx &&other) noexcept = default;
TRegEx::~TRegEx() = default;

TRegEx &TRegEx::operator=(const TRegEx &other) {
  if (this != &other) {
    FPattern = other.FPattern;
    FOptions = other.FOptions;
    FCode = other.FCode; // the scratch stays: it suits any pattern
  }
  return *this;
}

bool TRegEx::IsMatch(std::string_view subject) const {
  if (!FCode)
    throw ERegularExpressionError("regular expression used after it was moved from");
  if (!FMatch) {
    auto match = std::make_unique<TMatchData>();
    // Only whether there is a match is asked, so one pair of offsets is room enough.
    match->Data = pcre2_match_data_create(1, nullptr);
    if (!match->Data)
      throw std::bad_alloc();
    FMatch = std::move(match);
  }
  const std::uint32_t flags = (FOptions & roNotEmpty) ? PCRE2_NOTEMPTY : 0;
  // An empty view may carry no address, which the engine refuses even for a length of 0.
  const auto *text = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : "");
  int rc = pcre2_match(FCode->Code, text, subject.size(), 0, flags, FMatch->Data, nullptr);
  // The JIT's small machine stack runs out on long subjects with nested repeats, where the
  // interpreter (which keeps its backtracking on the heap) still answers.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(FCode->Code, text, subject.size(), 0, flags | PCRE2_NO_JIT, FMatch->Data, nullptr);
  if (rc >= 0) // 0: matched, with more groups than room for their offsets
    return true;
  if (rc == PCRE2_ERROR_NOMATCH)
    return false;
  throw ERegularExpressionError("regular expression \"" + FPattern + "\": search failed: " + EngineMessage(rc));
}

} // namespace System
