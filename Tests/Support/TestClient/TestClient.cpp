// quorvex-testclient: a stand-in for a test program built with the client library, for end-to-end tests.
//
// It finds the listener through QuorvexSettings.ini ([Config] BaseUrl), asks for "options" and "tests", and
// reports the tests of a plain text file as if it had run them: "tests/started" with the count, the results
// (one post per test, each after a "Running" notice, when the listener asks for progress; else one batch), and
// "tests/finished". A discovery run (ExecuteTests false) reports every selected test as Skipped with the status
// "not run", in one batch. It talks only to loopback, over one keep-alive connection, and every connect, write
// and read has a time-out of 5 seconds, so it never hangs a test.
//
//   quorvex-testclient --tests FILE [--config-dir DIR] [--never-connect] [--die-after N] [--garbage]
//                      [--delay-ms N] [--openfile FILE:LINE]
//
//   --config-dir DIR    read QuorvexSettings.ini from DIR instead of the directory of this executable
//   --never-connect     read the configuration, wait --delay-ms, then exit (code 1) without contacting the listener
//   --die-after N       report only the first N results, then die by SIGABRT (no "tests/finished")
//   --garbage           right after "tests/started", post a body that is not JSON to "tests/results", write
//                       the listener's answer to standard error, then go on with the run as usual
//   --delay-ms N        wait N ms (at most 5000) while each test "runs"; N is also the reported duration
//   --openfile FILE:LINE  post "openfile" (filename, linenumber, column 1) just before "tests/finished"
//
// FILE holds one test per line: Path<TAB>TestName<TAB>ResultType[<TAB>Message]; ResultType is Error, Failed,
// Warning, Passed or Skipped (any letter case); blank lines and lines starting with "#" are skipped. A result
// carries the path, the test name (also as method name), the path's last segment as class and fixture name and
// the part before it as unit name, the message, and line number 0. Selected tests match full names
// (Path.TestName) ignoring case; names that match no test are ignored.
//
// Exit codes: 0 the run was reported; 1 --never-connect; 2 no usable listener address in the configuration;
// 3 the listener could not be reached, timed out, refused a request or answered nonsense; 4 bad command line or
// tests file (or any other failure); death by SIGABRT for --die-after.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "System/IniFiles.h"
#include "System/SysUtils.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr int ExitNeverConnect = 1;
constexpr int ExitConfig = 2;
constexpr int ExitListener = 3;
constexpr int ExitUsage = 4;

constexpr std::chrono::seconds OperationTimeout{5}; // each connect, write and read
constexpr int MaxDelayMs = 5000;
constexpr std::uintmax_t MaxTestsFileSize = 16 * 1024 * 1024;
constexpr std::uint64_t MaxAnswerSize = 64 * 1024 * 1024; // a "tests" answer may list many names

constexpr std::string_view Usage =
    "usage: quorvex-testclient --tests FILE [--config-dir DIR] [--never-connect] [--die-after N] [--garbage]\n"
    "                          [--delay-ms N] [--openfile FILE:LINE]\n";

// An error that ends the program with a message and an exit code.
struct TFailure : std::runtime_error {
  TFailure(int exitCode, const std::string &message) : std::runtime_error(message), ExitCode(exitCode) {}
  int ExitCode;
};

struct TArguments {
  fs::path ConfigDir;
  fs::path TestsFile;
  bool NeverConnect = false;
  std::optional<int> DieAfter;
  bool Garbage = false;
  int DelayMs = 0;
  std::string OpenFile;
  int OpenLine = 0;
};

struct TTestEntry {
  std::string Path, TestName, ResultType, Message;
  std::string FullName() const { return Path + "." + TestName; }
};

int WholeNumber(std::string_view text, std::string_view what, int min, int max) {
  const auto value = System::TryParseInt<int>(text);
  if (!value || *value < min || *value > max)
    throw TFailure(ExitUsage, std::string(what) + ": \"" + std::string(text) + "\" is not a whole number from " +
                                  std::to_string(min) + " to " + std::to_string(max));
  return *value;
}

