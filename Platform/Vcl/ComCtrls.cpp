/*
 * Holds the state of progress bars, up-downs, track bars and toolbars and reports changes through
 * SetProperty, which stays silent when the value is the same. Positions are clamped between Min
 * and Max on their way in, and again when a bound moves. An up-down also mirrors its position into
 * an edit and reads it back from there, so the edit's text can override the stored number. Tool
 * buttons follow an action through a link, and the toolbar owns its buttons and lays them out
 * again whenever one is added or a size or style changes.
 */
#include "Vcl/ComCtrls.h"

#include "Vcl/Menus.h"
#include "Vcl/StdCtrls.h"

#include "System/SysUtils.h"
#include <algorithm>

namespace Vcl {

namespace {

// The bounds may come in either order, since std::clamp is undefined when the low one exceeds the
// high one: with Min 10 and Max 0, 12 becomes 10.
int Clamp(int v, int a, int b) { return std::clamp(v, std::min(a, b), std::max(a, b)); }

std::string FormatPosition(int v, bool thousands) {
  // Widened before negating, because the lowest int has no positive counterpart.
  std::string digits = std::to_string(v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v));
  // Works from the right so that earlier insertions do not shift later ones: 1234567 becomes
  // 1234,567, then 1,234,567.
  if (thousands)
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
      digits.insert(static_cast<std::size_t>(i), ",");
  return v < 0 ? "-" + digits : digits;
}

// The integer in text, thousands separators and surrounding blanks allowed; false when it is none.
bool ParsePosition(const std::string &text, long long &value) {
  // Separators are dropped wherever they stand, so "8,088" gives 8088. On failure value is left
  // untouched.
  std::string digits;
  for (char c : text)
    if (c != ',' && c != ' ')
      digits += c;
  const auto parsed = System::TryParseInt<long long>(digits);
  if (parsed)
    value = *parsed;
  return parsed.has_value();
}

} // namespace

// ---- TProgressBar

TProgressBar::TProgressBar() { SetBounds(0, 0, 150, 17); }

void TProgressBar::SetRange(int min, int max) {
  // Two separate statements, so that both bounds are stored before the position is clamped;
  // joining the calls with || would skip Max whenever Min changed.
  const bool minChanged = SetProperty(FMin, min, "Min");
  const bool maxChanged = SetProperty(FMax, max, "Max");
  const bool changed = minChanged || maxChanged;
  if (changed)
    SetProperty(FPosition, Clamp(FPosition, FMin, FMax), "Position");
}

void TProgressBar::SetPosition(int v) { SetProperty(FPosition, Clamp(v, FMin, FMax), "Position"); }

// ---- TUpDown

TUpDown::TUpDown() { SetBounds(0, 0, 17, 21); }

void TUpDown::SetMin(int v) {
  if (SetProperty(FMin, v, "Min"))
    Store(FPosition);
}

void TUpDown::SetMax(int v) {
  if (SetProperty(FMax, v, "Max"))
    Store(FPosition);
}

int TUpDown::Position() const {
  long long typed = 0;
  // Clamped as long long before narrowing, so a typed 5000000000 yields the upper bound. The
  // stored position is not updated here.
  if (FAssociate != nullptr && ParsePosition(FAssociate->Text(), typed))
    return static_cast<int>(std::clamp<long long>(typed, std::min(FMin, FMax), std::max(FMin, FMax)));
  return FPosition;
}

void TUpDown::SetPosition(int v) { Store(v); }

void TUpDown::Store(int v) {
  SetProperty(FPosition, Clamp(v, FMin, FMax), "Position");
  // Runs even when the position did not change, because the user may have typed something else
  // into the edit.
  ShowInAssociate();
}

void TUpDown::ShowInAssociate() {
  if (FAssociate != nullptr)
    FAssociate->SetText(FormatPosition(FPosition, FThousands));
}

void TUpDown::SetThousands(bool v) {
  if (SetProperty(FThousands, v, "Thousands"))
    ShowInAssociate();
}

void TUpDown::SetAssociate(TEdit *edit) {
  if (SetProperty(FAssociate, edit, "Associate"))
    ShowInAssociate();
}

void TUpDown::Click(TUDBtnType button) {
  if (!Enabled())
    return;
  const int lo = std::min(FMin, FMax), hi = std::max(FMin, FMax);
  // Starts from the typed text, if it is a number. With 0..100, increment 10 and position 95, next
  // is 105: wrapping gives 0, otherwise 100.
  long long next = static_cast<long long>(Position()) + (button == TUDBtnType::btNext ? FIncrement : -FIncrement);
  if (FWrap && next > hi)
    next = lo;
  else if (FWrap && next < lo)
    next = hi;
  Store(static_cast<int>(std::clamp<long long>(next, lo, hi)));
  if (OnClick)
    OnClick(*this, button);
}

