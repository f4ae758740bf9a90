// Controls: geometry, alignment, visibility and focus of the parts of a window, without pixels.
//
// Ownership: a parent never owns its children (they are members of the form or frame that made them); a control
// leaves its parent when it dies, and a dying parent orphans its children. Main thread only.
#pragma once

#include "Vcl/Classes.h"
#include "Vcl/Graphics.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vcl {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

enum TAnchorKind : std::uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = std::uint8_t; // a set of TAnchorKind bits

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const TRect &, const TRect &) = default;
};

// Space kept around a control that is aligned with margins (AlignWithMargins).
struct TMargins {
  int Left = 3, Top = 3, Right = 3, Bottom = 3;
  friend bool operator==(const TMargins &, const TMargins &) = default;
};

class TWinControl;

class TControl : public TComponent {
public:
  TControl() = default;
  ~TControl() override;

  TWinControl *Parent() const { return FParent; }
  void SetParent(TWinControl *parent); // not owned

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
  // Negative sizes count as 0. An aligned control is put back in its place by its parent.
  void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
  // The whole control; no control here draws a border that takes room.
  int ClientWidth() const { return FWidth; }
  int ClientHeight() const { return FHeight; }
  TRect ClientRect() const { return {0, 0, FWidth, FHeight}; }

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors anchors) { SetProperty(FAnchors, anchors, "Anchors"); }
  bool AlignWithMargins() const { return FAlignWithMargins; }
  void SetAlignWithMargins(bool value);
  const TMargins &Margins() const { return FMargins; }
  void SetMargins(const TMargins &margins);

  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible itself and every parent up to the top.
  bool Showing() const;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { SetProperty(FEnabled, value, "Enabled"); }

  const std::string &Hint() const { return FHint; }
  void SetHint(std::string hint) { SetProperty(FHint, std::move(hint), "Hint"); }
  bool ShowHint() const { return FShowHint; }
  // A hint setting of the control's own: clears ParentShowHint.
  void SetShowHint(bool value);
  // While set (the default), ShowHint is the parent's and follows it.
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool value);
  const TFont &Font() const { return FFont; }
  // A font of the control's own: clears ParentFont. Children that use their parent's font follow.
  void SetFont(const TFont &font);
  // While set (the default), the font is the parent's and follows it, so a frame placed in a window takes the
  // window's font unless it keeps its own.
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool value);

  // Asks the view to draw the control again; counted, so tests can see a repaint was asked for.
  void Invalidate();
  void Repaint() { Invalidate(); }
  std::uint64_t InvalidateCount() const { return FInvalidateCount; }

  // After the size changed (and, for containers, after the children were laid out again).
  TNotifyEvent OnResize;

protected:
  // The size changed from oldWidth x oldHeight.
  virtual void Resized(int oldWidth, int oldHeight);
  void RealignParent();

private:
  friend class TWinControl;
  // Leaves the parent without telling the observer (also on the way out).
  void Detach();
  // Moves and sizes without asking the parent to lay out again.
  void PlaceBy(int left, int top, int width, int height);
  // Takes the parent's font and hint setting where the control uses them.
  void InheritFromParent();
  // Shows font (or showHint) and passes it on to the children that use their parent's.
  void TakeFont(const TFont &font);
  void TakeShowHint(bool showHint);

  TWinControl *FParent = nullptr; // not owned
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TAlign FAlign = TAlign::alNone;
  TAnchors FAnchors = akLeft | akTop;
  bool FAlignWithMargins = false;
  TMargins FMargins;
  bool FVisible = true;
  bool FEnabled = true;
  std::string FHint;
  bool FShowHint = false;
  bool FParentShowHint = true;
  TFont FFont;
  bool FParentFont = true;
  std::uint64_t FInvalidateCount = 0;
};

// A control that holds others and can take the keyboard focus. Children are laid out by their Align, in the
// order they were given this parent: top ones from the top down, then bottom ones from the bottom up, then
// left, right, and client ones in the space left. Unaligned children follow their anchors when the parent
// changes size (anchored right: keeps its distance to the right edge; anchored left and right: stretches).
class TWinControl : public TControl {
public:
  TWinControl() = default;
  ~TWinControl() override;

  std::size_t ControlCount() const { return FControls.size(); }
  TControl &Controls(std::size_t index) const { return *FControls.at(index); }

  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int value) { SetProperty(FTabOrder, value, "TabOrder"); }

  // The focus is one per top-level control (the window): focusing one control takes it from the others.
  bool Focused() const;
  // Showing and enabled, with every parent enabled.
  bool CanFocus() const;
  // Does nothing when the control cannot take the focus.
  void SetFocus();
  // The focused control of the window this control belongs to, or none.
  TWinControl *FocusedControl() const;

  void Realign();

protected:
  void Resized(int oldWidth, int oldHeight) override;
  // Lays out the children; a container with its own rules (a toolbar) replaces it.
  virtual void AlignControls();
  // True for containers whose AlignControls places every child, aligned or not.
  virtual bool ArrangesAllChildren() const { return false; }
  // Moves and sizes a child during AlignControls.
  static void PlaceChild(TControl &child, int left, int top, int width, int height) {
    child.PlaceBy(left, top, width, height);
  }

private:
  friend class TControl;
  void InsertControl(TControl &control);
  void RemoveControl(TControl &control);
  TWinControl &Root();
  const TWinControl &Root() const;
  void SetFocused(TWinControl *control);

  std::vector<TControl *> FControls; // not owned
  TWinControl *FFocused = nullptr;   // top-level controls only; not owned
  int FTabOrder = -1;
  bool FAligning = false;
};

} // namespace Vcl