TArguments ParseArguments(int argc, char **argv) {
  TArguments args;
  args.ConfigDir = fs::read_symlink("/proc/self/exe").parent_path();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc)
        throw TFailure(ExitUsage, std::string(arg) + " needs a value\n" + std::string(Usage));
      return argv[++i];
    };
    if (arg == "--config-dir") {
      args.ConfigDir = value();
    } else if (arg == "--tests") {
      args.TestsFile = value();
    } else if (arg == "--never-connect") {
      args.NeverConnect = true;
    } else if (arg == "--die-after") {
      args.DieAfter = WholeNumber(value(), arg, 0, 1'000'000'000);
    } else if (arg == "--garbage") {
      args.Garbage = true;
    } else if (arg == "--delay-ms") {
      args.DelayMs = WholeNumber(value(), arg, 0, MaxDelayMs);
    } else if (arg == "--openfile") {
      const std::string_view spec = value();
      const std::size_t colon = spec.rfind(':');
      if (colon == std::string_view::npos || colon == 0)
        throw TFailure(ExitUsage, "--openfile: \"" + std::string(spec) + "\" is not FILE:LINE");
      args.OpenFile = spec.substr(0, colon);
      args.OpenLine = WholeNumber(spec.substr(colon + 1), "--openfile line", 1, 1'000'000'000);
    } else {
      throw TFailure(ExitUsage, "unknown argument \"" + std::string(arg) + "\"\n" + std::string(Usage));
    }
  }
  if (args.TestsFile.empty())
    throw TFailure(ExitUsage, "--tests FILE is missing\n" + std::string(Usage));
  return args;
}

std::vector<TTestEntry> ReadTests(const fs::path &file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec)
    throw TFailure(ExitUsage, file.string() + ": " + ec.message());
  if (size > MaxTestsFileSize)
    throw TFailure(ExitUsage, file.string() + ": larger than " + std::to_string(MaxTestsFileSize) + " bytes");
  std::ifstream in(file, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof())
    throw TFailure(ExitUsage, file.string() + ": cannot be read");

  static constexpr std::string_view Types[] = {"Error", "Failed", "Warning", "Passed", "Skipped"};
  std::vector<TTestEntry> tests;
  std::istringstream lines(content);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line.front() == '#')
      continue;
    const std::string where = file.string() + ":" + std::to_string(number) + ": ";
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; fields.size() < 3 && (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start)); // the message keeps any further tabs
    if (fields.size() < 3)
      throw TFailure(ExitUsage, where + "expected Path<TAB>TestName<TAB>ResultType[<TAB>Message]");
    if (fields[1].empty())
      throw TFailure(ExitUsage, where + "the test name is empty");
    const auto type = std::find_if(std::begin(Types), std::end(Types),
                                   [&](std::string_view t) { return System::SameText(t, fields[2]); });
    if (type == std::end(Types))
      throw TFailure(ExitUsage, where + "result type \"" + fields[2] +
                                    "\" is not one of Error, Failed, Warning, Passed, Skipped" +
                                    (System::SameText(fields[2], "Running") ? " (Running is no final result)" : ""));
    fields.resize(4);
    tests.push_back({fields[0], fields[1], std::string(*type), fields[3]});
  }
  return tests;
}

std::string ReadBaseUrl(const fs::path &dir) {
  const fs::path ini = dir / "QuorvexSettings.ini";
  if (!fs::is_regular_file(ini))
    throw TFailure(ExitConfig, ini.string() + ": no such file, so there is no listener to report to");
  try {
    const std::string url(System::Trim(System::TIniFile(ini.string()).ReadString("Config", "BaseUrl", "")));
    if (url.empty())
      throw TFailure(ExitConfig, ini.string() + ": no BaseUrl in section [Config]");
    return url;
  } catch (const System::EIniFileException &e) {
    throw TFailure(ExitConfig, ini.string() + ": " + e.what());
  }
}

// One keep-alive connection to the listener; reconnects when the listener closed the last one.
class TListenerConnection {
public:
  explicit TListenerConnection(const std::string &baseUrl) : FStream(FContext) {
    const auto url = boost::urls::parse_uri(baseUrl);
    if (!url || url->scheme() != "http" || url->host_address().empty())
      throw TFailure(ExitConfig, "BaseUrl \"" + baseUrl + "\" is not an http URL with a host");
    FHost = std::string(url->encoded_host()) + (url->has_port() ? ":" + std::string(url->port()) : "");
    FPathPrefix = url->encoded_path();
    while (!FPathPrefix.empty() && FPathPrefix.back() == '/')
      FPathPrefix.pop_back();
    FOrigin = "http://" + FHost;
    const std::string host = url->host_address();
    const std::string port = url->has_port() ? std::string(url->port()) : "80";
    beast::error_code ec;
    // The name is looked up by the system resolver, whose own time-outs bound the wait.
    for (const auto &entry : tcp::resolver(FContext).resolve(host, port, tcp::resolver::numeric_service, ec))
      if (entry.endpoint().address().is_loopback())
        FEndpoints.push_back(entry.endpoint());
    if (ec)
      throw TFailure(ExitConfig, "BaseUrl \"" + baseUrl + "\": " + ec.message());
    if (FEndpoints.empty()) // end-to-end tests send traffic to loopback only
      throw TFailure(ExitConfig, "BaseUrl \"" + baseUrl + "\" names no loopback address");
  }

