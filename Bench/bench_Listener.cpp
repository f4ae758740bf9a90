// The HTTP round trip of one result: a keep-alive connection posts "tests/results" with one result, the listener
// answers, and the main loop delivers the record to the window. And a flood: many connections post faster than
// the main loop takes results in.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "BenchSupport.h"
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

using TClock = std::chrono::steady_clock;

// A window that takes results at a fixed pace, whatever arrives: each record costs PerResult of work. It works
// (spins) rather than sleeps, as a window entering results into its trees does.
class TPacedDelegate : public TCountingDelegate {
public:
  static constexpr std::chrono::microseconds PerResult{2}; // 500 000 results a second

  void AddResults(const Quorvex::TTestResults &results) override {
    const auto now = TClock::now();
    if (FNext + std::chrono::milliseconds(1) < now)
      FNext = now; // it was idle: no credit for the time nobody posted
    FNext += PerResult * static_cast<int>(results.size());
    while (TClock::now() < FNext) {
    }
    Taken.fetch_add(results.size(), std::memory_order_relaxed);
  }

  std::atomic<std::size_t> Taken{0};

private:
  TClock::time_point FNext{};
};

// One keep-alive connection that sends prepared requests and reads their answers.
class TBenchClient {
public:
  explicit TBenchClient(std::uint16_t port) : FSocket(FContext) {
    FSocket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    FSocket.set_option(tcp::no_delay(true));
  }
  unsigned Send(const http::request<http::string_body> &request) {
    http::write(FSocket, request);
    http::response<http::string_body> response;
    http::read(FSocket, FBuffer, response);
    return response.result_int();
  }

private:
  asio::io_context FContext;
  tcp::socket FSocket;
  beast::flat_buffer FBuffer;
};

http::request<http::string_body> Request(http::verb verb, const char *target, std::string body = {}) {
  http::request<http::string_body> request{verb, target, 11};
  request.set(http::field::host, "127.0.0.1");
  if (!body.empty())
    request.set(http::field::content_type, "application/json");
  request.body() = std::move(body);
  request.keep_alive(true);
  request.prepare_payload();
  return request;
}

std::string TenResults(int connection) {
  std::string body = "[";
  for (int i = 0; i < 10; ++i) {
    const std::string name = "TestCase" + std::to_string(i);
    const std::string fixture = "TFlood" + std::to_string(connection) + "Tests";
    body += std::string(i ? "," : "") + R"({"resulttype":"Passed","testname":")" + name + R"(","fixturename":")" +
            fixture + R"(","path":"Flood.Tests.)" + fixture + R"(","duration":3,"unitname":"Flood.Tests",)" +
            R"("classname":")" + fixture + R"(","methodname":")" + name + R"(","linenumber":42})";
  }
  return body + "]";
}

// 64 connections post ten results per request, each as soon as its last one was answered, for five seconds,
// into a listener whose main loop takes 500 000 results a second. A probe asks "options" and "tests" every
// 20 ms. Every result answered 200 must reach the window.
void BM_FloodListener(benchmark::State &state) {
  constexpr int Connections = 64;
  constexpr auto FloodTime = std::chrono::seconds(5);
  constexpr auto DrainTime = std::chrono::minutes(2);
  for (auto _ : state) {
    const double startRss = static_cast<double>(Bench::ResidentBytes());
    Vcl::TAsioLoop loop;
    Vcl::TScriptedDialogService dialogs;
    auto delegate = std::make_shared<TPacedDelegate>();
    Quorvex::TQuorvexSettings settings;
    settings.PortMin = 29200;
    settings.PortMax = 29299;
    auto listener = std::make_unique<Quorvex::TQuorvexRestListener>(
        Quorvex::TRestListenerServices{loop, dialogs, {}, {}}, delegate, settings);
    if (!listener->Active()) {
      state.SkipWithError("no port free in 29200-29299");
      return;
    }
    const std::uint16_t port = listener->Port();
    std::thread mainLoop([&] { loop.Run(); });

    std::atomic<bool> flooding{true}, sampling{true};
    std::atomic<std::size_t> peakRss{0}, posted{0}, failures{0};
    // Past this the flood is cut short (reported as an error), so that a listener without bounds cannot take the
    // machine down.
    constexpr std::size_t RssGuard = std::size_t{8} * 1024 * 1024 * 1024;
    std::thread sampler([&] {
      while (sampling) {
        const std::size_t rss = Bench::ResidentBytes();
        if (rss > peakRss)
          peakRss = rss;
        if (rss > RssGuard)
          flooding = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::vector<std::thread> senders;
    for (int c = 0; c < Connections; ++c)
      senders.emplace_back([&, c] {
        try {
          TBenchClient client(port);
          const auto request = Request(http::verb::post, "/tests/results", TenResults(c));
          while (flooding) {
            if (client.Send(request) != 200)
              return void(++failures);
            posted += 10;
          }
        } catch (const std::exception &) {
          ++failures;
        }
      });
    double optionsWait = 0, testsWait = 0;
    std::thread probe([&] {
      try {
        TBenchClient client(port);
        const auto options = Request(http::verb::get, "/options");
        const auto tests = Request(http::verb::get, "/tests");
        while (flooding) {
          for (auto [request, wait] : {std::pair{&options, &optionsWait}, std::pair{&tests, &testsWait}}) {
            const auto asked = TClock::now();
            if (client.Send(*request) != 200)
              ++failures;
            *wait = std::max(*wait, std::chrono::duration<double, std::milli>(TClock::now() - asked).count());
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      } catch (const std::exception &) {
        ++failures;
      }
    });
    const auto floodStart = TClock::now();
    while (flooding && TClock::now() < floodStart + FloodTime)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool cutShort = !flooding;
    flooding = false;
    for (auto &t : senders)
      t.join();
    const double floodSeconds = std::chrono::duration<double>(TClock::now() - floodStart).count();
    probe.join();

    // Every result answered must be taken; then the loop is idle and what it freed may have been given back.
    const auto drainEnd = TClock::now() + DrainTime;
    while (delegate->Taken < posted && TClock::now() < drainEnd)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::promise<void> idle;
    loop.Queue([&] { idle.set_value(); });
    idle.get_future().wait_for(DrainTime);
    sampling = false;
    sampler.join();
    const double settledRss = static_cast<double>(Bench::ResidentBytes());
    loop.Stop();
    mainLoop.join();
    listener.reset();

    constexpr double MiB = 1024.0 * 1024.0;
    state.counters["peak_rss_mb"] = static_cast<double>(peakRss) / MiB;
    state.counters["settled_rss_mb"] = settledRss / MiB;
    state.counters["start_rss_mb"] = startRss / MiB;
    state.counters["options_wait_ms"] = optionsWait;
    state.counters["tests_wait_ms"] = testsWait;
    state.counters["posted"] = static_cast<double>(posted);
    state.counters["posted_per_second"] = static_cast<double>(posted) / floodSeconds;
    if (cutShort)
      state.SkipWithError("resident size passed 8 GiB: flood cut short");
    else if (failures > 0)
      state.SkipWithError("a request failed or was refused");
    else if (delegate->Taken != posted)
      state.SkipWithError("not every posted result was delivered");
  }
}
BENCHMARK(BM_FloodListener)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
