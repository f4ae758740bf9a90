/*
 * Tests the message loops, timers and clocks that the Vcl classes run on. TDeterministicLoop works
 * with a clock that moves only through Advance, so timer tests compare exact tick values;
 * TAsioLoop runs in real time and is ended by its own queued work. Both take procedures from any
 * thread and run them on the main thread in each sender's order. The tests also cover the risky
 * moments: changing or destroying a timer in its own handler, exceptions, and queueing after
 * Shutdown.
 */
#include "Vcl/Classes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Vcl {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

// Each of several threads queues numbered items; the loop must run all of them and keep each thread's order.
void ExpectPerThreadOrder(const std::vector<std::pair<int, int>> &ran, int threads, int perThread) {
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(threads * perThread));
  // Holds the number expected next from each thread. Items of different threads may mix freely,
  // but a gap, a repeat or a swap within one thread fails.
  std::vector<int> next(threads, 0);
  for (const auto &[thread, seq] : ran) {
    ASSERT_EQ(seq, next[thread]) << "thread " << thread << " out of order";
    ++next[thread];
  }
}

TEST(DeterministicLoop, QueueFromManyThreadsKeepsEachThreadsOrderAndLosesNothing) {
  constexpr int threads = 8, perThread = 500;
  TDeterministicLoop loop;
  std::vector<std::pair<int, int>> ran; // touched on the main thread only
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&loop, &ran, t] {
      for (int i = 0; i < perThread; ++i)
        loop.Queue([&ran, t, i] { ran.emplace_back(t, i); });
    });
  // The wait runs the queued work on this thread, so the condition can read the list without a
  // lock while the workers are still queueing.
  EXPECT_TRUE(loop.WaitUntil([&] { return ran.size() == threads * perThread; }));
  for (auto &w : workers)
    w.join();
  ExpectPerThreadOrder(ran, threads, perThread);
}

TEST(DeterministicLoop, NothingRunsUntilAskedAndNestedQueueingRunsInOrder) {
  TDeterministicLoop loop;
  std::vector<std::string> ran;
  loop.Queue([&] {
    ran.push_back("a");
    // Queued while "a" runs, so it goes behind "b", which was already waiting. ProcessMessages
    // runs it in the same call and counts it, giving 3 where QueuedCount showed 2.
    loop.Queue([&] { ran.push_back("c"); });
  });
  loop.Queue([&] { ran.push_back("b"); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(loop.QueuedCount(), 2u);
  EXPECT_EQ(loop.ProcessMessages(), 3u);
  EXPECT_THAT(ran, ElementsAre("a", "b", "c"));
  EXPECT_EQ(loop.QueuedCount(), 0u);
}

TEST(DeterministicLoop, EndlessQueueingIsReportedNotHung) {
  TDeterministicLoop loop;
  loop.SetProcessLimit(1000);
  // Each run queues itself again, so the queue never empties and only the process limit can end
  // the call.
  std::function<void()> again = [&] { loop.Queue(again); };
  loop.Queue(again);
  EXPECT_THROW(loop.ProcessMessages(), std::runtime_error);
  // Drops the copy that is still in the queue after the exception.
  loop.Shutdown();
}

TEST(DeterministicLoop, QueueAfterShutdownDropsTheProcedure) {
  TDeterministicLoop loop;
  // The use count shows whether the loop still holds a procedure: 2 while a copy waits in the
  // queue, 1 once it is gone.
  auto held = std::make_shared<int>(0);
  loop.Queue([held] { ++*held; });
  loop.Shutdown();
  EXPECT_EQ(held.use_count(), 1) << "pending procedure not dropped";
  loop.Queue([held] { ++*held; });
  EXPECT_EQ(held.use_count(), 1) << "late procedure kept";
  EXPECT_EQ(loop.ProcessMessages(), 0u);
  EXPECT_EQ(*held, 0);
}

TEST(DeterministicLoop, WaitForQueuedRunsWorkHandedByAnotherThread) {
  TDeterministicLoop loop;
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      loop.Queue([&ran, i, &loop] {
        EXPECT_TRUE(loop.InMainThread());
        ran.push_back(i);
      });
  });
  // The worker may not have queued anything yet; the call waits for work to arrive and runs it
  // here until three items are done.
  EXPECT_TRUE(loop.WaitForQueued(3));
  worker.join();
  EXPECT_THAT(ran, ElementsAre(0, 1, 2));
  // With nothing queued the wait ends after its timeout and returns false instead of blocking.
  EXPECT_FALSE(loop.WaitForQueued(1, std::chrono::milliseconds(1))) << "nothing was queued";
}

