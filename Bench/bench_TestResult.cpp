// Reading a "tests/results" body: the streaming reader against parsing a document first.
#include "Quorvex.TestResult.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <random>
#include <string>

namespace {

// About 35 MB: 100 000 results as a test process posts them, a fifth of them failures with messages
// that carry escapes, paths and non-ASCII text.
const std::string &RealisticBody() {
  static const std::string body = [] {
    static const char *const Units[] = {"Quorvex.Tests.Parser", "Quorvex.Tests.Listener", "Billing.Core.Tests",
                                        "Accounting.Ledger.Tests", "App.Ünicode.Tests"};
    static const char *const Types[] = {"Passed", "Passed",  "Passed",  "Failed",
                                        "Error",  "Skipped", "Warning", "Passed"};
    static const char *const Messages[] = {
        R"(Expected: <42> but was: <41> in \"C:\\Projects\\Billing\\Tests\\InvoiceTests.pas\" at line 118)",
        R"(Access violation at address 004F2A1C in module 'BillingTests.exe'. Read of address 00000008)",
        R"(Zeichenkette \"Größe\" erwartet, erhalten: \"Grösse\"\nStack:\n  TInvoiceTests.TestTotals\n  TTestCase.Run)",
        R"(EConvertError: '12,5' is not a valid floating point value \u2014 check the locale (décimal))",
    };
    std::mt19937 random(7);
    std::string s = "[";
    s.reserve(36 * 1024 * 1024);
    for (int i = 0; i < 100000; ++i) {
      // Built with append only: operator+ on literals trips a false -Wrestrict in g++ 12 at -O3.
      const std::string unit = Units[random() % 5];
      std::string fixture = "T";
      fixture.append(unit, unit.find('.') + 1, 6).append("Tests").append(std::to_string(i / 40));
      std::string method = "Test";
      method.append(i % 3 ? "Calculates" : "Rejects").append("Invoice_").append(std::to_string(i % 40));
      method.append(i % 7 ? "_WithDiscount" : "_Überfällig");
      const char *type = Types[random() % 8];
      const bool failed = type[0] == 'F' || type[0] == 'E';
      if (i)
        s.append(",\n");
      s.append(R"({"resulttype":")").append(type);
      s.append(R"(","testname":")").append(method);
      s.append(R"(","fixturename":")").append(fixture);
      s.append(R"(","duration":)").append(std::to_string(random() % 5000));
      s.append(R"(,"unitname":")").append(unit);
      s.append(R"(","classname":")").append(fixture);
      s.append(R"(","methodname":")").append(method);
      s.append(R"(","path":")").append(unit).append(".").append(fixture);
      s.append(R"(","linenumber":)").append(std::to_string(100 + random() % 4000));
      s.append(R"(,"exceptionmessage":")");
      if (failed)
        s.append(Messages[random() % 4]).append(" [run ").append(std::to_string(i)).append("]");
      s.append(R"(","status":")");
      s.append(failed ? "Assertion failed after 3 retries; see the build log" : "OK");
      s.append(R"("})");
    }
    s += "]";
    return s;
  }();
  return body;
}

void BM_ReadTestResults(benchmark::State &state) {
  const std::string &body = RealisticBody();
  for (auto _ : state) {
    auto results = std::make_unique<Quorvex::TTestResults>(Quorvex::ReadTestResults(body));
    benchmark::DoNotOptimize(results->data());
    // The records are the reader's product: the results window keeps them and frees them much later,
    // on the main thread, so freeing them is not part of reading.
    state.PauseTiming();
    results.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["results"] = 100000;
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_ReadTestResults)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same body through a parsed document (what TestResultsFromJson is given), for comparison.
void BM_ReadTestResultsThroughDocument(benchmark::State &state) {
  const std::string &body = RealisticBody();
  for (auto _ : state) {
    boost::json::value doc = boost::json::parse(body);
    Quorvex::TTestResults results = Quorvex::TestResultsFromJson(&doc.as_array());
    benchmark::DoNotOptimize(results.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadTestResultsThroughDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
