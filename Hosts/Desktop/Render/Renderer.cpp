/*
 * Keeps a tree of Qt widgets in step with a tree of controls. Render calls Bind, which makes a
 * binding, stores it in FBindings, shows its properties and then its children; SyncChildren calls
 * Bind again for new children, so the walk is recursive. Later changes arrive through
 * PropertyChanged and end in Sync, with FSyncing marking them as coming from the control. Bindings
 * end through Unbind, or with the renderer, and the map is keyed by address so that a dying
 * control can still be looked up.
 */
#include "Renderer.h"

#include "Bindings.h"
#include "MenuBinding.h"

#include "Vcl/Graphics.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"
#include "VirtualTrees/VirtualTrees.h"

#include <QEvent>
#include <QKeySequence>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>

namespace Desktop {

namespace {

// Hands the size the window's frame or dock gives a root widget to its control.
class TResizeFilter : public QObject {
public:
  TResizeFilter(QObject *parent, std::function<void(QSize)> onResize)
      : QObject(parent), FOnResize(std::move(onResize)) {}
  // Returning false lets the widget go on to handle the resize itself.
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Resize)
      FOnResize(static_cast<QResizeEvent *>(e)->size());
    return false;
  }

private:
  std::function<void(QSize)> FOnResize;
};

struct TKeyMap {
  std::uint16_t Vk;
  int Qt;
};
// Letters, digits and F1 to F12 are computed in KeySequenceOf; other keys need a row here, or
// their shortcuts come out empty.
constexpr TKeyMap Keys[] = {
    {Vcl::vkBack, Qt::Key_Backspace}, {Vcl::vkTab, Qt::Key_Tab},       {Vcl::vkReturn, Qt::Key_Return},
    {Vcl::vkEscape, Qt::Key_Escape},  {Vcl::vkSpace, Qt::Key_Space},   {Vcl::vkPrior, Qt::Key_PageUp},
    {Vcl::vkNext, Qt::Key_PageDown},  {Vcl::vkEnd, Qt::Key_End},       {Vcl::vkHome, Qt::Key_Home},
    {Vcl::vkLeft, Qt::Key_Left},      {Vcl::vkUp, Qt::Key_Up},         {Vcl::vkRight, Qt::Key_Right},
    {Vcl::vkDown, Qt::Key_Down},      {Vcl::vkInsert, Qt::Key_Insert}, {Vcl::vkDelete, Qt::Key_Delete},
};

} // namespace

QString QStringOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Ctrl+F5 has a key four above vkF1, which gives Qt::Key_F1 + 4, that is Key_F5, combined with
// Qt::CTRL. An empty shortcut or an unmapped key gives an empty sequence, even when modifiers are
// set.
QKeySequence KeySequenceOf(Vcl::TShortCut shortCut) {
  if (shortCut.Empty())
    return {};
  const std::uint16_t vk = shortCut.Key();
  int key = 0;
  // Virtual key codes of letters and digits equal their ASCII codes, and so do Qt's, so they pass
  // unchanged.
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
    key = vk;
  else if (vk >= Vcl::vkF1 && vk <= Vcl::vkF12)
    key = Qt::Key_F1 + (vk - Vcl::vkF1);
  else
    for (const TKeyMap &k : Keys)
      if (k.Vk == vk)
        key = k.Qt;
  if (key == 0)
    return {};
  const Vcl::TShiftState shift = shortCut.Shift();
  int modifiers = 0;
  if (shift & Vcl::ssShift)
    modifiers |= Qt::SHIFT;
  if (shift & Vcl::ssCtrl)
    modifiers |= Qt::CTRL;
  if (shift & Vcl::ssAlt)
    modifiers |= Qt::ALT;
  return QKeySequence(key | modifiers);
}

