// The main loop of the desktop host: Qt's event loop. Queued procedures run on the loop's thread in slices of
// 4 ms, as many per slice as fit, so that painting, input and timers get their turn between slices; timers are
// QTimers.
//
// Threads: Queue from any thread; everything else on the thread that made the loop (the thread of the
// QApplication). Lifetimes: as for every TMainLoop, the loop outlives its timers and every thread that queues to
// it; it must die before the QApplication.
#pragma once

#include "Vcl/Classes.h"

#include <exception>
#include <functional>
#include <memory>

namespace Desktop {

class TQtLoop : public Vcl::TMainLoop {
public:
  explicit TQtLoop(Vcl::TSystemClock::TLastInputSource lastInput = {});
  ~TQtLoop() override;
  TQtLoop(const TQtLoop &) = delete;
  TQtLoop &operator=(const TQtLoop &) = delete;

  void Queue(Vcl::TThreadProcedure proc) override;
  Vcl::TClock &Clock() override;
  bool InMainThread() const override;

  // Drops every queued procedure and every later one, and stops the timers.
  void Shutdown();
  // Where an exception leaving a procedure or a timer goes; without one it is dropped after a warning, since Qt's
  // event loop cannot carry it.
  std::function<void(std::exception_ptr)> OnException;

protected:
  TTimerId ArmTimer(std::uint32_t intervalMs, std::function<void()> onDue) override;
  void DisarmTimer(TTimerId id) override;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace Desktop
