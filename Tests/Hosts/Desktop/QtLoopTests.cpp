// The main loop on Qt's event loop: queued procedures in order on the GUI thread, from any thread; timers that stop
// when disarmed, also from inside their own call.
#include "QtLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Desktop::TQtLoop;

// Runs Qt's event loop until done() holds; false when the bound passed first (a failure, not a wait for a timer).
bool RunUntil(const std::function<bool()> &done, int boundMs = 10000) {
  QEventLoop loop;
  QTimer poll, bound;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done())
      loop.quit();
  });
  QObject::connect(&bound, &QTimer::timeout, &loop, [&] { loop.quit(); });
  poll.start(0);
  bound.setSingleShot(true);
  bound.start(boundMs);
  if (!done())
    loop.exec();
  return done();
}

TEST(QtLoop, QueuedProceduresRunInOrderOnTheGuiThreadFromAnyThread) {
  TQtLoop loop;
  std::vector<int> ran;
  std::atomic<bool> offThread{false};
  loop.Queue([&] { ran.push_back(1); });
  std::thread worker([&] {
    offThread = !loop.InMainThread();
    for (int i = 2; i <= 100; ++i)
      loop.Queue([&, i] {
        EXPECT_TRUE(loop.InMainThread());
        ran.push_back(i);
      });
  });
  worker.join();
  EXPECT_TRUE(offThread);
  EXPECT_TRUE(loop.InMainThread());
  EXPECT_TRUE(ran.empty()) << "Queue never runs a procedure in the caller";
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 100; }));
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(ran[static_cast<std::size_t>(i)], i + 1);
}

// A long queue runs in slices, and a timer that is due gets its turn after each one, not after two: a window fed
// at full speed keeps its timers (and the paints between) one slice apart. Each procedure here outlasts a slice
// and queues the next, as the listener's deliveries do.
TEST(QtLoop, ADueTimerRunsBetweenEverySliceOfALongQueue) {
  TQtLoop loop;
  QEventLoop events;
  std::string order;
  constexpr int Procedures = 4;
  int ran = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!order.ends_with('T'))
      order += 'T';
  });
  std::function<void()> procedure = [&] {
    order += 'P';
    if (++ran < Procedures)
      loop.Queue(procedure);
    else
      events.quit();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(6); // more than a slice
    while (std::chrono::steady_clock::now() < end) {
    }
  };
  loop.Queue(procedure);
  tick.start(1);
  QTimer::singleShot(10000, &events, [&] { events.quit(); }); // a bound for a failure, not a wait
  events.exec();
  EXPECT_EQ(order.substr(order.find('P')), "PTPTPTP") << order;
}

// A procedure that runs a loop of its own (a modal dialog) does not stop the queue: what was queued behind it, and
// what another thread queues meanwhile, runs inside that loop.
TEST(QtLoop, ALoopRunInsideAProcedureGoesOnRunningTheQueue) {
  TQtLoop loop;
  std::vector<std::string> ran;
  QEventLoop *dialog = nullptr; // while the procedure's own loop runs
  bool nestedDone = false;
  loop.Queue([&] {
    QEventLoop own;
    QTimer bound;
    QObject::connect(&bound, &QTimer::timeout, &own, [&] { own.quit(); });
    bound.start(10000); // a bound for a failure, not a wait
    std::thread worker([&] {
      loop.Queue([&] {
        ran.push_back("from a thread");
        if (dialog)
          dialog->quit();
      });
    });
    dialog = &own;
    own.exec();
    dialog = nullptr;
    worker.join();
    nestedDone = true;
  });
  loop.Queue([&] { ran.push_back("queued behind"); });
  ASSERT_TRUE(RunUntil([&] { return nestedDone; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"queued behind", "from a thread"}));
}

TEST(QtLoop, AShutDownLoopDropsWhatWasQueuedAndWhatComesLater) {
  TQtLoop loop;
  auto kept = std::make_shared<int>(0);
  std::weak_ptr<int> watch = kept;
  bool ran = false;
  loop.Queue([&ran, kept] { ran = true; });
  kept.reset();
  loop.Shutdown();
  EXPECT_TRUE(watch.expired()) << "a dropped procedure is destroyed at once";
  loop.Queue([&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(QtLoop, TimersFireUntilDisabledAlsoFromInsideTheirHandler) {
  TQtLoop loop;
  Vcl::TTimer timer(loop);
  int fired = 0;
  timer.SetInterval(1);
  timer.OnTimer = [&] {
    if (++fired == 3)
      timer.SetEnabled(false);
  };
  ASSERT_TRUE(RunUntil([&] { return fired >= 3; }));
  // A further round of the loop after the disarm: nothing more fires.
  int rounds = 0;
  loop.Queue([&] { ++rounds; });
  ASSERT_TRUE(RunUntil([&] { return rounds == 1; }));
  EXPECT_EQ(fired, 3);
}

TEST(QtLoop, ATimerMayDestroyItselfInItsHandler) {
  TQtLoop loop;
  auto timer = std::make_unique<Vcl::TTimer>(loop);
  timer->SetInterval(1);
  bool fired = false;
  timer->OnTimer = [&] {
    fired = true;
    timer.reset();
  };
  ASSERT_TRUE(RunUntil([&] { return fired; }));
  EXPECT_EQ(timer, nullptr);
}

// A disarmed timer lets go of its procedure at once, not when Qt gets round to deleting its QTimer: the procedure
// may come from a plug-in library that is unloaded before the loop runs again. Disarmed from inside, the procedure
// stays alive until it returns.
TEST(QtLoop, ADisarmedTimerLetsGoOfItsProcedureAtOnce) {
  struct TOpenLoop : TQtLoop {
    using TQtLoop::ArmTimer;
    using TQtLoop::DisarmTimer;
    using TQtLoop::TTimerId;
  } loop;
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watched = sentinel;
  const auto id = loop.ArmTimer(1000, [sentinel] {});
  sentinel.reset();
  loop.DisarmTimer(id);
  EXPECT_TRUE(watched.expired());

  sentinel = std::make_shared<int>(0);
  watched = sentinel;
  TOpenLoop::TTimerId self = 0;
  bool aliveAfterDisarm = false;
  self = loop.ArmTimer(1, [&, sentinel] {
    loop.DisarmTimer(self);
    aliveAfterDisarm = !watched.expired() && *sentinel == 0;
  });
  sentinel.reset();
  ASSERT_TRUE(RunUntil([&] { return watched.expired(); }));
  EXPECT_TRUE(aliveAfterDisarm);
}

} // namespace