QFont QFontOf(const Vcl::TFont &font) {
  QFont f(QStringOf(font.Name));
  // Qt accepts only positive point sizes; with zero or less the font keeps its default size.
  if (font.Size > 0)
    f.setPointSize(font.Size);
  f.setBold(font.Style.Contains(Vcl::TFontStyle::fsBold));
  f.setItalic(font.Style.Contains(Vcl::TFontStyle::fsItalic));
  f.setUnderline(font.Style.Contains(Vcl::TFontStyle::fsUnderline));
  f.setStrikeOut(font.Style.Contains(Vcl::TFontStyle::fsStrikeOut));
  return f;
}

// An invalid QColor means that the control names no colour of its own; callers test isValid and
// then leave the palette entry alone.
QColor QColorOf(Vcl::TColor color) {
  if (Vcl::IsSystemColor(color) || color == Vcl::clNone || color == Vcl::clDefault)
    return {};
  return QColor(Vcl::GetRValue(color), Vcl::GetGValue(color), Vcl::GetBValue(color));
}

namespace {

// The tree's own colours over the palette (system colours keep the host's): selection focused and not, the text of a
// selection without focus, and the background. Set only when they differ, since every repaint request comes here.
void ShowTreeLook(QWidget &w, const VirtualTrees::TTreeLook &look) {
  QPalette palette = w.palette();
  const auto set = [&](QPalette::ColorGroup group, QPalette::ColorRole role, Vcl::TColor color) {
    if (const QColor c = QColorOf(color); c.isValid())
      palette.setColor(group, role, c);
  };
  // The Disabled group is not touched, so a disabled tree keeps its existing colours there.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    const bool focused = group == QPalette::Active;
    set(group, QPalette::Highlight, focused ? look.Colors.FocusedSelectionColor : look.Colors.UnfocusedSelectionColor);
    if (!focused)
      set(group, QPalette::HighlightedText, look.Colors.UnfocusedColor);
    set(group, QPalette::Base, look.BackgroundColor);
  }
  if (palette != w.palette())
    w.setPalette(palette);
}

} // namespace

// ---------------------------------------------------------------- TBinding

TBinding::TBinding(TRenderer &renderer, Vcl::TControl &control, QWidget *widget)
    : FRenderer(renderer), FControl(&control), FComponent(&control), FWidget(widget) {
  FComponent->SetObserver(this);
  // A widget destroyed by Qt (its window closed and deleted) ends the binding and those below it.
  QObject::connect(widget, &QObject::destroyed, &FConnections,
                   [this] { FRenderer.Unbind(FComponent, /*deleteWidget=*/false); });
  widget->setObjectName(QStringOf(control.Name()));
}

TBinding::~TBinding() {
  // FControl is null when the control is dying, and then the component is not touched. The
  // observer is cleared only if it is still this binding, since a newer binding of the same
  // control may have taken the place already.
  if (FControl && FComponent->Observer() == this)
    FComponent->SetObserver(nullptr);
}

void TBinding::SetRoot(bool root) {
  FRoot = root;
  // The filter is a child of FConnections, so it goes with the binding and its captured pointer
  // does not outlive it.
  if (root && FWidget)
    FWidget->installEventFilter(new TResizeFilter(&FConnections, [this](QSize size) {
      // Equal sizes are not passed on, and neither are resizes caused by Sync, which would
      // otherwise echo back to the control. A widget resized to 300 by 200 over a control of 250
      // by 200 calls SetBounds with the old Left and Top.
      if (!FSyncing && (size.width() != FControl->Width() || size.height() != FControl->Height()))
        FControl->SetBounds(FControl->Left(), FControl->Top(), size.width(), size.height());
    }));
}

void TBinding::PropertyChanged(Vcl::TComponent &, std::string_view property) {
  if (!FWidget)
    return;
  if (property == "Controls") {
    ChildrenChanged();
    return;
  }
  // The old value is restored instead of false, so a change reported while another is being shown
  // does not lift the outer guard early.
  const bool was = FSyncing;
  FSyncing = true;
  Sync(property);
  FSyncing = was;
}

void TBinding::Destroying(Vcl::TComponent &sender) {
  sender.SetObserver(nullptr);
  // Tells the destructor, which runs inside the Unbind below, to leave the dying component alone.
  FControl = nullptr;
  // Ends this binding: nothing of it is touched after this call.
  FRenderer.Unbind(FComponent, /*deleteWidget=*/true);
}

