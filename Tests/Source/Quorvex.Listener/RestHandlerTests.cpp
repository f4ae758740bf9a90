// Request handling without a socket: the protocol row by row, the names a request may be addressed to, what a
// request's parameters are, and what the answer is when an endpoint fails.
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ListenerTestSupport.h"
#include "Quorvex.Listener.Base.h"
#include "Quorvex.Listener.Rest.h"
#include "Vcl/Classes.h"

namespace {

using ListenerTests::TRecordingDelegate;
using Quorvex::TAllowedHosts;
using Quorvex::TRequestParams;
using Quorvex::TRestRequest;
using Quorvex::TRestResponse;
using testing::HasSubstr;

// Names are compared case-sensitively and the first match wins. A missing header comes back as
// "(none)", the same text as the None constant below, so a table row can demand a header's absence
// with a plain string comparison; a header that is present but empty would give "" instead and
// fail such a row.
std::string Header(const TRestResponse &r, std::string_view name) {
  for (const auto &[n, v] : r.Headers)
    if (n == name)
      return v;
  return "(none)";
}

// What the REST listener's endpoints are, minus the main loop's wait: posts go through a real base listener (its
// JSON reading, its parameters, its queue), questions go straight to the window. Everything the window sees is
// recorded as a line, and so is every file opened.
class TRecordingEndpoints : public Quorvex::IRestEndpoints {
public:
  // The callback writes straight into the delegate's Calls, so an opened file appears in the same
  // ordered list as the window's own calls, for example "Open(My Unit.pas,1,1)".
  TRecordingEndpoints()
      : FListener(Loop, WindowToken, [this](const std::string &file, int line, int column) {
          Delegate->Calls.push_back("Open(" + file + "," + std::to_string(line) + "," + std::to_string(column) + ")");
        }) {}

  // Only queues the batch when the body is a JSON array. Otherwise the base listener throws here,
  // inside HandleRequest, which is how the 500 rows of the table come about with no call recorded.
  void PostResult(std::string_view body) override { FListener.PostResult(body); }
  void PostTestsStarted(std::int32_t n) override { FListener.PostTestsStarted(n); }
  void PostTestsFinished() override { FListener.PostTestsFinished(); }
  void PostClear() override { FListener.PostClear(); }
  void PostOpenFile(const TRequestParams &params) override { FListener.PostOpenFile(params); }
  // Answered at once, while HandleRequest is still running, because its result goes into the
  // response body; posts are recorded only later, when the loop runs.
  Quorvex::TRunOptions GetOptions() override { return Delegate->GetOptions(); }
  std::vector<std::string> GetSelectedTests() override { return Delegate->GetSelectedTests(); }

  // The answer to a request, and the window's calls it led to once the main loop ran.
  TRestResponse Handle(const TRestRequest &request, const TAllowedHosts &hosts = {"buildhost", ""}) {
    // Only Calls starts afresh for each request. The delegate's Results keep growing over the life
    // of the object, so a test that counts them counts every request so far.
    Delegate->Calls.clear();
    TRestResponse r = Quorvex::HandleRequest(request, *this, hosts);
    // Posted events sit in the loop's queue until this runs. Without it every POST and DELETE row
    // would see an empty call list, and the rows that expect no calls would prove nothing.
    Loop.ProcessMessages();
    return r;
  }

