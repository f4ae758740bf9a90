#include "Bindings.h"

#include "MenuBinding.h"

#include "Vcl/ComCtrls.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"
#include "Vcl/StdCtrls.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace Desktop {

namespace {

// A label's caption without its '&' accelerator marks ("&&" stands for one '&').
QString PlainCaption(const std::string &caption) {
  std::string s;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size())
      ++i;
    s += caption[i];
  }
  return QStringOf(s);
}

// Runs f while the widget's signals are not the user's.
template <class F> void Quietly(QObject &object, F f) {
  const QSignalBlocker block(object);
  f();
}

// ---- containers

class TContainerBinding : public TBinding {
public:
  TContainerBinding(TRenderer &r, Vcl::TControl &c, QWidget *parent) : TBinding(r, c, new QWidget(parent)) {}
};

class TFormBinding : public TBinding {
public:
  TFormBinding(TRenderer &r, Vcl::TForm &form, QWidget *parent) : TBinding(r, form, new QWidget(parent)), FForm(form) {}
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("Caption");
  }

protected:
  void Sync(std::string_view p) override {
    if (p == "Caption")
      FWidget->setWindowTitle(QStringOf(FForm.Caption()));
    else
      TBinding::Sync(p);
  }
  Vcl::TForm &FForm;
};

// A panel is a frame that shows its caption in the middle, under its children.
class TPanelBinding : public TBinding {
public:
  TPanelBinding(TRenderer &r, Vcl::TPanel &panel, QWidget *parent)
      : TBinding(r, panel, new QLabel(parent)), FPanel(panel) {
    Label().setAlignment(Qt::AlignCenter);
  }
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("Caption");
    Sync("BevelOuter");
  }

protected:
  QLabel &Label() { return static_cast<QLabel &>(*FWidget); }
  void Sync(std::string_view p) override {
    if (p == "Caption") {
      Label().setText(PlainCaption(FPanel.Caption()));
    } else if (p == "BevelOuter" || p == "BevelInner") {
      const Vcl::TBevelCut cut = FPanel.BevelOuter();
      Label().setFrameShape(cut == Vcl::TBevelCut::bvNone ? QFrame::NoFrame : QFrame::Panel);
      Label().setFrameShadow(cut == Vcl::TBevelCut::bvLowered ? QFrame::Sunken : QFrame::Raised);
    } else {
      TBinding::Sync(p);
    }
  }
  Vcl::TPanel &FPanel;
};

// ---- standard controls

class TLabelBinding : public TBinding {
public:
  TLabelBinding(TRenderer &r, Vcl::TLabel &label, QWidget *parent)
      : TBinding(r, label, new QLabel(parent)), FLabel(label) {}
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("Caption");
  }

protected:
  void Sync(std::string_view p) override {
    if (p == "Caption")
      static_cast<QLabel &>(*FWidget).setText(PlainCaption(FLabel.Caption()));
    else
      TBinding::Sync(p);
  }
  Vcl::TLabel &FLabel;
};

class TEditBinding : public TBinding {
public:
  TEditBinding(TRenderer &r, Vcl::TEdit &edit, QWidget *parent)
      : TBinding(r, edit, new QLineEdit(parent)), FEdit(edit) {
    // What the user types becomes the edit's text; the caret and selection follow.
    QObject::connect(&Line(), &QLineEdit::textEdited, &FConnections, [this](const QString &text) {
      if (FSyncing)
        return;
      const int cursor = Line().cursorPosition();
      FEdit.SetText(text.toStdString());
      FEdit.SetSelStart(cursor);
    });
    QObject::connect(&Line(), &QLineEdit::selectionChanged, &FConnections, [this] { SelectionFromView(); });
    QObject::connect(&Line(), &QLineEdit::cursorPositionChanged, &FConnections, [this] { SelectionFromView(); });
  }
  void SyncAll() override {
    TBinding::SyncAll();
    for (std::string_view p : {"Text", "TextHint", "ReadOnly", "NumbersOnly", "Selection"})
      Sync(p);
  }

protected:
  QLineEdit &Line() { return static_cast<QLineEdit &>(*FWidget); }
  void SelectionFromView() {
    if (FSyncing)
      return;
    // Read first: the edit's echo of each step puts the line's selection where the edit has it so far.
    const bool selected = Line().hasSelectedText();
    const int start = selected ? Line().selectionStart() : Line().cursorPosition();
    const int length = selected ? Line().selectionLength() : 0;
    FEdit.SetSelStart(start);
    if (length > 0)
      FEdit.SetSelLength(length);
  }
  void Sync(std::string_view p) override {
    QLineEdit &line = Line();
    if (p == "Text") {
      const QString text = QStringOf(FEdit.Text());
      if (line.text() != text)
        Quietly(line, [&] { line.setText(text); });
    } else if (p == "TextHint") {
      line.setPlaceholderText(QStringOf(FEdit.TextHint()));
    } else if (p == "ReadOnly") {
      line.setReadOnly(FEdit.ReadOnly());
    } else if (p == "NumbersOnly") {
      if (FEdit.NumbersOnly())
        line.setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), &line));
      else
        line.setValidator(nullptr);
    } else if (p == "Selection") {
      Quietly(line, [&] {
        if (FEdit.SelLength() > 0)
          line.setSelection(FEdit.SelStart(), FEdit.SelLength());
        else
          line.setCursorPosition(FEdit.SelStart());
      });
    } else {
      TBinding::Sync(p);
    }
  }
  Vcl::TEdit &FEdit;
};