// ---- TTrackBar

TTrackBar::TTrackBar() { SetBounds(0, 0, 150, 45); }

void TTrackBar::SetRange(int min, int max) {
  const bool minChanged = SetProperty(FMin, min, "Min");
  const bool maxChanged = SetProperty(FMax, max, "Max");
  const bool changed = minChanged || maxChanged;
  // Going through SetPosition makes OnChange fire when the new range moves the position.
  if (changed)
    SetPosition(FPosition);
}

void TTrackBar::SetPosition(int v) {
  if (SetProperty(FPosition, Clamp(v, FMin, FMax), "Position") && OnChange)
    OnChange(*this);
}

// ---- TToolButton

TToolButton::TToolButton()
    : FLink([this](const TAction &action, std::string_view property) { ActionChanged(action, property); }) {
  SetBounds(0, 0, 23, 22);
}

void TToolButton::SetStyle(TToolButtonStyle v) {
  if (SetProperty(FStyle, v, "Style"))
    RealignParent();
}

void TToolButton::SetAction(TAction *action) {
  if (action == FLink.Action())
    return;
  FLink.SetAction(action);
  // Copies the current values through the same handler that serves later changes. With a null
  // action the button keeps what it last copied.
  if (action != nullptr)
    for (std::string_view p : {"Caption", "Hint", "ImageIndex", "Enabled", "Checked", "Visible"})
      ActionChanged(*action, p);
  Changed("Action");
}

void TToolButton::ActionChanged(const TAction &action, std::string_view property) {
  if (property == "Caption")
    SetCaption(action.Caption());
  else if (property == "Hint")
    SetHint(action.Hint());
  else if (property == "ImageIndex")
    SetImageIndex(action.ImageIndex());
  else if (property == "Enabled")
    SetEnabled(action.Enabled());
  else if (property == "Checked")
    SetDown(action.Checked());
  else if (property == "Visible")
    SetVisible(action.Visible());
}

void TToolButton::Click() {
  if (!Enabled() || FStyle == TToolButtonStyle::tbsSeparator)
    return;
  // Only one branch runs, so a check button with an action does not toggle itself; its Down
  // follows the action's Checked.
  if (OnClick)
    OnClick(*this);
  else if (TAction *action = FLink.Action())
    action->Execute();
  else if (FStyle == TToolButtonStyle::tbsCheck)
    SetDown(!FDown);
}

void TToolButton::ArrowClick() {
  if (Enabled() && FDropdownMenu != nullptr)
    FDropdownMenu->Popup(Left(), Top() + Height());
}

// ---- TToolBar

TToolBar::TToolBar() {
  SetBounds(0, 0, 150, 29);
  SetAlign(TAlign::alTop);
}

TToolBar::~TToolBar() {
  // The buttons die before the bar's base orphans its children; each one leaving lays out what is left, so the
  // list is emptied first.
  auto buttons = std::move(FButtons);
  FButtons.clear();
  buttons.clear();
}

void TToolBar::SetButtonSize(int width, int height) {
  if (width == FButtonWidth && height == FButtonHeight)
    return;
  FButtonWidth = width;
  FButtonHeight = height;
  Changed("ButtonSize");
  Realign();
}

void TToolBar::SetAutoSize(bool v) {
  if (SetProperty(FAutoSize, v, "AutoSize"))
    Realign();
}

TToolButton &TToolBar::AddButton(TAction *action, TToolButtonStyle style) {
  auto button = std::make_unique<TToolButton>();
  TToolButton &added = *button;
  // The vector holds pointers, so the returned reference survives later additions.
  FButtons.push_back(std::move(button));
  added.SetStyle(style);
  added.SetAction(action);
  added.SetParent(this);
  Realign();
  return added;
}

TToolButton &TToolBar::AddSeparator(int width) {
  TToolButton &added = AddButton(nullptr, TToolButtonStyle::tbsSeparator);
  added.SetWidth(width);
  // AddButton has already laid the separator out at its default width, so a second pass is needed.
  Realign();
  return added;
}

void TToolBar::AlignControls() {
  int x = 0;
  for (const auto &b : FButtons) {
    if (!b->Visible())
      continue;
    // Hidden buttons take no space. At the default size a plain button, a drop-down and an 8-wide
    // separator start at 0, 23 and 61.
    int width = FButtonWidth;
    if (b->Style() == TToolButtonStyle::tbsSeparator)
      width = b->Width();
    else if (b->Style() == TToolButtonStyle::tbsDropDown)
      width = FButtonWidth + 15;
    PlaceChild(*b, x, 0, width, FButtonHeight);
    x += width;
  }
  if (FAutoSize)
    SetHeight(FButtonHeight);
}

} // namespace Vcl
