#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ListenerTestSupport.h"
#include "Quorvex.Listener.Base.h"
#include "Vcl/Classes.h"

namespace {

using ListenerTests::TRecordingDelegate;
using Quorvex::TQuorvexListenerBase;
using Quorvex::TRequestParams;
using testing::ElementsAre;
using testing::IsEmpty;

struct TOpened {
  std::string File;
  int Line, Column;
  friend bool operator==(const TOpened &, const TOpened &) = default;
};

class ListenerBase : public testing::Test {
protected:
  Vcl::TDeterministicLoop Loop;
  std::shared_ptr<TRecordingDelegate> Delegate = std::make_shared<TRecordingDelegate>(Loop);
  // The window's way of handing out a weak reference to itself: a token that does not own it.
  std::shared_ptr<Quorvex::IQuorvexListenerDelegate> WindowToken{Delegate.get(), [](auto *) {}};
  std::vector<TOpened> Opened;
  std::unique_ptr<TQuorvexListenerBase> Listener =
      std::make_unique<TQuorvexListenerBase>(Loop, WindowToken, [this](const std::string &file, int line, int column) {
        Opened.push_back({file, line, column});
      });
};

TEST_F(ListenerBase, DeliversOnTheMainLoopInPostingOrder) {
  std::thread transport([&] {
    Listener->PostTestsStarted(2);
    Listener->PostResult(R"([{"resulttype":"Passed","testname":"a","path":"P"}])");
    Listener->PostResult("[]"); // an empty batch is still delivered
    Listener->PostClear();
    Listener->PostTestsFinished();
  });
  transport.join();
  EXPECT_THAT(Delegate->Calls, IsEmpty()) << "nothing may reach the window before the main loop runs";
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls,
              ElementsAre("TestsStarted(2)", "AddResults[P.a]", "AddResults[]", "ClearResults", "TestsFinished"));
  EXPECT_FALSE(Delegate->OffMainThread);
  ASSERT_EQ(Delegate->Results.size(), 1u);
  EXPECT_TRUE(Delegate->Results[0].Executed);
}

TEST_F(ListenerBase, AResultsBodyThatIsNoArrayFailsAndQueuesNothing) {
  for (const char *body : {R"({"resulttype":"Passed"})", "[{]", "", R"([1])"}) {
    EXPECT_ANY_THROW(Listener->PostResult(body)) << body;
  }
  EXPECT_EQ(Loop.QueuedCount(), 0u);
}

TEST_F(ListenerBase, DeliveriesQueuedWhenTheListenerIsGoneAreDropped) {
  Listener->PostTestsStarted(1);
  Listener->PostOpenFile({{"filename", "Unit1.pas"}});
  Listener.reset();
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, IsEmpty());
  EXPECT_THAT(Opened, IsEmpty());
}

TEST_F(ListenerBase, DeliveriesQueuedWhenTheWindowIsGoneAreDropped) {
  Listener->PostResult(R"([{"resulttype":"Failed","testname":"a"}])");
  Listener->PostTestsFinished();
  Listener->PostOpenFile({{"filename", "Unit1.pas"}});
  WindowToken.reset(); // the window is destroyed
  EXPECT_EQ(Loop.ProcessMessages(), 3u);
  EXPECT_THAT(Delegate->Calls, IsEmpty());
  EXPECT_THAT(Opened, IsEmpty());
}

TEST_F(ListenerBase, HoldsItsWindowWithoutKeepingItAlive) {
  std::weak_ptr<TRecordingDelegate> watch = Delegate;
  auto listener = std::make_unique<TQuorvexListenerBase>(Loop, Delegate);
  Delegate.reset();
  EXPECT_TRUE(watch.expired());
  listener->PostTestsFinished();
  EXPECT_EQ(Loop.ProcessMessages(), 1u);
}

