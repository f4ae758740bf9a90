// Actions: commands with a caption, hint, image, shortcut and state that menu items and tool buttons show.
//
// Ownership: an action list owns its actions. A client (menu item, tool button) holds its action through a
// TActionLink; when the action dies first, the link lets go and the client keeps the values it copied.
// Main thread only.
#pragma once

#include "Vcl/Classes.h"

#include <memory>
#include <string>
#include <vector>

namespace Vcl {

class TAction;
class TActionList;
class TImageList;

// The client's side of the tie to an action: hears every change of the action's properties.
class TActionLink {
public:
  using TChange = std::function<void(const TAction &action, std::string_view property)>;
  explicit TActionLink(TChange onChange) : FOnChange(std::move(onChange)) {}
  ~TActionLink();
  TActionLink(const TActionLink &) = delete;
  TActionLink &operator=(const TActionLink &) = delete;

  TAction *Action() const { return FAction; }
  void SetAction(TAction *action); // not owned

private:
  friend class TAction;
  TAction *FAction = nullptr;
  TChange FOnChange;
};

// The hint handler may change the hint shown or refuse to show one.
using THintEvent = std::function<void(std::string &hint, bool &canShow)>;

class TAction : public TComponent {
public:
  TAction() = default;
  ~TAction() override;

  TActionList *ActionList() const { return FActionList; }

  const std::string &Caption() const { return FCaption; }
  void SetCaption(std::string v) { Set(FCaption, std::move(v), "Caption"); }
  const std::string &Hint() const { return FHint; }
  void SetHint(std::string v) { Set(FHint, std::move(v), "Hint"); }
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int v) { Set(FImageIndex, v, "ImageIndex"); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { Set(FEnabled, v, "Enabled"); }
  bool Checked() const { return FChecked; }
  void SetChecked(bool v) { Set(FChecked, v, "Checked"); }
  // Execute toggles Checked before OnExecute runs.
  bool AutoCheck() const { return FAutoCheck; }
  void SetAutoCheck(bool v) { Set(FAutoCheck, v, "AutoCheck"); }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { Set(FVisible, v, "Visible"); }
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut v) { Set(FShortCut, v, "ShortCut"); }

  // Runs OnUpdate, then, if enabled: AutoCheck toggles Checked and OnExecute runs. True when OnExecute ran.
  bool Execute();
  // OnUpdate, when assigned (it sets Enabled, Checked, ... from the state of the program). True when it ran.
  bool Update();
  // The hint to show for the action, through OnHint; false when OnHint refuses to show one.
  bool DoHint(std::string &hint);
  // Hint() through OnHint, empty when refused.
  std::string ShownHint();

  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;
  THintEvent OnHint;

private:
  friend class TActionLink;
  friend class TActionList;
  template <class T, class U> void Set(T &field, U &&value, std::string_view property) {
    if (SetProperty(field, std::forward<U>(value), property))
      Notify(property);
  }
  void Notify(std::string_view property);

  TActionList *FActionList = nullptr; // owner
  std::vector<TActionLink *> FLinks;  // not owned
  std::string FCaption;
  std::string FHint;
  int FImageIndex = -1;
  bool FEnabled = true;
  bool FChecked = false;
  bool FAutoCheck = false;
  bool FVisible = true;
  TShortCut FShortCut;
};

class TActionList : public TComponent {
public:
  TActionList() = default;
  ~TActionList() override;

  // A new action owned by the list. Names are unique in a list, ignoring case; a taken name raises
  // std::invalid_argument. An empty name is allowed any number of times.
  TAction &Add(std::string name = {});
  // The action of that name (ignoring case), or none.
  TAction *Find(std::string_view name) const;
  std::size_t Count() const { return FActions.size(); }
  TAction &Actions(std::size_t index) const { return *FActions.at(index); }

  TImageList *Images() const { return FImages; }
  void SetImages(TImageList *images) { SetProperty(FImages, images, "Images"); } // not owned

  // Update of every action, in order (a view calls it when the program is idle).
  void UpdateActions();
  // Executes the first visible, enabled action with that shortcut; true when one ran.
  bool ExecuteShortCut(TShortCut shortCut);

private:
  std::vector<std::unique_ptr<TAction>> FActions;
  TImageList *FImages = nullptr; // not owned
};

} // namespace Vcl
