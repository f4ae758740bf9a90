/*
 * Registers debugger notifiers under numbers, tells them when a process starts or ends, and
 * remembers the one being debugged.
 */
#include "HostDebugger.h"

#include <vector>

namespace Host {

using namespace ToolsAPI;

int THostDebuggerServices::AddNotifier(const std::shared_ptr<IOTADebuggerNotifier> &notifier) {
  const int index = FNextIndex++;
  FNotifiers.emplace(index, notifier);
  return index;
}

void THostDebuggerServices::RemoveNotifier(int index) { FNotifiers.erase(index); }

template <class F> void THostDebuggerServices::Deliver(F &&deliver) {
  // As with the IDE notifiers: one removed during the delivery hears no more of it.
  std::vector<int> indexes;
  // The numbers are copied first because a notifier may add or remove others while it is called;
  // one added now does not hear this event.
  for (const auto &[index, notifier] : FNotifiers)
    indexes.push_back(index);
  for (const int index : indexes)
    if (const auto it = FNotifiers.find(index); it != FNotifiers.end()) {
      // Keeps the notifier alive if it removes itself during the call.
      const std::shared_ptr<IOTADebuggerNotifier> notifier = it->second;
      deliver(*notifier);
    }
}

void THostDebuggerServices::ProcessCreated(const std::shared_ptr<IOTAProcess> &process, bool debugged) {
  // Set before the delivery and cleared after it in ProcessDestroyed, so notifiers find the
  // process current in both calls.
  if (debugged)
    FCurrent = process;
  Deliver([&](IOTADebuggerNotifier &notifier) { notifier.ProcessCreated(process); });
}

void THostDebuggerServices::ProcessDestroyed(const std::shared_ptr<IOTAProcess> &process) {
  Deliver([&](IOTADebuggerNotifier &notifier) { notifier.ProcessDestroyed(process); });
  // The end of a plain program leaves a debugged one current.
  if (FCurrent == process)
    FCurrent.reset();
}

} // namespace Host
