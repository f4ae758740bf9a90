#include "Quorvex.Listener.Base.h"

#include <atomic>
#include <cstdint>
#include <stop_token>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Quorvex.TestResult.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"
#include "Vcl/Classes.h"

namespace Quorvex {

std::string ParamValue(const TRequestParams &params, std::string_view name) {
  for (const auto &[n, v] : params)
    if (System::SameText(n, name))
      return v;
  return {};
}

std::int32_t ParamInt(const TRequestParams &params, std::string_view name, std::int32_t fallback) {
  for (const auto &[n, v] : params) {
    if (!System::SameText(n, name))
      continue;
    return System::TryParseInt<std::int32_t>(v).value_or(fallback);
  }
  return fallback;
}

// ---- The listener's queue ----

struct TQuorvexListenerBase::TDelivery {
  TDelivery *Next = nullptr; // the one posted before (in Incoming) or after (in the main loop's list)
  std::size_t Bytes = 0;
  std::function<void(const TDeliveryState &)> Call;
};

struct TQuorvexListenerBase::TDeliveryState {
  // Set in Backlog by ReleaseWaits; the bytes stay far below it.
  static constexpr std::uint64_t Released = std::uint64_t{1} << 63;
  // Freed memory is given back to the system once this much was delivered and the backlog is empty again.
  static constexpr std::uint64_t TrimAfter = std::uint64_t{64} * 1024 * 1024;

  TDeliveryState(Vcl::TMainLoop &loop, std::weak_ptr<IQuorvexListenerDelegate> delegate, TOpenSourceProc openSource,
                 std::size_t limit)
      : Loop(loop), Delegate(std::move(delegate)), OpenSource(std::move(openSource)), Limit(limit) {}
  ~TDeliveryState() {
    for (TDelivery *list : {Incoming.load(), Oldest, Unturned, Turned})
      while (list)
        delete std::exchange(list, list->Next);
  }
  TDeliveryState(const TDeliveryState &) = delete;
  TDeliveryState &operator=(const TDeliveryState &) = delete;

  // Any thread: takes bytes into the backlog, waiting while that would pass the bound. The main loop's own thread
  // never waits: nobody else would make room.
  void Admit(std::uint64_t bytes) {
    for (;;) {
      const std::uint32_t room = Room.load();
      std::uint64_t backlog = Backlog.load();
      for (;;) {
        const std::uint64_t queued = backlog & ~Released;
        if (!(queued == 0 || queued + bytes <= Limit || Loop.InMainThread()))
          break;
        if (Backlog.compare_exchange_weak(backlog, backlog + bytes))
          return;
      }
      if (backlog & Released)
        throw EListenerUnavailable("Quorvex listener is stopping");
      // An atomic wait, not a lock: Taken and ReleaseWaits move Room on and wake it.
      Room.wait(room);
    }
  }

  // Any thread: puts the delivery after every one posted before and makes sure the main loop will deliver it.
  void Push(std::unique_ptr<TDelivery> delivery, const std::shared_ptr<TDeliveryState> &self) {
    TDelivery *d = delivery.release();
    d->Next = Incoming.load();
    while (!Incoming.compare_exchange_weak(d->Next, d)) {
    }
    if (!PumpQueued.exchange(true))
      QueuePump(self);
  }

  void QueuePump(const std::shared_ptr<TDeliveryState> &self) {
    // When queueing fails, the next post queues the procedure.
    auto clear = System::TScopeGuard([this] { PumpQueued = false; });
    Loop.Queue([state = std::weak_ptr<TDeliveryState>(self)] {
      if (const auto s = state.lock())
        s->Pump(s);
    });
    clear.Dismiss();
  }

  // Main loop: delivers the oldest event, or turns the next part of a long backlog around. The next turn is
  // queued before the call, so that an error raised by the delegate does not stop the deliveries behind it.
  void Pump(const std::shared_ptr<TDeliveryState> &self) {
    if (!Oldest)
      TakeIncoming(TurnPerPump);
    std::unique_ptr<TDelivery> delivery(Oldest);
    if (Oldest)
      Oldest = Oldest->Next;
    {
      // Not queued again (no memory): the delivery goes back to the front, and the next post queues the turn.
      auto putBack = System::TScopeGuard([&] {
        if (delivery)
          Oldest = delivery.release(); // its Next is the front still
      });
      if (Oldest || Unturned || Incoming.load()) {
        QueuePump(self);
      } else {
        PumpQueued = false;
        if (Incoming.load() && !PumpQueued.exchange(true)) // posted meanwhile, and not queued by its poster
          QueuePump(self);
      }
      putBack.Dismiss();
    }
    if (delivery)
      Make(std::move(delivery));
  }

