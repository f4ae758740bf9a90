/*
 * Turns asynchronous Asio and Beast operations into blocking calls, with one connection per client
 * object. Connecting, writing and reading all go through Run, which arms the time-out, drives the
 * client's own context until the operation has completed, and throws if it failed. Bytes read past
 * the end of one answer stay in the member buffer for the next read. FreePorts stands apart and
 * finds ports by trial binding.
 */
#include "TestHttpClient.h"

#include <random>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>

namespace ListenerTests {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

TTestHttpClient::TTestHttpClient(std::uint16_t port, std::chrono::milliseconds timeout)
    : FTimeout(timeout), FStream(FContext) {
  Run([&](auto done) { FStream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), done); });
  FStream.socket().set_option(tcp::no_delay(true));
}

TTestHttpClient::~TTestHttpClient() { Close(); }

template <class Start> void TTestHttpClient::Run(Start start) {
  beast::error_code result = asio::error::would_block;
  FStream.expires_after(FTimeout);
  // The context stops once run has no work left. Without the restart, the next run would return at
  // once and leave result at would_block.
  FContext.restart();
  start([&](beast::error_code ec, auto &&...) { result = ec; });
  FContext.run();
  if (result)
    throw beast::system_error(result);
}

TResponse TTestHttpClient::Request(std::string_view method, std::string_view target, std::string_view body,
                                   std::string_view contentType) {
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1");
  if (!contentType.empty())
    request.set(http::field::content_type, contentType);
  request.body() = std::string(body);
  request.keep_alive(true);
  // Derives Content-Length from the body, so it has to come after the body is assigned.
  request.prepare_payload();
  Run([&](auto done) { http::async_write(FStream, request, done); });
  return ReadResponse();
}

void TTestHttpClient::SendRaw(std::string_view bytes) {
  Run([&](auto done) { asio::async_write(FStream, asio::buffer(bytes.data(), bytes.size()), done); });
}

TResponse TTestHttpClient::ReadResponse() {
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  Run([&](auto done) { http::async_read(FStream, FBuffer, parser, done); });
  return parser.release();
}

bool TTestHttpClient::WaitForClose() {
  FBuffer.clear();
  try {
    for (;;) {
      char drop[4096];
      Run([&](auto done) { FStream.async_read_some(asio::buffer(drop), done); });
    }
  } catch (const beast::system_error &e) {
    // A time-out also ends the endless loop, but with another code, and so gives false.
    return e.code() == asio::error::eof || e.code() == asio::error::connection_reset;
  }
}

void TTestHttpClient::Close() {
  // The overloads that take an error code don't throw, which the destructor relies on and which
  // lets Close be called twice.
  beast::error_code ec;
  FStream.socket().shutdown(tcp::socket::shutdown_both, ec);
  FStream.socket().close(ec);
}

std::uint16_t FreePorts(unsigned count) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<unsigned> base(20000, 30000);
  asio::io_context context;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const unsigned first = base(random);
    bool free = true;
    for (unsigned port = first; free && port < first + count; ++port) {
      // The dual-stack socket also collides with IPv4 users of the port. The probe closes at the
      // end of each pass, so a port found is free at that moment but not reserved.
      tcp::acceptor probe(context);
      beast::error_code ec;
      probe.open(tcp::v6(), ec);
      if (!ec)
        probe.set_option(asio::ip::v6_only(false), ec);
      if (!ec)
        probe.bind(tcp::endpoint(tcp::v6(), static_cast<std::uint16_t>(port)), ec);
      free = !ec;
    }
    if (free)
      return static_cast<std::uint16_t>(first);
  }
  throw std::runtime_error("no free loopback ports found for the test");
}

} // namespace ListenerTests
