/*
 * Supplies the clocks, the timer and two main loops that run queued procedures and due timers.
 * Other threads hand work over through Queue, which takes a lock; the procedures then run with the
 * lock released, so they may queue more. TTimer arms itself on a loop and is called back by it.
 * TDeterministicLoop moves a fake clock forward on request, while TAsioLoop runs on real time
 * through Boost.Asio. After Shutdown, both drop what is queued and what arrives later.
 */
#include "Vcl/Classes.h"

#include "System/Environment.h"
#include "System/ScopeGuard.h"

#include <atomic>
#include <ctime>
#include <stdexcept>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace Vcl {

namespace {

constexpr double UnixEpochDate = 25569.0; // 1970-01-01 as days since 1899-12-30
constexpr double MsPerDay = 86'400'000.0;

} // namespace

// ---- TSystemClock

TSystemClock::TSystemClock(TLastInputSource lastInput) : FLastInput(std::move(lastInput)) {}

std::uint32_t TSystemClock::GetTickCount() const { return System::GetTickCount(); }

std::uint64_t TSystemClock::GetTickCount64() const { return System::GetTickCount64(); }

double TSystemClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // tm_gmtoff is in seconds east of UTC, so adding it turns UTC into local time. One hour east
  // gives 3,600 s, or 3,600,000 ms, which moves the result by 1/24 of a day.
  const double localMs = static_cast<double>(ms) + static_cast<double>(local.tm_gmtoff) * 1000.0;
  return UnixEpochDate + localMs / MsPerDay;
}

std::uint32_t TSystemClock::GetLastInputTick() const { return FLastInput ? FLastInput() : System::GetLastInputTick(); }

void TSystemClock::SetLastInputSource(TLastInputSource lastInput) { FLastInput = std::move(lastInput); }

// ---- TTimer

TTimer::TTimer(TMainLoop &loop) : FLoop(loop) { UpdateTimer(); }

TTimer::~TTimer() {
  // The armed callback holds a bare pointer to this timer, so it must be disarmed before the
  // object goes. The loop therefore has to outlive its timers.
  if (FId != 0)
    FLoop.DisarmTimer(FId);
}

void TTimer::SetInterval(std::uint32_t ms) {
  if (ms == FInterval)
    return;
  FInterval = ms;
  UpdateTimer();
  Changed("Interval");
}

void TTimer::SetEnabled(bool value) {
  if (value == FEnabled)
    return;
  FEnabled = value;
  UpdateTimer();
  Changed("Enabled");
}

void TTimer::UpdateTimer() {
  // Disarming and arming again restarts the period from now, so a change of interval does not keep
  // the time already waited. FId 0 means not armed, and an interval of 0 leaves the timer unarmed
  // even when enabled.
  if (FId != 0) {
    FLoop.DisarmTimer(FId);
    FId = 0;
  }
  if (FEnabled && FInterval > 0)
    FId = FLoop.ArmTimer(FInterval, [this] { Fire(); });
}

void TTimer::Fire() {
  if (!OnTimer)
    return;
  // The handler may assign OnTimer or destroy this timer: call a copy and touch nothing afterwards.
  auto handler = OnTimer;
  handler();
}

// ---- TDeterministicLoop

double TDeterministicLoop::TFakeClock::Now() const {
  // With NowBase 100.0 set at tick 1,000, tick 43,201,000 is 43,200,000 ms later and reads as
  // 100.5.
  return NowBase + static_cast<double>(Tick - NowBaseTick) / MsPerDay;
}

TDeterministicLoop::TDeterministicLoop(std::uint64_t startTick, double startNow)
    : FMainThread(std::this_thread::get_id()) {
  FClock.Tick = startTick;
  FClock.NowBaseTick = startTick;
  FClock.NowBase = startNow;
  FClock.LastInput = static_cast<std::uint32_t>(startTick);
}

TDeterministicLoop::~TDeterministicLoop() { Shutdown(); }

