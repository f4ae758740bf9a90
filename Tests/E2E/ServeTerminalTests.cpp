// What reaches quorvex-serve's port from anyone who can send to it (any web page, through the allowed origins)
// reaches the developer's terminal only as visible escapes.
#include "ChildProcess.h"
#include "LoopbackPost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using E2E::Clock;
using E2E::Post;
using E2E::TChild;

// Plays the client by hand: it posts a run with control characters in the test's name, fixture,
// path and message and in a file name to open, then checks each byte that the server printed.
TEST(ServeTerminal, ControlCharactersFromTheNetworkArePrintedOnlyAsEscapes) {
  std::string pattern = (fs::temp_directory_path() / "quorvex-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  {
    // The port range does not overlap the one of ServeSampleTests.cpp, so both tests can run at
    // the same time.
    TChild serve({QUORVEX_SERVE, "--ports", "18350-18389", "--host", "127.0.0.1", "--exit-after-finished", "--timeout",
                  "30", dir.string()},
                 {"XDG_CONFIG_HOME=" + (dir / "config").string()});
    ASSERT_TRUE(serve.ReadUntil("Client configuration:", deadline)) << serve.Output;
    std::smatch port;
    // The server picks a port from its range, so the number to post to has to be taken from its
    // output.
    ASSERT_TRUE(std::regex_search(serve.Output, port, std::regex("Listening on port: (\\d+)"))) << serve.Output;
    const int portNumber = std::stoi(port[1]);

    const std::string ok = "HTTP/1.1 200 OK";
    EXPECT_EQ(Post(portNumber, "tests/started?totalcount=1", "", deadline), ok);
    EXPECT_EQ(Post(portNumber, "tests/results",
                   R"([{"resulttype":"Failed","testname":"Test\u001b]0;pwned\u0007","fixturename":"TEvil\u001b[2J",)"
                   R"("path":"U.TEvil\u001b[2J","exceptionmessage":"one\r\ntwo\rX\u001b[31m\u009b2J\u0000"}])",
                   deadline),
              ok);
    // Here the same kind of characters arrive percent-encoded: %1B%5B2J%0D decodes to ESC, "[2J"
    // and a carriage return.
    EXPECT_EQ(Post(portNumber, "openfile?filename=%1B%5B2J%0DUnit%07.pas&linenumber=3", "", deadline), ok);
    EXPECT_EQ(Post(portNumber, "tests/finished", "", deadline), ok);
    ASSERT_EQ(serve.Finish(deadline), 0) << serve.Output;

    const std::string &out = serve.Output;
    // Below 0x20 only the newline may appear, and 0x7F (DEL) may not. Without the cast a UTF-8
    // byte such as 0xC2 could be negative where char is signed, and would count as a control
    // character.
    for (const char c : out)
      ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 ? c != 0x7F : c == '\n')
          << "raw " << testing::PrintToString(std::string(1, c)) << " in\n"
          << out;
    // U+009B is a control character too, but in UTF-8 it is the bytes C2 9B, both above 0x20, so
    // the loop lets it pass and it needs a search of its own.
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
    // Line breaks in a message stay line breaks, each line indented: "one\r\ntwo" becomes two
    // lines. A carriage return without a newline is printed as \r.
    for (const char *expected :
         {"quorvex-serve: open \\x1b[2J\\rUnit\\x07.pas:3:1\n", "TEvil\\x1b[2J.Test\\x1b]0;pwned\\x07",
          "\n      one\n      two\\rX\\x1b[31m\\u009b2J\\x00\n"})
      EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

} // namespace
