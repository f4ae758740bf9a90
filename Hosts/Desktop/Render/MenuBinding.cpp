#include "MenuBinding.h"

#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"

#include <QAction>
#include <QCursor>

namespace Desktop {

// One item: its QAction in the parent's menu and, when it has sub-items, the sub-menu of their actions. The root item
// of a popup has no action: its sub-items fill the popup's menu.
class TMenuItemBinding final : public Vcl::TComponentObserver {
public:
  TMenuItemBinding(TRenderer &renderer, const Vcl::TPopupMenu &popup, Vcl::TMenuItem &item, QMenu &menu, bool root)
      : FRenderer(renderer), FPopup(popup), FItem(&item), FComponent(&item), FMenu(&menu) {
    if (!root) {
      FAction = new QAction(&menu);
      menu.addAction(FAction);
      QObject::connect(FAction, &QAction::triggered, &FConnections, [this] {
        if (FSyncing || !FItem)
          return;
        FItem->Click();
        if (FItem)
          Sync();
      });
    }
    item.SetObserver(this);
    Sync();
    Rebuild();
  }
  ~TMenuItemBinding() {
    FChildren.clear();
    if (FItem && FComponent->Observer() == this)
      FComponent->SetObserver(nullptr);
    delete FAction.data();
    delete FSubMenu.data();
  }

  QAction *Find(const Vcl::TMenuItem &item) const {
    if (FItem == &item)
      return FAction;
    for (const auto &c : FChildren)
      if (QAction *a = c->Find(item))
        return a;
    return nullptr;
  }

private:
  void Sync() {
    if (!FAction)
      return;
    const bool was = FSyncing;
    FSyncing = true;
    Vcl::TMenuItem &i = *FItem;
    FAction->setSeparator(i.IsLine());
    FAction->setText(QStringOf(i.Caption()));
    FAction->setToolTip(QStringOf(i.Hint()));
    FAction->setIcon(FRenderer.Icon(FPopup.Images(), i.ImageIndex()));
    FAction->setEnabled(i.Enabled());
    FAction->setVisible(i.Visible());
    // Once an item shows a check it keeps the room for it.
    if (i.Checked() || i.AutoCheck() || (i.Action() && i.Action()->AutoCheck()))
      FAction->setCheckable(true);
    FAction->setChecked(i.Checked());
    FAction->setShortcut(KeySequenceOf(i.ShortCut()));
    FSyncing = was;
  }

  // The sub-items, made afresh: items come and go rarely, and only while the menu is closed.
  void Rebuild() {
    FChildren.clear();
    QMenu *menu = FMenu;
    if (FAction) {
      if (FItem->Count() == 0) {
        FAction->setMenu(nullptr);
        delete FSubMenu.data();
        return;
      }
      if (!FSubMenu) {
        FSubMenu = new QMenu(FMenu);
        FAction->setMenu(FSubMenu);
      }
      menu = FSubMenu;
    }
    for (std::size_t i = 0; i < FItem->Count(); ++i)
      FChildren.push_back(std::make_unique<TMenuItemBinding>(FRenderer, FPopup, FItem->Items(i), *menu, false));
  }

  void PropertyChanged(Vcl::TComponent &, std::string_view property) override {
    if (property == "Items")
      Rebuild();
    else
      Sync();
  }
  void Destroying(Vcl::TComponent &sender) override {
    sender.SetObserver(nullptr);
    FItem = nullptr;
    FChildren.clear();
    delete FAction.data();
  }

  TRenderer &FRenderer;
  const Vcl::TPopupMenu &FPopup; // outlives its items
  Vcl::TMenuItem *FItem;         // not owned; nullptr once it died
  Vcl::TComponent *FComponent;   // the same, as a component: the only view of it used while it dies
  QMenu *FMenu;                  // the menu this item's action is in (the popup's for the root's sub-items)
  QPointer<QAction> FAction;     // owned by FMenu
  QPointer<QMenu> FSubMenu;      // owned by FMenu
  std::vector<std::unique_ptr<TMenuItemBinding>> FChildren;
  QObject FConnections;
  bool FSyncing = false;
};

TMenuBinding::TMenuBinding(TRenderer &renderer, Vcl::TPopupMenu &menu)
    : FRenderer(renderer), FPopup(&menu), FComponent(&menu), FMenu(std::make_unique<QMenu>()) {
  FMenu->setObjectName(QStringOf(menu.Name()));
  FRoot = std::make_unique<TMenuItemBinding>(renderer, menu, menu.Items(), *FMenu, true);
  menu.SetObserver(this);
}

TMenuBinding::~TMenuBinding() {
  FRoot.reset();
  if (FPopup && FComponent->Observer() == this)
    FComponent->SetObserver(nullptr);
}

QAction *TMenuBinding::ActionOf(const Vcl::TMenuItem &item) const { return FRoot ? FRoot->Find(item) : nullptr; }

void TMenuBinding::PropertyChanged(Vcl::TComponent &, std::string_view property) {
  if (property == "Images") {
    // The items pick their icons up again.
    FRoot = std::make_unique<TMenuItemBinding>(FRenderer, *FPopup, FPopup->Items(), *FMenu, true);
  } else if (property == "Popup" && !FOpening) {
    const Vcl::TPopupMenu::TPoint p = FPopup->PopupPoint();
    QWidget *at = FPopup->PopupComponent() ? FRenderer.WidgetOf(*FPopup->PopupComponent()) : nullptr;
    FMenu->popup(at ? at->mapToGlobal(QPoint(p.X, p.Y)) : QCursor::pos());
  }
}

void TMenuBinding::Destroying(Vcl::TComponent &sender) {
  const Vcl::TComponent *key = FComponent;
  sender.SetObserver(nullptr);
  FPopup = nullptr;
  // The items told their own end already (they die first); the renderer drops this binding and its QMenu now, so a
  // new menu at the same address gets its own. Nothing of this binding is touched after it.
  FRoot.reset();
  FRenderer.UnbindMenu(key);
}

} // namespace Desktop