void TDeterministicLoop::Queue(TThreadProcedure proc) {
  {
    std::lock_guard lock(FLock);
    if (!FShutDown) {
      FQueue.push_back(std::move(proc));
      // Wakes a main thread blocked in WaitUntil or WaitForQueued.
      FQueued.notify_all();
      return;
    }
  }
  proc = nullptr; // dropped, outside the lock
}

TClock &TDeterministicLoop::Clock() { return FClock; }

bool TDeterministicLoop::InMainThread() const { return std::this_thread::get_id() == FMainThread; }

bool TDeterministicLoop::TakeOne(TThreadProcedure &proc) {
  std::lock_guard lock(FLock);
  if (FQueue.empty())
    return false;
  proc = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

std::size_t TDeterministicLoop::ProcessMessages() {
  std::size_t count = 0;
  TThreadProcedure proc;
  while (TakeOne(proc)) {
    // The count includes procedures queued by the ones run here, so an endless chain ends in an
    // exception instead of a hang.
    if (++count > FProcessLimit)
      throw std::runtime_error("TDeterministicLoop::ProcessMessages: queued procedures keep queueing more");
    // Moving into a local destroys the procedure and what it captured before the next one is
    // taken. The reset is there because a moved-from std::function has an unspecified value.
    auto run = std::move(proc);
    proc = nullptr;
    if (run)
      run();
  }
  return count;
}

bool TDeterministicLoop::ProcessOne() {
  TThreadProcedure proc;
  if (!TakeOne(proc))
    return false;
  if (proc)
    proc();
  return true;
}

// Steps from due time to due time, so a callback sees the clock at its own tick. From tick 0 with
// timers of 30 and 50 ms, Advance(100) fires at 30, 50, 60, 90 and 100. Procedures queued by a
// callback run before the next timer fires.
void TDeterministicLoop::Advance(std::uint64_t ms) {
  if (FAdvancing)
    throw std::logic_error("TDeterministicLoop::Advance called from inside a timer or queued procedure");
  const auto advancing = System::SaveAndSet(FAdvancing, true);
  const std::uint64_t target = FClock.Tick + ms;
  ProcessMessages();
  for (;;) {
    auto next = FTimers.end();
    // The strict comparison leaves a tie to the timer met first in FTimers.
    for (auto it = FTimers.begin(); it != FTimers.end(); ++it)
      if (it->second.Due <= target && (next == FTimers.end() || it->second.Due < next->second.Due))
        next = it;
    if (next == FTimers.end())
      break;
    FClock.Tick = next->second.Due;
    // Moved on before the call, since the callback may disarm this timer and invalidate the
    // iterator. The interval must be above 0, as TTimer ensures, or the due time would stay put
    // and this loop would not end.
    next->second.Due += next->second.Interval;
    const auto onDue = next->second.OnDue; // survives a disarm from inside
    (*onDue)();
    ProcessMessages();
  }
  FClock.Tick = target;
  ProcessMessages();
}

bool TDeterministicLoop::WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  // The deadline is in real time because the work waited for comes from other threads; the fake
  // clock does not move here.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ProcessMessages();
    if (done())
      return true;
    std::unique_lock lock(FLock);
    if (!FQueued.wait_until(lock, deadline, [this] { return !FQueue.empty() || FShutDown; }))
      break;
    if (FShutDown && FQueue.empty())
      break;
  }
  // After a timeout or a shutdown, run what came in at the last moment and let the condition
  // decide once more.
  ProcessMessages();
  return done();
}

bool TDeterministicLoop::WaitForQueued(std::size_t count, std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(FLock);
    if (!FQueued.wait_for(lock, timeout, [&] { return FQueue.size() >= count; }))
      return false;
  }
  ProcessMessages();
  return true;
}

std::size_t TDeterministicLoop::QueuedCount() const {
  std::lock_guard lock(FLock);
  return FQueue.size();
}

void TDeterministicLoop::SetLastInputTick(std::uint32_t tick) { FClock.LastInput = tick; }

void TDeterministicLoop::SetNow(double now) {
  // Rebasing on the current tick lets the date run on from the new value as Advance moves the
  // clock, without touching the ticks.
  FClock.NowBase = now;
  FClock.NowBaseTick = FClock.Tick;
}