class TCheckBoxBinding : public TBinding {
public:
  TCheckBoxBinding(TRenderer &r, Vcl::TCheckBox &box, QWidget *parent)
      : TBinding(r, box, new QCheckBox(parent)), FBox(box) {
    QObject::connect(&Box(), &QCheckBox::clicked, &FConnections, [this] {
      if (FSyncing)
        return;
      FBox.Click();
      Sync("Checked"); // also when the control kept its state
    });
  }
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("Caption");
    Sync("Checked");
  }

protected:
  QCheckBox &Box() { return static_cast<QCheckBox &>(*FWidget); }
  void Sync(std::string_view p) override {
    if (p == "Caption")
      Box().setText(QStringOf(FBox.Caption()));
    else if (p == "Checked")
      Quietly(Box(), [&] { Box().setChecked(FBox.Checked()); });
    else
      TBinding::Sync(p);
  }
  Vcl::TCheckBox &FBox;
};

class TButtonBinding : public TBinding {
public:
  TButtonBinding(TRenderer &r, Vcl::TButton &button, QWidget *parent)
      : TBinding(r, button, new QPushButton(parent)), FButton(button) {
    QObject::connect(static_cast<QPushButton *>(FWidget.data()), &QPushButton::clicked, &FConnections, [this] {
      if (!FSyncing)
        FButton.Click();
    });
  }
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("Caption");
  }

protected:
  void Sync(std::string_view p) override {
    if (p == "Caption")
      static_cast<QPushButton &>(*FWidget).setText(QStringOf(FButton.Caption()));
    else
      TBinding::Sync(p);
  }
  Vcl::TButton &FButton;
};

class TProgressBarBinding : public TBinding {
public:
  TProgressBarBinding(TRenderer &r, Vcl::TProgressBar &bar, QWidget *parent)
      : TBinding(r, bar, new QProgressBar(parent)), FBar(bar) {
    static_cast<QProgressBar &>(*FWidget).setTextVisible(false);
  }
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("Position");
  }

protected:
  void Sync(std::string_view p) override {
    auto &bar = static_cast<QProgressBar &>(*FWidget);
    if (p == "Min" || p == "Max" || p == "Position") {
      bar.setRange(std::min(FBar.Min(), FBar.Max()), std::max(FBar.Min(), FBar.Max()));
      if (bar.value() == FBar.Position())
        return;
      // QProgressBar paints at once when its value moves far enough, and such a paint draws every dirty part of the
      // window there and then: a run stepping the bar would paint the trees in the middle of adding results. With
      // updates held, the new value is shown with the window's next paint.
      if (!bar.updatesEnabled()) {
        bar.setValue(FBar.Position());
        return;
      }
      bar.setUpdatesEnabled(false);
      bar.setValue(FBar.Position());
      bar.setUpdatesEnabled(true);
    } else {
      TBinding::Sync(p);
    }
  }
  Vcl::TProgressBar &FBar;
};

