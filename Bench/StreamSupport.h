// What the two streaming benchmarks share (the headless window on the Asio loop, the rendered one on Qt's loop):
// the client side of a run posted over loopback, the IDE services the window asks for, and the settings it reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

namespace Bench {

using Clock = std::chrono::steady_clock;

// The calling thread's CPU time: what a task costs, apart from the time the machine gives other threads meanwhile.
Clock::duration ThreadCpuTime();

// One keep-alive connection posting results first .. first + count - 1, one per request; failed is set when a post
// is refused or times out (and the connection stops).
void PostResults(std::uint16_t port, int first, int count, std::atomic<bool> &failed);
// One request on a connection of its own.
void Post(std::uint16_t port, const char *target, const std::string &body = {});

// A main loop that times every queued procedure (the listener's deliveries and questions among them) as the main
// thread's CPU time it takes.
template <class TLoop> class TTimedLoop : public TLoop {
public:
  void Queue(Vcl::TThreadProcedure proc) override {
    TLoop::Queue([this, proc = std::move(proc)] {
      const auto start = ThreadCpuTime();
      proc();
      Durations.push_back(ThreadCpuTime() - start);
    });
  }
  std::vector<Clock::duration> Durations; // main thread only
};

// The application services of the benchmarks' IDE, on a timed loop of that kind.
template <class TLoop> class TBenchApplication : public ToolsAPI::INTAApplicationServices {
public:
  Vcl::TMainLoop &GetMainLoop() override { return Loop; }
  Vcl::TDialogService &GetDialogs() override { return Dialogs; }
  Vcl::TClipboard &GetClipboard() override { return Clipboard; }
  TTimedLoop<TLoop> Loop;
  Vcl::TScriptedDialogService Dialogs;
  Vcl::TClipboard Clipboard;
};

class TBenchServices : public ToolsAPI::IOTAServices {
public:
  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTAIDENotifier> &) override { return -1; }
  void RemoveNotifier(int) override {}
  std::string GetBaseRegistryKey() const override { return "Software\\Quorvex\\Bench"; }
  std::shared_ptr<ToolsAPI::IOTAEnvironmentOptions> GetEnvironmentOptions() const override { return nullptr; }
};

// Points the registry store at config (made here) and saves the settings of a streamed run there: a port range
// clear of the default one, so a running IDE does not matter, and "Show progress" on. The services must be
// registered first.
void PrepareStreamSettings(const std::filesystem::path &config);

inline constexpr std::uint16_t StreamPortMin = 29300;
inline constexpr std::uint16_t StreamPortMax = 29399;

} // namespace Bench
