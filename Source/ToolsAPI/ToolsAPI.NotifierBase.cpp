/*
 * Relays each notifier call to its optional handler; the checks matter because calling an empty
 * std::function throws.
 */
#include "ToolsAPI.NotifierBase.h"

namespace ToolsAPI {

void TNotifierBase::AfterSave() {
  if (OnAfterSave)
    OnAfterSave();
}

void TNotifierBase::BeforeSave() {
  if (OnBeforeSave)
    OnBeforeSave();
}

void TNotifierBase::Destroyed() {
  if (OnDestroyed)
    OnDestroyed();
}

void TNotifierBase::Modified() {
  if (OnModified)
    OnModified();
}

} // namespace ToolsAPI