// Whatever else waits for the main loop gets its turn after one delivery, not after the whole backlog.
TEST_F(ListenerBase, DeliversOneEventPerTurnOfTheMainLoop) {
  std::thread transport([&] {
    for (int i = 1; i <= 3; ++i)
      Listener->PostTestsStarted(i);
  });
  transport.join();
  Loop.Queue([&] { Delegate->Calls.push_back("other work"); });
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, ElementsAre("TestsStarted(1)", "other work", "TestsStarted(2)", "TestsStarted(3)"));
}

// A window that fails on one event still gets the ones behind it, and the failed one leaves the backlog.
TEST_F(ListenerBase, AnErrorInTheWindowDoesNotStopTheDeliveriesBehindIt) {
  class TFailingDelegate : public TRecordingDelegate {
  public:
    using TRecordingDelegate::TRecordingDelegate;
    void TestsFinished() override { throw std::runtime_error("window failed"); }
  };
  auto delegate = std::make_shared<TFailingDelegate>(Loop);
  TQuorvexListenerBase listener(Loop, delegate, {}, 1);
  std::thread transport([&] {
    listener.PostTestsFinished();
    listener.PostTestsStarted(5); // waits until the failed one has left the backlog
  });
  EXPECT_THROW(Loop.WaitUntil([&] { return !delegate->Calls.empty(); }), std::runtime_error);
  transport.join();
  Loop.ProcessMessages();
  EXPECT_THAT(delegate->Calls, ElementsAre("TestsStarted(5)"));
}

// The end of a test process comes after everything the process sent: the backlog is handed over at once, in order,
// and the main loop's turns deliver nothing twice.
TEST_F(ListenerBase, DeliverQueuedHandsOverTheWholeBacklogNow) {
  std::thread transport([&] {
    Listener->PostTestsStarted(2);
    Listener->PostResult(R"([{"resulttype":"Passed","testname":"a","path":"P"}])");
    Listener->PostResult(R"([{"resulttype":"Passed","testname":"b","path":"P"}])");
    Listener->PostTestsFinished();
  });
  transport.join();
  // The process's end arrives while the listener has delivered one event of four.
  Loop.Queue([&] {
    Listener->DeliverQueued();
    Delegate->Calls.push_back("process ended");
  });
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls,
              ElementsAre("TestsStarted(2)", "AddResults[P.a]", "AddResults[P.b]", "TestsFinished", "process ended"));
  Listener->DeliverQueued(); // nothing queued: nothing happens
  Listener->PostClear();     // later posts go by the main loop again
  EXPECT_EQ(Delegate->Calls.back(), "process ended");
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, ElementsAre("TestsStarted(2)", "AddResults[P.a]", "AddResults[P.b]", "TestsFinished",
                                           "process ended", "ClearResults"));
}

// A backlog of thousands is turned into posting order over several turns of the main loop: the order holds across
// them, and the process's end in the middle of such a turn hands over the part taken first, then the rest.
TEST_F(ListenerBase, ALongBacklogIsDeliveredInPostingOrder) {
  auto expected = [](int first, int last) {
    std::vector<std::string> calls;
    for (int i = first; i <= last; ++i)
      calls.push_back("TestsStarted(" + std::to_string(i) + ")");
    return calls;
  };
  constexpr int Backlog = 10000;
  std::thread transport([&] {
    for (int i = 1; i <= Backlog; ++i)
      Listener->PostTestsStarted(i);
  });
  transport.join();
  Loop.SetProcessLimit(2 * Backlog);
  Loop.ProcessMessages();
  EXPECT_EQ(Delegate->Calls, expected(1, Backlog));

  for (int turns : {1, 2, 3, 6}) { // the end comes at several points of the turning
    SCOPED_TRACE(turns);
    Delegate->Calls.clear();
    for (int i = 1; i <= Backlog; ++i)
      Listener->PostTestsStarted(i);
    for (int t = 0; t < turns; ++t)
      Loop.ProcessOne();
    for (int i = Backlog + 1; i <= Backlog + 100; ++i) // posted after the main loop took the first ones
      Listener->PostTestsStarted(i);
    Loop.Queue([&] {
      Listener->DeliverQueued();
      Delegate->Calls.push_back("process ended");
    });
    Loop.ProcessMessages();
    std::vector<std::string> all = expected(1, Backlog + 100);
    all.push_back("process ended");
    EXPECT_EQ(Delegate->Calls, all);
  }
}