TEST(DeterministicLoop, IfAliveDropsWorkForAnObjectThatDied) {
  TDeterministicLoop loop;
  auto alive = std::make_shared<std::vector<int>>();
  auto dead = std::make_shared<std::vector<int>>();
  // The wrapper keeps only a weak pointer, so queued work doesn't prolong the object's life.
  loop.Queue(IfAlive(std::weak_ptr(alive), [](std::vector<int> &v) { v.push_back(1); }));
  loop.Queue(IfAlive(std::weak_ptr(dead), [](std::vector<int> &v) { v.push_back(2); }));
  dead.reset();
  // The procedure for the dead object is still taken from the queue and counted, but its body is
  // skipped.
  EXPECT_EQ(loop.ProcessMessages(), 2u);
  EXPECT_THAT(*alive, ElementsAre(1));
}

TEST(DeterministicLoop, AdvanceFromInsideATimerIsRefused) {
  TDeterministicLoop loop;
  TTimer timer(loop);
  timer.SetInterval(10);
  // A nested Advance would move the clock while the outer one is still working towards its own
  // target.
  timer.OnTimer = [&] { loop.Advance(5); };
  // The error thrown inside the handler passes through the outer Advance to the caller. The clock
  // has reached 10 by then, so the next step ends at 20.
  EXPECT_THROW(loop.Advance(10), std::logic_error);
  timer.OnTimer = nullptr;
  loop.Advance(10); // usable again afterwards
  EXPECT_EQ(loop.Clock().GetTickCount64(), 20u);
}

TEST(DeterministicLoop, WaitUntilGivesUpAfterItsTimeout) {
  TDeterministicLoop loop;
  EXPECT_FALSE(loop.WaitUntil([] { return false; }, std::chrono::milliseconds(1)));
}

TEST(DeterministicLoop, ClockMovesOnlyWithAdvanceAndWrapsLikeATickCount) {
  // 50 ms before the 32-bit tick count wraps. After 100 ms the short count is 50, while the 64-bit
  // one goes on.
  constexpr std::uint64_t start = (std::uint64_t{1} << 32) - 50;
  TDeterministicLoop loop(start, 46023.0);
  TClock &clock = loop.Clock();
  EXPECT_EQ(clock.GetTickCount64(), start);
  EXPECT_EQ(clock.GetTickCount(), 0xFFFFFFCEu);
  loop.Advance(100);
  EXPECT_EQ(clock.GetTickCount64(), start + 100);
  EXPECT_EQ(clock.GetTickCount(), 50u);
  loop.Advance(12 * 3600 * 1000);
  // The date counts in days: twelve hours add 0.5, and the earlier 100 ms add 100 / 86,400,000.
  EXPECT_DOUBLE_EQ(clock.Now(), 46023.0 + 0.5 + 100.0 / 86'400'000.0);
  // Sets only the date; six hours later it is 45000.25 + 0.25 = 45000.5.
  loop.SetNow(45000.25);
  loop.Advance(6 * 3600 * 1000);
  EXPECT_DOUBLE_EQ(clock.Now(), 45000.5);
  loop.SetLastInputTick(1234);
  EXPECT_EQ(clock.GetLastInputTick(), 1234u);
}

TEST(Timer, DefaultsAndStoppedStates) {
  TDeterministicLoop loop;
  TTimer timer(loop);
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_TRUE(timer.Enabled());
  int fired = 0;
  timer.OnTimer = [&] { ++fired; };
  loop.Advance(1000);
  EXPECT_EQ(fired, 1);
  // An interval of 0 stops the timer although it is still enabled.
  timer.SetInterval(0);
  loop.Advance(5000);
  EXPECT_EQ(fired, 1) << "interval 0 must not run";
  timer.SetInterval(10);
  timer.SetEnabled(false);
  loop.Advance(5000);
  EXPECT_EQ(fired, 1) << "disabled must not run";
  timer.OnTimer = nullptr;
  timer.SetEnabled(true);
  loop.Advance(50); // no handler: nothing to call, nothing breaks
}

TEST(Timer, FiresAtExactTimesInDueOrderAndQueuedWorkRunsBetween) {
  TDeterministicLoop loop(1000);
  std::vector<std::pair<std::string, std::uint64_t>> log;
  auto record = [&](std::string what) { log.emplace_back(std::move(what), loop.Clock().GetTickCount64()); };
  TTimer slow(loop), fast(loop);
  slow.SetInterval(250);
  fast.SetInterval(100);
  // Work queued by a handler runs at the same tick, before the next timer that is due. At 1500 it
  // therefore comes between slow and fast.
  slow.OnTimer = [&] {
    record("slow");
    loop.Queue([&] { record("queued by slow"); });
  };
  fast.OnTimer = [&] { record("fast"); };
  // Ends at 1099, one tick before fast is due; the next 401 ticks lead exactly to 1500, and a
  // timer due on the last tick still fires.
  loop.Advance(99);
  EXPECT_TRUE(log.empty());
  loop.Advance(401);
  // slow was started first, so at 1500 (both due) it fires first.
  EXPECT_THAT(log, ElementsAre(Pair("fast", 1100), Pair("fast", 1200), Pair("slow", 1250), Pair("queued by slow", 1250),
                               Pair("fast", 1300), Pair("fast", 1400), Pair("slow", 1500), Pair("queued by slow", 1500),
                               Pair("fast", 1500)));
  EXPECT_EQ(loop.Clock().GetTickCount64(), 1500u);
}