  // Declared first because the delegate and the base listener both hold on to this loop: members
  // are built in this order and destroyed in reverse, so the loop outlives its users.
  Vcl::TDeterministicLoop Loop;
  std::shared_ptr<TRecordingDelegate> Delegate = std::make_shared<TRecordingDelegate>(Loop);

private:
  // Must be a member declared before FListener. The listener does not keep its window alive, so if
  // this token went away the queued deliveries would be dropped silently. The empty deleter leaves
  // ownership with Delegate.
  std::shared_ptr<Quorvex::IQuorvexListenerDelegate> WindowToken{Delegate.get(), [](auto *) {}};
  Quorvex::TQuorvexListenerBase FListener;
};

// ---- The protocol, row by row ----

struct TProtocolCase {
  const char *Method;
  const char *Target;
  const char *ContentType;
  const char *Body;
  unsigned Status;
  // A lone "~" asks only for some non-empty body, which suits messages whose wording is not fixed
  // here.
  const char *Answer; // exact body; with a leading "~", a text the body must contain
  // The expected Content-Type whatever its kind: JSON, plain text for error messages, or None when
  // the header must be absent.
  const char *JsonType;
  const char *AllowOrigin;
  const char *AllowMethods;
  const char *AllowHeaders;
  // Compared whole and in order. An empty list states that the request must not reach the window
  // at all, whatever its status.
  std::vector<std::string> Calls;
};

constexpr const char *None = "(none)";
constexpr const char *Form = "application/x-www-form-urlencoded";
constexpr const char *Json = "application/json; charset=UTF-8";
constexpr const char *Text = "text/plain; charset=UTF-8";

// Several rows pin differences between methods. GET and POST match paths without regard to case,
// but DELETE clears only for exactly "/tests": "/Tests" still answers 200 and clears nothing. An
// unknown path is 404 for GET and POST, yet 200 for DELETE. A trailing slash makes a different
// path, and "%2F" is decoded before matching. A total count that is missing or no number becomes
// 0.
const std::vector<TProtocolCase> ProtocolCases = {
    // GET
    {"GET",
     "/tests",
     "",
     "",
     200,
     R"({"SelectedTests":["P.a","Q.\"b\""]})",
     Json,
     "*",
     None,
     None,
     {"GetSelectedTests"}},
    {"GET",
     "/TESTS",
     "",
     "",
     200,
     R"({"SelectedTests":["P.a","Q.\"b\""]})",
     Json,
     "*",
     None,
     None,
     {"GetSelectedTests"}},
    {"GET",
     "/Options",
     "",
     "",
     200,
     R"({"ExecuteTests":false, "ShowProgress":true})",
     Json,
     "*",
     None,
     None,
     {"GetOptions"}},
    {"GET",
     "/options?x=1",
     "",
     "",
     200,
     R"({"ExecuteTests":false, "ShowProgress":true})",
     Json,
     "*",
     None,
     None,
     {"GetOptions"}},
    {"GET", "/tests/", "", "", 404, "", Json, "*", None, None, {}},
    {"GET", "/nothing", "", "", 404, "", Json, "*", None, None, {}},
    {"GET", "/", "", "", 404, "", Json, "*", None, None, {}},
    {"GET", "*", "", "", 200, "", None, None, None, None, {}},
    {"GET",
     "http://127.0.0.1:1/options",
     "",
     "",
     200,
     R"({"ExecuteTests":false, "ShowProgress":true})",
     Json,
     "*",
     None,
     None,
     {"GetOptions"}},
    // POST
    {"POST",
     "/tests/results",
     "application/json",
     R"([{"resulttype":"Passed","testname":"a","path":"P"}])",
     200,
     "",
     None,
     "*",
     None,
     None,
     {"AddResults[P.a]"}},
    {"POST", "/Tests/Results", "", "[]", 200, "", None, "*", None, None, {"AddResults[]"}},
    {"POST",
     "/tests/results",
     "application/json",
     R"({"resulttype":"Passed"})",
     500,
     "~JSON array",
     Text,
     "*",
     None,
     None,
     {}},
    {"POST", "/tests/results", "application/json", "", 500, "~", Text, "*", None, None, {}},
    {"POST", "/tests/results", Form, "resulttype=Passed", 500, "~form-encoded", Text, "*", None, None, {}},
    {"POST", "/tests/started?totalcount=12", "", "", 200, "", None, "*", None, None, {"TestsStarted(12)"}},
    {"POST", "/Tests/Started", Form, "TotalCount=7", 200, "", None, "*", None, None, {"TestsStarted(7)"}},
    {"POST", "/tests/started", "", "", 200, "", None, "*", None, None, {"TestsStarted(0)"}},
    {"POST", "/tests/started?totalcount=many", "", "", 200, "", None, "*", None, None, {"TestsStarted(0)"}},
    {"POST", "/tests/started", "text/plain", "totalcount=5", 200, "", None, "*", None, None, {"TestsStarted(0)"}},
    {"POST", "/tests/finished", "", "", 200, "", None, "*", None, None, {"TestsFinished"}},
    {"POST", "/tests%2Ffinished", "", "", 200, "", None, "*", None, None, {"TestsFinished"}},
    {"POST",
     "/openfile?filename=C%3A%5Csrc%5CUnit1.pas&linenumber=12&column=3",
     "",
     "",
     200,
     "",
     None,
     "*",
     None,
     None,
     {"Open(C:\\src\\Unit1.pas,12,3)"}},
    {"POST",
     "/OpenFile",
     Form,
     "filename=My+Unit.pas&linenumber=x",
     200,
     "",
     None,
     "*",
     None,
     None,
     {"Open(My Unit.pas,1,1)"}},
    {"POST", "/openfile?linenumber=4", "", "", 200, "", None, "*", None, None, {}},
    {"POST", "/tests", "", "", 404, "", None, "*", None, None, {}},
    {"POST", "/tests/results/", "", "[]", 404, "", None, "*", None, None, {}},
    // DELETE
    {"DELETE", "/tests", "", "", 200, "", None, None, None, None, {"ClearResults"}},
    {"DELETE", "/Tests", "", "", 200, "", None, None, None, None, {}},
    {"DELETE", "/results", "", "", 200, "", None, None, None, None, {}},
    // OPTIONS, HEAD and the rest
    {"OPTIONS", "/tests/results", "", "", 200, "", None, "*", "*", "*", {}},
    {"OPTIONS", "/anything/at/all", "", "", 200, "", None, "*", "*", "*", {}},
    {"HEAD", "/tests", "", "", 200, "", None, None, None, None, {}},
    {"PUT", "/tests/results", "application/json", "[]", 200, "", None, None, None, None, {}},
    {"PATCH", "/tests/finished", "", "", 200, "", None, None, None, None, {}},
};