TEST_F(ListenerBase, AWindowThatFailsWhileTheBacklogIsHandedOverKeepsTheRestForTheMainLoop) {
  class TFailingDelegate : public TRecordingDelegate {
  public:
    using TRecordingDelegate::TRecordingDelegate;
    void TestsFinished() override { throw std::runtime_error("window failed"); }
  };
  auto delegate = std::make_shared<TFailingDelegate>(Loop);
  TQuorvexListenerBase listener(Loop, delegate);
  listener.PostTestsStarted(1);
  listener.PostTestsFinished();
  listener.PostTestsStarted(2);
  EXPECT_THROW(listener.DeliverQueued(), std::runtime_error);
  EXPECT_THAT(delegate->Calls, ElementsAre("TestsStarted(1)"));
  Loop.ProcessMessages();
  EXPECT_THAT(delegate->Calls, ElementsAre("TestsStarted(1)", "TestsStarted(2)"));
}

// Exposes what a transport does when it stops.
class TStoppableListener : public TQuorvexListenerBase {
public:
  using TQuorvexListenerBase::ReleaseWaits;
  using TQuorvexListenerBase::ReopenWaits;
  using TQuorvexListenerBase::TQuorvexListenerBase;
};

TEST_F(ListenerBase, APostOverTheBoundWaitsForTheMainLoopUntilReleased) {
  TStoppableListener listener(Loop, WindowToken, {}, 1); // room for one event at a time
  const auto postFromTransport = [&](const char *name) {
    return std::async(std::launch::async, [&listener, name] {
      listener.PostResult(R"([{"resulttype":"Passed","testname":")" + std::string(name) + R"("}])");
    });
  };
  postFromTransport("a").get();
  auto b = postFromTransport("b");
  EXPECT_EQ(b.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Takes "a" alone: "b" gets in, and stays queued even when it comes before the loop would have looked again.
  ASSERT_TRUE(Loop.ProcessOne());
  b.get();

  auto c = postFromTransport("c"); // "b" is still queued
  EXPECT_EQ(c.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  listener.ReleaseWaits();
  EXPECT_THROW(c.get(), Quorvex::EListenerUnavailable);
  EXPECT_THROW(postFromTransport("d").get(), Quorvex::EListenerUnavailable) << "released: no more waiting";
  Loop.ProcessMessages();
  postFromTransport("e").get(); // room again: a post still queues while released

  listener.ReopenWaits();
  auto f = postFromTransport("f");
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  Loop.ProcessMessages();
  f.get();
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, ElementsAre("AddResults[.a]", "AddResults[.b]", "AddResults[.e]", "AddResults[.f]"));
}

TEST_F(ListenerBase, TheMainLoopsOwnPostsNeverWait) {
  TQuorvexListenerBase listener(Loop, WindowToken, {}, 1);
  listener.PostTestsStarted(1);
  listener.PostTestsStarted(2); // over the bound, but nobody else could make room
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, ElementsAre("TestsStarted(1)", "TestsStarted(2)"));
}

// A main loop whose queue runs out of memory at its n-th call.
class TFailingQueueLoop : public Vcl::TMainLoop {
public:
  explicit TFailingQueueLoop(int failAt) : FFailAt(failAt) {}
  void Queue(Vcl::TThreadProcedure proc) override {
    if (++FCalls == FFailAt)
      throw std::bad_alloc();
    FQueue.push_back(std::move(proc));
  }
  Vcl::TClock &Clock() override { throw std::logic_error("no clock"); }
  bool InMainThread() const override { return true; }
  // Runs what is queued; an error raised by a procedure ends the run, as it would end a turn of the loop.
  void Run() {
    while (!FQueue.empty()) {
      auto proc = std::move(FQueue.front());
      FQueue.pop_front();
      try {
        proc();
      } catch (const std::bad_alloc &) {
      }
    }
  }

protected:
  TTimerId ArmTimer(std::uint32_t, std::function<void()>) override { throw std::logic_error("no timers"); }
  void DisarmTimer(TTimerId) override {}

private:
  const int FFailAt;
  int FCalls = 0;
  std::deque<Vcl::TThreadProcedure> FQueue;
};

