// The IDE notifiers of a host (what IOTAServices::AddNotifier registers) and the delivery of IDE events to them.
//
// The host's IOTAServices forwards AddNotifier and RemoveNotifier here; the parts of the host that raise IDE events
// (the editor's file notifications, the build's compile events) deliver them here. Add, Remove and
// FileNotification are those of the editor side's IHostIdeNotifiers, which this hub is made to implement. Each
// event reaches a notifier in the newest form it supports: IOTAIDENotifier80, then IOTAIDENotifier50, then
// IOTAIDENotifier.
//
// A notifier may add or remove notifiers (itself included) while it hears an event: one removed then hears no more
// of that event; one added then hears only later events.
//
// Main thread only. Indexes start at 0 and are never handed out twice.
#pragma once

#include "HostEnvironment.h"
#include "ToolsAPI/ToolsAPI.h"

#include <map>
#include <memory>
#include <string>

namespace Host {

class THostNotifiers final : public IHostIdeNotifiers {
public:
  int Add(const std::shared_ptr<ToolsAPI::IOTAIDENotifier> &notifier) override;
  // An index that is not registered (any more) is ignored.
  void Remove(int index) override;
  std::size_t Count() const { return FNotifiers.size(); }
  // Lets go of every notifier without calling it, for a host that goes after its plug-in.
  void Clear() { FNotifiers.clear(); }

  // The events. Every notifier hears the event, with the cancel flag as the ones before it left it (it is not
  // reset between them); any of them may set it.
  void FileNotification(ToolsAPI::TFileNotification code, const std::string &fileName, bool &cancel) override;
  void BeforeCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool isCodeInsight, bool &cancel);
  void AfterCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool succeeded, bool isCodeInsight);

private:
  template <class F> void Deliver(F &&deliver);

  std::map<int, std::shared_ptr<ToolsAPI::IOTAIDENotifier>> FNotifiers; // by index, held strongly until removed
  int FNextIndex = 0;
};

} // namespace Host
