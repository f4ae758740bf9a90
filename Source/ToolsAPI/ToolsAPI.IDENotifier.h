// IDE-wide events (files opened and closing, active project changed, compiles) as events.
//
// Only the newest compile forms reach the events: the IDE calls the newest form a notifier supports, and the older
// forms carry less (no project, no Code Insight flag), so they are answered with nothing. Code Insight compiles are
// passed on with their flag set; telling them apart is the handler's business.
#pragma once

#include "ToolsAPI.NotifierBase.h"

#include <functional>
#include <memory>
#include <string>

namespace ToolsAPI {

using TFileNotificationEvent =
    std::function<void(TFileNotification notifyCode, const std::string &fileName, bool &cancel)>;
using TBeforeCompileEvent =
    std::function<void(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight, bool &cancel)>;
using TAfterCompileEvent =
    std::function<void(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool isCodeInsight)>;

class TIDENotifier final : public TNotifierBase, public IOTAIDENotifier80 {
  struct TToken {};

public:
  // A notifier registered with `services` (kept until Destroyed, with the index the registration returned). With no
  // services it is registered nowhere.
  static std::shared_ptr<TIDENotifier> Create(const std::shared_ptr<IOTAServices> &services);
  explicit TIDENotifier(TToken) {}

  // Fires OnDestroyed, then unregisters by the kept index if the services are still held, and lets them go.
  void Destroyed() override;

  void FileNotification(TFileNotification notifyCode, const std::string &fileName, bool &cancel) override;
  void BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight, bool &cancel) override;
  void AfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool isCodeInsight) override;
  // The older forms: nothing.
  void BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool &cancel) override;
  void AfterCompile(bool succeeded) override;
  void AfterCompile(bool succeeded, bool isCodeInsight) override;

  TFileNotificationEvent OnFileNotification;
  TBeforeCompileEvent OnBeforeCompile;
  TAfterCompileEvent OnAfterCompile;

private:
  std::shared_ptr<IOTAServices> FServices; // held until Destroyed
  int FNotifierIndex = -1;
};

} // namespace ToolsAPI
