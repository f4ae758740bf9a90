// The record of one test outcome as the test process reports it, and its JSON wire form.
#pragma once

#include <array>
#include <cstdint>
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
  std::string DisplayMessage() const;
};

using TTestResults = std::vector<TTestResult>;

} // namespace Quorvex
