// Events of one project (files added, removed and renamed; saves and option changes through the inherited events).
//
// The IDE calls Destroyed when the project is freed; its owner may call it earlier to detach the notifier.
#pragma once

#include "ToolsAPI.NotifierBase.h"

#include <functional>
#include <memory>
#include <string>

namespace ToolsAPI {

using TModuleEvent = std::function<void(const std::string &fileName)>;
using TModuleRenamedEvent = std::function<void(const std::string &oldFileName, const std::string &newFileName)>;

class TProjectNotifier final : public TNotifierBase, public IOTAProjectNotifier {
  struct TToken {};

public:
  // A notifier registered with `project` as its module notifier (kept until Destroyed, with the index the
  // registration returned). With no project it is registered nowhere.
  static std::shared_ptr<TProjectNotifier> Create(const std::shared_ptr<IOTAProject> &project);
  explicit TProjectNotifier(TToken) {}

  // Fires OnDestroyed, then unregisters by the kept index if the project is still held, and lets it go.
  void Destroyed() override;

  // Always true: the notifier never stands in the way of a save.
  bool CheckOverwrite() override;
  void ModuleAdded(const std::string &fileName) override;
  void ModuleRemoved(const std::string &fileName) override;
  void ModuleRenamed(const std::string &oldFileName, const std::string &newFileName) override;
  // The plain module form carries no old name: nothing.
  void ModuleRenamed(const std::string &newName) override;

private:
  std::shared_ptr<IOTAProject> FProject; // held until Destroyed
  int FNotifierIndex = -1;

public:
  TModuleEvent OnModuleAdded;
  TModuleEvent OnModuleRemoved;
  TModuleRenamedEvent OnModuleRenamed;
};

} // namespace ToolsAPI