TEST(RestHandler, AnswersTheProtocolTable) {
  TRecordingEndpoints endpoints;
  // The quotes in the second name make the expected body depend on JSON escaping: they must come
  // out as \"b\" in the answer.
  endpoints.Delegate->SelectedTests = {"P.a", "Q.\"b\""};
  // The two options differ on purpose: with equal values, an answer that swapped ExecuteTests and
  // ShowProgress would still match.
  endpoints.Delegate->Options = {false, true};
  for (const TProtocolCase &c : ProtocolCases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Target + " " + c.Body);
    // An address as Host passes the host check under any configured names, so each row tests only
    // the protocol.
    const TRestResponse r = endpoints.Handle({c.Method, c.Target, c.ContentType, c.Body, "127.0.0.1:8102"});
    EXPECT_EQ(r.Status, c.Status);
    const std::string_view answer = c.Answer;
    if (answer.starts_with('~')) {
      EXPECT_THAT(r.Body, HasSubstr(std::string(answer.substr(1))));
      // Carries the check for a lone "~", where the text to find is empty and the line above would
      // accept any body.
      EXPECT_FALSE(r.Body.empty()) << "an error answer says what went wrong";
    } else {
      EXPECT_EQ(r.Body, answer);
    }
    EXPECT_EQ(Header(r, "Content-Type"), c.JsonType);
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), c.AllowOrigin);
    EXPECT_EQ(Header(r, "Access-Control-Allow-Methods"), c.AllowMethods);
    EXPECT_EQ(Header(r, "Access-Control-Allow-Headers"), c.AllowHeaders);
    EXPECT_EQ(endpoints.Delegate->Calls, c.Calls);
  }
}

// A result whose path the results window would have to walk level by level is refused with the request, saying
// which element and why; what else the body held is not delivered either.
TEST(RestHandler, AResultWithTooDeepAPathIsRefusedNamingElementAndReason) {
  TRecordingEndpoints endpoints;
  // Builds two results: a valid one without a path, then one whose path has the given number of
  // segments. The loop starts at 1 because "s" is already the first segment, so 3 gives "s.s.s".
  const auto body = [](std::size_t segments) {
    std::string path = "s";
    for (std::size_t i = 1; i < segments; ++i)
      path += ".s";
    return R"([{"resulttype":"Passed","testname":"a"},{"resulttype":"Failed","testname":"b","path":")" + path +
           R"("}])";
  };
  TRestResponse r = endpoints.Handle({"POST", "/tests/results", "application/json", body(100000), "localhost"});
  EXPECT_EQ(r.Status, 500u);
  // Elements are counted from zero, so the second result is "element 1".
  EXPECT_EQ(r.Body, R"(element 1, key "path": 100000 segments, more than the 1000 a path may have)");
  // The first result was valid by itself; its absence shows that a batch is taken whole or not at
  // all.
  EXPECT_TRUE(endpoints.Delegate->Calls.empty());
  // Exactly 1000 segments is the largest path accepted, which pins the limit as inclusive.
  r = endpoints.Handle({"POST", "/tests/results", "application/json", body(1000), "localhost"});
  EXPECT_EQ(r.Status, 200u);
  // Results were not cleared between the two requests, so a size of 2 also confirms that the
  // refused one left nothing behind. It is an ASSERT because the next line indexes the second
  // element.
  ASSERT_EQ(endpoints.Delegate->Results.size(), 2u);
  // 1000 one-letter segments and the 999 dots between them make 1999 characters.
  EXPECT_EQ(endpoints.Delegate->Results[1].Path.size(), 1999u);
}

