/*
 * Turns shortcuts into text and back through one shared key table, and keeps a tree of menu items
 * in step with the actions bound to them. Binding an action copies its properties through
 * ActionChanged, the same path that later changes of the action take, so the item's own setters do
 * the notifying. Edits of the sub-items change the list first and report "Items" afterwards. A
 * popup menu runs its handler before it announces itself, so an observer finds the menu as the
 * handler left it.
 */
#include "Vcl/Menus.h"

#include "System/SysUtils.h"

#include <stdexcept>

namespace Vcl {

namespace {

struct TKeyName {
  std::uint16_t Key;
  std::string_view Name;
};

// Both directions read this table, so a row added here is written and accepted at once. Letters
// and digits are missing because the two functions handle them by character value.
constexpr TKeyName KeyNames[] = {
    {vkBack, "BkSp"}, {vkTab, "Tab"},    {vkReturn, "Enter"}, {vkEscape, "Esc"}, {vkSpace, "Space"}, {vkPrior, "PgUp"},
    {vkNext, "PgDn"}, {vkEnd, "End"},    {vkHome, "Home"},    {vkLeft, "Left"},  {vkUp, "Up"},       {vkRight, "Right"},
    {vkDown, "Down"}, {vkInsert, "Ins"}, {vkDelete, "Del"},   {vkF1, "F1"},      {vkF2, "F2"},       {vkF3, "F3"},
    {vkF4, "F4"},     {vkF5, "F5"},      {vkF6, "F6"},        {vkF7, "F7"},      {vkF8, "F8"},       {vkF9, "F9"},
    {vkF10, "F10"},   {vkF11, "F11"},    {vkF12, "F12"},
};

// Letter and digit key codes equal their ASCII characters, so they convert directly. An unknown
// key gives an empty string, which the caller takes as "no text".
std::string KeyName(std::uint16_t key) {
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
    return std::string(1, static_cast<char>(key));
  for (const TKeyName &k : KeyNames)
    if (k.Key == key)
      return std::string(k.Name);
  return {};
}

// Drops a single '&' and turns "&&" into one '&': "Save && E&xit" becomes "Save & Exit". A lone
// '&' at the very end disappears too.
std::string WithoutAccelerators(std::string_view caption) {
  std::string s;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&')
        s += caption[++i];
      continue;
    }
    s += caption[i];
  }
  return s;
}

} // namespace

std::string ShortCutToText(TShortCut shortCut) {
  if (shortCut.Empty())
    return {};
  const std::string key = KeyName(shortCut.Key());
  // A key without a name gives no text at all, even with modifiers set, rather than a dangling
  // "Ctrl+".
  if (key.empty())
    return {};
  std::string text;
  if (shortCut.Value & TShortCut::scShift)
    text += "Shift+";
  if (shortCut.Value & TShortCut::scCtrl)
    text += "Ctrl+";
  if (shortCut.Value & TShortCut::scAlt)
    text += "Alt+";
  return text + key;
}

