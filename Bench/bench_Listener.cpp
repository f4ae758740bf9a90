// The HTTP round trip of one result: a keep-alive connection posts "tests/results" with one result, the listener
// answers, and the main loop delivers the record to the window.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "Quorvex.Listener.Rest.h"
#include "Quorvex.Settings.h"
#include "Vcl/Classes.h"
#include "Vcl/Dialogs.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

class TCountingDelegate : public Quorvex::IQuorvexListenerDelegate {
public:
  void AddResults(const Quorvex::TTestResults &results) override { Delivered += results.size(); }
  void ClearResults() override {}
  void SetProject(const Quorvex::IOTAProjectPtr &) override {}
  void ApplySettings(const Quorvex::TQuorvexSettings &) override {}
  void TestsStarted(std::int32_t) override {}
  void TestsFinished() override {}
  Quorvex::TRunOptions GetOptions() override { return {}; }
  std::vector<std::string> GetSelectedTests() override { return {}; }
  std::size_t Delivered = 0;
};

void BM_RestRoundTrip(benchmark::State &state) {
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  auto delegate = std::make_shared<TCountingDelegate>();
  Quorvex::TQuorvexSettings settings;
  settings.PortMin = 29100; // clear of the default range, so a running IDE does not matter
  settings.PortMax = 29199;
  Quorvex::TQuorvexRestListener listener({loop, dialogs, {}, {}}, delegate, settings);
  if (!listener.Active()) {
    state.SkipWithError("no port free in 29100-29199");
    return;
  }

  asio::io_context context;
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), listener.Port()));
  socket.set_option(tcp::no_delay(true));
  http::request<http::string_body> request{http::verb::post, "/tests/results", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = R"([{"resulttype":"Passed","testname":"TestAdd","fixturename":"TCalcTests",)"
                   R"("path":"Calc.Tests.TCalcTests","duration":3,"unitname":"Calc.Tests",)"
                   R"("classname":"TCalcTests","methodname":"TestAdd","linenumber":42}])";
  request.keep_alive(true);
  request.prepare_payload();
  beast::flat_buffer buffer;

  for (auto _ : state) {
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result_int() != 200) {
      state.SkipWithError("the listener refused a result");
      break;
    }
    loop.ProcessMessages();
  }
  if (delegate->Delivered != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("a result was not delivered");
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RestRoundTrip)->UseRealTime();

} // namespace
