/*
 * Ties actions to the clients that show them and runs them on demand. A link registers itself in
 * its action's FLinks, so a property change reaches the clients through Notify, and whichever side
 * dies first clears the other's pointer. An action list creates and owns its actions, refreshes
 * them through Update and picks one to execute by shortcut.
 */
#include "Vcl/ActnList.h"

#include "System/SysUtils.h"

#include <algorithm>
#include <stdexcept>

namespace Vcl {

// ---- TActionLink

TActionLink::~TActionLink() { SetAction(nullptr); }

void TActionLink::SetAction(TAction *action) {
  if (action == FAction)
    return;
  if (FAction != nullptr)
    std::erase(FAction->FLinks, this);
  // Switching the action does not call FOnChange; the callback hears later property changes, not
  // the attachment itself.
  FAction = action;
  if (FAction != nullptr)
    FAction->FLinks.push_back(this);
}

// ---- TAction

TAction::~TAction() {
  for (TActionLink *link : FLinks)
    link->FAction = nullptr;
}

void TAction::Notify(std::string_view property) {
  // A client's handler may unlink itself: walk a copy and skip links that left meanwhile.
  const std::vector<TActionLink *> links = FLinks;
  for (TActionLink *link : links)
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end() && link->FOnChange)
      link->FOnChange(*this, property);
}

bool TAction::Update() {
  if (!OnUpdate)
    return false;
  OnUpdate(*this);
  return true;
}

bool TAction::Execute() {
  // OnUpdate runs first so that the FEnabled test below sees the state it has just set.
  Update();
  if (!FEnabled)
    return false;
  if (FAutoCheck)
    SetChecked(!FChecked);
  if (!OnExecute)
    return false;
  OnExecute(*this);
  return true;
}

bool TAction::DoHint(std::string &hint) {
  bool canShow = true;
  if (OnHint)
    OnHint(hint, canShow);
  return canShow;
}

std::string TAction::ShownHint() {
  std::string hint = FHint;
  return DoHint(hint) ? hint : std::string();
}

// ---- TActionList

TActionList::~TActionList() = default;

TAction &TActionList::Add(std::string name) {
  if (!name.empty() && Find(name) != nullptr)
    throw std::invalid_argument("TActionList " + Name() + ": an action named \"" + name + "\" already exists");
  auto action = std::make_unique<TAction>();
  action->SetName(std::move(name));
  action->FActionList = this;
  FActions.push_back(std::move(action));
  Changed("Actions");
  return *FActions.back();
}

TAction *TActionList::Find(std::string_view name) const {
  for (const auto &a : FActions)
    if (System::SameText(a->Name(), name))
      return a.get();
  return nullptr;
}

void TActionList::UpdateActions() {
  // The index and the size are read afresh on every turn, so an OnUpdate handler may call Add,
  // which can reallocate FActions and would invalidate iterators.
  for (std::size_t i = 0; i < FActions.size(); ++i)
    FActions[i]->Update();
}

bool TActionList::ExecuteShortCut(TShortCut shortCut) {
  if (shortCut.Empty())
    return false;
  for (std::size_t i = 0; i < FActions.size(); ++i) {
    TAction &a = *FActions[i];
    if (a.ShortCut() == shortCut && a.Visible() && a.Enabled()) {
      a.Execute();
      return true;
    }
  }
  return false;
}

} // namespace Vcl
