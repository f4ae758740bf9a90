// The IDE notifiers of a host (what IOTAServices::AddNotifier registers) and the delivery of IDE events to them.
//
// The host's IOTAServices forwards AddNotifier and RemoveNotifier here; the parts of the host that raise IDE events
// (builds, file notifications) deliver them here. Each event reaches a notifier in the newest form it supports:
// IOTAIDENotifier80, then IOTAIDENotifier50, then IOTAIDENotifier.
//
// A notifier may add or remove notifiers (itself included) while it hears an event: one removed then hears no more
// of that event; one added then hears only later events.
//
// Main thread only. Indexes start at 0 and are never handed out twice.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <map>
#include <memory>
#include <string>

namespace QuorvexHost {

class THostNotifiers {
public:
  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTAIDENotifier> &notifier);
  // An index that is not registered (any more) is ignored.
  void RemoveNotifier(int index);
  std::size_t Count() const { return FNotifiers.size(); }

  // The events, with the cancel flag that the notifiers share: true when one of them set it (every notifier hears
  // the event all the same, and sees the flag as the ones before it left it).
  bool FileNotification(ToolsAPI::TFileNotification code, const std::string &fileName);
  bool BeforeCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool isCodeInsight);
  void AfterCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool succeeded, bool isCodeInsight);

private:
  template <class F> void Deliver(F &&deliver);

  std::map<int, std::shared_ptr<ToolsAPI::IOTAIDENotifier>> FNotifiers; // by index, held strongly until removed
  int FNextIndex = 0;
};

} // namespace QuorvexHost
