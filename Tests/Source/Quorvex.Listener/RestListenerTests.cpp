/*
 * Runs the REST listener on real loopback ports and checks both the HTTP answers and the calls
 * that reach a recording delegate. Posts are answered from the connection and delivered later,
 * when the test pumps the deterministic main loop, so delegate calls are compared after that
 * pumping. A GET that needs the window blocks its client until the loop runs, so such requests go
 * through WhileServingLoop or a second thread. The fixture holds the loop, the dialogs, the
 * delegate and the limits that the listener is built from, and a test that wants other limits sets
 * them before calling Make.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "ListenerTestSupport.h"
#include "Quorvex.Listener.Rest.h"
#include "Quorvex.Settings.h"
#include "System/Environment.h"
#include "System/IniFiles.h"
#include "System/NamedLock.h"
#include "TestHttpClient.h"
#include "Vcl/Classes.h"
#include "Vcl/Dialogs.h"

namespace {

using ListenerTests::FreePorts;
using ListenerTests::TRecordingDelegate;
using ListenerTests::TResponse;
using ListenerTests::TTestHttpClient;
using ListenerTests::WhileServingLoop;
using Quorvex::TQuorvexRestListener;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Compared with the whole dialog message, so a change of wording in the listener has to be made
// here too.
constexpr const char *NotStarted = "Quorvex listener could not be started.";
constexpr const char *Form = "application/x-www-form-urlencoded";

// A missing header comes back as "(none)", so that a failed comparison tells it apart from a
// header that is present but empty.
std::string Header(const TResponse &r, std::string_view name) {
  const auto it = r.find(name);
  return it == r.end() ? std::string("(none)") : std::string(it->value());
}

// One request with the given Host header, on the client's connection.
TResponse WithHost(TTestHttpClient &client, std::string_view method, std::string_view target, std::string_view host,
                   std::string_view body = {}) {
  // Content-Length is sent even for an empty body, as 0. It has to match the bytes that follow, or
  // the next request on the same connection would be read from the wrong place.
  client.SendRaw(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
  return client.ReadResponse();
}

// Builds the JSON array by hand: ResultsBody({"a"}) gives
// [{"resulttype":"Passed","path":"","testname":"a"}], and no names give []. Names and path go in
// unescaped, so they must not contain quotes or backslashes.
std::string ResultsBody(std::initializer_list<const char *> names, const std::string &path = "") {
  std::string body = "[";
  // The body starts as "[", so a size above 1 means an element is already there and a comma is
  // due.
  for (const char *name : names)
    body += std::string(body.size() > 1 ? "," : "") + R"({"resulttype":"Passed","path":")" + path +
            R"(","testname":")" + name + R"("})";
  return body + "]";
}

// Dotted(3) is "s.s.s". The text has 2n - 1 characters, so 100000 segments make 199999 of them.
// Zero segments still give "s", the same as one.
std::string Dotted(std::size_t segments) {
  std::string path = "s";
  for (std::size_t i = 1; i < segments; ++i)
    path += ".s";
  return path;
}

// Probes or takes the claim on a port under the same lock name the listener uses. Null means
// somebody holds it. A result that is only compared is a temporary, so the claim ends with that
// statement and does not disturb the next check.
std::unique_ptr<System::TNamedLock> LockPort(std::uint16_t port) {
  return System::TNamedLock::TryAcquire("QUORVEX:" + std::to_string(port));
}

// The listener is a local of each test and so is destroyed before these members, which it uses.
// Their own order matters too: the delegate is constructed with the loop, and the window token
// points at the delegate.
class RestListener : public testing::Test {
protected:
  // Builds a listener on the given inclusive port range and leaves the host name at its default.
  // The constructor already tries to start, so callers look at Active or Port straight away.
  std::unique_ptr<TQuorvexRestListener> Make(std::uint16_t portMin, std::uint16_t portMax) {
    Quorvex::TQuorvexSettings settings;
    settings.PortMin = portMin;
    settings.PortMax = portMax;
    return std::make_unique<TQuorvexRestListener>(
        Quorvex::TRestListenerServices{Loop, Dialogs,
                                       [this](const std::string &file, int line, int column) {
                                         // Recorded in the same list as the delegate's calls, so a
                                         // comparison of Calls also covers the order between the
                                         // two.
                                         Delegate->Calls.push_back("Open(" + file + "," + std::to_string(line) + "," +
                                                                   std::to_string(column) + ")");
                                       },
                                       Limits},
        WindowToken, settings);
  }
  // Settings for ApplySettings. An empty host makes the listener fall back to the computer's name.
  Quorvex::TQuorvexSettings Range(std::uint16_t portMin, std::uint16_t portMax, std::string host = "buildhost") {
    Quorvex::TQuorvexSettings settings;
    settings.PortMin = portMin;
    settings.PortMax = portMax;
    settings.HostName = std::move(host);
    return settings;
  }
  std::vector<std::string> DialogTexts() const {
    std::vector<std::string> texts;
    for (const auto &d : Dialogs.Shown())
      texts.push_back(d.Message);
    return texts;
  }

  Vcl::TDeterministicLoop Loop;
  Vcl::TScriptedDialogService Dialogs;
  std::shared_ptr<TRecordingDelegate> Delegate = std::make_shared<TRecordingDelegate>(Loop);
  // A second owner with a deleter that does nothing. Resetting it makes the window disappear for
  // the listener, while Delegate stays alive so the test can still read what was recorded.
  std::shared_ptr<Quorvex::IQuorvexListenerDelegate> WindowToken{Delegate.get(), [](auto *) {}};
  // Has to be changed before Make, which hands it to the listener.
  Quorvex::TListenerLimits Limits;
};

// ---- One connection, many answers ----

TEST_F(RestListener, OneKeepAliveConnectionCarriesEveryKindOfAnswer) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  ASSERT_TRUE(listener->Active());
  Delegate->Options = {false, true};
  TTestHttpClient client(port);

  // The answer comes from the delegate on the main loop, so the loop must be served while the
  // client waits. The posts further down are sent without this, which also shows that they do not
  // need the loop.
  TResponse r = WhileServingLoop(Loop, [&] { return client.Request("GET", "/options"); });
  EXPECT_EQ(r.result_int(), 200u);
  EXPECT_EQ(r.body(), R"({"ExecuteTests":false, "ShowProgress":true})");
  EXPECT_EQ(Header(r, "Content-Type"), "application/json; charset=UTF-8");
  EXPECT_TRUE(r.keep_alive());

  // 200 KB whose path would keep the main loop busy for minutes: refused as bad input, and the connection serves on.
  r = client.Request("POST", "/tests/results", ResultsBody({"deep"}, Dotted(100000)), "application/json");
  EXPECT_EQ(r.result_int(), 500u);
  EXPECT_EQ(r.body(), R"(element 0, key "path": 100000 segments, more than the 1000 a path may have)");
  EXPECT_TRUE(r.keep_alive());

  // The connection itself looks like any other local one, so the Host name is all that sets this
  // request apart. A name the listener does not go by gets 403, and the connection stays usable.
  r = WithHost(client, "GET", "/tests", "rebind.evil.example:" + std::to_string(port));
  EXPECT_EQ(r.result_int(), 403u);
  EXPECT_THAT(r.body(), HasSubstr("DNS rebinding"));
  EXPECT_TRUE(r.keep_alive());

  r = client.Request("GET", "/nothing");
  EXPECT_EQ(r.result_int(), 404u);
  EXPECT_TRUE(r.keep_alive());

  // Exactly 1000 segments is the largest path accepted, the other side of the limit that refused
  // 100000 above.
  r = client.Request("POST", "/tests/results", ResultsBody({"wide"}, Dotted(1000)), "application/json");
  EXPECT_EQ(r.result_int(), 200u);
  Loop.ProcessMessages();
  // The requests refused in between left no call. A result is recorded as its path, a dot and its
  // name, which is why tests with an empty path expect ".a".
  EXPECT_THAT(Delegate->Calls, ElementsAre("GetOptions", "AddResults[" + Dotted(1000) + ".wide]"));
  EXPECT_FALSE(Delegate->OffMainThread);
  EXPECT_THAT(Dialogs.Shown(), IsEmpty());
}

// The programs an IDE starts (its compiler, a test process under its debugger) must not hold the listener's
// sockets: a test process that outlived the IDE would keep the port.
TEST_F(RestListener, ItsSocketsAreNotPassedOnToOtherPrograms) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  ASSERT_TRUE(listener->Active());
  TTestHttpClient client(port);
  // A finished connect does not mean the listener has accepted yet. One full answer proves that
  // the accepted socket exists before the descriptors are counted.
  ASSERT_EQ(WhileServingLoop(Loop, [&] { return client.Request("GET", "/options"); }).result_int(), 200u);
  int listenerSockets = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    // Large enough for either address family, since the listening socket may be IPv4 or IPv6.
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
      continue; // not a socket (or the directory's own descriptor, closed by now)
    // Ports are stored in network byte order and need ntohs before the comparison. Other families,
    // such as Unix sockets, become 0 and are passed over below.
    const auto localPort = address.ss_family == AF_INET6  ? ntohs(reinterpret_cast<sockaddr_in6 &>(address).sin6_port)
                           : address.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in &>(address).sin_port)
                                                          : 0;
    // An accepted socket has the listener's port as its local port. The client's end has it only
    // as the remote port, so it is not counted.
    if (localPort != port)
      continue; // the client's own socket, or another test's
    ++listenerSockets;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_EQ(listenerSockets, 2); // listening, and the accepted connection
}

// ---- Ports, locks and the client configuration ----

TEST_F(RestListener, ASecondInstanceTakesTheNextPortAndWritesIt) {
  // FreePorts returns the first of a run of neighbouring ports; the tests use first, first + 1 and
  // so on from it.
  const std::uint16_t first = FreePorts(3);
  std::vector<std::string> log;
  auto one = Make(first, first + 2);
  auto two = Make(first, first + 2);
  ASSERT_TRUE(one->Active());
  ASSERT_TRUE(two->Active());
  EXPECT_EQ(one->Port(), first);
  EXPECT_EQ(two->Port(), first + 1);
  two->Start([&](const std::string &text) { log.push_back(text); }); // a restart may take its own port again
  EXPECT_EQ(two->Port(), first + 1);
  EXPECT_THAT(log, ElementsAre("Listening on port: " + std::to_string(first + 1)));

  two->ApplySettings(Range(first, first + 2, "buildhost"));
  // The port in the name keeps test runs that happen at the same time from sharing one file.
  const auto file = std::filesystem::temp_directory_path() / ("quorvex-listener-" + std::to_string(first) + ".ini");
  std::filesystem::remove(file);
  {
    // The inner block ends this object's life before the file is removed for good.
    System::TIniFile ini(file.string());
    two->WriteClientSettings(nullptr, ini);
    EXPECT_EQ(ini.ReadString("Config", "BaseUrl", ""), "http://buildhost:" + std::to_string(first + 1));
    two.reset();
    // The minimum is above the maximum, so there is no port to try. This is the one dialog
    // expected at the end.
    one->ApplySettings(Range(first + 2, first + 1)); // empty range: stops, and the key goes
    EXPECT_FALSE(one->Active());
    // An inactive listener removes the key, here the one that the other instance wrote, so clients
    // are not sent to an address nobody serves.
    one->WriteClientSettings(nullptr, ini);
    EXPECT_FALSE(ini.ValueExists("Config", "BaseUrl"));
  }
  std::filesystem::remove(file);
  EXPECT_THAT(DialogTexts(), ElementsAre(NotStarted));
}

TEST_F(RestListener, SkipsAPortHeldByAnotherProgram) {
  const std::uint16_t first = FreePorts(2);
  boost::asio::io_context context;
  // Constructing the acceptor already binds and listens, without running the context. It takes no
  // named lock, so the listener can only find out about this port when its own bind fails.
  boost::asio::ip::tcp::acceptor other(context,
                                       boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), first));
  auto listener = Make(first, first + 1);
  ASSERT_TRUE(listener->Active());
  EXPECT_EQ(listener->Port(), first + 1);
  // The port it skipped is not left claimed.
  EXPECT_NE(LockPort(first), nullptr);
  EXPECT_THAT(Dialogs.Shown(), IsEmpty());
}

TEST_F(RestListener, NoUsablePortShowsTheErrorAndHoldsNoLock) {
  const std::uint16_t port = FreePorts(2);
  struct TCase {
    const char *Name;
    std::uint16_t Min, Max;
    bool LockFirst;
  };
  // The cast is needed because port + 1 is an int, which braces would refuse to narrow. In the
  // second case the port itself is free and only its lock is taken, so the lock alone must stop
  // the listener.
  for (const TCase &c : {TCase{"range reversed", static_cast<std::uint16_t>(port + 1), port, false},
                         TCase{"one port, claimed", port, port, true}}) {
    SCOPED_TRACE(c.Name);
    Dialogs.Clear();
    auto held = c.LockFirst ? LockPort(port) : nullptr;
    auto listener = Make(c.Min, c.Max);
    EXPECT_FALSE(listener->Active());
    // An assertion rather than an expectation, because the lines below index the first dialog.
    ASSERT_EQ(Dialogs.Shown().size(), 1u);
    EXPECT_EQ(Dialogs.Shown()[0].Message, NotStarted);
    EXPECT_EQ(Dialogs.Shown()[0].Type, Vcl::TMsgDlgType::mtError);
    EXPECT_EQ(Dialogs.Shown()[0].Buttons, Vcl::TMsgDlgButtons{Vcl::TMsgDlgBtn::mbOK});
    // The test's own claim must go first, or the check below would find it and blame the listener.
    held.reset();
    EXPECT_NE(LockPort(port), nullptr);
    EXPECT_NE(LockPort(port + 1), nullptr);
  }
}

TEST_F(RestListener, ApplySettingsKeepsAPortInsideTheRangeAndMovesOtherwise) {
  const std::uint16_t first = FreePorts(3);
  auto listener = Make(first, first + 2);
  ASSERT_EQ(listener->Port(), first);
  TTestHttpClient client(first);
  EXPECT_EQ(client.Request("DELETE", "/tests").result_int(), 200);

  EXPECT_EQ(WithHost(client, "DELETE", "/tests", "ci-runner").result_int(), 403) << "not a name of this listener yet";

  listener->ApplySettings(Range(first, first + 1, "ci-runner"));
  EXPECT_EQ(listener->Port(), first);
  EXPECT_EQ(listener->HostName(), "ci-runner");
  EXPECT_EQ(client.Request("DELETE", "/tests").result_int(), 200) << "the connection survives: nothing restarted";
  // The name is matched without regard to case, and a port behind it is accepted.
  EXPECT_EQ(WithHost(client, "DELETE", "/tests", "CI-Runner:" + std::to_string(first)).result_int(), 200)
      << "the configured name is answered from now on";

  // The current port lies outside this range, so the listener has to restart on the only port left
  // in it.
  listener->ApplySettings(Range(first + 2, first + 2, ""));
  EXPECT_EQ(listener->Port(), first + 2);
  EXPECT_EQ(listener->HostName(), System::GetComputerName());
  EXPECT_TRUE(client.WaitForClose()) << "the restart ends the old port's connections";
  EXPECT_NE(LockPort(first), nullptr) << "the old port's lock is given up";
  // Null here means the listener holds the claim on its new port.
  EXPECT_EQ(LockPort(first + 2), nullptr);
  TTestHttpClient moved(first + 2);
  EXPECT_EQ(moved.Request("DELETE", "/tests").result_int(), 200);
  Loop.ProcessMessages();
  // Three accepted requests on the old port and one on the new. Nothing was pumped until now, so
  // the earlier three outlived the restart in the queue, and the 403 added none.
  EXPECT_THAT(Delegate->Calls, ElementsAre("ClearResults", "ClearResults", "ClearResults", "ClearResults"));
}

// ---- Shutdown ----

TEST_F(RestListener, DestructionEndsEveryConnectionAndReleasesWaitingRequests) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  // Three states a connection thread can be blocked in: between requests, inside a header without
  // its closing blank line, and inside a body with 2 of the 100 announced bytes.
  TTestHttpClient idle(port), midHeader(port), midBody(port);
  EXPECT_EQ(idle.Request("POST", "/tests/finished").result_int(), 200);
  midHeader.SendRaw("POST /tests/results HTTP/1.1\r\nHost: localhost\r\n");
  midBody.SendRaw("POST /tests/results HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n[{");

  // A question to the window that the main loop has not answered yet.
  auto asking = std::async(std::launch::async, [&] {
    TTestHttpClient client(port);
    try {
      return client.Request("GET", "/options").result_int();
    } catch (const std::exception &) {
      // No HTTP status is 0, so a connection dropped without an answer cannot be mistaken for the
      // expected 503.
      return 0u; // closed without an answer
    }
  });
  ASSERT_TRUE(ListenerTests::QueuedAtLeast(Loop, 2)) << "the finished post and the question are queued";

  listener.reset(); // joins every connection thread: would hang here if one were left waiting
  EXPECT_EQ(asking.get(), 503u) << "a request already read is answered before its connection ends";
  for (TTestHttpClient *c : {&idle, &midHeader, &midBody})
    EXPECT_TRUE(c->WaitForClose());
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, IsEmpty()) << "neither the queued delivery nor the abandoned question ran";
  EXPECT_NE(LockPort(port), nullptr);
}

TEST_F(RestListener, PostsAreAnsweredWhileAQuestionWaitsForTheMainLoop) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  Delegate->Options = {false, false};
  auto asking = std::async(std::launch::async, [&] { return TTestHttpClient(port).Request("GET", "/options"); });
  ASSERT_TRUE(ListenerTests::QueuedAtLeast(Loop, 1));
  TTestHttpClient poster(port);
  EXPECT_EQ(poster.Request("POST", "/tests/finished").result_int(), 200u) << "answered while the loop is busy";
  // The waiting question and the delivery of the post. The question was queued first, which gives
  // the order of calls below.
  EXPECT_EQ(Loop.QueuedCount(), 2u);
  Loop.ProcessMessages();
  EXPECT_EQ(asking.get().body(), R"({"ExecuteTests":false, "ShowProgress":false})");
  EXPECT_THAT(Delegate->Calls, ElementsAre("GetOptions", "TestsFinished"));
}

TEST_F(RestListener, AQuestionNobodyCanAnswerIsAnsweredUnavailable) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  TTestHttpClient client(port);

  WindowToken.reset(); // the window is gone
  // The loop is still served here, so this 503 is about the missing window. The texts checked in
  // the two answers tell this case from the stopped loop below.
  TResponse r = WhileServingLoop(Loop, [&] { return client.Request("GET", "/tests"); });
  EXPECT_EQ(r.result_int(), 503u);
  EXPECT_THAT(r.body(), HasSubstr("window"));

  Loop.Shutdown(); // the main loop drops what is queued: the request must not wait for it
  // Sent without serving the loop: a request that still waited for it would block the test here.
  r = client.Request("GET", "/options");
  EXPECT_EQ(r.result_int(), 503u);
  EXPECT_THAT(r.body(), HasSubstr("main loop"));
  EXPECT_THAT(Delegate->Calls, IsEmpty());
}

// ---- Requests written ahead of their answers ----

std::string PostRequest(const std::string &body) {
  // The exact Content-Length is what allows several of these to be joined into one write, since
  // the next request begins right behind the body.
  return "POST /tests/results HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST_F(RestListener, RequestsWrittenAtOnceAreAnsweredInTheirOrder) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  TTestHttpClient client(port);
  // Good and bad requests alternate in one write. An unknown target or a body that is not JSON
  // must use up just its own bytes, or the requests behind it would be lost.
  client.SendRaw(PostRequest(ResultsBody({"a"})) + "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n" +
                 PostRequest("not json") + PostRequest(ResultsBody({"b"})));
  EXPECT_EQ(client.ReadResponse().result_int(), 200u);
  EXPECT_EQ(client.ReadResponse().result_int(), 404u);
  EXPECT_EQ(client.ReadResponse().result_int(), 500u);
  const TResponse last = client.ReadResponse();
  EXPECT_EQ(last.result_int(), 200u);
  EXPECT_TRUE(last.keep_alive());
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, ElementsAre("AddResults[.a]", "AddResults[.b]"));
}

// A test process that writes ahead of its answers and aborts: what it wrote is still in the listener's socket when
// its end is handled (here the connection is held back by a bound of one byte, so it reads on only as the main loop
// takes what it posted). DeliverQueued lets the connection read it all first, a reset connection as a closed one.
TEST_F(RestListener, DeliverQueuedHearsAClientThatWentAwayToTheEnd) {
  Limits.BacklogLimit = 1;
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    // Both rounds use the same listener and delegate, so the calls of the first round are cleared.
    Delegate->Calls.clear();
    {
      TTestHttpClient client(port);
      std::string requests;
      for (const char *name : {"a", "b", "c", "d", "e"})
        requests += PostRequest(ResultsBody({name}));
      client.SendRaw(requests + "POST /tests/finished HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
      ASSERT_TRUE(ListenerTests::QueuedAtLeast(Loop, 1)) << "the first post";
      // Closing a TCP socket with unread data resets the connection. Only one answer can be there,
      // because the second post is still held back, so reading that one is enough for an ordinary
      // close.
      if (!reset)
        client.ReadResponse(); // the answer taken: the connection is closed, not reset
      client.Close();
    }
    // The loop is not pumped here: this call alone must read the rest of the connection and
    // deliver it, with the finished message last.
    listener->DeliverQueued();
    EXPECT_THAT(Delegate->Calls, ElementsAre("AddResults[.a]", "AddResults[.b]", "AddResults[.c]", "AddResults[.d]",
                                             "AddResults[.e]", "TestsFinished"));
  }
}

// ---- Back-pressure ----

// A bound of one byte: every post after the first waits until the main loop has taken the one before.
TEST_F(RestListener, APostOverTheBacklogBoundWaitsUntilTheMainLoopCatchesUp) {
  Limits.BacklogLimit = 1;
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  TTestHttpClient first(port);
  // The body is far longer than one byte, yet it is taken at once because nothing is queued. The
  // bound holds back the next post.
  EXPECT_EQ(first.Request("POST", "/tests/results", ResultsBody({"a"})).result_int(), 200u);
  auto second = std::async(std::launch::async, [&] {
    return TTestHttpClient(port).Request("POST", "/tests/results", ResultsBody({"b"})).result_int();
  });
  // A correct listener spends the full 200 ms here, since an absent answer can only be shown by
  // waiting for it.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "answered before the main loop took the backlog";
  Loop.ProcessMessages(); // takes "a": room for "b"
  // Getting the answer first makes sure that "b" is queued before the loop is pumped again.
  EXPECT_EQ(second.get(), 200u);
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, ElementsAre("AddResults[.a]", "AddResults[.b]")) << "nothing is dropped";
}

TEST_F(RestListener, StoppingReleasesAPostWaitingForRoom) {
  Limits.BacklogLimit = 1;
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  TTestHttpClient first(port);
  // Even a post without a body takes up room in the backlog, enough to make the next one wait.
  EXPECT_EQ(first.Request("POST", "/tests/finished").result_int(), 200u);
  auto second = std::async(std::launch::async, [&] {
    TTestHttpClient client(port);
    const TResponse r = client.Request("POST", "/tests/results", ResultsBody({"b"}));
    return std::pair(r.result_int(), r.body());
  });
  ASSERT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  listener.reset(); // would hang here if the waiting post were not released
  const auto [status, body] = second.get();
  EXPECT_EQ(status, 503u);
  EXPECT_THAT(body, HasSubstr("stopping"));
  Loop.ProcessMessages();
  // The first post was answered with 200 but not yet delivered, and it is dropped with the
  // listener. The second was refused and must not arrive either.
  EXPECT_THAT(Delegate->Calls, IsEmpty());
}

// However many posts are queued, a question is put to the window after one of them, not after all.
TEST_F(RestListener, AQuestionDoesNotWaitBehindTheBacklog) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  TTestHttpClient poster(port);
  for (const char *name : {"a", "b", "c"})
    ASSERT_EQ(poster.Request("POST", "/tests/results", ResultsBody({name})).result_int(), 200u);
  auto asking = std::async(std::launch::async, [&] { return TTestHttpClient(port).Request("GET", "/options"); });
  // Queued deliveries share one place in the loop's queue, so three posts and a question make two
  // entries. Each turn delivers one post and queues up again behind whatever is waiting, which
  // puts GetOptions between "a" and "b".
  ASSERT_TRUE(ListenerTests::QueuedAtLeast(Loop, 2)) << "the deliveries' turn and the question";
  Loop.ProcessMessages();
  EXPECT_EQ(asking.get().result_int(), 200u);
  EXPECT_THAT(Delegate->Calls, ElementsAre("AddResults[.a]", "GetOptions", "AddResults[.b]", "AddResults[.c]"));
}

// ---- Bad input and limits ----

TEST_F(RestListener, RefusesWhatIsTooLargeOrMalformedAndKeepsServing) {
  Limits.BodyLimit = 1024;
  Limits.HeaderLimit = 2048;
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  // 2002 bytes, or 7d2 as a hexadecimal chunk size. The text is a valid empty JSON array, so its
  // size is the only reason to refuse it.
  const std::string big = "[" + std::string(2000, ' ') + "]";
  struct TCase {
    const char *Name;
    std::string Request;
    unsigned Status;
    const char *Says;
  };
  // A chunked body announces no total length, so its limit has to be noticed while reading,
  // whereas the first case can be refused by its Content-Length.
  const TCase cases[] = {
      {"body over the limit", "POST /tests/results HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2002\r\n\r\n" + big,
       413, "at most 1024 bytes"},
      {"chunked body over the limit",
       "POST /tests/results HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n7d2\r\n" + big +
           "\r\n0\r\n\r\n",
       413, "at most 1024 bytes"},
      {"header over the limit",
       "GET /tests HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(3000, 'a') + "\r\n\r\n", 431,
       "at most 2048 bytes"},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400, "Malformed request"},
      {"bad content length", "POST /tests/results HTTP/1.1\r\nHost: localhost\r\nContent-Length: many\r\n\r\n", 400,
       "Malformed request"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs its own connection, because these errors end it. Bad JSON does not, as there
    // the end of the request is still known.
    TTestHttpClient client(port);
    client.SendRaw(c.Request);
    const TResponse r = client.ReadResponse();
    EXPECT_EQ(r.result_int(), c.Status);
    EXPECT_THAT(r.body(), HasSubstr(c.Says));
    EXPECT_FALSE(r.keep_alive());
    EXPECT_TRUE(client.WaitForClose());
  }
  {
    // A client that goes away in the middle of a body delivers nothing.
    TTestHttpClient client(port);
    // Sends 41 of the 60 announced bytes, so the request is still incomplete when the client
    // closes.
    client.SendRaw("POST /tests/results HTTP/1.1\r\nHost: localhost\r\nContent-Length: 60\r\n\r\n"
                   R"([{"resulttype":"Passed","testname":"half")");
    client.Close();
  }
  TTestHttpClient after(port);
  EXPECT_EQ(after.Request("POST", "/tests/results", R"([{"resulttype":"Passed","testname":"whole"}])").result_int(),
            200u);
  Loop.ProcessMessages();
  // The result had no path key and is recorded just like one with an empty path.
  EXPECT_THAT(Delegate->Calls, ElementsAre("AddResults[.whole]"));
}

TEST_F(RestListener, ClosesAfterTheAnswerWhenTheClientAsksTo) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  // HTTP/1.0 closes by default, while 1.1 stays open unless told otherwise. The first request also
  // shows that a 1.0 client may leave out Host and Content-Length.
  for (const char *request : {"POST /tests/finished HTTP/1.0\r\n\r\n",
                              "POST /tests/finished HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"}) {
    SCOPED_TRACE(request);
    TTestHttpClient client(port);
    client.SendRaw(request);
    const TResponse r = client.ReadResponse();
    EXPECT_EQ(r.result_int(), 200u);
    EXPECT_FALSE(r.keep_alive());
    EXPECT_TRUE(client.WaitForClose());
  }
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, ElementsAre("TestsFinished", "TestsFinished"));
}

TEST_F(RestListener, ClosesAKeepAliveConnectionThatStaysIdle) {
  Limits.IdleTimeout = std::chrono::milliseconds(50);
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  TTestHttpClient client(port); // sends nothing
  EXPECT_TRUE(client.WaitForClose());
  // The timeout ends the silent connection, not the listener.
  EXPECT_TRUE(listener->Active());
}

TEST_F(RestListener, AnswersExpectContinueBeforeTheBody) {
  const std::uint16_t port = FreePorts(1);
  auto listener = Make(port, port);
  TTestHttpClient client(port);
  client.SendRaw(
      "POST /tests/results HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  // An interim answer: the client holds its body back until it arrives. The final answer to the
  // same request follows after the body.
  EXPECT_EQ(client.ReadResponse().result_int(), 100u);
  client.SendRaw("[]");
  EXPECT_EQ(client.ReadResponse().result_int(), 200u);
  Loop.ProcessMessages();
  // An empty array is still delivered as a call, with no results in it.
  EXPECT_THAT(Delegate->Calls, ElementsAre("AddResults[]"));
}

} // namespace