  http::response<http::string_body> Request(http::verb method, std::string_view endpoint,
                                            std::string_view contentType = {}, std::string body = {}) {
    const std::string target = FPathPrefix + "/" + std::string(endpoint);
    try {
      if (!FConnected) {
        Await([&](auto done) { FStream.async_connect(FEndpoints, done); });
        FStream.socket().set_option(tcp::no_delay(true));
        FConnected = true;
      }
      http::request<http::string_body> request(method, target, 11);
      request.set(http::field::host, FHost);
      if (!contentType.empty())
        request.set(http::field::content_type, contentType);
      request.keep_alive(true);
      request.body() = std::move(body);
      request.prepare_payload();
      Await([&](auto done) { http::async_write(FStream, request, done); });
      http::response_parser<http::string_body> parser;
      parser.body_limit(MaxAnswerSize);
      Await([&](auto done) { http::async_read(FStream, FBuffer, parser, done); });
      auto response = parser.release();
      if (!response.keep_alive())
        Close();
      return response;
    } catch (const beast::system_error &e) {
      Close();
      throw TFailure(ExitListener,
                     std::string(http::to_string(method)) + " " + FOrigin + target + ": " + e.code().message());
    }
  }

  // The same, for requests that the listener must answer with 200.
  std::string Expect200(http::verb method, std::string_view endpoint, std::string_view contentType = {},
                        std::string body = {}) {
    auto response = Request(method, endpoint, contentType, std::move(body));
    if (response.result_int() != 200)
      throw TFailure(ExitListener, std::string(http::to_string(method)) + " " + FOrigin + FPathPrefix + "/" +
                                       std::string(endpoint) + " answered " + std::to_string(response.result_int()) +
                                       ": " + response.body());
    return std::move(response.body());
  }

  ~TListenerConnection() { Close(); }

private:
  // Runs one asynchronous operation to its end or its time-out (the stream is closed then).
  template <class Start> void Await(Start start) {
    beast::error_code result = asio::error::would_block;
    FStream.expires_after(OperationTimeout);
    FContext.restart();
    start([&](beast::error_code ec, auto &&...) { result = ec; });
    FContext.run();
    if (result)
      throw beast::system_error(result);
  }
  void Close() {
    beast::error_code ec;
    FStream.socket().shutdown(tcp::socket::shutdown_both, ec);
    FStream.close();
    FBuffer.clear();
    FConnected = false;
  }

  asio::io_context FContext;
  beast::tcp_stream FStream;
  beast::flat_buffer FBuffer;
  std::vector<tcp::endpoint> FEndpoints;
  std::string FOrigin, FHost, FPathPrefix; // FOrigin: "http://" and FHost, for messages
  bool FConnected = false;
};

json::object AnswerObject(const std::string &body, std::string_view what) {
  beast::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec || !value.is_object())
    throw TFailure(ExitListener, std::string(what) + ": the answer is no JSON object: " + body);
  return std::move(value.as_object());
}

bool BoolMember(const json::object &object, std::string_view key, std::string_view what) {
  const json::value *member = object.if_contains(key);
  if (!member || !member->is_bool())
    throw TFailure(ExitListener, std::string(what) + ": \"" + std::string(key) + "\" is missing or no Boolean");
  return member->as_bool();
}