TEST(Timer, ChangesMadeInsideOnTimerTakeEffectAtOnce) {
  TDeterministicLoop loop;
  TTimer timer(loop);
  timer.SetInterval(100);
  std::vector<std::uint64_t> fired;
  // The first firing at 100 sets a period of 300, so the second comes at 400 and switches the
  // timer off. Nothing more fires up to 2000.
  timer.OnTimer = [&] {
    fired.push_back(loop.Clock().GetTickCount64());
    if (fired.size() == 1)
      timer.SetInterval(300); // new period from now
    else if (fired.size() == 2)
      timer.SetEnabled(false);
  };
  loop.Advance(2000);
  EXPECT_THAT(fired, ElementsAre(100, 400));
  timer.SetEnabled(true); // fresh period from 2000
  loop.Advance(300);
  EXPECT_THAT(fired, ElementsAre(100, 400, 2300));
  // Toggling off and on inside the handler restarts the period without a double firing.
  timer.OnTimer = [&] {
    fired.push_back(loop.Clock().GetTickCount64());
    timer.SetEnabled(false);
    timer.SetEnabled(true);
  };
  // From 2300 to 2900 there is room for two periods of 300. A second firing at the same tick would
  // show up in the list.
  loop.Advance(600);
  EXPECT_THAT(fired, ElementsAre(100, 400, 2300, 2600, 2900));
}

TEST(Timer, MayBeDestroyedInsideItsOwnOnTimer) {
  TDeterministicLoop loop;
  auto doomed = std::make_unique<TTimer>(loop);
  TTimer other(loop);
  doomed->SetInterval(10);
  other.SetInterval(10);
  int doomedFired = 0, otherFired = 0;
  // The reset destroys the timer that owns this running handler, so the loop must not touch the
  // timer after the call returns.
  doomed->OnTimer = [&] {
    ++doomedFired;
    doomed.reset();
  };
  other.OnTimer = [&] { ++otherFired; };
  loop.Advance(100);
  EXPECT_EQ(doomedFired, 1);
  // The other timer is due at 10, 20 and so on to 100, and must not lose a turn when its neighbour
  // disappears.
  EXPECT_EQ(otherFired, 10);
  EXPECT_EQ(doomed, nullptr);
}

TEST(Timer, ExceptionFromOnTimerReachesTheTestAndTheTimerKeepsRunning) {
  TDeterministicLoop loop;
  TTimer timer(loop);
  timer.SetInterval(10);
  int fired = 0;
  timer.OnTimer = [&] {
    // Counts before it throws, so the failed call is the first of the three; the next 20 ticks add
    // two more.
    if (++fired == 1)
      throw std::runtime_error("boom");
  };
  EXPECT_THROW(loop.Advance(10), std::runtime_error);
  loop.Advance(20);
  EXPECT_EQ(fired, 3);
}

TEST(SystemClock, NowIsTheLocalDateAndTheLastInputComesFromTheSource) {
  std::uint32_t lastInput = 77;
  // The clock asks this function at each call and keeps no value of its own, so a change to
  // lastInput shows at once.
  TSystemClock clock([&] { return lastInput; });
  EXPECT_EQ(clock.GetLastInputTick(), 77u);
  lastInput = 78;
  EXPECT_EQ(clock.GetLastInputTick(), 78u);

  for (int attempt = 0; attempt < 2; ++attempt) { // retry once should midnight pass in between
    const double now = clock.Now();
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    using namespace std::chrono;
    const auto today = year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                                      day{static_cast<unsigned>(local.tm_mday)}};
    // The whole part of Now is the number of days since 30 December 1899, and the fraction is the
    // time of day, turned into seconds below.
    const auto days = (sys_days{today} - sys_days{1899y / December / 30}).count();
    const double seconds = (now - static_cast<double>(days)) * 86400.0;
    const double expected = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    // The date read from the clock and the one from localtime_r can differ only around midnight,
    // so the first mismatch is tried again and the second one counts.
    if (static_cast<long>(now) != days && attempt == 0)
      continue;
    EXPECT_EQ(static_cast<long>(now), days);
    // The two clocks are read one after the other and local time has whole seconds, so a
    // difference of up to 2 seconds is accepted.
    EXPECT_NEAR(seconds, expected, 2.0);
    break;
  }
  const std::uint64_t t1 = clock.GetTickCount64();
  EXPECT_GE(clock.GetTickCount64(), t1);
}

