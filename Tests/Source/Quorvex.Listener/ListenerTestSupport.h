// Shared pieces of the listener tests: a delegate that records what reaches it, and a way to run a client on
// its own thread while the test thread plays the main loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Quorvex.Listener.Intf.h"
#include "Vcl/Classes.h"

namespace ListenerTests {

// Records every call as a line of text ("TestsStarted(3)", "AddResults[P.a,P.b]"), and whether any call came
// on a thread other than the loop's.
class TRecordingDelegate : public Quorvex::IQuorvexListenerDelegate {
public:
  explicit TRecordingDelegate(Vcl::TMainLoop &loop) : FLoop(loop) {}

  void AddResults(const Quorvex::TTestResults &results) override {
    std::string line = "AddResults[";
    for (std::size_t i = 0; i < results.size(); ++i)
      line += (i ? "," : "") + results[i].FullName;
    Record(line + "]");
    Results.insert(Results.end(), results.begin(), results.end());
  }
  void ClearResults() override { Record("ClearResults"); }
  void SetProject(const Quorvex::IOTAProjectPtr &) override { Record("SetProject"); }
  void ApplySettings(const Quorvex::TQuorvexSettings &) override { Record("ApplySettings"); }
  void TestsStarted(std::int32_t totalCount) override { Record("TestsStarted(" + std::to_string(totalCount) + ")"); }
  void TestsFinished() override { Record("TestsFinished"); }
  Quorvex::TRunOptions GetOptions() override {
    Record("GetOptions");
    return Options;
  }
  std::vector<std::string> GetSelectedTests() override {
    Record("GetSelectedTests");
    return SelectedTests;
  }

  std::vector<std::string> Calls;
  Quorvex::TTestResults Results;
  Quorvex::TRunOptions Options;
  std::vector<std::string> SelectedTests;
  bool OffMainThread = false;

private:
  void Record(std::string line) {
    if (!FLoop.InMainThread())
      OffMainThread = true;
    Calls.push_back(std::move(line));
  }
  Vcl::TMainLoop &FLoop; // not owned
};

// Runs work on a thread of its own while this thread runs the loop's queued procedures (the listener's
// questions to the window among them) until the work is done. The work's result, or its exception, is returned.
template <class F> auto WhileServingLoop(Vcl::TDeterministicLoop &loop, F work) {
  std::atomic<bool> done{false};
  auto future = std::async(std::launch::async, [&] {
    struct TWake {
      Vcl::TDeterministicLoop &Loop;
      std::atomic<bool> &Done;
      ~TWake() {
        Done = true;
        Loop.Queue([] {}); // wakes the waiting loop so that it sees the work is done
      }
    } wake{loop, done};
    return work();
  });
  EXPECT_TRUE(loop.WaitUntil([&] { return done.load(); })) << "the client did not finish in time";
  return future.get();
}

// Waits until other threads have queued at least count procedures, without running any of them.
inline bool QueuedAtLeast(Vcl::TDeterministicLoop &loop, std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (loop.QueuedCount() < count)
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    else
      std::this_thread::yield();
  return true;
}

} // namespace ListenerTests