class TTrackBarBinding : public TBinding {
public:
  TTrackBarBinding(TRenderer &r, Vcl::TTrackBar &bar, QWidget *parent)
      : TBinding(r, bar, new QSlider(Qt::Horizontal, parent)), FBar(bar) {
    QObject::connect(&Slider(), &QSlider::valueChanged, &FConnections, [this](int value) {
      if (!FSyncing)
        FBar.SetPosition(value);
    });
  }
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("Position");
    Sync("Frequency");
  }

protected:
  QSlider &Slider() { return static_cast<QSlider &>(*FWidget); }
  void Sync(std::string_view p) override {
    if (p == "Min" || p == "Max" || p == "Position") {
      Quietly(Slider(), [&] {
        Slider().setRange(FBar.Min(), FBar.Max());
        Slider().setValue(FBar.Position());
      });
    } else if (p == "Frequency") {
      Slider().setTickPosition(QSlider::TicksBelow);
      Slider().setTickInterval(FBar.Frequency());
    } else {
      TBinding::Sync(p);
    }
  }
  Vcl::TTrackBar &FBar;
};

// Two arrow buttons, up (next) over down (previous).
class TUpDownBinding : public TBinding {
public:
  TUpDownBinding(TRenderer &r, Vcl::TUpDown &upDown, QWidget *parent)
      : TBinding(r, upDown, new QWidget(parent)), FUpDown(upDown) {
    auto *layout = new QVBoxLayout(FWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (auto [arrow, button] :
         {std::pair{Qt::UpArrow, Vcl::TUDBtnType::btNext}, std::pair{Qt::DownArrow, Vcl::TUDBtnType::btPrev}}) {
      auto *b = new QToolButton(FWidget);
      b->setArrowType(arrow);
      b->setObjectName(arrow == Qt::UpArrow ? "up" : "down");
      b->setAutoRepeat(true);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      layout->addWidget(b);
      QObject::connect(b, &QToolButton::clicked, &FConnections, [this, button = button] { FUpDown.Click(button); });
    }
  }

protected:
  Vcl::TUpDown &FUpDown;
};

// A picture shows its image, or, while Animate is on, plays its named animation: the frames are the view's own, so
// the binding steps them on a Qt timer of its own (the plug-in only says when to play).
class TImageBinding : public TBinding {
public:
  TImageBinding(TRenderer &r, Vcl::TImage &image, QWidget *parent)
      : TBinding(r, image, new QLabel(parent)), FImage(image) {
    static_cast<QLabel &>(*FWidget).setAlignment(Qt::AlignCenter);
    FTimer.setInterval(FrameInterval);
    QObject::connect(&FTimer, &QTimer::timeout, &FConnections, [this] {
      if (!FFrames.empty())
        ShowFrame((FFrame + 1) % static_cast<int>(FFrames.size()));
    });
  }
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("Animate");
  }

protected:
  static constexpr int FrameInterval = 80; // ms: 12 frames a turn, about one turn a second

  void Sync(std::string_view p) override {
    if (p == "Bounds" || p == "Visible")
      TBinding::Sync(p);
    if (p != "ImageIndex" && p != "Images" && p != "Bounds" && p != "Animate" && p != "AnimationName" &&
        p != "Visible") {
      TBinding::Sync(p);
      return;
    }
    FFrames = FImage.Animate() ? FRenderer.Animation(FImage.AnimationName()) : std::vector<QIcon>();
    if (!FFrames.empty()) {
      ShowFrame(FFrame < static_cast<int>(FFrames.size()) ? FFrame : 0);
      if (FImage.Visible() && !FTimer.isActive())
        FTimer.start();
      else if (!FImage.Visible())
        FTimer.stop();
      return;
    }
    FTimer.stop();
    FFrame = 0;
    ShowIcon(FRenderer.Icon(FImage.Images(), FImage.ImageIndex()));
  }

  void ShowFrame(int frame) {
    FFrame = frame;
    ShowIcon(FFrames[static_cast<std::size_t>(frame)]);
  }
  void ShowIcon(const QIcon &icon) {
    auto &label = static_cast<QLabel &>(*FWidget);
    // At the screen's pixel density: the label draws the pixmap at its logical size.
    label.setPixmap(icon.isNull() ? QPixmap()
                                  : icon.pixmap(QSize(FImage.Width(), FImage.Height()), label.devicePixelRatioF()));
  }

  Vcl::TImage &FImage;
  QTimer FTimer; // steps the animation's frames while it plays
  std::vector<QIcon> FFrames;
  int FFrame = 0;
};

