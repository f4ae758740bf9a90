/*
 * Plays the client of a test run over blocking loopback HTTP, measures thread CPU time and stores
 * the run's settings. PostResults sends generated results over one connection, while Post opens a
 * connection for a single request. PostResults can run on several threads at once: each call has
 * its own context and socket, and they share just the failed flag.
 */
#include "StreamSupport.h"

#include <cstdlib>
#include <ctime>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "Quorvex.Settings.h"

namespace Bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Only the difference between two calls on the same thread is meaningful.
Clock::duration ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void PostResults(std::uint16_t port, int first, int count, std::atomic<bool> &failed) {
  try {
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    stream.socket().set_option(tcp::no_delay(true));
    // Kept across iterations, since a read may leave bytes here that belong to the next response.
    beast::flat_buffer buffer;
    // One connection's failure sets the shared flag, so the others stop before their next request.
    for (int i = first; i < first + count && !failed; ++i) {
      http::request<http::string_body> request{http::verb::post, "/tests/results", 11};
      request.set(http::field::host, "127.0.0.1");
      request.set(http::field::content_type, "application/json");
      // The index decides the content: 150 becomes Test150 in TFixture1 and fails, 151 passes.
      const std::string fixture = "TFixture" + std::to_string(i / 100);
      request.body() = R"([{"resulttype":")" + std::string(i % 50 == 0 ? "Failed" : "Passed") +
                       R"(","testname":"Test)" + std::to_string(i) + R"(","fixturename":")" + fixture +
                       R"(","path":"Stream.Tests.)" + fixture + R"(","duration":3,"unitname":"Stream.Tests",)" +
                       R"("classname":")" + fixture + R"(","methodname":"Test)" + std::to_string(i) +
                       R"(","linenumber":42}])";
      request.keep_alive(true);
      request.prepare_payload();
      stream.expires_after(std::chrono::seconds(30));
      http::write(stream, request);
      http::response<http::string_body> response;
      http::read(stream, buffer, response);
      if (response.result_int() != 200)
        failed = true;
    }
  } catch (const std::exception &) {
    // An exception leaving a std::thread's function would terminate the process, so it becomes the
    // flag.
    failed = true;
  }
}

// Returns once the answer is read, so successive calls stay in order; the status is not checked,
// and network errors throw.
void Post(std::uint16_t port, const char *target, const std::string &body) {
  asio::io_context context;
  beast::tcp_stream stream(context);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> request{http::verb::post, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.body() = body;
  request.prepare_payload();
  stream.expires_after(std::chrono::seconds(30));
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
}

void PrepareStreamSettings(const std::filesystem::path &config) {
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", config.c_str(), 1);
  std::filesystem::create_directories(config);
  Quorvex::TQuorvexSettings settings;
  // Loaded first so that fields not set below keep their loaded values when saved.
  Quorvex::Load(settings);
  settings.PortMin = StreamPortMin;
  settings.PortMax = StreamPortMax;
  settings.HostName = "127.0.0.1";
  settings.ShowProgress = true;
  Quorvex::Save(settings);
}

} // namespace Bench
