// Events of one source editor (views added, removed and activated; saves and edits through the inherited events).
//
// The IDE calls Destroyed when the editor closes; the notifier then lets the editor go.
#pragma once

#include "ToolsAPI.NotifierBase.h"

#include <functional>
#include <memory>

namespace ToolsAPI {

using TViewNotificationEvent =
    std::function<void(const std::shared_ptr<IOTAEditView> &view, TOTAViewOperation operation)>;
using TViewActivatedEvent = std::function<void(const std::shared_ptr<IOTAEditView> &view)>;

class TEditorNotifier final : public TNotifierBase, public IOTAEditorNotifier {
  struct TToken {};

public:
  // A notifier registered with `sourceEditor` (kept until Destroyed, with the index the registration returned). With
  // no editor it is registered nowhere.
  static std::shared_ptr<TEditorNotifier> Create(const std::shared_ptr<IOTASourceEditor> &sourceEditor);
  explicit TEditorNotifier(TToken) {}

  // Fires OnDestroyed, then unregisters by the kept index if the editor is still held, and lets it go.
  void Destroyed() override;

  void ViewNotification(const std::shared_ptr<IOTAEditView> &view, TOTAViewOperation operation) override;
  void ViewActivated(const std::shared_ptr<IOTAEditView> &view) override;

private:
  std::shared_ptr<IOTASourceEditor> FSourceEditor; // held until Destroyed
  int FNotifierIndex = -1;

public:
  TViewNotificationEvent OnViewNotification;
  TViewActivatedEvent OnViewActivated;
};

} // namespace ToolsAPI