  // Main loop: everything posted so far, oldest first: those the main loop had taken already, then what Incoming
  // holds once they are done, taken once, so that a steady stream of posts cannot keep the caller here. The turn
  // of the main loop that is queued stays so and finds what is left (nothing, or what arrived meanwhile).
  void DeliverAll() {
    for (bool taken = false;;) {
      if (!Oldest && (Unturned || !taken)) {
        taken = taken || !Unturned; // a backlog taken before is older than Incoming: it goes first
        TakeIncoming(SIZE_MAX);
      }
      if (!Oldest)
        return;
      Make(std::unique_ptr<TDelivery>(std::exchange(Oldest, Oldest->Next)));
    }
  }

  // Main loop, with Oldest empty. Incoming holds the newest first: turned around, it becomes the list in posting
  // order. Posts outrunning the main loop make each backlog taken longer than the one before; walking tens of
  // thousands of them in one turn held the loop for milliseconds, so a turn walks at most count of them and the
  // rest waits for the next. Oldest is set once the whole backlog taken is turned.
  void TakeIncoming(std::size_t count) {
    if (!Unturned)
      Unturned = Incoming.exchange(nullptr);
    for (; Unturned && count > 0; --count) {
      TDelivery *d = Unturned;
      Unturned = d->Next;
      d->Next = Turned;
      Turned = d;
    }
    if (!Unturned)
      Oldest = std::exchange(Turned, nullptr);
  }
  static constexpr std::size_t TurnPerPump = 2048;

  // Main loop: one delivery, taken off the lists; its bytes leave the backlog also when the window raises.
  void Make(std::unique_ptr<TDelivery> delivery) {
    const std::uint64_t bytes = delivery->Bytes;
    auto taken = System::TScopeGuard([&] {
      delivery.reset();
      Taken(bytes);
    });
    delivery->Call(*this);
  }

  // Main loop, after a delivery was made and freed. Each delivery lets one waiting post in (a batch makes room
  // for about one more), an empty backlog every one: waking all of many waiting threads on every delivery would
  // cost the main loop more than the delivery.
  void Taken(std::uint64_t bytes) noexcept {
    const std::uint64_t backlog = (Backlog.fetch_sub(bytes) & ~Released) - bytes;
    if (backlog < Limit) {
      Room.fetch_add(1);
      if (backlog == 0)
        Room.notify_all();
      else
        Room.notify_one();
    }
    DeliveredSinceTrim += bytes;
    if (backlog == 0 && DeliveredSinceTrim >= TrimAfter) {
      DeliveredSinceTrim = 0;
      // Given back on the trimming thread: over a large heap the trim takes tens of milliseconds.
      TrimRequests.fetch_add(1);
      TrimRequests.notify_one();
    }
  }

  // The trimming thread. glibc keeps what a large backlog freed; once the backlog is gone, what it can give back
  // goes back to the system: the main arena and the free lists of every arena. The top of an arena that a
  // connection thread had of its own stays until that arena is used again; that is the allocator's choice
  // (M_ARENA_MAX bounds it).
  void TrimWhenAsked(std::stop_token stop) {
    std::uint32_t seen = TrimRequests.load();
    for (;;) {
      // The stop is asked before StopTrimming moves the counter on: either it is seen here, or the wait returns.
      if (stop.stop_requested())
        return;
      TrimRequests.wait(seen);
      seen = TrimRequests.load();
      if (stop.stop_requested())
        return;
#if defined(__GLIBC__)
      ::malloc_trim(0);
#endif
    }
  }
  void StopTrimming() noexcept {
    TrimRequests.fetch_add(1);
    TrimRequests.notify_all();
  }

  Vcl::TMainLoop &Loop; // not owned
  const std::weak_ptr<IQuorvexListenerDelegate> Delegate;
  const TOpenSourceProc OpenSource;
  const std::uint64_t Limit;

  // Any thread.
  std::atomic<TDelivery *> Incoming{nullptr}; // posted and not yet seen by the main loop, newest first
  std::atomic<bool> PumpQueued{false};        // the main loop holds a procedure that will look at Incoming
  std::atomic<std::uint64_t> Backlog{0};      // bytes posted and not yet delivered, and Released
  std::atomic<std::uint32_t> Room{0};         // moves on when room was made; 32 bits, the system's own wait
  std::atomic<std::uint32_t> TrimRequests{0}; // moves on when memory is to be given back, or trimming is to stop

