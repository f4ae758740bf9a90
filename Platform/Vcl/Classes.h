// The main loop, its clock and its timers.
//
// Threads: everything here belongs to the main thread except TMainLoop::Queue, which any thread may call.
// Queue is first in, first out, and never waits for the main thread. A queued procedure runs later on the
// main thread; the loop itself never looks inside it, so a procedure that refers to an object that may die
// first must hold it by std::weak_ptr (or an explicitly detached shared state) and check it when it runs.
// Queue on a loop that has been shut down drops the procedure (destroys it at once, in the caller's thread).
//
// Lifetimes: a loop must outlive every TTimer made on it and every thread that may queue to it (join workers
// before the loop dies); a timer may be destroyed at any time on the main thread, also from inside its own
// OnTimer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace Vcl {

using TThreadProcedure = std::function<void()>;

class TComponent;

// The view's side of a component: the renderer that shows it hears each change of a property and the component's
// end. A component has at most one, set and cleared by that renderer, which must outlive its hold on it.
class TComponentObserver {
public:
  virtual void PropertyChanged(TComponent &sender, std::string_view property) = 0;
  // From the component's destructor: nothing of sender but its address may be used any more.
  virtual void Destroying(TComponent &sender) = 0;

protected:
  ~TComponentObserver() = default;
};

// Base of every named part of a window: a name, a free integer tag, and one observer that hears each change of a
// property by its name ("Caption", "Visible", ...), so a view can redraw what changed. The observer must not
// destroy the sender. Containers report a change of their children as "Controls".
class TComponent {
public:
  TComponent() = default;
  virtual ~TComponent() {
    if (FObserver)
      FObserver->Destroying(*this);
  }
  TComponent(const TComponent &) = delete;
  TComponent &operator=(const TComponent &) = delete;

  const std::string &Name() const { return FName; }
  void SetName(std::string name) { SetProperty(FName, std::move(name), "Name"); }
  std::intptr_t Tag() const { return FTag; }
  void SetTag(std::intptr_t tag) { SetProperty(FTag, tag, "Tag"); }

  // The owner's observer.
  std::function<void(TComponent &sender, std::string_view property)> OnPropertyChange;
  // The view's observer (not owned), heard after OnPropertyChange; nullptr when nothing shows the component.
  TComponentObserver *Observer() const { return FObserver; }
  void SetObserver(TComponentObserver *observer) { FObserver = observer; }

protected:
  void Changed(std::string_view property) {
    if (OnPropertyChange)
      OnPropertyChange(*this, property);
    if (FObserver)
      FObserver->PropertyChanged(*this, property);
  }
  // Stores value and tells the observer, when it differs from what is there. True when it changed.
  template <class T, class U> bool SetProperty(T &field, U &&value, std::string_view property) {
    if (field == value)
      return false;
    field = std::forward<U>(value);
    Changed(property);
    return true;
  }

private:
  std::string FName;
  std::intptr_t FTag = 0;
  TComponentObserver *FObserver = nullptr; // not owned
};

// An event with the component that raised it.
using TNotifyEvent = std::function<void(TComponent &sender)>;

// Modifier keys, as a set of bits.
enum TShiftStateFlag : std::uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = std::uint8_t;

// Virtual key codes (letters and digits are their upper-case characters, 'A', '7').
enum TVirtualKey : std::uint16_t {
  vkBack = 0x08,
  vkTab = 0x09,
  vkReturn = 0x0D,
  vkEscape = 0x1B,
  vkSpace = 0x20,
  vkPrior = 0x21,
  vkNext = 0x22,
  vkEnd = 0x23,
  vkHome = 0x24,
  vkLeft = 0x25,
  vkUp = 0x26,
  vkRight = 0x27,
  vkDown = 0x28,
  vkInsert = 0x2D,
  vkDelete = 0x2E,
  vkF1 = 0x70,
  vkF2,
  vkF3,
  vkF4,
  vkF5,
  vkF6,
  vkF7,
  vkF8,
  vkF9,
  vkF10,
  vkF11,
  vkF12
};

// A key with modifiers, packed as the toolkit does: the key code in the low byte, scShift, scCtrl and scAlt
// above it; 0 is no shortcut. Text forms ("Shift+Alt+F9") are in Vcl/Menus.h.
struct TShortCut {
  static constexpr std::uint16_t scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
  std::uint16_t Value = 0;