void TDeterministicLoop::Shutdown() {
  // Declared outside the locked block, so the dropped procedures are destroyed after the lock is
  // released; their captures may run code that calls Queue.
  std::deque<TThreadProcedure> dropped;
  {
    std::lock_guard lock(FLock);
    FShutDown = true;
    dropped.swap(FQueue);
    FQueued.notify_all();
  }
}

TMainLoop::TTimerId TDeterministicLoop::ArmTimer(std::uint32_t intervalMs, std::function<void()> onDue) {
  const TTimerId id = FNextTimerId++;
  FTimers.emplace(
      id, TTimerEntry{intervalMs, FClock.Tick + intervalMs, std::make_shared<std::function<void()>>(std::move(onDue))});
  return id;
}

void TDeterministicLoop::DisarmTimer(TTimerId id) { FTimers.erase(id); }

// ---- TAsioLoop

struct TAsioLoop::TImpl {
  struct TTimerEntry {
    TTimerEntry(boost::asio::io_context &io, std::uint32_t interval, std::function<void()> onDue)
        : Timer(io), Interval(interval), OnDue(std::make_shared<std::function<void()>>(std::move(onDue))) {}
    boost::asio::steady_timer Timer;
    std::uint32_t Interval;
    std::shared_ptr<std::function<void()>> OnDue;
  };

  explicit TImpl(TSystemClock::TLastInputSource lastInput)
      : Work(boost::asio::make_work_guard(Io)), Clock(std::move(lastInput)), MainThread(std::this_thread::get_id()) {}

  // Runs one queued procedure per handler, so timers and Stop get their turn between procedures.
  void Drain() {
    TThreadProcedure proc;
    {
      std::lock_guard lock(Lock);
      // Shutdown can empty the queue while a Drain is still posted.
      if (Procedures.empty()) {
        DrainPosted = false;
        return;
      }
      proc = std::move(Procedures.front());
      Procedures.pop_front();
      if (Procedures.empty())
        DrainPosted = false;
      else
        boost::asio::post(Io, [this] { Drain(); });
    }
    if (proc)
      proc();
  }

  void Schedule(const std::shared_ptr<TTimerEntry> &entry, std::chrono::steady_clock::time_point due) {
    entry->Timer.expires_at(due);
    // The handler holds the entry weakly, so a pending wait does not keep a disarmed timer alive.
    entry->Timer.async_wait([this, weak = std::weak_ptr<TTimerEntry>(entry)](const boost::system::error_code &ec) {
      const auto e = weak.lock();
      if (ec || !e)
        return;
      // The next period counts from this due time; a loop that fell behind neither fires a burst to catch up nor
      // fires again sooner than half a period after this one.
      const std::chrono::steady_clock::duration period = std::chrono::milliseconds(e->Interval);
      auto next = e->Timer.expiry() + period;
      const auto now = std::chrono::steady_clock::now();
      // With a period of 100 ms due at 1000, a handler running at 1030 keeps 1100, as 70 ms
      // remain. One running at 1060 would have 40 ms left, less than half, so the next is due at
      // 1160.
      if (next - now < period / 2)
        next = now + period;
      // Scheduled before the callback, so the callback can disarm the timer, cancelling this new
      // wait, and an exception from it does not stop the timer.
      Schedule(e, next);
      const auto onDue = e->OnDue;
      (*onDue)();
    });
  }

  boost::asio::io_context Io; // first: outlives every timer and handler below
  // Keeps Io.run() from returning when there is nothing to do; Stop ends it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> Work;
  TSystemClock Clock;
  // Atomic because InMainThread may be asked from other threads while Run or Poll sets it.
  std::atomic<std::thread::id> MainThread;
  std::map<TTimerId, std::shared_ptr<TTimerEntry>> Timers;
  TTimerId NextTimerId = 1;

  std::mutex Lock; // guards the three below
  std::deque<TThreadProcedure> Procedures;
  bool DrainPosted = false;
  bool ShutDown = false;
};