  // Main loop only.
  TDelivery *Oldest = nullptr;   // owned; taken from Incoming, in posting order
  TDelivery *Unturned = nullptr; // owned; the older part of a backlog being turned around, newest first
  TDelivery *Turned = nullptr;   // owned; its newer part, turned already: in posting order, after Unturned
  std::uint64_t DeliveredSinceTrim = 0;
};

// ---- The listener ----

TQuorvexListenerBase::TQuorvexListenerBase(Vcl::TMainLoop &mainLoop, std::weak_ptr<IQuorvexListenerDelegate> delegate,
                                           TOpenSourceProc openSource, std::size_t backlogLimit)
    : FMainLoop(mainLoop), FDelegate(delegate),
      FDeliveryState(
          std::make_shared<TDeliveryState>(mainLoop, std::move(delegate), std::move(openSource), backlogLimit)),
      FTrimmer([state = FDeliveryState](std::stop_token stop) { state->TrimWhenAsked(stop); }) {}

TQuorvexListenerBase::~TQuorvexListenerBase() {
  FTrimmer.request_stop();
  FDeliveryState->StopTrimming();
  FTrimmer.join();
}

void TQuorvexListenerBase::Start(const TListenerLog &) {}
void TQuorvexListenerBase::WriteClientSettings(const IOTAProjectPtr &, System::TCustomIniFile &) {}
void TQuorvexListenerBase::ClientSettingsChanged(const IOTAProjectPtr &, const std::string &) {}
void TQuorvexListenerBase::ProjectChanged(const IOTAProjectPtr &) {}
void TQuorvexListenerBase::ApplySettings(const TQuorvexSettings &) {}

void TQuorvexListenerBase::DeliverQueued() { FDeliveryState->DeliverAll(); }

void TQuorvexListenerBase::ReleaseWaits() noexcept {
  FDeliveryState->Backlog.fetch_or(TDeliveryState::Released);
  FDeliveryState->Room.fetch_add(1);
  FDeliveryState->Room.notify_all();
}

void TQuorvexListenerBase::ReopenWaits() noexcept { FDeliveryState->Backlog.fetch_and(~TDeliveryState::Released); }

void TQuorvexListenerBase::Deliver(std::function<void(const TDeliveryState &)> call, std::size_t bytes) {
  auto delivery = std::make_unique<TDelivery>(TDelivery{nullptr, bytes + sizeof(TDelivery), std::move(call)});
  FDeliveryState->Admit(delivery->Bytes);
  FDeliveryState->Push(std::move(delivery), FDeliveryState);
}

namespace {
// The one delegate call of a delivery, made while the window is there.
template <class F> auto ToDelegate(F call) {
  return [call = std::move(call)](const auto &state) {
    if (const auto delegate = state.Delegate.lock())
      call(*delegate);
  };
}
} // namespace

void TQuorvexListenerBase::PostResult(std::string_view body) {
  TTestResults results = ReadTestResults(body);
  const std::size_t bytes = AllocatedSize(results);
  Deliver(ToDelegate([results = std::move(results)](IQuorvexListenerDelegate &d) { d.AddResults(results); }), bytes);
}

void TQuorvexListenerBase::PostTestsStarted(std::int32_t totalCount) {
  Deliver(ToDelegate([totalCount](IQuorvexListenerDelegate &d) { d.TestsStarted(totalCount); }), 0);
}

void TQuorvexListenerBase::PostTestsFinished() {
  Deliver(ToDelegate([](IQuorvexListenerDelegate &d) { d.TestsFinished(); }), 0);
}

void TQuorvexListenerBase::PostClear() {
  Deliver(ToDelegate([](IQuorvexListenerDelegate &d) { d.ClearResults(); }), 0);
}

void TQuorvexListenerBase::PostOpenFile(const TRequestParams &params) {
  std::string fileName = ParamValue(params, "filename");
  if (fileName.empty())
    return;
  const std::int32_t line = ParamInt(params, "linenumber", 1);
  const std::int32_t column = ParamInt(params, "column", 1);
  const std::size_t bytes = fileName.capacity();
  // The opener belongs to the window: it runs only while the window is there.
  Deliver(
      [fileName = std::move(fileName), line, column](const TDeliveryState &s) {
        if (s.OpenSource && !s.Delegate.expired())
          s.OpenSource(fileName, line, column);
      },
      bytes);
}

} // namespace Quorvex
