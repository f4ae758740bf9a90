// Progress bars, up-downs, track bars and toolbars. Main thread only.
#pragma once

#include "Vcl/ActnList.h"
#include "Vcl/Controls.h"

#include <memory>
#include <string>
#include <vector>

namespace Vcl {

class TEdit;
class TImageList;
class TPopupMenu;

// Position always lies within Min..Max: writes outside are cut back, and a range change pulls it in.
// Every write that changes a value tells the observer, so a view (or a test) sees each step.
class TProgressBar : public TWinControl {
public:
  TProgressBar();
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  int Position() const { return FPosition; }
  void SetMin(int v) { SetRange(v, FMax); }
  void SetMax(int v) { SetRange(FMin, v); }
  void SetRange(int min, int max);
  void SetPosition(int v);
  int Step() const { return FStep; }
  void SetStep(int v) { SetProperty(FStep, v, "Step"); }
  void StepIt() { SetPosition(FPosition + FStep); }
  void StepBy(int delta) { SetPosition(FPosition + delta); }

private:
  int FMin = 0, FMax = 100, FPosition = 0, FStep = 10;
};

enum class TUDBtnType { btNext, btPrev }; // up, down

// An up-down, optionally tied to an edit (Associate) that shows its position. Position, with an associate,
// is read back from the edit's text (so what the user typed counts), cut back to Min..Max; text that is no
// number leaves the last position set.
class TUpDown : public TWinControl {
public:
  TUpDown();
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  void SetMin(int v);
  void SetMax(int v);
  int Position() const;
  void SetPosition(int v);
  int Increment() const { return FIncrement; }
  void SetIncrement(int v) { SetProperty(FIncrement, v, "Increment"); }
  // Thousands separators in the associate's text ("8,088").
  bool Thousands() const { return FThousands; }
  void SetThousands(bool v);
  bool Wrap() const { return FWrap; }
  void SetWrap(bool v) { SetProperty(FWrap, v, "Wrap"); }
  TEdit *Associate() const { return FAssociate; }
  // Not owned; clear it before the edit dies.
  void SetAssociate(TEdit *edit);

  // The user pressing an arrow: moves by Increment (wrapping when Wrap), then OnClick.
  void Click(TUDBtnType button);
  std::function<void(TComponent &sender, TUDBtnType button)> OnClick;

private:
  void Store(int v);
  void ShowInAssociate();

  int FMin = 0, FMax = 100, FPosition = 0, FIncrement = 1;
  bool FThousands = true;
  bool FWrap = false;
  TEdit *FAssociate = nullptr; // not owned
};

enum class TPositionToolTip { ptNone, ptTop, ptLeft, ptBottom, ptRight };

// Position lies within Min..Max; OnChange follows each change of Position.
class TTrackBar : public TWinControl {
public:
  TTrackBar();
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  void SetMin(int v) { SetRange(v, FMax); }
  void SetMax(int v) { SetRange(FMin, v); }
  void SetRange(int min, int max);
  int Position() const { return FPosition; }
  void SetPosition(int v);
  int Frequency() const { return FFrequency; }
  void SetFrequency(int v) { SetProperty(FFrequency, v, "Frequency"); }
  int ThumbLength() const { return FThumbLength; }
  void SetThumbLength(int v) { SetProperty(FThumbLength, v, "ThumbLength"); }
  bool ShowSelRange() const { return FShowSelRange; }
  void SetShowSelRange(bool v) { SetProperty(FShowSelRange, v, "ShowSelRange"); }
  TPositionToolTip PositionToolTip() const { return FPositionToolTip; }
  void SetPositionToolTip(TPositionToolTip v) { SetProperty(FPositionToolTip, v, "PositionToolTip"); }

  TNotifyEvent OnChange;

private:
  int FMin = 0, FMax = 10, FPosition = 0, FFrequency = 1, FThumbLength = 20;
  bool FShowSelRange = true;
  TPositionToolTip FPositionToolTip = TPositionToolTip::ptNone;
};

enum class TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator };

// A toolbar button, usually bound to an action: it copies the action's caption, hint, image, enabled, visible
// and checked (as Down) when bound and whenever the action changes them.
class TToolButton : public TControl {
public:
  TToolButton();
  TToolButtonStyle Style() const { return FStyle; }
  void SetStyle(TToolButtonStyle v);
  const std::string &Caption() const { return FCaption; }
  void SetCaption(std::string v) { SetProperty(FCaption, std::move(v), "Caption"); }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int v) { SetProperty(FImageIndex, v, "ImageIndex"); }
  // Shown pressed.
  bool Down() const { return FDown; }
  void SetDown(bool v) { SetProperty(FDown, v, "Down"); }
  TPopupMenu *DropdownMenu() const { return FDropdownMenu; }
  void SetDropdownMenu(TPopupMenu *menu) { SetProperty(FDropdownMenu, menu, "DropdownMenu"); } // not owned

  TAction *Action() const { return FLink.Action(); }
  void SetAction(TAction *action); // not owned

  // The user's click on the button. Nothing when disabled or a separator. OnClick when assigned, else the
  // action's Execute, else a check button toggles Down.
  void Click();
  // The user's click on the drop-down arrow: opens DropdownMenu below the button.
  void ArrowClick();

  TNotifyEvent OnClick;

private:
  void ActionChanged(const TAction &action, std::string_view property);

  TActionLink FLink;
  TToolButtonStyle FStyle = TToolButtonStyle::tbsButton;
  std::string FCaption;
  int FImageIndex = -1;
  bool FDown = false;
  TPopupMenu *FDropdownMenu = nullptr; // not owned
};

// A row of buttons, laid out left to right in the order they were added: buttons ButtonWidth wide (drop-down
// buttons 15 more for the arrow), separators as wide as they are set, all ButtonHeight high. With AutoSize the
// bar is as high as its buttons. The bar owns the buttons it adds.
class TToolBar : public TWinControl {
public:
  TToolBar();
  ~TToolBar() override;

  TImageList *Images() const { return FImages; }
  void SetImages(TImageList *images) { SetProperty(FImages, images, "Images"); } // not owned
  int ButtonWidth() const { return FButtonWidth; }
  int ButtonHeight() const { return FButtonHeight; }
  void SetButtonSize(int width, int height);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v);
  bool ShowCaptions() const { return FShowCaptions; }
  void SetShowCaptions(bool v) { SetProperty(FShowCaptions, v, "ShowCaptions"); }

  TToolButton &AddButton(TAction *action = nullptr, TToolButtonStyle style = TToolButtonStyle::tbsButton);
  TToolButton &AddSeparator(int width = 8);
  std::size_t ButtonCount() const { return FButtons.size(); }
  TToolButton &Buttons(std::size_t index) const { return *FButtons.at(index); }

protected:
  void AlignControls() override;
  bool ArrangesAllChildren() const override { return true; }

private:
  std::vector<std::unique_ptr<TToolButton>> FButtons;
  TImageList *FImages = nullptr; // not owned
  int FButtonWidth = 23, FButtonHeight = 22;
  bool FAutoSize = false;
  bool FShowCaptions = false;
};

} // namespace Vcl
