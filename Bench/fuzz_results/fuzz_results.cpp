// Any body either reads or fails with ETestResultError; a body that parses as a JSON array gives the
// same records, or the same message, through both readers.
#include "Quorvex.TestResult.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct TOutcome {
  std::optional<Quorvex::TTestResults> Results;
  std::string Error;
};

template <class F> TOutcome Outcome(F &&read) {
  TOutcome o;
  try {
    o.Results = read();
  } catch (const Quorvex::ETestResultError &e) {
    o.Error = e.what();
  }
  return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char *>(data), size);
  const TOutcome streamed = Outcome([&] { return Quorvex::ReadTestResults(body); });
  if (streamed.Results)
    for (const Quorvex::TTestResult &r : *streamed.Results)
      if (!r.Executed || r.FullName != r.Path + "." + r.TestName ||
          Quorvex::Ord(r.ResultType) >= Quorvex::ResultTypeCount)
        std::abort();

  boost::json::error_code ec;
  const boost::json::value doc = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
  if (ec || !doc.is_array())
    return 0;
  const TOutcome parsed = Outcome([&] { return Quorvex::TestResultsFromJson(&doc.get_array()); });
  if (parsed.Results != streamed.Results || parsed.Error != streamed.Error)
    std::abort();
  return 0;
}