// ---- The names a request may be addressed to ----

TEST(RestHandler, AnswersOnlyRequestsAddressedToThisComputer) {
  // Mixed case in the configured names, matched below by hosts in other cases, shows that neither
  // side's spelling matters.
  const TAllowedHosts hosts("BuildHost", "ci-runner.example.org", "BuildHost.corp.example");
  struct TCase {
    const char *Host;
    bool Allowed;
  };
  // A name must match as a whole once a numeric port is removed: prefixes, suffixes, a trailing
  // dot and percent escapes all fail. Address literals pass whatever the address, since DNS
  // rebinding works through a name that resolves to this computer, and the browser then sends that
  // name as Host.
  const TCase cases[] = {
      {"", true}, // no Host header: no browser sent it
      {"127.0.0.1", true},
      {"127.0.0.1:8102", true},
      {"192.168.10.7:8105", true},
      {"[::1]", true},
      {"[::1]:8102", true},
      {"[fe80::1:2]:80", true},
      {"localhost", true},
      {"LocalHost:8102", true},
      {"buildhost", true},
      {"BUILDHOST:8102", true},
      {"buildhost.corp.example", true},
      {"BUILDHOST.Corp.Example:8103", true},
      {"BuildHost.lan:8103", false},         // the computer's name with a domain that is not its own
      {"buildhost.attacker.example", false}, // ... as a rebinding page would use it
      {"ci-runner.example.org", true},
      {"CI-Runner.Example.Org:8102", true},
      {"evil.example", false},
      {"evil.example:8102", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"buildhost2", false},
      {"xbuildhost", false},
      {"buildhost.", false},
      {"runner.example.org", false},
      {"ci-runner.example.org.evil", false},
      {"::1", false},    // IPv6 without brackets is no host
      {"[v1.x]", false}, // nor a future address form
      {"user@localhost", false},
      {"loc%61lhost", false},
      {"localhost:80:80", false},
      {"localhost:port", false},
      {"local host", false},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(hosts.Allows(c.Host), c.Allowed) << '"' << c.Host << '"';
  EXPECT_FALSE(TAllowedHosts("", "").Allows(".lan")) << "an unknown computer name allows no domain";
  // Local names do not depend on the configured ones, so a computer whose name is unknown can
  // still be reached as localhost.
  EXPECT_TRUE(TAllowedHosts("", "").Allows("localhost"));
}

TEST(RestHandler, ARequestAddressedToAnotherNameIsRefusedAndReachesNothing) {
  TRecordingEndpoints endpoints;
  // Covers questions, posts, the clearing DELETE and the OPTIONS preflight, since the host check
  // has to come before any dispatch by method.
  const char *requests[][2] = {{"GET", "/options"},
                               {"GET", "/tests"},
                               {"POST", "/tests/finished"},
                               {"POST", "/tests/results"},
                               {"DELETE", "/tests"},
                               {"OPTIONS", "/tests/results"},
                               {"POST", "/openfile?filename=u.pas"}};
  for (const auto &[method, target] : requests) {
    SCOPED_TRACE(std::string(method) + " " + target);
    // The body "[]" would be a valid batch for "/tests/results", so the refusal can only come from
    // the host.
    const TRestResponse r = endpoints.Handle({method, target, "", "[]", "rebind.evil.example:8102"});
    EXPECT_EQ(r.Status, 403u);
    EXPECT_THAT(r.Body, HasSubstr(R"(Host "rebind.evil.example:8102" refused)"));
    EXPECT_THAT(r.Body, HasSubstr("DNS rebinding"));
    EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=UTF-8");
    // Handle has already run the loop, so an event queued despite the 403 would show up here.
    EXPECT_TRUE(endpoints.Delegate->Calls.empty());
  }
  // The same endpoints answer once the host is right, compared without case or port against the
  // default "buildhost".
  EXPECT_EQ(endpoints.Handle({"GET", "/options", "", "", "BUILDHOST:8102"}).Status, 200u);
}

// ---- Parameters and failures ----

TEST(RestRequestParams, DecodesQueryThenFormBody) {
  struct TCase {
    const char *Target;
    const char *ContentType;
    const char *Body;
    TRequestParams Expected;
  };
  // Empty pieces between ampersands are skipped, while "flag" gets an empty value and "=v" an
  // empty name. Only the first "=" separates, so "a=x=y" gives "x=y". A body counts only when its
  // media type is form encoding, compared without case and without the charset part. Escapes are
  // decoded byte by byte: "%E2%82%AC" becomes the three bytes of one UTF-8 character.
  const TCase cases[] = {
      {"/openfile?filename=a.pas&linenumber=3", "", "", {{"filename", "a.pas"}, {"linenumber", "3"}}},
      {"/openfile?filename=My+Unit%20Two.pas", "", "", {{"filename", "My Unit Two.pas"}}},
      {"/openfile?filename=C:\\src\\u.pas", "", "", {{"filename", "C:\\src\\u.pas"}}},     // raw backslashes
      {"/openfile?filename=100%&x=%zz%4", "", "", {{"filename", "100%"}, {"x", "%zz%4"}}}, // invalid escapes kept
      {"/openfile?filename=%E2%82%AC.pas", "", "", {{"filename", "\xE2\x82\xAC.pas"}}},
      {"/openfile?a=1&&flag&=v&", "", "", {{"a", "1"}, {"flag", ""}, {"", "v"}}},
      {"/openfile?a=x=y", "", "", {{"a", "x=y"}}},
      {"/openfile?q=1",
       "application/x-www-form-urlencoded",
       "filename=b.pas&column=2",
       {{"q", "1"}, {"filename", "b.pas"}, {"column", "2"}}},
      {"/openfile", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "filename=c+d", {{"filename", "c d"}}},
      {"/openfile", "application/json", "filename=ignored", {}},
      {"http://host:8102/openfile?filename=abs", "", "", {{"filename", "abs"}}},
  };
  for (const TCase &c : cases) {
    // The host may stay empty because RequestParams is called directly and no host check takes
    // part.
    const TRestRequest request{"POST", c.Target, c.ContentType, c.Body, ""};
    EXPECT_EQ(Quorvex::RequestParams(request), c.Expected) << c.Target << " / " << c.Body;
  }
}

// Throws two kinds of exception so that the test can tell their answers apart:
// EListenerUnavailable must become 503, other errors 500, each with the exception's text as the
// body.
class TFailingEndpoints : public Quorvex::IRestEndpoints {
public:
  void PostResult(std::string_view) override { throw std::runtime_error("results refused"); }
  void PostTestsStarted(std::int32_t) override {}
  void PostTestsFinished() override {}
  void PostClear() override {}
  void PostOpenFile(const TRequestParams &) override {}
  Quorvex::TRunOptions GetOptions() override { throw Quorvex::EListenerUnavailable("stopping"); }
  std::vector<std::string> GetSelectedTests() override { throw std::runtime_error("no tree"); }
};

TEST(RestHandler, AnEndpointThatFailsIsAnsweredWithItsMessage) {
  TFailingEndpoints endpoints;
  struct TCase {
    const char *Method, *Target;
    unsigned Status;
    const char *Body;
    // Null means that the header must be absent, as it is for the 503 answer.
    const char *AllowOrigin;
  };
  const TCase cases[] = {
      {"POST", "/tests/results", 500, "results refused", "*"},
      {"GET", "/tests", 500, "no tree", "*"},
      {"GET", "/options", 503, "stopping", nullptr},
  };
  for (const TCase &c : cases) {
    // HandleRequest is called directly, as these endpoints queue nothing and have no loop to run.
    // The empty host passes the check, so each failure comes from the endpoint.
    const TRestResponse r = Quorvex::HandleRequest({c.Method, c.Target, "", "[]", ""}, endpoints, {"buildhost", ""});
    EXPECT_EQ(r.Status, c.Status) << c.Target;
    EXPECT_EQ(r.Body, c.Body) << c.Target;
    EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=UTF-8") << c.Target;
    // Null is turned into the "(none)" of Header first, because a std::string must not be compared
    // with a null pointer.
    EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), c.AllowOrigin ? c.AllowOrigin : "(none)") << c.Target;
  }
}

} // namespace
