#include "QtLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace Desktop {

namespace {

const QEvent::Type DrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

struct TQtLoop::TImpl : QObject {
  explicit TImpl(TQtLoop &loop, Vcl::TSystemClock::TLastInputSource lastInput)
      : Loop(loop), Clock(std::move(lastInput)) {
    Resume.setSingleShot(true);
    Resume.setInterval(0);
    QObject::connect(&Resume, &QTimer::timeout, this, [this] { Drain(); });
  }

  // Queue's wake-up, from any thread: the slices themselves come from Resume.
  bool event(QEvent *e) override {
    if (e->type() != DrainEvent)
      return QObject::event(e);
    {
      std::lock_guard lock(Lock);
      DrainPosted = false;
    }
    if (!Resume.isActive())
      Resume.start();
    return true;
  }

  // Procedures run until the queue is empty or the slice is used up; then painting, input and timers get their
  // turn. One procedure per event left a stream of results to Qt's loop turning once per result. Slices run from a
  // timer, not from posted events: Qt delivers posted events before timers in each pass, and timers again only
  // after a pass that delivered posted events, so with slices in posted events a due timer waited two slices and
  // two paints. While procedures wait, Resume is armed, so that a loop run inside a procedure (a modal dialog)
  // goes on running them.
  void Drain() {
    const auto end = std::chrono::steady_clock::now() + Slice;
    do {
      Vcl::TThreadProcedure proc;
      bool more = false;
      {
        std::lock_guard lock(Lock);
        if (Procedures.empty())
          return;
        proc = std::move(Procedures.front());
        Procedures.pop_front();
        more = !Procedures.empty();
      }
      if (more && !Resume.isActive())
        Resume.start();
      Run(proc);
    } while (std::chrono::steady_clock::now() < end);
  }

  static constexpr std::chrono::milliseconds Slice{4};

  // Lock held.
  void Post() { QCoreApplication::postEvent(this, new QEvent(DrainEvent)); }

  void Run(const std::function<void()> &f) {
    if (!f)
      return;
    try {
      f();
    } catch (...) {
      if (Loop.OnException)
        Loop.OnException(std::current_exception());
      else
        qWarning("Quorvex: an exception left a procedure of the main loop");
    }
  }

  TQtLoop &Loop; // owner
  Vcl::TSystemClock Clock;
  struct TTimerEntry {
    QTimer *Timer;                                // owned by the loop as its Qt parent
    std::shared_ptr<std::function<void()>> OnDue; // kept alive while it runs, also when disarmed inside
  };
  std::map<TTimerId, TTimerEntry> Timers;
  TTimerId NextTimerId = 1;

  QTimer Resume; // runs the next slice

  std::mutex Lock; // guards the three below
  std::deque<Vcl::TThreadProcedure> Procedures;
  bool DrainPosted = false;
  bool ShutDown = false;
};

TQtLoop::TQtLoop(Vcl::TSystemClock::TLastInputSource lastInput)
    : FImpl(std::make_unique<TImpl>(*this, std::move(lastInput))) {}

TQtLoop::~TQtLoop() { Shutdown(); }

void TQtLoop::Queue(Vcl::TThreadProcedure proc) {
  {
    std::lock_guard lock(FImpl->Lock);
    if (!FImpl->ShutDown) {
      FImpl->Procedures.push_back(std::move(proc));
      if (!FImpl->DrainPosted) {
        FImpl->DrainPosted = true;
        FImpl->Post();
      }
      return;
    }
  }
  proc = nullptr; // dropped, outside the lock
}

Vcl::TClock &TQtLoop::Clock() { return FImpl->Clock; }

bool TQtLoop::InMainThread() const { return QThread::currentThread() == FImpl->thread(); }

void TQtLoop::Shutdown() {
  std::deque<Vcl::TThreadProcedure> dropped;
  {
    std::lock_guard lock(FImpl->Lock);
    FImpl->ShutDown = true;
    dropped.swap(FImpl->Procedures);
  }
  FImpl->Resume.stop();
  for (auto &[id, entry] : FImpl->Timers)
    entry.Timer->stop();
}

Vcl::TMainLoop::TTimerId TQtLoop::ArmTimer(std::uint32_t intervalMs, std::function<void()> onDue) {
  const TTimerId id = FImpl->NextTimerId++;
  auto *timer = new QTimer(FImpl.get());
  auto due = std::make_shared<std::function<void()>>(std::move(onDue));
  timer->setInterval(static_cast<int>(std::min<std::uint32_t>(intervalMs, INT32_MAX)));
  QObject::connect(timer, &QTimer::timeout, FImpl.get(), [impl = FImpl.get(), due] { impl->Run(*due); });
  timer->start();
  FImpl->Timers.emplace(id, TImpl::TTimerEntry{timer, std::move(due)});
  return id;
}

void TQtLoop::DisarmTimer(TTimerId id) {
  const auto it = FImpl->Timers.find(id);
  if (it == FImpl->Timers.end())
    return;
  it->second.Timer->stop();
  // The procedure goes now (Qt keeps a connection's slot alive while it runs, so disarming from inside is safe):
  // it may belong to a library that is unloaded before Qt deletes the QTimer. Disarmed from inside its own timeout,
  // Qt is still in the timer's signal, so the QTimer itself goes once that returns.
  QObject::disconnect(it->second.Timer, &QTimer::timeout, nullptr, nullptr);
  it->second.Timer->deleteLater();
  FImpl->Timers.erase(it);
}

} // namespace Desktop
