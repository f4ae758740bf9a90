// The host's debugger services: the process being debugged and the debugger notifiers that hear it start and end.
//
// The build (HostBuild.h) reports every program a run command starts here, on the main loop: ProcessCreated when
// the program has started, ProcessDestroyed (with how it ended) when it has ended. Only a program under the
// debugger becomes the current process, from its start to the end of its debug session: a plain run is told to
// the notifiers, so that they hear how it ended, and is no debug session. Breakpoints are not reported: the host's
// debugger runs in batch mode.
//
// Main thread only. Indexes start at 0 and are never handed out twice.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <map>
#include <memory>
#include <string>

namespace Host {

class THostProcess : public ToolsAPI::IOTAProcess, public ToolsAPI::IOTAProcessEnd {
public:
  THostProcess(int pid, std::string exeName) : FPid(pid), FExeName(std::move(exeName)) {}
  int GetProcessId() const override { return FPid; }
  std::string GetExeName() const override { return FExeName; }
  // Set by the host once the process has ended, before the debugger notifiers hear of it (no backtrace for a
  // process that ran without the debugger).
  ToolsAPI::TOTAProcessEnd GetProcessEnd() const override { return End; }
  ToolsAPI::TOTAProcessEnd End;

private:
  int FPid;
  std::string FExeName;
};

class THostDebuggerServices : public ToolsAPI::IOTADebuggerServices {
public:
  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTADebuggerNotifier> &notifier) override;
  // An index that is not registered (any more) is ignored.
  void RemoveNotifier(int index) override;
  std::shared_ptr<ToolsAPI::IOTAProcess> GetCurrentProcess() const override { return FCurrent; }
  std::size_t NotifierCount() const { return FNotifiers.size(); }

  // A debugged process becomes the current one; then every notifier hears ProcessCreated.
  void ProcessCreated(const std::shared_ptr<ToolsAPI::IOTAProcess> &process, bool debugged = true);
  // Every notifier hears ProcessDestroyed, then there is no current process (unless another became current).
  void ProcessDestroyed(const std::shared_ptr<ToolsAPI::IOTAProcess> &process);

private:
  template <class F> void Deliver(F &&deliver);

  std::map<int, std::shared_ptr<ToolsAPI::IOTADebuggerNotifier>> FNotifiers; // held strongly until removed
  int FNextIndex = 0;
  std::shared_ptr<ToolsAPI::IOTAProcess> FCurrent;
};

} // namespace Host
