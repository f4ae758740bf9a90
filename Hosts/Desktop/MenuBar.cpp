/*
 * Draws a menu model as Qt menus and keeps them current by rebuilding, since the model sends no
 * change events. Refresh compares the model's top level with FTops, remakes the top menus if it
 * differs, and refills each one through Fill. Fill also runs when a menu is about to show, and a
 * click queues a Refresh for after the click is over.
 */
#include "MenuBar.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace Desktop {

namespace {

// Passes the length along, so the text is not cut at a zero byte.
QString Text(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Bounds the depth of sub-menus: the model comes from a plug-in.
constexpr int MaxDepth = 16;

// Searches depth first, testing an action before its sub-menu; with duplicate names the first one
// found wins.
QAction *FindAction(const QMenu &menu, const QString &name) {
  for (QAction *action : menu.actions()) {
    if (action->objectName() == name)
      return action;
    if (action->menu())
      if (QAction *found = FindAction(*action->menu(), name))
        return found;
  }
  return nullptr;
}

} // namespace

TMenuBarRenderer::TMenuBarRenderer(QMenuBar &bar, std::shared_ptr<ToolsAPI::INTAMenuItem> root, TLookOf lookOf)
    : QObject(&bar), FBar(&bar), FRoot(std::move(root)), FLookOf(std::move(lookOf)) {
  Refresh();
}

void TMenuBarRenderer::Refresh() {
  // Cleared first, so that a request made while this runs queues another pass.
  FRefreshQueued = false;
  if (!FBar || !FRoot)
    return;
  // The top-level menus are made again only when the model's top level changed; their contents always.
  std::vector<std::shared_ptr<ToolsAPI::INTAMenuItem>> items;
  for (int i = 0; i < FRoot->GetCount(); ++i)
    if (auto item = FRoot->GetItem(i))
      items.push_back(std::move(item));
  // Same means equal count, the same item objects in the same order, and menus that still exist.
  // Two menus against three items in the model, for instance, rebuilds them all.
  bool same = items.size() == FTops.size();
  for (std::size_t i = 0; same && i < items.size(); ++i)
    same = FTops[i].Item == items[i] && FTops[i].Menu;
  if (!same) {
    for (TTop &top : FTops)
      delete top.Menu.data();
    FTops.clear();
    for (auto &item : items) {
      auto *menu = FBar->addMenu(Text(item->GetCaption()));
      menu->setObjectName(Text(item->GetName()));
      // The raw pointer is only compared with FTops until a match proves the item is still held;
      // then it is used.
      const ToolsAPI::INTAMenuItem *model = item.get();
      connect(menu, &QMenu::aboutToShow, this, [this, menu, model] {
        for (const TTop &top : FTops)
          if (top.Menu == menu && top.Item.get() == model)
            Fill(*menu, *model);
      });
      FTops.push_back({std::move(item), menu});
    }
  }
  for (TTop &top : FTops)
    Fill(*top.Menu, *top.Item);
}

// Several requests before the event loop runs become one Refresh. The delay matters because
// Refresh may delete the very menu whose click is still being handled.
void TMenuBarRenderer::RefreshLater() {
  if (FRefreshQueued)
    return;
  FRefreshQueued = true;
  QMetaObject::invokeMethod(
      this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void TMenuBarRenderer::Fill(QMenu &menu, const ToolsAPI::INTAMenuItem &item) {
  // The old actions go once Qt is done with them: a menu may be filled again from inside a click of its own.
  for (QAction *old : menu.actions()) {
    menu.removeAction(old);
    // An action does not own its sub-menu, so the sub-menu has to be released separately.
    if (old->menu())
      old->menu()->deleteLater();
    old->deleteLater();
  }
  struct TLevel {
    QMenu *Menu;
    const ToolsAPI::INTAMenuItem *Item;
    int Depth;
  };
  // An explicit stack replaces recursion. Sub-menus are filled last first, but their order on
  // screen is unaffected, as each action is already in place.
  std::vector<TLevel> stack{{&menu, &item, 0}};
  while (!stack.empty()) {
    const TLevel level = stack.back();
    stack.pop_back();
    for (int i = 0; i < level.Item->GetCount(); ++i) {
      std::shared_ptr<ToolsAPI::INTAMenuItem> child = level.Item->GetItem(i);
      if (!child)
        continue;
      const std::string caption = child->GetCaption();
      if (caption == "-") {
        level.Menu->addSeparator();
        continue;
      }
      auto *action = new QAction(Text(caption), level.Menu);
      action->setObjectName(Text(child->GetName()));
      if (FLookOf) {
        const TItemLook look = FLookOf(*child);
        action->setShortcut(look.Key);
        action->setIcon(look.Icon);
        // An unset Checked gives a plain item; false gives a checkable one without a tick.
        action->setCheckable(look.Checked.has_value());
        action->setChecked(look.Checked.value_or(false));
      }
      level.Menu->addAction(action);
      // The top menu has depth 0, so menus exist down to depth 15. An item with children at that
      // depth becomes an ordinary clickable action.
      if (child->GetCount() > 0 && level.Depth + 1 < MaxDepth) {
        auto *sub = new QMenu(level.Menu);
        action->setMenu(sub);
        stack.push_back({sub, child.get(), level.Depth + 1});
        // The sub-menu's items stay alive while its actions do.
        connect(sub, &QObject::destroyed, [child] {});
        continue;
      }
      // The captured pointer keeps the item alive as long as the action.
      connect(action, &QAction::triggered, this, [this, child] {
        child->Click();
        RefreshLater();
      });
    }
  }
}

QMenu *TMenuBarRenderer::MenuOf(const std::string &name) const {
  for (const TTop &top : FTops)
    if (top.Item->GetName() == name)
      return top.Menu;
  return nullptr;
}

// Searches below the top level only. Fill replaces the actions, so the result should not be kept
// across a refresh.
QAction *TMenuBarRenderer::ActionOf(const std::string &name) const {
  for (const TTop &top : FTops)
    if (top.Menu)
      if (QAction *found = FindAction(*top.Menu, Text(name)))
        return found;
  return nullptr;
}

} // namespace Desktop