// TAsioLoop runs in real time: each test ends through the loop itself, and a guard timer stops a stuck one.
class AsioLoopTest : public ::testing::Test {
protected:
  // The guard is a local timer of 10 seconds. It ends with this call, so it can't stop a later run
  // of the same loop.
  void RunBounded() {
    TTimer guard(loop);
    guard.SetInterval(10000);
    guard.OnTimer = [&] {
      ADD_FAILURE() << "loop did not finish";
      loop.Stop();
    };
    loop.Run();
  }
  // Created with the fixture on the test's thread, which is therefore the loop's main thread.
  TAsioLoop loop;
};

TEST_F(AsioLoopTest, RunsWorkQueuedFromManyThreadsInEachThreadsOrder) {
  constexpr int threads = 4, perThread = 300;
  std::vector<std::pair<int, int>> ran;
  // Atomic because several workers may set it at the same time; the list above is changed only by
  // procedures on the main thread.
  std::atomic<bool> offMainThreadSeen{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      if (!loop.InMainThread())
        offMainThreadSeen = true;
      for (int i = 0; i < perThread; ++i)
        loop.Queue([&, t, i] {
          EXPECT_TRUE(loop.InMainThread());
          ran.emplace_back(t, i);
          // The last of the 1200 items ends the loop, whichever thread sent it.
          if (ran.size() == threads * perThread)
            loop.Stop();
        });
    });
  RunBounded();
  for (auto &w : workers)
    w.join();
  EXPECT_TRUE(offMainThreadSeen);
  ExpectPerThreadOrder(ran, threads, perThread);
}

TEST_F(AsioLoopTest, TimerRepeatsAndStopsWhenDisabled) {
  TTimer timer(loop);
  timer.SetInterval(2);
  std::vector<std::uint64_t> ticks;
  timer.OnTimer = [&] {
    ticks.push_back(loop.Clock().GetTickCount64());
    if (ticks.size() == 3) {
      timer.SetEnabled(false);
      // The stop goes through the queue instead of being called here, so the handler returns first
      // with the timer disabled.
      loop.Queue([&] { loop.Stop(); });
    }
  };
  RunBounded();
  ASSERT_EQ(ticks.size(), 3u);
  // Real time allows no exact values, so the bound stays one below the interval of 2 ms.
  EXPECT_GE(ticks[1] - ticks[0], 1u);
  EXPECT_GE(ticks[2] - ticks[1], 1u);
}

TEST_F(AsioLoopTest, TimerDestroyedInsideItsOwnOnTimer) {
  auto doomed = std::make_unique<TTimer>(loop);
  doomed->SetInterval(1);
  int fired = 0;
  doomed->OnTimer = [&] {
    ++fired;
    doomed.reset();
    // Still uses the captures after the timer is gone, so the loop has to keep the handler alive
    // until it returns.
    loop.Queue([&] { loop.Stop(); });
  };
  RunBounded();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(doomed, nullptr);
}

TEST_F(AsioLoopTest, StopKeepsQueuedWorkForTheNextRunAndExceptionsGoToOnException) {
  std::vector<std::string> ran;
  loop.Queue([&] {
    ran.push_back("first");
    // Stop takes effect after the current procedure. "second" is already queued and must wait for
    // the next run, where it comes before "third".
    loop.Stop();
  });
  loop.Queue([&] { ran.push_back("second"); });
  RunBounded();
  EXPECT_THAT(ran, ElementsAre("first"));

  std::vector<std::string> errors;
  // An exception from a procedure comes here and doesn't leave Run, so the loop goes on and
  // "third" is still reached.
  loop.OnException = [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception &x) {
      errors.push_back(x.what());
    }
  };
  loop.Queue([] { throw std::runtime_error("boom"); });
  loop.Queue([&] {
    ran.push_back("third");
    loop.Stop();
  });
  RunBounded();
  EXPECT_THAT(ran, ElementsAre("first", "second", "third"));
  EXPECT_THAT(errors, ElementsAre("boom"));
}

TEST_F(AsioLoopTest, StopBeforeRunIsNotLostAndShutdownDropsWork) {
  loop.Stop();
  // Run is called without the guard, so a lost Stop would hang the test here.
  loop.Run(); // returns at once
  auto held = std::make_shared<int>(0);
  loop.Queue([held] { ++*held; });
  loop.Shutdown();
  loop.Queue([held] { ++*held; });
  EXPECT_EQ(held.use_count(), 1);
  // After Shutdown the loop has no work left and Run must return by itself; the count stays 0
  // because neither procedure was run.
  loop.Run();
  EXPECT_EQ(*held, 0);
}

} // namespace
} // namespace Vcl