void TBinding::SyncAll() {
  const bool was = FSyncing;
  FSyncing = true;
  for (std::string_view p : {"Bounds", "Visible", "Enabled", "Hint", "Font", "Paint"})
    Sync(p);
  FSyncing = was;
}

void TBinding::Sync(std::string_view property) {
  QWidget &w = *FWidget;
  const Vcl::TControl &c = *FControl;
  if (property == "Bounds") {
    // A root inside a host's frame takes neither branch, because its frame decides the size. A
    // root window takes the size but keeps its position.
    if (!FRoot)
      w.setGeometry(c.Left(), c.Top(), c.Width(), c.Height());
    else if (w.isWindow())
      w.resize(c.Width(), c.Height());
  } else if (property == "Visible") {
    // A root is shown by whoever holds its widget; its control tells only whether it is meant to be.
    if (!FRoot || w.isWindow())
      w.setVisible(c.Visible());
    else if (OnRootVisible)
      OnRootVisible(c.Visible());
  } else if (property == "Enabled") {
    w.setEnabled(c.Enabled());
  } else if (property == "Hint" || property == "ShowHint") {
    w.setToolTip(c.ShowHint() ? QStringOf(c.Hint()) : QString());
  } else if (property == "Font") {
    w.setFont(QFontOf(c.Font()));
    const QColor color = QColorOf(c.Font().Color);
    QPalette palette = w.palette();
    if (color.isValid())
      palette.setColor(QPalette::WindowText, color);
    w.setPalette(palette);
  } else if (property == "Paint") {
    // A tree's colours are no property of their own: they show when the tree asks to be painted again.
    if (const auto *tree = dynamic_cast<const VirtualTrees::TBaseVirtualTree *>(&c))
      ShowTreeLook(w, tree->Look());
  }
}

void TBinding::ChildrenChanged() { FRenderer.SyncChildren(*this); }

// ---------------------------------------------------------------- TRenderer

TRenderer::TRenderer(const TImageSource *images) : FImages(images) {}

void TRenderer::SetHostKeys(std::vector<QKeySequence> keys) { FHostKeys = std::move(keys); }

// An empty sequence is never a host key, so actions without a shortcut do not match.
bool TRenderer::IsHostKey(const QKeySequence &key) const {
  return !key.isEmpty() && std::find(FHostKeys.begin(), FHostKeys.end(), key) != FHostKeys.end();
}

TRenderer::~TRenderer() {
  // Bindings first (they let go of their controls), then the menus their widgets point to.
  FBindings.clear();
  FMenus.clear();
}

QWidget *TRenderer::Render(Vcl::TControl &control, QWidget *parent) {
  // Rendering a control again deletes its earlier widget, so pointers to that widget must not be
  // kept across this call.
  if (BindingOf(control))
    Unbind(&control, true);
  TBinding &binding = Bind(control, parent);
  binding.SetRoot(true);
  // Bind has already shown the properties, but as for a child; now that the root flag is set,
  // bounds and visibility have to take their root branches.
  binding.SyncAll();
  return binding.Widget();
}

TBinding &TRenderer::Bind(Vcl::TControl &control, QWidget *parent) {
  std::unique_ptr<TBinding> made = MakeBinding(control, parent);
  TBinding &binding = *made;
  // Stored before its children are bound, so lookups made meanwhile find it. The reference stays
  // valid when the map grows, since the binding itself lives on the heap.
  FBindings[&control] = std::move(made);
  binding.SyncAll();
  binding.ChildrenChanged();
  return binding;
}

std::unique_ptr<TBinding> TRenderer::MakeBinding(Vcl::TControl &control, QWidget *parent) {
  // The tree binding is tried first; a null result passes the control on to the general bindings.
  if (auto b = MakeTreeBinding(*this, control, parent))
    return b;
  return MakeControlBinding(*this, control, parent);
}

