// Request handling without a socket: what a request's parameters are, and what the answer is when an endpoint
// fails.
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quorvex.Listener.Rest.h"

namespace {

using Quorvex::TRequestParams;
using Quorvex::TRestRequest;

TEST(RestRequestParams, DecodesQueryThenFormBody) {
  struct TCase {
    const char *Target;
    const char *ContentType;
    const char *Body;
    TRequestParams Expected;
  };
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
    const TRestRequest request{"POST", c.Target, c.ContentType, c.Body};
    EXPECT_EQ(Quorvex::RequestParams(request), c.Expected) << c.Target << " / " << c.Body;
  }
}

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
    const char *AllowOrigin;
  };
  const TCase cases[] = {
      {"POST", "/tests/results", 500, "results refused", "*"},
      {"GET", "/tests", 500, "no tree", "*"},
      {"GET", "/options", 503, "stopping", nullptr},
  };
  for (const TCase &c : cases) {
    const Quorvex::TRestResponse r = Quorvex::HandleRequest({c.Method, c.Target, "", "[]"}, endpoints);
    EXPECT_EQ(r.Status, c.Status) << c.Target;
    EXPECT_EQ(r.Body, c.Body) << c.Target;
    const auto has = [&](std::string_view name, std::string_view value) {
      for (const auto &[n, v] : r.Headers)
        if (n == name)
          return v == value;
      return false;
    };
    EXPECT_TRUE(has("Content-Type", "text/plain; charset=UTF-8")) << c.Target;
    EXPECT_EQ(has("Access-Control-Allow-Origin", "*"), c.AllowOrigin != nullptr) << c.Target;
  }
}

} // namespace
