// Many clients at once: every result posted arrives, in each connection's order.
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ListenerTestSupport.h"
#include "Quorvex.Listener.Rest.h"
#include "Quorvex.Settings.h"
#include "TestHttpClient.h"
#include "Vcl/Classes.h"
#include "Vcl/Dialogs.h"

namespace {

// Each client thread posts its numbered results over one kept-open connection. After all of them
// have joined, the recorded results are checked for number, order and thread.
TEST(RestListenerLoad, ConcurrentKeepAliveConnectionsLoseNothing) {
  constexpr int Connections = 200;
  constexpr int PostsEach = 100;
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  auto delegate = std::make_shared<ListenerTests::TRecordingDelegate>(loop);
  const std::uint16_t port = ListenerTests::FreePorts(1);
  Quorvex::TQuorvexSettings settings;
  settings.PortMin = settings.PortMax = port;
  Quorvex::TQuorvexRestListener listener({loop, dialogs, {}, {}}, delegate, settings);
  ASSERT_TRUE(listener.Active());

  // One slot per client thread. A thread writes no slot but its own, and the slots are read after
  // the join, so no lock is needed.
  std::vector<int> failures(Connections, 0);
  ListenerTests::WhileServingLoop(loop, [&] {
    std::vector<std::thread> clients;
    for (int c = 0; c < Connections; ++c)
      clients.emplace_back([&, c] {
        try {
          ListenerTests::TTestHttpClient client(port);
          for (int i = 0; i < PostsEach; ++i) {
            // The path names the connection and the test name carries the sequence number, for
            // example "c17" and "42", so the order can be checked per connection afterwards.
            const std::string body = R"([{"resulttype":"Passed","path":"c)" + std::to_string(c) + R"(","testname":")" +
                                     std::to_string(i) + R"("}])";
            if (client.Request("POST", "/tests/results", body, "application/json").result_int() != 200)
              ++failures[c];
          }
        } catch (const std::exception &) {
          // An exception leaving a thread function would end the whole process, so it becomes a
          // count. 1000 is more than the 100 posts can add: 1003 means three answers other than
          // 200, then an exception.
          failures[c] += 1000;
        }
      });
    for (auto &t : clients)
      t.join();
    return 0;
  });
  loop.ProcessMessages();

  for (int c = 0; c < Connections; ++c)
    EXPECT_EQ(failures[c], 0) << "connection " << c;
  ASSERT_EQ(delegate->Results.size(), std::size_t{Connections} * PostsEach);
  std::map<std::string, int> next; // per connection: the sequence number expected next
  for (const Quorvex::TTestResult &r : delegate->Results) {
    // A path seen for the first time gets 0 from the map, which is the test name of a connection's
    // first post.
    int &expected = next[r.Path];
    EXPECT_EQ(r.TestName, std::to_string(expected)) << "out of order on connection " << r.Path;
    ++expected;
  }
  EXPECT_EQ(next.size(), std::size_t{Connections});
  EXPECT_FALSE(delegate->OffMainThread);
}

} // namespace
