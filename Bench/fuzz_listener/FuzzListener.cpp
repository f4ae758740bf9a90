#include "FuzzListener.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "Quorvex.Listener.Base.h"
#include "Quorvex.Listener.Rest.h"
#include "Vcl/Classes.h"

namespace FuzzListener {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// The main loop, reduced to its queue (this target runs on one thread).
class TLoop : public Vcl::TMainLoop {
public:
  void Queue(Vcl::TThreadProcedure proc) override { FQueue.push_back(std::move(proc)); }
  Vcl::TClock &Clock() override { __builtin_trap(); }
  bool InMainThread() const override { return true; }
  void ProcessMessages() {
    while (!FQueue.empty()) {
      Vcl::TThreadProcedure proc = std::move(FQueue.front());
      FQueue.pop_front();
      proc();
    }
  }

protected:
  TTimerId ArmTimer(std::uint32_t, std::function<void()>) override { __builtin_trap(); }
  void DisarmTimer(TTimerId) override {}

private:
  std::deque<Vcl::TThreadProcedure> FQueue;
};

class TDelegate : public Quorvex::IQuorvexListenerDelegate {
public:
  void AddResults(const Quorvex::TTestResults &results) override {
    // What the reader lets through is what the results window can walk.
    for (const Quorvex::TTestResult &r : results) {
      const bool named = r.TestName.size() <= Quorvex::MaxNameBytes && r.FixtureName.size() <= Quorvex::MaxNameBytes &&
                         r.UnitName.size() <= Quorvex::MaxNameBytes && r.ClassName.size() <= Quorvex::MaxNameBytes &&
                         r.MethodName.size() <= Quorvex::MaxNameBytes && r.Path.size() <= Quorvex::MaxNameBytes;
      const auto segments = static_cast<std::size_t>(std::count(r.Path.begin(), r.Path.end(), '.')) + 1;
      if (!named || segments > Quorvex::MaxPathSegments || r.Duration < 0)
        __builtin_trap();
    }
    Count += results.size() + 1;
  }
  void ClearResults() override { ++Count; }
  void SetProject(const Quorvex::IOTAProjectPtr &) override {}
  void ApplySettings(const Quorvex::TQuorvexSettings &) override {}
  void TestsStarted(std::int32_t) override { ++Count; }
  void TestsFinished() override { ++Count; }
  Quorvex::TRunOptions GetOptions() override {
    ++Count;
    return {};
  }
  std::vector<std::string> GetSelectedTests() override {
    ++Count;
    return {"A.b", "C.\"d\\"};
  }
  std::size_t Count = 0;
};

// The posting operations of a real listener; the two questions answered at once, as the main loop would.
class TEndpoints : public Quorvex::IRestEndpoints {
public:
  TEndpoints(Quorvex::TQuorvexListenerBase &listener, TDelegate &delegate) : FListener(listener), FDelegate(delegate) {}
  void PostResult(std::string_view body) override { FListener.PostResult(body); }
  void PostTestsStarted(std::int32_t n) override { FListener.PostTestsStarted(n); }
  void PostTestsFinished() override { FListener.PostTestsFinished(); }
  void PostClear() override { FListener.PostClear(); }
  void PostOpenFile(const Quorvex::TRequestParams &params) override { FListener.PostOpenFile(params); }
  Quorvex::TRunOptions GetOptions() override { return FDelegate.GetOptions(); }
  std::vector<std::string> GetSelectedTests() override { return FDelegate.GetSelectedTests(); }

private:
  Quorvex::TQuorvexListenerBase &FListener;
  TDelegate &FDelegate;
};

} // namespace

unsigned OneRequest(const std::uint8_t *data, std::size_t size) {
  const Quorvex::TListenerLimits limits;
  http::request_parser<http::string_body> parser;
  parser.header_limit(limits.HeaderLimit);
  parser.body_limit(limits.BodyLimit);
  parser.eager(true);
  beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec == http::error::need_more && !parser.is_done())
    parser.put_eof(ec);
  if (ec || !parser.is_done())
    return 0;

  TLoop loop;
  auto delegate = std::make_shared<TDelegate>();
  std::size_t opened = 0;
  Quorvex::TQuorvexListenerBase listener(loop, delegate, [&](const std::string &file, std::int32_t, std::int32_t) {
    opened += file.empty() ? 100 : 1; // never called with an empty name
  });
  TEndpoints endpoints(listener, *delegate);

  http::request<http::string_body> request = parser.release();
  Quorvex::TRestRequest r;
  r.Method = std::string(request.method_string());
  r.Target = std::string(request.target());
  r.ContentType = std::string(request[http::field::content_type]);
  r.Body = std::move(request.body());
  r.Host = std::string(request[http::field::host]);
  const Quorvex::TRestResponse answer =
      Quorvex::HandleRequest(r, endpoints, Quorvex::TAllowedHosts("quorvex-pc", "buildhost"));
  loop.ProcessMessages();

  // The answer must be writable as HTTP.
  http::response<http::string_body> response;
  response.result(answer.Status);
  for (const auto &[name, value] : answer.Headers)
    response.set(name, value);
  response.body() = answer.Body;
  response.prepare_payload();
  std::ostringstream wire;
  wire << response;
  // The handler answers with the protocol's codes only, and never opens a file without a name.
  const unsigned status = answer.Status;
  if ((status != 200 && status != 403 && status != 404 && status != 500 && status != 503) || opened >= 100 ||
      wire.str().empty())
    __builtin_trap();
  // A request addressed to a name of somebody else's is refused and reaches nothing. ".rebind.example" stands for
  // any such name: it is none of the target's (but its computer's name with that domain would be).
  std::string host = r.Host;
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t colon = host.rfind(':');
  const std::string name = colon == std::string::npos ? host : host.substr(0, colon);
  if (name.ends_with(".rebind.example") && !name.starts_with("quorvex-pc.") && status != 403)
    __builtin_trap();
  if (status == 403 && (delegate->Count != 0 || opened != 0))
    __builtin_trap();
  return answer.Status;
}

} // namespace FuzzListener