  constexpr std::uint16_t Key() const { return static_cast<std::uint16_t>(Value & 0xFF); }
  constexpr TShiftState Shift() const {
    return static_cast<TShiftState>(((Value & scShift) ? ssShift : 0) | ((Value & scAlt) ? ssAlt : 0) |
                                    ((Value & scCtrl) ? ssCtrl : 0));
  }
  constexpr bool Empty() const { return Value == 0; }
  friend constexpr bool operator==(TShortCut, TShortCut) = default;
};

// No shortcut for a key code above 0xFF.
constexpr TShortCut ShortCut(std::uint16_t key, TShiftState shift) {
  if (key > 0xFF)
    return {};
  return {static_cast<std::uint16_t>(key | ((shift & ssShift) ? TShortCut::scShift : 0) |
                                     ((shift & ssCtrl) ? TShortCut::scCtrl : 0) |
                                     ((shift & ssAlt) ? TShortCut::scAlt : 0))};
}

// Time as the main thread sees it.
class TClock {
public:
  virtual ~TClock() = default;
  // Milliseconds since an arbitrary start; wraps at 2^32 as the system's 32-bit tick count does.
  virtual std::uint32_t GetTickCount() const = 0;
  virtual std::uint64_t GetTickCount64() const = 0;
  // Local date and time: days since 1899-12-30, the fraction is the time of day.
  virtual double Now() const = 0;
  // Tick count (same scale as GetTickCount) of the user's last keyboard or mouse input.
  virtual std::uint32_t GetLastInputTick() const = 0;
};

// The monotonic clock of the machine (System::GetTickCount64). The last-input tick comes from the given source,
// or, without one, from System::GetLastInputTick (the desktop's idle time, or what the host reports there).
class TSystemClock : public TClock {
public:
  using TLastInputSource = std::function<std::uint32_t()>;

  explicit TSystemClock(TLastInputSource lastInput = {});

  std::uint32_t GetTickCount() const override;
  std::uint64_t GetTickCount64() const override;
  double Now() const override;
  std::uint32_t GetLastInputTick() const override;
  void SetLastInputSource(TLastInputSource lastInput);

private:
  TLastInputSource FLastInput;
};

// A procedure for Queue that calls f(object) only when object still lives by the time the loop runs it; a
// procedure whose object died is dropped without a trace.
template <class T, class F> TThreadProcedure IfAlive(std::weak_ptr<T> object, F f) {
  return [object = std::move(object), f = std::move(f)]() mutable {
    if (auto alive = object.lock())
      f(*alive);
  };
}

class TTimer;

class TMainLoop {
public:
  virtual ~TMainLoop() = default;
  // Any thread. Runs proc later on the main thread, after everything queued before it. It always queues, also
  // when called on the main thread, so a handler never re-enters the code that queued it.
  virtual void Queue(TThreadProcedure proc) = 0;
  virtual TClock &Clock() = 0;
  // True on the thread that runs the loop.
  virtual bool InMainThread() const = 0;

protected:
  friend class TTimer;
  using TTimerId = std::uint64_t; // 0 means none

  // Calls onDue every intervalMs (> 0) from now on until disarmed. Disarming inside onDue is allowed and
  // stops further calls at once; the loop keeps onDue alive while it runs.
  virtual TTimerId ArmTimer(std::uint32_t intervalMs, std::function<void()> onDue) = 0;
  virtual void DisarmTimer(TTimerId id) = 0;
};

// A main-thread timer: fires OnTimer every Interval milliseconds while Enabled and Interval > 0.
// Changing Interval, or enabling, starts a fresh period from now.
class TTimer : public TComponent {
public:
  explicit TTimer(TMainLoop &loop);
  ~TTimer() override;

  std::uint32_t Interval() const { return FInterval; }
  void SetInterval(std::uint32_t ms);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);

  // May be empty; checked before each call. The handler may change or destroy this timer.
  std::function<void()> OnTimer;

private:
  void UpdateTimer();
  void Fire();

  TMainLoop &FLoop; // not owned; outlives the timer
  std::uint32_t FInterval = 1000;
  bool FEnabled = true;
  TMainLoop::TTimerId FId = 0;
};

// A loop for tests: time stands still until the test moves it, and queued procedures run only when the test
// asks (ProcessMessages, Advance, WaitUntil, WaitForQueued). The thread that made the loop is its main thread.
class TDeterministicLoop : public TMainLoop {
public:
  // startNow: the date and time Now() reports at the start tick.
  explicit TDeterministicLoop(std::uint64_t startTick = 0, double startNow = 46023.375 /* 2026-01-01 09:00 */);
  ~TDeterministicLoop() override;

