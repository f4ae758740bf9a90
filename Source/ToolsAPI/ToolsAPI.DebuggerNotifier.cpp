/*
 * Passes the debugger's notifications on to optional handlers, from registration in Create until
 * Destroyed ends it.
 */
#include "ToolsAPI.DebuggerNotifier.h"

namespace ToolsAPI {

std::shared_ptr<TDebuggerNotifier>
TDebuggerNotifier::Create(const std::shared_ptr<IOTADebuggerServices> &debuggerServices) {
  auto notifier = std::make_shared<TDebuggerNotifier>(TToken{});
  if (debuggerServices) {
    // AddNotifier takes the shared pointer, so registration happens here and not in the
    // constructor, where none exists yet.
    notifier->FNotifierIndex = debuggerServices->AddNotifier(notifier);
    notifier->FDebuggerServices = debuggerServices;
  }
  return notifier;
}

void TDebuggerNotifier::Destroyed() {
  // Keeps the notifier alive to the end of this method, as a handler or the unregistering may drop
  // the last other reference while the members are still in use.
  const auto self = shared_from_this();
  TNotifierBase::Destroyed();
  Unregister(FDebuggerServices, FNotifierIndex);
}

void TDebuggerNotifier::ProcessCreated(const std::shared_ptr<IOTAProcess> &process) {
  if (OnProcessCreated)
    OnProcessCreated(process);
}

void TDebuggerNotifier::ProcessDestroyed(const std::shared_ptr<IOTAProcess> &process) {
  if (OnProcessDestroyed)
    OnProcessDestroyed(process);
}

void TDebuggerNotifier::BreakpointAdded(const std::shared_ptr<IOTABreakpoint> &breakpoint) {
  if (OnBreakpointAdded)
    OnBreakpointAdded(breakpoint);
}

void TDebuggerNotifier::BreakpointDeleted(const std::shared_ptr<IOTABreakpoint> &breakpoint) {
  if (OnBreakpointDeleted)
    OnBreakpointDeleted(breakpoint);
}

} // namespace ToolsAPI
