/*
 * Registers a notifier with one source editor and hands its view events to whichever handlers are
 * set, until Destroyed ends the registration.
 */
#include "ToolsAPI.EditorNotifier.h"

namespace ToolsAPI {

std::shared_ptr<TEditorNotifier> TEditorNotifier::Create(const std::shared_ptr<IOTASourceEditor> &sourceEditor) {
  auto notifier = std::make_shared<TEditorNotifier>(TToken{});
  if (sourceEditor) {
    notifier->FNotifierIndex = sourceEditor->AddNotifier(notifier);
    notifier->FSourceEditor = sourceEditor;
  }
  return notifier;
}

void TEditorNotifier::Destroyed() {
  const auto self = shared_from_this();
  TNotifierBase::Destroyed();
  Unregister(FSourceEditor, FNotifierIndex);
}

void TEditorNotifier::ViewNotification(const std::shared_ptr<IOTAEditView> &view, TOTAViewOperation operation) {
  // An empty std::function throws when called, so an event without a handler is dropped here.
  if (OnViewNotification)
    OnViewNotification(view, operation);
}

void TEditorNotifier::ViewActivated(const std::shared_ptr<IOTAEditView> &view) {
  if (OnViewActivated)
    OnViewActivated(view);
}

} // namespace ToolsAPI
