// Menu items, popup menus and the text form of shortcuts. Main thread only.
//
// Ownership: a menu item owns its sub-items; a popup menu owns its root item. An item bound to an action
// copies the action's caption, hint, image, enabled, checked, visible and shortcut when bound and whenever
// the action changes one of them; setting the item's own value in between holds until the action changes it.
#pragma once

#include "Vcl/ActnList.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vcl {

class TImageList;

// "Shift+Ctrl+Alt+F9": modifiers in that order, then the key name ("A", "7", "F1", "Enter", "Del", "PgUp", ...);
// empty for no shortcut.
std::string ShortCutToText(TShortCut shortCut);
// The reverse, ignoring case and blanks around the parts. Empty text gives no shortcut; any other text that is
// not a shortcut raises std::invalid_argument that names it.
TShortCut TextToShortCut(std::string_view text);

class TMenuItem : public TComponent {
public:
  TMenuItem();
  ~TMenuItem() override;

  const std::string &Caption() const { return FCaption; }
  void SetCaption(std::string v) { SetProperty(FCaption, std::move(v), "Caption"); }
  // A separator is an item whose caption is "-".
  bool IsLine() const { return FCaption == "-"; }
  const std::string &Hint() const { return FHint; }
  void SetHint(std::string v) { SetProperty(FHint, std::move(v), "Hint"); }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int v) { SetProperty(FImageIndex, v, "ImageIndex"); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { SetProperty(FEnabled, v, "Enabled"); }
  bool Checked() const { return FChecked; }
  void SetChecked(bool v) { SetProperty(FChecked, v, "Checked"); }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { SetProperty(FVisible, v, "Visible"); }
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut v) { SetProperty(FShortCut, v, "ShortCut"); }
  // Without an action: Click toggles Checked before OnClick.
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool v) { SetProperty(FAutoCheck, v, "AutoCheck"); }

  TAction *Action() const { return FLink.Action(); }
  void SetAction(TAction *action); // not owned

  // The user's choice of the item. Nothing when disabled. With OnClick assigned: own AutoCheck, then OnClick;
  // otherwise the action's Execute; otherwise own AutoCheck.
  void Click();

  TMenuItem *Parent() const { return FParent; }
  std::size_t Count() const { return FItems.size(); }
  TMenuItem &Items(std::size_t index) const { return *FItems.at(index); }
  TMenuItem &Add(std::string caption = {});
  TMenuItem &AddSeparator() { return Add("-"); }
  TMenuItem &Insert(std::size_t index, std::string caption = {});
  void Delete(std::size_t index);
  void Clear();
  // Position among the sub-items, or -1.
  int IndexOf(const TMenuItem *item) const;
  // The sub-item whose caption equals caption ignoring case and '&' accelerators, or none.
  TMenuItem *Find(std::string_view caption) const;

  TNotifyEvent OnClick;

private:
  void ActionChanged(const TAction &action, std::string_view property);

  TMenuItem *FParent = nullptr; // owner
  std::vector<std::unique_ptr<TMenuItem>> FItems;
  TActionLink FLink;
  std::string FCaption;
  std::string FHint;
  int FImageIndex = -1;
  bool FEnabled = true;
  bool FChecked = false;
  bool FVisible = true;
  bool FAutoCheck = false;
  TShortCut FShortCut;
};

// A menu that opens at a point. Popup runs OnPopup (which may show, hide, check items), then records the
// showing (PopupCount, PopupPoint) and tells the observer ("Popup") so a view puts the menu on screen.
class TPopupMenu : public TComponent {
public:
  struct TPoint {
    int X = 0, Y = 0;
    friend bool operator==(const TPoint &, const TPoint &) = default;
  };

  TMenuItem &Items() { return FItems; }
  const TMenuItem &Items() const { return FItems; }
  TImageList *Images() const { return FImages; }
  void SetImages(TImageList *images) { SetProperty(FImages, images, "Images"); } // not owned
  // The control the menu was opened for.
  TComponent *PopupComponent() const { return FPopupComponent; }
  void SetPopupComponent(TComponent *component) { FPopupComponent = component; } // not owned

  void Popup(int x, int y);
  TPoint PopupPoint() const { return FPopupPoint; }
  std::size_t PopupCount() const { return FPopupCount; }

  TNotifyEvent OnPopup;

private:
  TMenuItem FItems;
  TImageList *FImages = nullptr;         // not owned
  TComponent *FPopupComponent = nullptr; // not owned
  TPoint FPopupPoint;
  std::size_t FPopupCount = 0;
};

} // namespace Vcl
