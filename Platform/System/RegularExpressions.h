// Regular expressions over UTF-8 texts (PCRE2), as the results window's name filter uses them.
//
// Patterns and subjects are UTF-8. A subject with invalid UTF-8 is still searched; an invalid sequence
// simply matches nothing. The pattern is compiled once, with the JIT when the machine has one (silently
// without it otherwise).
//
// Threads: copies share the compiled pattern, which is read-only, and each copy has its own match
// scratch. So one TRegEx object is used by one thread at a time; use a copy per thread to search in
// parallel.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace System {

enum TRegExOption : unsigned {
  roNone = 0,
  roIgnoreCase = 1, // letters match regardless of case (Unicode case folding)
  roNotEmpty = 2,   // an empty match does not count
};
using TRegExOptions = unsigned;

// A pattern that does not compile, or a search that the engine had to give up.
class ERegularExpressionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TRegEx {
public:
  // Throws ERegularExpressionError naming the offset in the pattern and the engine's message.
  explicit TRegEx(std::string_view pattern, TRegExOptions options = roNone);
  TRegEx(const TRegEx &other);
  TRegEx(TRegEx &&other) noexcept;
  TRegEx &operator=(const TRegEx &other);
  TRegEx &operator=(TRegEx &&other) noexcept;
  ~TRegEx();

  // True when the pattern matches somewhere in subject (a search, not anchored at either end).
  // Throws ERegularExpressionError when the engine gives up (for example a resource limit).
  bool IsMatch(std::string_view subject) const;

  const std::string &Pattern() const noexcept { return FPattern; }
  TRegExOptions Options() const noexcept { return FOptions; }

private:
  struct TCode;
  struct TMatchData;
  std::string FPattern;
  TRegExOptions FOptions = roNone;
  std::shared_ptr<const TCode> FCode;         // shared by copies; read-only after compiling
  mutable std::unique_ptr<TMatchData> FMatch; // this object's own scratch, made on first use
};

} // namespace System
