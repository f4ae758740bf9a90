// The renderer: headless controls drawn as Qt widgets. Render walks a control tree and makes one binding per
// control, chosen by the control's class alone (no code here knows a window of the plug-in). A binding creates the
// widget, shows the control's properties as they change (it is the control's view observer) and hands the user's
// input back to the control as the control's own input methods (Click, SetText, SetCheckState, HeaderClick, ...).
// Containers follow their children as they come and go.
//
// Ownership and lifetime: the renderer owns the bindings; a widget belongs to its Qt parent, or, for a control
// rendered without one, to the caller, but it goes with its control when the control dies first (hold it by
// QPointer). A binding ends when its control dies (its widget with it), leaves a rendered parent, or its widget is
// destroyed; the renderer must die before the controls it still shows or be told by them (it is, by their
// view observer). Popup menus get one QMenu each, shared by every control that opens them.
//
// Threads: the Qt GUI thread only.
#pragma once

#include "Vcl/Controls.h"

#include <QIcon>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class QMenu;

namespace Vcl {
class TImageList;
class TPopupMenu;
struct TShortCut;
struct TFont;
} // namespace Vcl

namespace Desktop {

// The pictures of image lists: a list holds roles by index, the host maps each role to an icon.
class TImageSource {
public:
  virtual ~TImageSource() = default;
  // A null icon when the list has no picture there.
  virtual QIcon Icon(const Vcl::TImageList &list, int index) const = 0;
  // The frames of a named animation (a picture's AnimationName), in order; empty when there is none.
  virtual std::vector<QIcon> Animation(std::string_view name) const {
    (void)name;
    return {};
  }
};

class TRenderer;
class TMenuBinding;

// One control shown as one widget.
class TBinding : public Vcl::TComponentObserver {
public:
  TBinding(TRenderer &renderer, Vcl::TControl &control, QWidget *widget);
  virtual ~TBinding();
  TBinding(const TBinding &) = delete;
  TBinding &operator=(const TBinding &) = delete;

  Vcl::TControl &Control() const { return *FControl; }
  QWidget *Widget() const { return FWidget; }
  // The children bound below this one, in the control's order.
  const std::vector<Vcl::TControl *> &Children() const { return FChildren; }
  // The root of a Render call: its size goes from the widget to the control (the window's frame or dock decides it).
  bool IsRoot() const { return FRoot; }
  void SetRoot(bool root);

  // Shows every property; the renderer calls it once the binding is in place.
  virtual void SyncAll();

  // For a root inside a host's frame (a dock): the control asks to be shown or hidden, which is the frame's to do.
  // May be empty.
  std::function<void(bool visible)> OnRootVisible;

protected:
  void PropertyChanged(Vcl::TComponent &sender, std::string_view property) final;
  void Destroying(Vcl::TComponent &sender) final;
  // One property changed; the base shows what every control has (bounds, visibility, enabled, hint, font).
  virtual void Sync(std::string_view property);
  // The control's children changed: the base binds them as widgets inside this one.
  virtual void ChildrenChanged();

  TRenderer &FRenderer;        // owner
  Vcl::TControl *FControl;     // not owned; nullptr once it died
  Vcl::TComponent *FComponent; // the same, as a component: the only view of it used while it dies
  QPointer<QWidget> FWidget;   // owned by its Qt parent (or the caller, for a root)
  QObject FConnections;        // the context of every connection made for this binding: they end with it
  bool FSyncing = false;       // a change from the control is being shown: the widget's signals are not input

private:
  friend class TRenderer;
  std::vector<Vcl::TControl *> FChildren; // not owned; each has its own binding in the renderer
  bool FRoot = false;
};

class TRenderer {
public:
  explicit TRenderer(const TImageSource *images = nullptr); // images not owned; outlives the renderer
  ~TRenderer();
  TRenderer(const TRenderer &) = delete;
  TRenderer &operator=(const TRenderer &) = delete;

  // The widget of control and of everything below it, made a child of parent; without a parent the caller owns it.
  QWidget *Render(Vcl::TControl &control, QWidget *parent = nullptr);
  // The widget that shows a control, or nullptr when none is rendered.
  QWidget *WidgetOf(const Vcl::TComponent &control) const;
  TBinding *BindingOf(const Vcl::TComponent &control) const;
  // The QMenu of a popup menu (made on first use).
  QMenu *MenuOf(Vcl::TPopupMenu &menu);
  TMenuBinding *MenuBindingOf(const Vcl::TPopupMenu &menu) const;

  // Keys the host dispatches itself (an IDE's key bindings): an action shown with one of them gets no Qt shortcut,
  // which would make both ambiguous to Qt so that neither fires. Set before rendering.
  void SetHostKeys(std::vector<QKeySequence> keys);
  bool IsHostKey(const QKeySequence &key) const;

  // Icon of an image list (any component that is one) at index; null when there is none.
  QIcon Icon(const Vcl::TComponent *images, int index) const;
  // The frames of a named animation; empty when there is none.
  std::vector<QIcon> Animation(std::string_view name) const;

  // --- for the bindings ---
  // Binds the children of container that are not bound yet and ends the bindings of those that left.
  void SyncChildren(TBinding &container);
  // Ends control's binding and those below it; deleteWidget also deletes their widgets (they are gone otherwise).
  // Keys by address only: a dying control is no longer of its class.
  void Unbind(const Vcl::TComponent *control, bool deleteWidget);
  void UnbindMenu(const Vcl::TComponent *menu);

private:
  TBinding &Bind(Vcl::TControl &control, QWidget *parent);
  std::unique_ptr<TBinding> MakeBinding(Vcl::TControl &control, QWidget *parent);

  const TImageSource *FImages; // not owned
  std::vector<QKeySequence> FHostKeys;
  std::unordered_map<const Vcl::TComponent *, std::unique_ptr<TBinding>> FBindings;
  std::unordered_map<const Vcl::TComponent *, std::unique_ptr<TMenuBinding>> FMenus;
};

class TTreeItemModel;
// The item model behind a tree control's view, or nullptr when binding shows no tree.
TTreeItemModel *TreeModelOf(TBinding &binding);

// --- what several bindings share ---
QKeySequence KeySequenceOf(Vcl::TShortCut shortCut);
QFont QFontOf(const Vcl::TFont &font);
QString QStringOf(std::string_view text);

} // namespace Desktop