TShortCut TextToShortCut(std::string_view text) {
  const std::string_view whole = System::Trim(text);
  if (whole.empty())
    return {};
  const auto invalid = [&] { return std::invalid_argument("\"" + std::string(text) + "\" is not a shortcut"); };
  TShiftState shift = 0;
  std::string_view rest = whole;
  // Each turn takes one modifier off the front: "Shift+Ctrl+Del" sets ssShift, then ssCtrl, and
  // leaves "Del". Order and repetition do not matter, since the flags are or-ed together.
  for (;;) {
    const std::size_t plus = rest.find('+', 1); // a lone "+" would be the key itself
    if (plus == std::string_view::npos)
      break;
    const std::string_view modifier = System::Trim(rest.substr(0, plus));
    if (System::SameText(modifier, "Shift"))
      shift |= ssShift;
    else if (System::SameText(modifier, "Ctrl"))
      shift |= ssCtrl;
    else if (System::SameText(modifier, "Alt"))
      shift |= ssAlt;
    else
      throw invalid();
    rest = rest.substr(plus + 1);
  }
  // Text ending in '+', such as "Ctrl+", leaves an empty key here; it matches no name and ends in
  // the throw below.
  const std::string_view key = System::Trim(rest);
  if (key.size() == 1) {
    const char c = System::AsciiUpper(key[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      return ShortCut(static_cast<std::uint16_t>(c), shift);
  }
  for (const TKeyName &k : KeyNames)
    if (System::SameText(k.Name, key))
      return ShortCut(k.Key, shift);
  throw invalid();
}

// ---- TMenuItem

TMenuItem::TMenuItem()
    : FLink([this](const TAction &action, std::string_view property) { ActionChanged(action, property); }) {}

TMenuItem::~TMenuItem() = default;

void TMenuItem::SetAction(TAction *action) {
  if (action == FLink.Action())
    return;
  FLink.SetAction(action);
  // Unbinding with null copies nothing, so the item keeps the values it had.
  if (action != nullptr)
    for (std::string_view p : {"Caption", "Hint", "ImageIndex", "Enabled", "Checked", "Visible", "ShortCut"})
      ActionChanged(*action, p);
  Changed("Action");
}

// The names must match the list in SetAction; a property that is not handled here is ignored.
void TMenuItem::ActionChanged(const TAction &action, std::string_view property) {
  if (property == "Caption")
    SetCaption(action.Caption());
  else if (property == "Hint")
    SetHint(action.Hint());
  else if (property == "ImageIndex")
    SetImageIndex(action.ImageIndex());
  else if (property == "Enabled")
    SetEnabled(action.Enabled());
  else if (property == "Checked")
    SetChecked(action.Checked());
  else if (property == "Visible")
    SetVisible(action.Visible());
  else if (property == "ShortCut")
    SetShortCut(action.ShortCut());
}

void TMenuItem::Click() {
  if (!FEnabled)
    return;
  if (OnClick) {
    if (FAutoCheck)
      SetChecked(!FChecked);
    OnClick(*this);
  } else if (TAction *action = FLink.Action()) {
    // AutoCheck plays no part on this path: a bound action's Checked reaches the item through
    // ActionChanged.
    action->Execute();
  } else if (FAutoCheck) {
    SetChecked(!FChecked);
  }
}

TMenuItem &TMenuItem::Add(std::string caption) { return Insert(FItems.size(), std::move(caption)); }

// An index equal to the count appends, which Add relies on. Caption and parent are written
// straight to the fields, so the one report is "Items" on this parent. The returned reference
// survives growth of the list, because the items are held by pointer, and ends when the item is
// deleted.
TMenuItem &TMenuItem::Insert(std::size_t index, std::string caption) {
  if (index > FItems.size())
    throw std::out_of_range("TMenuItem " + Name() + ": cannot insert at " + std::to_string(index) + " of " +
                            std::to_string(FItems.size()) + " items");
  auto item = std::make_unique<TMenuItem>();
  item->FCaption = std::move(caption);
  item->FParent = this;
  TMenuItem &added = *item;
  FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  Changed("Items");
  return added;
}

void TMenuItem::Delete(std::size_t index) {
  if (index >= FItems.size())
    throw std::out_of_range("TMenuItem " + Name() + ": no item " + std::to_string(index) + " of " +
                            std::to_string(FItems.size()));
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
  Changed("Items");
}

void TMenuItem::Clear() {
  if (FItems.empty())
    return;
  FItems.clear();
  Changed("Items");
}

int TMenuItem::IndexOf(const TMenuItem *item) const {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == item)
      return static_cast<int>(i);
  return -1;
}

TMenuItem *TMenuItem::Find(std::string_view caption) const {
  // Both sides are stripped, so "Exit" finds "E&xit". The first match among the direct sub-items
  // wins; deeper levels are not searched.
  const std::string wanted = WithoutAccelerators(caption);
  for (const auto &item : FItems)
    if (System::SameText(WithoutAccelerators(item->Caption()), wanted))
      return item.get();
  return nullptr;
}

// ---- TPopupMenu

void TPopupMenu::Popup(int x, int y) {
  // Set before OnPopup so that the handler can read the new point; PopupCount still has its old
  // value there.
  FPopupPoint = {x, y};
  if (OnPopup)
    OnPopup(*this);
  ++FPopupCount;
  Changed("Popup");
}

} // namespace Vcl