TAsioLoop::TAsioLoop(TSystemClock::TLastInputSource lastInput) : FImpl(std::make_unique<TImpl>(std::move(lastInput))) {}

TAsioLoop::~TAsioLoop() {
  Shutdown();
  FImpl->Timers.clear();
}

void TAsioLoop::Queue(TThreadProcedure proc) {
  {
    std::lock_guard lock(FImpl->Lock);
    if (!FImpl->ShutDown) {
      FImpl->Procedures.push_back(std::move(proc));
      // One posted Drain is enough for the whole queue, since Drain posts its successor while
      // procedures remain.
      if (!FImpl->DrainPosted) {
        FImpl->DrainPosted = true;
        boost::asio::post(FImpl->Io, [impl = FImpl.get()] { impl->Drain(); });
      }
      return;
    }
  }
  proc = nullptr; // dropped, outside the lock
}

TClock &TAsioLoop::Clock() { return FImpl->Clock; }

bool TAsioLoop::InMainThread() const { return std::this_thread::get_id() == FImpl->MainThread.load(); }

void TAsioLoop::Run() {
  {
    std::lock_guard lock(FImpl->Lock);
    if (FImpl->ShutDown)
      return;
  }
  FImpl->MainThread = std::this_thread::get_id();
  for (;;) {
    try {
      FImpl->Io.run();
      break;
    } catch (...) {
      // An exception from a handler leaves run() without stopping the context, so once OnException
      // has taken it the loop simply calls run() again. Without OnException it goes to the caller
      // of Run.
      if (!OnException)
        throw;
      OnException(std::current_exception());
    }
  }
  // Stopped: make the next Run start afresh; work still queued stays queued.
  FImpl->Io.restart();
}

std::size_t TAsioLoop::Poll(std::chrono::milliseconds budget) {
  {
    std::lock_guard lock(FImpl->Lock);
    if (FImpl->ShutDown)
      return 0;
  }
  FImpl->MainThread = std::this_thread::get_id();
  // A stopped context would run nothing, so an earlier Stop must be cleared first.
  if (FImpl->Io.stopped())
    FImpl->Io.restart();
  const auto end = std::chrono::steady_clock::now() + budget;
  std::size_t ran = 0;
  for (;;) {
    try {
      if (FImpl->Io.poll_one() == 0)
        break;
      ++ran;
    } catch (...) {
      ++ran;
      if (!OnException)
        throw;
      OnException(std::current_exception());
    }
    // Tested after a handler has had its turn, so even a budget of 0 runs one that is ready. The
    // budget does not interrupt a long handler.
    if (std::chrono::steady_clock::now() >= end)
      break;
  }
  return ran;
}

void TAsioLoop::Stop() { FImpl->Io.stop(); }

void TAsioLoop::Shutdown() {
  std::deque<TThreadProcedure> dropped;
  {
    std::lock_guard lock(FImpl->Lock);
    FImpl->ShutDown = true;
    dropped.swap(FImpl->Procedures);
  }
  // Ends a Run in progress after its current handler; later calls to Run and Poll return at once
  // because of ShutDown.
  Stop();
}

TMainLoop::TTimerId TAsioLoop::ArmTimer(std::uint32_t intervalMs, std::function<void()> onDue) {
  const TTimerId id = FImpl->NextTimerId++;
  auto entry = std::make_shared<TImpl::TTimerEntry>(FImpl->Io, intervalMs, std::move(onDue));
  FImpl->Timers.emplace(id, entry);
  FImpl->Schedule(entry, std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs));
  return id;
}

void TAsioLoop::DisarmTimer(TTimerId id) {
  const auto it = FImpl->Timers.find(id);
  if (it == FImpl->Timers.end())
    return;
  // Cancelling cannot recall a wait that has already completed and has its handler queued. Erasing
  // the entry covers that case, as the handler then finds its weak pointer expired.
  it->second->Timer.cancel();
  FImpl->Timers.erase(it);
}

} // namespace Vcl