// Whichever hand-over to the main loop fails, no event is lost or delivered twice, and the order holds: what
// could not be handed over goes with the next post.
TEST(ListenerBaseFaults, AFailingMainLoopQueueLosesNoEvent) {
  for (int failAt = 1; failAt <= 4; ++failAt) { // every hand-over before the last post
    SCOPED_TRACE("failing queue call " + std::to_string(failAt));
    TFailingQueueLoop loop(failAt);
    auto delegate = std::make_shared<TRecordingDelegate>(loop);
    TQuorvexListenerBase listener(loop, delegate);
    for (int i = 1; i <= 4; ++i) {
      try {
        if (i < 4)
          listener.PostTestsStarted(i);
        else
          listener.PostTestsFinished();
      } catch (const std::bad_alloc &) {
      }
      if (i != 2) // two posts in one turn
        loop.Run();
    }
    listener.PostClear();
    loop.Run();
    EXPECT_THAT(delegate->Calls,
                ElementsAre("TestsStarted(1)", "TestsStarted(2)", "TestsStarted(3)", "TestsFinished", "ClearResults"));
  }
}

TEST_F(ListenerBase, OpenFileReadsItsParameters) {
  struct TCase {
    TRequestParams Params;
    std::vector<TOpened> Expected;
  };
  const TCase cases[] = {
      {{{"filename", "Unit1.pas"}}, {{"Unit1.pas", 1, 1}}},
      {{{"FileName", "C:\\src\\Unit 2.pas"}, {"LineNumber", "42"}, {"Column", "7"}}, {{"C:\\src\\Unit 2.pas", 42, 7}}},
      {{{"filename", "U"}, {"linenumber", "forty"}, {"column", "3x"}}, {{"U", 1, 1}}},
      {{{"filename", "U"}, {"linenumber", "0"}, {"column", "-2"}}, {{"U", 0, -2}}},
      {{{"filename", "U"}, {"linenumber", "99999999999"}}, {{"U", 1, 1}}},
      {{{"filename", "first"}, {"filename", "second"}}, {{"first", 1, 1}}},
      {{{"filename", ""}, {"linenumber", "5"}}, {}},
      {{{"linenumber", "5"}}, {}},
  };
  for (const TCase &c : cases) {
    Opened.clear();
    Listener->PostOpenFile(c.Params);
    Loop.ProcessMessages();
    EXPECT_EQ(Opened, c.Expected) << testing::PrintToString(c.Params);
  }
  EXPECT_THAT(Delegate->Calls, IsEmpty());
}

TEST(ListenerParams, WholeNumbers) {
  struct TCase {
    const char *Text;
    int Expected;
  };
  const TCase cases[] = {{"12", 12},
                         {"+12", 12},
                         {"-12", -12},
                         {"007", 7},
                         {"", -1},
                         {" 12", -1},
                         {"12 ", -1},
                         {"1e3", -1},
                         {"0x10", -1},
                         {"+-1", -1},
                         {"2147483647", 2147483647},
                         {"2147483648", -1},
                         {"-2147483648", -2147483647 - 1}};
  for (const TCase &c : cases)
    EXPECT_EQ(Quorvex::ParamInt({{"n", c.Text}}, "N", -1), c.Expected) << '"' << c.Text << '"';
  EXPECT_EQ(Quorvex::ParamInt({}, "n", 9), 9);
}

} // namespace
