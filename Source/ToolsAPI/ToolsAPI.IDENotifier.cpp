/*
 * Forwards the IDE's file and compile notifications to optional handlers, between registration in
 * Create and its end in Destroyed.
 */
#include "ToolsAPI.IDENotifier.h"

namespace ToolsAPI {

std::shared_ptr<TIDENotifier> TIDENotifier::Create(const std::shared_ptr<IOTAServices> &services) {
  auto notifier = std::make_shared<TIDENotifier>(TToken{});
  if (services) {
    notifier->FNotifierIndex = services->AddNotifier(notifier);
    notifier->FServices = services;
  }
  return notifier;
}

void TIDENotifier::Destroyed() {
  const auto self = shared_from_this();
  TNotifierBase::Destroyed();
  Unregister(FServices, FNotifierIndex);
}

void TIDENotifier::FileNotification(TFileNotification notifyCode, const std::string &fileName, bool &cancel) {
  // The handler gets the caller's own cancel variable and may change it; without a handler it
  // keeps the value it came with.
  if (OnFileNotification)
    OnFileNotification(notifyCode, fileName, cancel);
}

void TIDENotifier::BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight, bool &cancel) {
  if (OnBeforeCompile)
    OnBeforeCompile(project, isCodeInsight, cancel);
}

void TIDENotifier::AfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool isCodeInsight) {
  if (OnAfterCompile)
    OnAfterCompile(project, succeeded, isCodeInsight);
}

// These overloads raise no event; the compile events fire only from the two above, which carry the
// project and isCodeInsight.
void TIDENotifier::BeforeCompile(const std::shared_ptr<IOTAProject> &, bool &) {}
void TIDENotifier::AfterCompile(bool) {}
void TIDENotifier::AfterCompile(bool, bool) {}

} // namespace ToolsAPI
