/*
 * Passes IDE events to the registered notifiers, lowest index first. The event methods wrap their
 * call in a lambda and leave the walk to Deliver, so registration changes made during an event are
 * handled in one place. The compile events also choose, per notifier, the interface to call.
 */
#include "HostNotifiers.h"

#include <vector>

namespace Host {

using namespace ToolsAPI;

int THostNotifiers::Add(const std::shared_ptr<IOTAIDENotifier> &notifier) {
  const int index = FNextIndex++;
  FNotifiers.emplace(index, notifier);
  return index;
}

void THostNotifiers::Remove(int index) { FNotifiers.erase(index); }

template <class F> void THostNotifiers::Deliver(F &&deliver) {
  // The indexes registered now, each looked up again before its call: a notifier removed meanwhile is skipped, and
  // the strong reference taken keeps one that removes itself alive through its own call.
  std::vector<int> indexes;
  indexes.reserve(FNotifiers.size());
  for (const auto &[index, notifier] : FNotifiers)
    indexes.push_back(index);
  for (const int index : indexes) {
    const auto it = FNotifiers.find(index);
    if (it == FNotifiers.end())
      continue;
    const std::shared_ptr<IOTAIDENotifier> notifier = it->second;
    deliver(*notifier);
  }
}

void THostNotifiers::FileNotification(TFileNotification code, const std::string &fileName, bool &cancel) {
  Deliver([&](IOTAIDENotifier &notifier) { notifier.FileNotification(code, fileName, cancel); });
}

void THostNotifiers::BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight, bool &cancel) {
  Deliver([&](IOTAIDENotifier &notifier) {
    // The plain form has no isCodeInsight parameter, so a notifier reached that way cannot tell
    // such compiles from real ones.
    if (auto *n50 = dynamic_cast<IOTAIDENotifier50 *>(&notifier))
      n50->BeforeCompile(project, isCodeInsight, cancel);
    else
      notifier.BeforeCompile(project, cancel);
  });
}

void THostNotifiers::AfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool isCodeInsight) {
  Deliver([&](IOTAIDENotifier &notifier) {
    // Newest form first: a notifier that also answers the 50 cast would otherwise get the call
    // that lacks the project.
    if (auto *n80 = dynamic_cast<IOTAIDENotifier80 *>(&notifier))
      n80->AfterCompile(project, succeeded, isCodeInsight);
    else if (auto *n50 = dynamic_cast<IOTAIDENotifier50 *>(&notifier))
      n50->AfterCompile(succeeded, isCodeInsight);
    else
      notifier.AfterCompile(succeeded);
  });
}

} // namespace Host
