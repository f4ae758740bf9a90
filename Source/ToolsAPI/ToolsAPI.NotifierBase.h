// The reference-counted base of the plug-in's IDE notifiers: the four operations of IOTANotifier as optional events.
//
// Lifetime. A notifier is always owned by std::shared_ptr (the IDE's registration, its owner's reference), so the
// descendants can hand themselves to the IDE: each has a static `Create` that constructs the object and then registers
// it, since a constructor cannot give out a shared_ptr to the object it builds. While registered, the notifier and its
// subject (a service, an editor, a project) hold each other; `Destroyed` breaks that cycle. A handler must therefore
// not hold its own notifier strongly, or the pair outlives every owner.
//
// Main thread only, like the IDE that calls it.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <functional>
#include <memory>
#include <utility>

namespace ToolsAPI {

using TSimpleEvent = std::function<void()>;

class TNotifierBase : public virtual IOTANotifier, public std::enable_shared_from_this<TNotifierBase> {
public:
  TNotifierBase() = default;
  TNotifierBase(const TNotifierBase &) = delete;
  TNotifierBase &operator=(const TNotifierBase &) = delete;

  // Each fires its event when assigned; descendants that override one call the inherited one first.
  void AfterSave() override;
  void BeforeSave() override;
  void Destroyed() override;
  void Modified() override;

  TSimpleEvent OnAfterSave;
  TSimpleEvent OnBeforeSave;
  TSimpleEvent OnDestroyed;
  TSimpleEvent OnModified;

protected:
  // This object as its own type T; valid from the end of construction on, once a shared_ptr owns it.
  template <class T> std::shared_ptr<T> SharedSelf() { return std::static_pointer_cast<T>(shared_from_this()); }

  // Removes the registration kept in `subject` and `index`, once: the subject is let go before the removal, so a later
  // (or nested) Destroyed finds nothing to remove. The caller keeps itself alive across the call, since the subject
  // may hold the last reference to it.
  template <class TSubject> static void Unregister(std::shared_ptr<TSubject> &subject, int index) {
    if (auto held = std::exchange(subject, nullptr))
      held->RemoveNotifier(index);
  }
};

} // namespace ToolsAPI