  void Queue(TThreadProcedure proc) override;
  TClock &Clock() override;
  bool InMainThread() const override;

  // Runs everything queued, including what those procedures queue. Throws std::runtime_error when procedures
  // keep queueing more without end (more than ProcessLimit() in one call). Returns how many ran.
  std::size_t ProcessMessages();
  // Runs the first queued procedure only (what it or other threads queue meanwhile waits); false when none was.
  bool ProcessOne();
  // Moves time forward by ms: every timer due on the way fires at its due time, in due order (ties in the
  // order the timers were started), with queued procedures run before time moves and after each firing.
  // Calling it from inside a timer or a queued procedure raises std::logic_error (time would run backwards).
  void Advance(std::uint64_t ms);
  // Main thread only. Runs queued procedures and, while done() is false, waits on a condition (not a sleep)
  // for other threads to queue more. Returns done() at the end; false means the real-time timeout passed.
  bool WaitUntil(const std::function<bool()> &done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Waits until at least count procedures are queued (by any thread), then runs everything queued.
  // False when the timeout passed first (nothing is run then).
  bool WaitForQueued(std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Procedures queued and not yet run.
  std::size_t QueuedCount() const;

  void SetLastInputTick(std::uint32_t tick);
  // Sets the date and time that Now() reports at the current tick.
  void SetNow(double now);
  // Drops every queued procedure and refuses later ones.
  void Shutdown();

  std::size_t ProcessLimit() const { return FProcessLimit; }
  void SetProcessLimit(std::size_t limit) { FProcessLimit = limit; }

protected:
  TTimerId ArmTimer(std::uint32_t intervalMs, std::function<void()> onDue) override;
  void DisarmTimer(TTimerId id) override;

private:
  class TFakeClock : public TClock {
  public:
    std::uint32_t GetTickCount() const override { return static_cast<std::uint32_t>(Tick); }
    std::uint64_t GetTickCount64() const override { return Tick; }
    double Now() const override;
    std::uint32_t GetLastInputTick() const override { return LastInput; }
    std::uint64_t Tick = 0;
    std::uint64_t NowBaseTick = 0;
    double NowBase = 0;
    std::uint32_t LastInput = 0;
  };
  struct TTimerEntry {
    std::uint32_t Interval;
    std::uint64_t Due;
    std::shared_ptr<std::function<void()>> OnDue;
  };

  bool TakeOne(TThreadProcedure &proc);

  TFakeClock FClock;
  std::thread::id FMainThread;
  std::map<TTimerId, TTimerEntry> FTimers; // id order = start order
  TTimerId FNextTimerId = 1;
  std::size_t FProcessLimit = 1'000'000;
  bool FAdvancing = false;

  mutable std::mutex FLock; // guards the three below
  std::condition_variable FQueued;
  std::deque<TThreadProcedure> FQueue;
  bool FShutDown = false;
};

// The loop of terminal hosts: a Boost.Asio io_context run by the thread that calls Run, with one steady timer
// per armed TTimer.
class TAsioLoop : public TMainLoop {
public:
  explicit TAsioLoop(TSystemClock::TLastInputSource lastInput = {});
  ~TAsioLoop() override;
  TAsioLoop(const TAsioLoop &) = delete;
  TAsioLoop &operator=(const TAsioLoop &) = delete;

  void Queue(TThreadProcedure proc) override;
  TClock &Clock() override;
  bool InMainThread() const override;

  // Runs queued procedures and timers on the calling thread (which becomes the main thread) until Stop.
  // An exception leaving a procedure or a timer goes to OnException when assigned; otherwise Run rethrows it
  // (the loop may be run again afterwards).
  void Run();
  // For a loop driven by another one (an IDE's idle and timer events): runs what is ready now on the calling thread
  // (which becomes the main thread) for at most budget, without waiting. Exceptions as in Run. Returns how many
  // handlers ran.
  std::size_t Poll(std::chrono::milliseconds budget);
  // Any thread: Run returns after the procedure running now; what is still queued waits for the next Run.
  void Stop();
  // Stop, and drop every queued procedure and every later one.
  void Shutdown();

  std::function<void(std::exception_ptr)> OnException;

protected:
  TTimerId ArmTimer(std::uint32_t intervalMs, std::function<void()> onDue) override;
  void DisarmTimer(TTimerId id) override;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace Vcl
