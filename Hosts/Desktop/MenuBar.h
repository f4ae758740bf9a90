// The host's main menu (the menu model the IDE services hand out, INTAMenuItem) as a QMenuBar: one QMenu per
// top-level item, one QAction per item below it, sub-items as sub-menus, a click on an action as the item's Click.
// What the model does not hold (keys, the picture at an item's image index, a tick) the host tells per item.
// The model tells nobody of its changes (a plug-in adds its items whenever it likes), so a menu is made afresh from
// its items each time it is about to show, and all of them once more after every click and on Refresh, so that
// the keys of the items work while the menus are closed.
//
// Lifetime: the model's items are held while their actions exist; the bar is the window's (not owned).
// Threads: the GUI thread only.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>

#include <QIcon>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

namespace Desktop {

class TMenuBarRenderer final : public QObject {
public:
  // How the host shows an item beyond its caption: its key, its picture, and whether it is ticked (none: no tick).
  struct TItemLook {
    QKeySequence Key;
    QIcon Icon;
    std::optional<bool> Checked;
  };
  // lookOf may be empty: captions only.
  using TLookOf = std::function<TItemLook(const ToolsAPI::INTAMenuItem &item)>;
  TMenuBarRenderer(QMenuBar &bar, std::shared_ptr<ToolsAPI::INTAMenuItem> root, TLookOf lookOf = {});

  // Every menu made again from the model.
  void Refresh();
  // The menu of a top-level item by its component name ("ViewsMenu"), or nullptr.
  QMenu *MenuOf(const std::string &name) const;
  // The action of an item by its component name, anywhere in the bar, or nullptr.
  QAction *ActionOf(const std::string &name) const;

private:
  struct TTop {
    std::shared_ptr<ToolsAPI::INTAMenuItem> Item;
    QPointer<QMenu> Menu;
  };
  void Fill(QMenu &menu, const ToolsAPI::INTAMenuItem &item);
  void RefreshLater();

  QPointer<QMenuBar> FBar;
  std::shared_ptr<ToolsAPI::INTAMenuItem> FRoot;
  TLookOf FLookOf;
  std::vector<TTop> FTops;
  bool FRefreshQueued = false;
};

} // namespace Desktop
