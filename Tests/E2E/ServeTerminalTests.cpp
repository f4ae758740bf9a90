// What reaches quorvex-serve's port from anyone who can send to it (any web page, through the allowed origins)
// reaches the developer's terminal only as visible escapes.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>

namespace {

namespace fs = std::filesystem;
using E2E::Clock;
using E2E::TChild;

// One POST on loopback with Connection: close; the status line of the answer, empty when there was none in time.
std::string Post(int port, const std::string &target, const std::string &body, Clock::time_point deadline) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
    const std::string request = "POST /" + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
          break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

TEST(ServeTerminal, ControlCharactersFromTheNetworkArePrintedOnlyAsEscapes) {
  std::string pattern = (fs::temp_directory_path() / "quorvex-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  {
    TChild serve({QUORVEX_SERVE, "--ports", "18350-18389", "--host", "127.0.0.1", "--exit-after-finished", "--timeout",
                  "30", dir.string()},
                 {"XDG_CONFIG_HOME=" + (dir / "config").string()});
    ASSERT_TRUE(serve.ReadUntil("Client configuration:", deadline)) << serve.Output;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(serve.Output, port, std::regex("Listening on port: (\\d+)"))) << serve.Output;
    const int portNumber = std::stoi(port[1]);

    const std::string ok = "HTTP/1.1 200 OK";
    EXPECT_EQ(Post(portNumber, "tests/started?totalcount=1", "", deadline), ok);
    EXPECT_EQ(Post(portNumber, "tests/results",
                   R"([{"resulttype":"Failed","testname":"Test\u001b]0;pwned\u0007","fixturename":"TEvil\u001b[2J",)"
                   R"("path":"U.TEvil\u001b[2J","exceptionmessage":"one\r\ntwo\rX\u001b[31m\u009b2J\u0000"}])",
                   deadline),
              ok);
    EXPECT_EQ(Post(portNumber, "openfile?filename=%1B%5B2J%0DUnit%07.pas&linenumber=3", "", deadline), ok);
    EXPECT_EQ(Post(portNumber, "tests/finished", "", deadline), ok);
    ASSERT_EQ(serve.Finish(deadline), 0) << serve.Output;

    const std::string &out = serve.Output;
    for (const char c : out)
      ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 ? c != 0x7F : c == '\n')
          << "raw " << testing::PrintToString(std::string(1, c)) << " in\n"
          << out;
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
    for (const char *expected :
         {"quorvex-serve: open \\x1b[2J\\rUnit\\x07.pas:3:1\n", "TEvil\\x1b[2J.Test\\x1b]0;pwned\\x07",
          "\n      one\n      two\\rX\\x1b[31m\\u009b2J\\x00\n"})
      EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

} // namespace