// ---- toolbar

// A toolbar button is a QAction on the bar: it shows what the button copies from its action (caption, hint, image,
// enabled, visible, checked as pressed) and the action's shortcut; triggering it is the button's click.
class TToolButtonBinding final : public Vcl::TComponentObserver {
public:
  TToolButtonBinding(TRenderer &renderer, Vcl::TToolButton &button, Vcl::TToolBar &bar, QToolBar &toolBar)
      : FRenderer(renderer), FButton(&button), FComponent(&button), FBar(bar) {
    if (button.Style() == Vcl::TToolButtonStyle::tbsSeparator) {
      FAction = toolBar.addSeparator();
    } else {
      FAction = toolBar.addAction(QString());
      FAction->setShortcutContext(Qt::WindowShortcut);
      QObject::connect(FAction, &QAction::triggered, &FConnections, [this] {
        if (FSyncing || !FButton)
          return;
        FButton->Click();
        if (FButton)
          SyncAll(); // a click the button refused leaves the action as the button is
      });
    }
    FAction->setObjectName(QStringOf(button.Name()));
    if (auto *widget = qobject_cast<QToolButton *>(toolBar.widgetForAction(FAction))) {
      FWidget = widget;
      // The hint is asked for when it is shown: an action may change what it says (OnHint).
      widget->installEventFilter(&FTipFilter);
      if (button.Style() == Vcl::TToolButtonStyle::tbsDropDown)
        widget->setPopupMode(QToolButton::MenuButtonPopup);
    }
    button.SetObserver(this);
    SyncAll();
  }
  ~TToolButtonBinding() {
    if (FButton && FComponent->Observer() == this)
      FComponent->SetObserver(nullptr);
    delete FAction.data();
  }

  Vcl::TToolButton *Button() const { return FButton; }
  QAction *Action() const { return FAction; }

  void SyncAll() {
    const bool was = FSyncing;
    FSyncing = true;
    Vcl::TToolButton &b = *FButton;
    QAction &a = *FAction;
    a.setVisible(b.Visible());
    if (b.Style() != Vcl::TToolButtonStyle::tbsSeparator) {
      a.setText(QStringOf(b.Caption()));
      a.setIcon(FRenderer.Icon(FBar.Images(), b.ImageIndex()));
      if (FWidget)
        FWidget->setToolButtonStyle(a.icon().isNull() || FBar.ShowCaptions() ? Qt::ToolButtonTextOnly
                                                                             : Qt::ToolButtonIconOnly);
      a.setEnabled(b.Enabled());
      a.setCheckable(b.Style() == Vcl::TToolButtonStyle::tbsCheck || b.Down());
      a.setChecked(b.Down());
      a.setToolTip(QStringOf(ShownHint()));
      const QKeySequence key = b.Action() ? KeySequenceOf(b.Action()->ShortCut()) : QKeySequence();
      a.setShortcut(FRenderer.IsHostKey(key) ? QKeySequence() : key);
      if (FWidget && b.Style() == Vcl::TToolButtonStyle::tbsDropDown)
        SetDropdown(b.DropdownMenu());
    }
    FSyncing = was;
  }

private:
  struct TTipFilter : QObject {
    explicit TTipFilter(TToolButtonBinding &owner) : Owner(owner) {}
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::ToolTip && Owner.FButton)
        Owner.FAction->setToolTip(QStringOf(Owner.ShownHint()));
      return false;
    }
    TToolButtonBinding &Owner;
  };

  std::string ShownHint() const {
    if (Vcl::TAction *action = FButton->Action())
      return action->ShownHint();
    return FButton->Hint();
  }

  // The arrow opens the button's menu: the button hears it (ArrowClick, so the menu's OnPopup runs first) and Qt
  // shows the menu where its arrow is.
  void SetDropdown(Vcl::TPopupMenu *menu) {
    QMenu *qmenu = menu ? FRenderer.MenuOf(*menu) : nullptr;
    if (FWidget->menu() == qmenu)
      return;
    FWidget->setMenu(qmenu);
    if (!qmenu)
      return;
    QObject::connect(qmenu, &QMenu::aboutToShow, &FConnections, [this, menu] {
      if (!FButton || FButton->DropdownMenu() != menu)
        return;
      TMenuBinding *binding = FRenderer.MenuBindingOf(*menu);
      if (binding)
        binding->SetOpening(true);
      FButton->ArrowClick();
      if (binding)
        binding->SetOpening(false);
    });
  }

  void PropertyChanged(Vcl::TComponent &, std::string_view) override {
    if (FAction)
      SyncAll();
  }
  void Destroying(Vcl::TComponent &sender) override {
    sender.SetObserver(nullptr);
    FButton = nullptr;
  }

  TRenderer &FRenderer;
  Vcl::TToolButton *FButton;   // not owned; nullptr once it died
  Vcl::TComponent *FComponent; // the same, as a component: the only view of it used while it dies
  Vcl::TToolBar &FBar;         // not owned; outlives the binding (its owner's)
  QPointer<QAction> FAction;   // owned (a child of the bar's widget)
  QPointer<QToolButton> FWidget;
  TTipFilter FTipFilter{*this};
  QObject FConnections;
  bool FSyncing = false;
};

