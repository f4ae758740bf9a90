/*
 * Ties a notifier to one project and relays its module changes to whichever handlers are assigned.
 */
#include "ToolsAPI.ProjectNotifier.h"

namespace ToolsAPI {

std::shared_ptr<TProjectNotifier> TProjectNotifier::Create(const std::shared_ptr<IOTAProject> &project) {
  auto notifier = std::make_shared<TProjectNotifier>(TToken{});
  if (project) {
    notifier->FNotifierIndex = project->AddNotifier(notifier);
    // Assigned after AddNotifier has returned, so if that throws, no project is held.
    notifier->FProject = project;
  }
  return notifier;
}

void TProjectNotifier::Destroyed() {
  // An OnDestroyed handler may release the owner's reference; self keeps the object and its fields
  // valid for Unregister.
  const auto self = shared_from_this();
  TNotifierBase::Destroyed();
  Unregister(FProject, FNotifierIndex);
}

bool TProjectNotifier::CheckOverwrite() { return true; }

void TProjectNotifier::ModuleAdded(const std::string &fileName) {
  if (OnModuleAdded)
    OnModuleAdded(fileName);
}

void TProjectNotifier::ModuleRemoved(const std::string &fileName) {
  if (OnModuleRemoved)
    OnModuleRemoved(fileName);
}

void TProjectNotifier::ModuleRenamed(const std::string &oldFileName, const std::string &newFileName) {
  if (OnModuleRenamed)
    OnModuleRenamed(oldFileName, newFileName);
}

void TProjectNotifier::ModuleRenamed(const std::string &) {}

} // namespace ToolsAPI
