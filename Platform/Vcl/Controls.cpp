/*
 * Keeps a tree of controls consistent while they are moved, sized, aligned, hidden, focused or
 * given another parent. A setter stores its value and, where layout depends on it, asks the parent
 * to Realign; the parent then places its children through PlaceBy, which does not ask back up.
 * FAligning marks a container whose layout is running, so a handler or child cannot start it
 * again. Fonts and hints flow down from parent to child, and the focus is one pointer kept in the
 * root of each tree.
 */
#include "Vcl/Controls.h"

#include "System/ScopeGuard.h"

#include <algorithm>

namespace Vcl {

// ---- TControl

TControl::~TControl() { Detach(); }

void TControl::Detach() {
  if (FParent == nullptr)
    return;
  TWinControl *old = FParent;
  old->RemoveControl(*this);
  FParent = nullptr;
  // An unaligned or hidden control took no room, so the old parent needs a new layout only if it
  // arranges every child.
  if ((FAlign != TAlign::alNone || old->ArrangesAllChildren()) && FVisible)
    old->Realign();
}

// The same parent is a no-op, so the control keeps its place in the list and thus in the layout
// order. With null it ends up without a parent and keeps the font and hint setting it last took.
void TControl::SetParent(TWinControl *parent) {
  if (parent == FParent)
    return;
  Detach();
  if (parent != nullptr) {
    // Linked before InsertControl announces "Controls", so an observer walking the children sees
    // the new parent.
    FParent = parent;
    parent->InsertControl(*this);
    InheritFromParent();
    RealignParent();
  }
  Changed("Parent");
}

void TControl::SetBounds(int left, int top, int width, int height) {
  PlaceBy(left, top, width, height);
  RealignParent();
}

void TControl::PlaceBy(int left, int top, int width, int height) {
  // Clamped before the comparison, so a width of -5 on a control that is already 0 wide counts as
  // no change.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight)
    return;
  const int oldWidth = FWidth, oldHeight = FHeight;
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  Changed("Bounds");
  // A pure move skips Resized: children are placed relative to their parent, so they need no new
  // layout.
  if (oldWidth != FWidth || oldHeight != FHeight)
    Resized(oldWidth, oldHeight);
}

void TControl::Resized(int, int) {
  if (OnResize)
    OnResize(*this);
}

// alCustom is left out like alNone, because AlignControls has no pass for it.
void TControl::RealignParent() {
  if (FParent == nullptr || FParent->FAligning)
    return;
  if ((FAlign != TAlign::alNone && FAlign != TAlign::alCustom) || FParent->ArrangesAllChildren())
    FParent->Realign();
}

// Calls Realign directly, since RealignParent would ignore a control that has just become alNone.
void TControl::SetAlign(TAlign align) {
  if (!SetProperty(FAlign, align, "Align"))
    return;
  // Also when it became unaligned: the others take the room it leaves.
  if (FParent != nullptr && !FParent->FAligning)
    FParent->Realign();
}

void TControl::SetAlignWithMargins(bool value) {
  if (SetProperty(FAlignWithMargins, value, "AlignWithMargins"))
    RealignParent();
}

void TControl::SetMargins(const TMargins &margins) {
  if (SetProperty(FMargins, margins, "Margins"))
    RealignParent();
}

void TControl::SetVisible(bool value) {
  if (SetProperty(FVisible, value, "Visible"))
    RealignParent();
}

bool TControl::Showing() const {
  for (const TControl *c = this; c != nullptr; c = c->FParent)
    if (!c->FVisible)
      return false;
  return true;
}

void TControl::Invalidate() {
  ++FInvalidateCount;
  Changed("Paint");
}

// ---- TControl: font and hints taken from the parent

void TControl::SetFont(const TFont &font) {
  // Cleared even if the font equals the current one, so later changes at the parent no longer
  // reach this control.
  SetProperty(FParentFont, false, "ParentFont");
  TakeFont(font);
}

// Switching off keeps the present font. Without a parent only the flag changes, and
// InheritFromParent applies it at the next SetParent.
void TControl::SetParentFont(bool value) {
  if (SetProperty(FParentFont, value, "ParentFont") && value && FParent != nullptr)
    TakeFont(FParent->Font());
}

void TControl::SetShowHint(bool value) {
  SetProperty(FParentShowHint, false, "ParentShowHint");
  TakeShowHint(value);
}

void TControl::SetParentShowHint(bool value) {
  if (SetProperty(FParentShowHint, value, "ParentShowHint") && value && FParent != nullptr)
    TakeShowHint(FParent->ShowHint());
}

void TControl::InheritFromParent() {
  if (FParentFont)
    TakeFont(FParent->Font());
  if (FParentShowHint)
    TakeShowHint(FParent->ShowHint());
}

// The descent stops where the font does not change and at children with ParentFont off, so
// everything below such a child is left alone.
void TControl::TakeFont(const TFont &font) {
  if (!SetProperty(FFont, font, "Font"))
    return;
  if (auto *self = dynamic_cast<TWinControl *>(this)) {
    const std::vector<TControl *> children = self->FControls; // an observer may add or remove children
    for (TControl *c : children)
      if (c->FParentFont)
        c->TakeFont(FFont);
  }
}

void TControl::TakeShowHint(bool showHint) {
  if (!SetProperty(FShowHint, showHint, "ShowHint"))
    return;
  if (auto *self = dynamic_cast<TWinControl *>(this)) {
    const std::vector<TControl *> children = self->FControls; // an observer may add or remove children
    for (TControl *c : children)
      if (c->FParentShowHint)
        c->TakeShowHint(FShowHint);
  }
}

// ---- TWinControl

TWinControl::~TWinControl() {
  // Leave first, with the children still attached, so the window drops its focus if it lies in this subtree.
  Detach();
  // Cleared directly, so that Detach in a child that outlives this parent returns at once instead
  // of reaching a dead object.
  for (TControl *c : FControls)
    c->FParent = nullptr;
  FControls.clear();
}

void TWinControl::InsertControl(TControl &control) {
  FControls.push_back(&control);
  // A window that becomes part of another gives up its own focus record; the new window's counts.
  if (auto *w = dynamic_cast<TWinControl *>(&control))
    w->FFocused = nullptr;
  Changed("Controls");
}

void TWinControl::RemoveControl(TControl &control) {
  std::erase(FControls, &control);
  TWinControl &root = Root();
  // Climbs from the focused control, so the focus is also dropped when it lies deeper inside the
  // removed one. With an edit focused in a panel, removing the panel matches on the second step.
  for (TWinControl *f = root.FFocused; f != nullptr; f = f->FParent)
    if (f == &control) {
      root.FFocused = nullptr;
      break;
    }
  // Also while control dies: it is already out of the list, so an observer walking the children misses it.
  Changed("Controls");
}

// A control without a parent is its own root and so keeps its own focus record.
TWinControl &TWinControl::Root() {
  TWinControl *c = this;
  while (c->Parent() != nullptr)
    c = c->Parent();
  return *c;
}

const TWinControl &TWinControl::Root() const { return const_cast<TWinControl *>(this)->Root(); }

bool TWinControl::Focused() const { return Root().FFocused == this; }

bool TWinControl::CanFocus() const {
  if (!Showing())
    return false;
  for (const TControl *c = this; c != nullptr; c = c->Parent())
    if (!c->Enabled())
      return false;
  return true;
}

void TWinControl::SetFocus() {
  if (CanFocus())
    Root().SetFocused(this);
}

TWinControl *TWinControl::FocusedControl() const { return Root().FFocused; }

void TWinControl::SetFocused(TWinControl *control) {
  TWinControl *old = FFocused;
  if (old == control)
    return;
  // Stored before both notices, so observers of the old and the new control already see the final
  // focus.
  FFocused = control;
  if (old != nullptr)
    old->Changed("Focused");
  if (control != nullptr)
    control->Changed("Focused");
}

// Anchored children move by the change in size. If the parent grows from 200 to 250 wide, dw is
// 50: a child at left 10, width 80 moves to 60 when anchored right only, and grows to 130 when
// anchored left and right.
void TWinControl::Resized(int oldWidth, int oldHeight) {
  const int dw = Width() - oldWidth, dh = Height() - oldHeight;
  {
    // Held for this block only, because Realign below does nothing while the flag is set.
    const auto aligning = System::SaveAndSet(FAligning, true);
    const std::vector<TControl *> children = FControls; // a handler may add or remove children
    for (TControl *c : children) {
      if (c->FAlign != TAlign::alNone)
        continue;
      int left = c->Left(), top = c->Top(), width = c->Width(), height = c->Height();
      const TAnchors a = c->Anchors();
      if ((a & akRight) != 0) {
        if ((a & akLeft) != 0)
          width += dw;
        else
          left += dw;
      }
      if ((a & akBottom) != 0) {
        if ((a & akTop) != 0)
          height += dh;
        else
          top += dh;
      }
      c->PlaceBy(left, top, width, height);
    }
  }
  Realign();
  TControl::Resized(oldWidth, oldHeight);
}

// A request made while this container is being laid out is dropped, not queued.
void TWinControl::Realign() {
  if (FAligning)
    return;
  const auto aligning = System::SaveAndSet(FAligning, true);
  AlignControls();
}

// Each placed child cuts a strip off rest. In a 300 x 200 client area, a top child 30 high leaves
// 300 x 170, a left child 50 wide leaves 250 x 170, and a client child fills that at (50, 30).
void TWinControl::AlignControls() {
  TRect rest = ClientRect();
  static constexpr TAlign order[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                                     TAlign::alClient};
  const std::vector<TControl *> children = FControls; // a handler may add or remove children
  // The pass comes before the list order: a left child added before a top one still lies below it.
  for (TAlign pass : order) {
    for (TControl *c : children) {
      if (c->FAlign != pass || !c->Visible())
        continue;
      // Zeros are spelled out because a default TMargins has 3 on each side.
      const TMargins m = c->AlignWithMargins() ? c->Margins() : TMargins{0, 0, 0, 0};
      const int fullWidth = rest.Width() - m.Left - m.Right;
      const int fullHeight = rest.Height() - m.Top - m.Bottom;
      switch (pass) {
      case TAlign::alTop:
        c->PlaceBy(rest.Left + m.Left, rest.Top + m.Top, fullWidth, c->Height());
        // The height is read again after PlaceBy, as a resize handler may have changed it.
        rest.Top += c->Height() + m.Top + m.Bottom;
        break;
      case TAlign::alBottom:
        c->PlaceBy(rest.Left + m.Left, rest.Bottom - m.Bottom - c->Height(), fullWidth, c->Height());
        rest.Bottom -= c->Height() + m.Top + m.Bottom;
        break;
      case TAlign::alLeft:
        c->PlaceBy(rest.Left + m.Left, rest.Top + m.Top, c->Width(), fullHeight);
        rest.Left += c->Width() + m.Left + m.Right;
        break;
      case TAlign::alRight:
        c->PlaceBy(rest.Right - m.Right - c->Width(), rest.Top + m.Top, c->Width(), fullHeight);
        rest.Right -= c->Width() + m.Left + m.Right;
        break;
      default:
        // rest is not reduced here, so several client children get the same area and overlap.
        c->PlaceBy(rest.Left + m.Left, rest.Top + m.Top, fullWidth, fullHeight);
        break;
      }
      // Keeps rest from turning inside out when children need more room than there is. Two top
      // children 30 high in a client area 50 high put Top at 60, so Bottom is raised to 60.
      rest.Bottom = std::max(rest.Bottom, rest.Top);
      rest.Right = std::max(rest.Right, rest.Left);
    }
  }
}

} // namespace Vcl