json::object ResultObject(const TTestEntry &test, std::string_view type, std::string_view message,
                          std::string_view status, int duration) {
  const std::size_t dot = test.Path.rfind('.');
  const std::string className = dot == std::string::npos ? test.Path : test.Path.substr(dot + 1);
  const std::string unitName = dot == std::string::npos ? std::string() : test.Path.substr(0, dot);
  return {{"resulttype", type},          {"testname", test.TestName}, {"fixturename", className},
          {"duration", duration},        {"unitname", unitName},      {"classname", className},
          {"methodname", test.TestName}, {"path", test.Path},         {"linenumber", 0},
          {"exceptionmessage", message}, {"status", status}};
}

// Dies the way a crashing test program does, without leaving a core file behind.
[[noreturn]] void Die() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::cout.flush();
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
  std::_Exit(128 + SIGABRT);
}

int Run(const TArguments &args) {
  std::vector<TTestEntry> tests = ReadTests(args.TestsFile);
  const std::string baseUrl = ReadBaseUrl(args.ConfigDir);
  if (args.NeverConnect) {
    std::this_thread::sleep_for(std::chrono::milliseconds(args.DelayMs)); // a process busy with something else
    std::cerr << "--never-connect: exiting without contacting " << baseUrl << "\n";
    return ExitNeverConnect;
  }
  TListenerConnection listener(baseUrl);

  const json::object options = AnswerObject(listener.Expect200(http::verb::get, "options"), "GET options");
  const bool executeTests = BoolMember(options, "ExecuteTests", "GET options");
  const bool showProgress = BoolMember(options, "ShowProgress", "GET options");
  const json::object answer = AnswerObject(listener.Expect200(http::verb::get, "tests"), "GET tests");
  const json::value *selected = answer.if_contains("SelectedTests");
  if (!selected || !selected->is_array())
    throw TFailure(ExitListener, "GET tests: \"SelectedTests\" is missing or no array");
  if (!selected->as_array().empty()) {
    // Full names compare ignoring case, as the IDE's names do.
    std::erase_if(tests, [&](const TTestEntry &test) {
      return std::none_of(selected->as_array().begin(), selected->as_array().end(), [&](const json::value &name) {
        return name.is_string() && System::SameText(name.as_string(), test.FullName());
      });
    });
  }

  listener.Expect200(http::verb::post, "tests/started?totalcount=" + std::to_string(tests.size()));
  if (args.Garbage) {
    const auto refused = listener.Request(http::verb::post, "tests/results", "application/json", "[{\"resulttype\":");
    std::cerr << "--garbage: the listener answered " << refused.result_int() << ": " << refused.body() << "\n";
  }

  // With --die-after N only the first N results are reported, and the process dies after posting them.
  const std::size_t count = std::min<std::size_t>(tests.size(), args.DieAfter.value_or(tests.size()));
  const auto post = [&](json::array batch) {
    if (!batch.empty())
      listener.Expect200(http::verb::post, "tests/results", "application/json", json::serialize(batch));
  };
  json::array batch;
  for (std::size_t i = 0; i < count; ++i) {
    const TTestEntry &test = tests[i];
    if (!executeTests) { // discovery: which tests exist, none of them run
      batch.push_back(ResultObject(test, "Skipped", "", "not run", 0));
      continue;
    }
    if (showProgress)
      post({ResultObject(test, "Running", "", "", 0)});
    std::this_thread::sleep_for(std::chrono::milliseconds(args.DelayMs)); // the test "runs"
    batch.push_back(ResultObject(test, test.ResultType, test.Message, "", args.DelayMs));
    if (showProgress)
      post(std::exchange(batch, {}));
  }
  post(std::move(batch));
  if (args.DieAfter)
    Die();

  if (!args.OpenFile.empty()) {
    const auto encode = [](std::string_view s) { return boost::urls::encode(s, boost::urls::unreserved_chars); };
    listener.Expect200(http::verb::post, "openfile", "application/x-www-form-urlencoded",
                       "filename=" + encode(args.OpenFile) + "&linenumber=" + std::to_string(args.OpenLine) +
                           "&column=1");
  }
  listener.Expect200(http::verb::post, "tests/finished");
  std::cout << count << (executeTests ? " tests reported to " : " tests discovered for ") << baseUrl << "\n";
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Run(ParseArguments(argc, argv));
  } catch (const TFailure &e) {
    const std::string_view message = e.what();
    std::cerr << "quorvex-testclient: " << message << (message.ends_with('\n') ? "" : "\n");
    return e.ExitCode;
  } catch (const std::exception &e) {
    std::cerr << "quorvex-testclient: " << e.what() << "\n";
    return ExitUsage;
  }
}
