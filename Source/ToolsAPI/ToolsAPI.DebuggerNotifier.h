// Events of the IDE's debugger (processes started and ended, breakpoints added and deleted) as events.
#pragma once

#include "ToolsAPI.NotifierBase.h"

#include <functional>
#include <memory>

namespace ToolsAPI {

using TProcessEvent = std::function<void(const std::shared_ptr<IOTAProcess> &process)>;
using TBreakpointEvent = std::function<void(const std::shared_ptr<IOTABreakpoint> &breakpoint)>;

class TDebuggerNotifier final : public TNotifierBase, public IOTADebuggerNotifier {
  struct TToken {};

public:
  // A notifier registered with `debuggerServices` (kept until Destroyed, with the index the registration returned).
  // With no services it is registered nowhere.
  static std::shared_ptr<TDebuggerNotifier> Create(const std::shared_ptr<IOTADebuggerServices> &debuggerServices);
  explicit TDebuggerNotifier(TToken) {}

  // Fires OnDestroyed, then unregisters by the kept index if the services are still held, and lets them go.
  void Destroyed() override;

  void ProcessCreated(const std::shared_ptr<IOTAProcess> &process) override;
  void ProcessDestroyed(const std::shared_ptr<IOTAProcess> &process) override;
  void BreakpointAdded(const std::shared_ptr<IOTABreakpoint> &breakpoint) override;
  void BreakpointDeleted(const std::shared_ptr<IOTABreakpoint> &breakpoint) override;

  TProcessEvent OnProcessCreated;
  TProcessEvent OnProcessDestroyed;
  TBreakpointEvent OnBreakpointAdded;
  TBreakpointEvent OnBreakpointDeleted;

private:
  std::shared_ptr<IOTADebuggerServices> FDebuggerServices; // held until Destroyed
  int FNotifierIndex = -1;
};

} // namespace ToolsAPI