// With A and B before and B and C now, A is unbound with its widget, B keeps its binding and C
// gets a new one. Raising B and then C leaves C on top. A control that is no TWinControl counts as
// having no children.
void TRenderer::SyncChildren(TBinding &container) {
  std::vector<Vcl::TControl *> now;
  if (auto *win = dynamic_cast<Vcl::TWinControl *>(&container.Control()))
    for (std::size_t i = 0; i < win->ControlCount(); ++i)
      now.push_back(&win->Controls(i));
  const std::vector<Vcl::TControl *> before = container.FChildren;
  for (Vcl::TControl *c : before)
    if (std::find(now.begin(), now.end(), c) == now.end())
      Unbind(c, true);
  container.FChildren = now;
  for (Vcl::TControl *c : now)
    if (!BindingOf(*c))
      Bind(*c, container.Widget());
  // Later children lie on top of earlier ones, as the control tree orders them.
  for (Vcl::TControl *c : now)
    if (QWidget *w = WidgetOf(*c))
      w->raise();
}

void TRenderer::Unbind(const Vcl::TComponent *control, bool deleteWidget) {
  // Makes a repeated call harmless, such as one for a control whose binding has already ended.
  if (FBindings.find(control) == FBindings.end())
    return;
  // The whole subtree leaves the map first, so nothing below re-enters for it; the bindings end (and disconnect)
  // before the widget goes, so its destruction is not taken for the user's.
  std::vector<std::unique_ptr<TBinding>> ending;
  // Child addresses serve only as map keys here; one whose binding is already gone is skipped.
  std::vector<const Vcl::TComponent *> stack{control};
  while (!stack.empty()) {
    const Vcl::TComponent *c = stack.back();
    stack.pop_back();
    const auto found = FBindings.find(c);
    if (found == FBindings.end())
      continue;
    for (Vcl::TControl *child : found->second->FChildren)
      stack.push_back(child);
    ending.push_back(std::move(found->second));
    FBindings.erase(found);
  }
  // The first binding taken out is that of the control itself. Its widget is noted before the
  // bindings are destroyed, and the QPointer turns null if the widget goes meanwhile. Deleting it
  // also deletes the widgets parented below it.
  QPointer<QWidget> widget = ending.front()->Widget();
  ending.clear();
  if (deleteWidget && widget)
    delete widget.data();
}

QWidget *TRenderer::WidgetOf(const Vcl::TComponent &control) const {
  const TBinding *b = BindingOf(control);
  return b ? b->Widget() : nullptr;
}

TBinding *TRenderer::BindingOf(const Vcl::TComponent &control) const {
  const auto it = FBindings.find(&control);
  return it == FBindings.end() ? nullptr : it->second.get();
}

QMenu *TRenderer::MenuOf(Vcl::TPopupMenu &menu) {
  // The slot reference survives other menus being added while this one is built, because an
  // unordered_map keeps its elements in place when it rehashes.
  auto &slot = FMenus[&menu];
  if (!slot)
    slot = std::make_unique<TMenuBinding>(*this, menu);
  return &slot->Menu();
}

// Only looks up, unlike MenuOf: a menu not yet asked for gives nullptr and is not built.
TMenuBinding *TRenderer::MenuBindingOf(const Vcl::TPopupMenu &menu) const {
  const auto it = FMenus.find(&menu);
  return it == FMenus.end() ? nullptr : it->second.get();
}

// Erasing the binding destroys its QMenu too; an unknown address does nothing.
void TRenderer::UnbindMenu(const Vcl::TComponent *menu) { FMenus.erase(menu); }

QIcon TRenderer::Icon(const Vcl::TComponent *images, int index) const {
  const auto *list = dynamic_cast<const Vcl::TImageList *>(images);
  // The cast gives null for a null component or one that is no image list. With a Count of 3,
  // indexes 0 to 2 reach the source, and -1 or 3 give a null icon.
  if (!FImages || !list || index < 0 || index >= list->Count())
    return {};
  return FImages->Icon(*list, index);
}

std::vector<QIcon> TRenderer::Animation(std::string_view name) const {
  return FImages && !name.empty() ? FImages->Animation(name) : std::vector<QIcon>();
}

} // namespace Desktop
