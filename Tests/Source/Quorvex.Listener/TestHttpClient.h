// A small HTTP client for the listener's tests: one keep-alive connection to a loopback port, every operation
// bounded by a time-out (a listener that never answers fails the test instead of hanging it).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace ListenerTests {

using TResponse = boost::beast::http::response<boost::beast::http::string_body>;

class TTestHttpClient {
public:
  explicit TTestHttpClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~TTestHttpClient();

  // Sends one request and reads its answer. An empty content type sends no Content-Type header.
  TResponse Request(std::string_view method, std::string_view target, std::string_view body = {},
                    std::string_view contentType = {});
  // Writes bytes as they are.
  void SendRaw(std::string_view bytes);
  // Reads the next answer.
  TResponse ReadResponse();
  // True when the listener closes the connection before the time-out; what it still sends is dropped.
  bool WaitForClose();
  void Close();

private:
  template <class Start> void Run(Start start);

  std::chrono::milliseconds FTimeout;
  boost::asio::io_context FContext;
  boost::beast::tcp_stream FStream;
  boost::beast::flat_buffer FBuffer;
};

// A loopback port such that Count consecutive ports from it can be bound now (tests keep clear of the
// listener's default range and of the ephemeral ports).
std::uint16_t FreePorts(unsigned count);

} // namespace ListenerTests