class TToolBarBinding : public TBinding {
public:
  TToolBarBinding(TRenderer &r, Vcl::TToolBar &bar, QWidget *parent)
      : TBinding(r, bar, new QToolBar(parent)), FBar(bar) {
    Bar().setMovable(false);
    Bar().setFloatable(false);
  }
  ~TToolBarBinding() override { FButtons.clear(); }
  void SyncAll() override {
    TBinding::SyncAll();
    Sync("ButtonSize");
  }

protected:
  QToolBar &Bar() { return static_cast<QToolBar &>(*FWidget); }
  void Sync(std::string_view p) override {
    if (p == "ButtonSize") {
      Bar().setIconSize(QSize(16, 16));
    } else if (p == "Images" || p == "ShowCaptions") {
      for (auto &b : FButtons)
        b->SyncAll();
    } else {
      TBinding::Sync(p);
    }
  }
  // The buttons are the bar's actions, in the bar's order: laid out by the QToolBar, not as child widgets.
  void ChildrenChanged() override {
    FButtons.clear();
    for (std::size_t i = 0; i < FBar.ButtonCount(); ++i)
      FButtons.push_back(std::make_unique<TToolButtonBinding>(FRenderer, FBar.Buttons(i), FBar, Bar()));
  }
  Vcl::TToolBar &FBar;
  std::vector<std::unique_ptr<TToolButtonBinding>> FButtons;
};

} // namespace

std::unique_ptr<TBinding> MakeControlBinding(TRenderer &r, Vcl::TControl &c, QWidget *parent) {
  if (auto *bar = dynamic_cast<Vcl::TToolBar *>(&c))
    return std::make_unique<TToolBarBinding>(r, *bar, parent);
  if (auto *edit = dynamic_cast<Vcl::TEdit *>(&c))
    return std::make_unique<TEditBinding>(r, *edit, parent);
  if (auto *box = dynamic_cast<Vcl::TCheckBox *>(&c))
    return std::make_unique<TCheckBoxBinding>(r, *box, parent);
  if (auto *button = dynamic_cast<Vcl::TButton *>(&c))
    return std::make_unique<TButtonBinding>(r, *button, parent);
  if (auto *label = dynamic_cast<Vcl::TLabel *>(&c))
    return std::make_unique<TLabelBinding>(r, *label, parent);
  if (auto *panel = dynamic_cast<Vcl::TPanel *>(&c))
    return std::make_unique<TPanelBinding>(r, *panel, parent);
  if (auto *progress = dynamic_cast<Vcl::TProgressBar *>(&c))
    return std::make_unique<TProgressBarBinding>(r, *progress, parent);
  if (auto *track = dynamic_cast<Vcl::TTrackBar *>(&c))
    return std::make_unique<TTrackBarBinding>(r, *track, parent);
  if (auto *upDown = dynamic_cast<Vcl::TUpDown *>(&c))
    return std::make_unique<TUpDownBinding>(r, *upDown, parent);
  if (auto *image = dynamic_cast<Vcl::TImage *>(&c))
    return std::make_unique<TImageBinding>(r, *image, parent);
  if (auto *form = dynamic_cast<Vcl::TForm *>(&c))
    return std::make_unique<TFormBinding>(r, *form, parent);
  return std::make_unique<TContainerBinding>(r, c, parent);
}

} // namespace Desktop
