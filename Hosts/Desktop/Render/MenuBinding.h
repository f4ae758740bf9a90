// A popup menu as a QMenu: one QAction per item (sub-items as sub-menus), following the items as they change, and
// the menu's showing ("Popup") put on screen at the point it was opened, relative to the control it was opened for.
#pragma once

#include "Renderer.h"

#include <QMenu>
#include <QPointer>

#include <memory>
#include <vector>

namespace Vcl {
class TMenuItem;
class TPopupMenu;
} // namespace Vcl

namespace Desktop {

class TMenuItemBinding;

class TMenuBinding final : public Vcl::TComponentObserver {
public:
  TMenuBinding(TRenderer &renderer, Vcl::TPopupMenu &menu);
  ~TMenuBinding();

  QMenu &Menu() { return *FMenu; }
  // While set, the menu's showing is Qt's own (a drop-down arrow): the model's "Popup" does not open it again.
  void SetOpening(bool value) { FOpening = value; }
  // The action of an item, or nullptr.
  QAction *ActionOf(const Vcl::TMenuItem &item) const;

private:
  void PropertyChanged(Vcl::TComponent &sender, std::string_view property) override;
  void Destroying(Vcl::TComponent &sender) override;

  TRenderer &FRenderer;
  Vcl::TPopupMenu *FPopup;     // not owned; nullptr once it died
  Vcl::TComponent *FComponent; // the same, as a component: the only view of it used while it dies
  std::unique_ptr<QMenu> FMenu;
  std::unique_ptr<TMenuItemBinding> FRoot;
  bool FOpening = false;
};

} // namespace Desktop
