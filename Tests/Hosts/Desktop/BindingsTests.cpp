// The bindings against their models: a change of the model shows in the widget, the user's input on the widget
// reaches the model as its own input, and the widget tree follows the control tree as controls come and go.
#include "Renderer.h"

#include "Vcl/ActnList.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"
#include "Vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Desktop;

// Every image is a square in a colour of its own, so a test can tell which one a widget shows.
class TColourImages : public TImageSource {
public:
  QIcon Icon(const Vcl::TImageList &, int index) const override {
    QPixmap p(16, 16);
    // The hue depends on the index alone: 0 gives 0, 1 gives 40, and 9 is back at 0, so only the
    // first nine images differ.
    p.fill(QColor::fromHsv((index * 40) % 360, 255, 255));
    return QIcon(p);
  }
};

// A window with one control of each kind and a toolbar of two actions, rendered.
struct TWindow {
  // Builds the whole model and shows the form before the one call of Render, so the first
  // rendering has to pick up everything set here. Whatever a test changes afterwards reaches the
  // widgets through the bindings instead.
  TWindow() {
    form.SetName("Form");
    form.SetCaption("Window");
    form.SetBounds(0, 0, 400, 300);
    images.Add("Run");
    images.Add("Stop");
    run = &actions.Add("actRun");
    run->SetCaption("Run");
    run->SetHint("Run it");
    run->SetImageIndex(0);
    run->SetShortCut(Vcl::ShortCut(Vcl::vkF9, Vcl::ssShift | Vcl::ssAlt));
    run->OnExecute = [this](Vcl::TComponent &) { ++runs; };
    show = &actions.Add("actShow");
    show->SetCaption("Show");
    // Executing the action flips its checked state by itself; it has no OnExecute. It starts
    // checked, so a first trigger unchecks it.
    show->SetAutoCheck(true);
    show->SetChecked(true);
    bar.SetName("Bar");
    bar.SetParent(&form);
    bar.SetImages(&images);
    // The order fixes the indices the tests use: 0 is the run button, 1 the separator, 2 the check
    // button.
    bar.AddButton(run);
    bar.AddSeparator();
    bar.AddButton(show, Vcl::TToolButtonStyle::tbsCheck);
    panel.SetName("Panel");
    panel.SetParent(&form);
    panel.SetAlign(Vcl::TAlign::alClient);
    for (Vcl::TControl *c : std::initializer_list<Vcl::TControl *>{&label, &edit, &check, &button, &progress})
      c->SetParent(&panel);
    label.SetCaption("&Port");
    edit.SetText("8088");
    check.SetCaption("Silent");
    button.SetCaption("Go");
    button.OnClick = [this](Vcl::TComponent &) { ++clicks; };
    form.Show();
    // Render returns a plain pointer; the window takes ownership of the top widget here.
    widget.reset(renderer.Render(form));
  }
  // Gives null when the control's widget is of another class, so a test that uses the result also
  // checks the kind of widget.
  template <class W> W *Widget(const Vcl::TComponent &c) { return qobject_cast<W *>(renderer.WidgetOf(c)); }
  QToolButton *ToolButton(std::size_t index) {
    auto *toolBar = Widget<QToolBar>(bar);
    // An index past the end gives a null action rather than a failure inside Qt, and the cast
    // passes the null on to the caller.
    return toolBar ? qobject_cast<QToolButton *>(
                         toolBar->widgetForAction(toolBar->actions().value(static_cast<int>(index))))
                   : nullptr;
  }
  QAction *ToolAction(std::size_t index) { return Widget<QToolBar>(bar)->actions().value(static_cast<int>(index)); }

  TColourImages colours;
  // Declared after the image source it points to and before the controls, so it outlives both the
  // widget and the controls when the window is taken down.
  TRenderer renderer{&colours};
  Vcl::TImageList images;
  Vcl::TActionList actions;
  // Point into the action list, which owns the actions; they stay in use while tests add further
  // actions to it.
  Vcl::TAction *run, *show;
  int runs = 0, clicks = 0;
  Vcl::TForm form;
  Vcl::TToolBar bar;
  Vcl::TPanel panel;
  Vcl::TLabel label;
  Vcl::TEdit edit;
  Vcl::TCheckBox check;
  Vcl::TButton button;
  Vcl::TProgressBar progress;
  std::unique_ptr<QWidget> widget; // last: goes before the controls
};

TEST(Bindings, TheWidgetTreeMirrorsTheControlTree) {
  TWindow w;
  ASSERT_NE(w.widget, nullptr);
  EXPECT_EQ(w.widget->windowTitle(), "Window");
  EXPECT_TRUE(w.widget->isVisible());
  EXPECT_EQ(w.widget->objectName(), "Form");
  EXPECT_EQ(w.Widget<QToolBar>(w.bar)->parentWidget(), w.widget.get());
  // A panel is shown by a QLabel too; with another widget class the cast would give null here.
  EXPECT_EQ(w.Widget<QLabel>(w.panel)->parentWidget(), w.widget.get());
  for (const Vcl::TControl *c :
       std::initializer_list<const Vcl::TControl *>{&w.label, &w.edit, &w.check, &w.button, &w.progress}) {
    QWidget *child = w.renderer.WidgetOf(*c);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parentWidget(), w.renderer.WidgetOf(w.panel));
    EXPECT_EQ(child->geometry(), QRect(c->Left(), c->Top(), c->Width(), c->Height()));
  }
  // The model's caption is "&Port"; the ampersand marks the access key and is not shown.
  EXPECT_EQ(w.Widget<QLabel>(w.label)->text(), "Port");
  EXPECT_EQ(w.Widget<QLineEdit>(w.edit)->text(), "8088");
  EXPECT_EQ(w.Widget<QPushButton>(w.button)->text(), "Go");
  // The panel fills what the toolbar leaves, as the model laid it out.
  EXPECT_EQ(w.Widget<QWidget>(w.panel)->geometry(),
            QRect(w.panel.Left(), w.panel.Top(), w.panel.Width(), w.panel.Height()));
  // The toolbar takes the top of the form, so the panel begins where the toolbar's height ends.
  EXPECT_EQ(w.panel.Top(), w.bar.Height());
}

TEST(Bindings, ChangesOfTheModelShowInTheWidgets) {
  // A case changes the model only in Change and looks at the widgets only in Check, so whatever
  // Check finds has come through the bindings.
  struct TCase {
    const char *Name;
    std::function<void(TWindow &)> Change;
    std::function<void(TWindow &)> Check;
  };
  const TCase cases[] = {
      {"caption", [](TWindow &w) { w.label.SetCaption("Host && name"); },
       [](TWindow &w) { EXPECT_EQ(w.Widget<QLabel>(w.label)->text(), "Host & name"); }},
      {"text and selection",
       [](TWindow &w) {
         w.edit.SetText("8090");
         w.edit.SetSelStart(1);
         // Start 1 and length 2 select "09" out of "8090".
         w.edit.SetSelLength(2);
       },
       [](TWindow &w) {
         EXPECT_EQ(w.Widget<QLineEdit>(w.edit)->text(), "8090");
         EXPECT_EQ(w.Widget<QLineEdit>(w.edit)->selectedText(), "09");
       }},
      {"read-only and numbers only",
       [](TWindow &w) {
         w.edit.SetReadOnly(true);
         w.edit.SetNumbersOnly(true);
       },
       [](TWindow &w) {
         EXPECT_TRUE(w.Widget<QLineEdit>(w.edit)->isReadOnly());
         // The restriction to digits shows as a validator on the line edit; which one it is stays
         // open here.
         EXPECT_NE(w.Widget<QLineEdit>(w.edit)->validator(), nullptr);
       }},
      {"checked", [](TWindow &w) { w.check.SetChecked(true); },
       [](TWindow &w) { EXPECT_TRUE(w.Widget<QCheckBox>(w.check)->isChecked()); }},
      {"enabled, visible",
       [](TWindow &w) {
         w.button.SetEnabled(false);
         w.label.Hide();
       },
       [](TWindow &w) {
         EXPECT_FALSE(w.Widget<QWidget>(w.button)->isEnabled());
         EXPECT_FALSE(w.Widget<QWidget>(w.label)->isVisible());
         // The neighbour stays visible, so hiding the label has not hidden the panel they share.
         EXPECT_TRUE(w.Widget<QWidget>(w.edit)->isVisible());
       }},
      {"hint shown only with ShowHint",
       [](TWindow &w) {
         w.edit.SetHint("The first port");
         // This control has a hint but never gets ShowHint, so its tooltip has to stay empty.
         w.button.SetHint("Not shown");
         w.edit.SetShowHint(true);
       },
       [](TWindow &w) {
         EXPECT_EQ(w.Widget<QWidget>(w.edit)->toolTip(), "The first port");
         EXPECT_EQ(w.Widget<QWidget>(w.button)->toolTip(), "");
       }},
      {"bounds", [](TWindow &w) { w.button.SetBounds(10, 20, 30, 40); },
       [](TWindow &w) { EXPECT_EQ(w.Widget<QWidget>(w.button)->geometry(), QRect(10, 20, 30, 40)); }},
      {"font, passed on to the children that use their parent's",
       [](TWindow &w) {
         // This is a copy; the panel changes only when SetFont hands it back.
         Vcl::TFont font = w.panel.Font();
         font.Size = 14;
         font.Style = {Vcl::TFontStyle::fsBold};
         w.panel.SetFont(font);
       },
       [](TWindow &w) {
         // The label never had a font set, so size 14 and bold can only come from its parent.
         EXPECT_EQ(w.Widget<QWidget>(w.label)->font().pointSize(), 14);
         EXPECT_TRUE(w.Widget<QWidget>(w.label)->font().bold());
       }},
      {"progress",
       [](TWindow &w) {
         w.progress.SetRange(0, 10);
         w.progress.SetPosition(7);
       },
       [](TWindow &w) {
         EXPECT_EQ(w.Widget<QProgressBar>(w.progress)->maximum(), 10);
         EXPECT_EQ(w.Widget<QProgressBar>(w.progress)->value(), 7);
       }},
      {"an action's state on its button",
       [](TWindow &w) {
         w.run->SetEnabled(false);
         w.run->SetHint("Nothing to run");
         w.show->SetChecked(false);
       },
       [](TWindow &w) {
         EXPECT_FALSE(w.ToolAction(0)->isEnabled());
         EXPECT_FALSE(w.ToolButton(0)->isEnabled());
         EXPECT_EQ(w.ToolAction(0)->toolTip(), "Nothing to run");
         // Unchecking the action has to show on both the QAction and the button made for it, index
         // 2 in the toolbar.
         EXPECT_FALSE(w.ToolAction(2)->isChecked());
         EXPECT_FALSE(w.ToolButton(2)->isDown() || w.ToolButton(2)->isChecked());
       }},
      {"an action hidden", [](TWindow &w) { w.run->SetVisible(false); },
       [](TWindow &w) { EXPECT_FALSE(w.ToolAction(0)->isVisible()); }},
      {"an action's image", [](TWindow &w) { w.run->SetImageIndex(1); },
       [](TWindow &w) {
         const QImage shown = w.ToolAction(0)->icon().pixmap(16, 16).toImage();
         const QImage stop = TColourImages().Icon(w.images, 1).pixmap(16, 16).toImage();
         // Each picture is one solid colour, so its centre pixel is enough to tell image 1 from
         // image 0.
         EXPECT_EQ(shown.pixelColor(8, 8), stop.pixelColor(8, 8));
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh window for each case keeps one case's changes out of the next.
    TWindow w;
    c.Change(w);
    c.Check(w);
  }
}

// A widget that paints at once (as QProgressBar does when its value moves far enough) paints every dirty part of the
// window with it, in the middle of whatever moved it: a stream of results would paint the trees with every step.
TEST(Bindings, AProgressBarsMoveIsPaintedWithTheWindowsNextPaint) {
  TWindow w;
  auto *bar = w.Widget<QProgressBar>(w.progress);
  ASSERT_NE(bar, nullptr);
  // Paint events come only once the window is exposed, and the call after this one works off the
  // first paints, so that counting starts from a quiet window.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.widget.get()));
  QCoreApplication::processEvents();
  struct TPaints : QObject {
    int Count = 0;
    bool eventFilter(QObject *, QEvent *e) override {
      // Adds 1 for a paint and 0 for anything else; returning false lets the event go on to the
      // bar.
      Count += e->type() == QEvent::Paint;
      return false;
    }
  } paints;
  bar->installEventFilter(&paints);
  // No events are processed before the first step of the loop, so a repaint caused by the new
  // range joins that step's single paint.
  w.progress.SetRange(0, 100);
  // Two moves forward and one back, each far enough that a bar painting at once would be caught.
  for (int position : {50, 100, 10}) {
    SCOPED_TRACE(position);
    w.progress.SetPosition(position);
    EXPECT_EQ(bar->value(), position);
    // The value is already new while nothing has been painted; the paint may come only with the
    // event loop below.
    EXPECT_EQ(paints.Count, 0);
    // Updates must not stay switched off after the move, or the bar would never paint again.
    EXPECT_TRUE(bar->updatesEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.Count, 1);
    paints.Count = 0;
  }
  w.progress.SetPosition(10); // unchanged: nothing to paint
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.Count, 0);
}

TEST(Bindings, TheUsersInputReachesTheModelAsItsOwn) {
  TWindow w;
  std::vector<std::string> edits;
  w.edit.OnChange = [&](Vcl::TComponent &) { edits.push_back(w.edit.Text()); };
  int checks = 0;
  w.check.OnClick = [&](Vcl::TComponent &) { ++checks; };

  QTest::mouseClick(w.Widget<QPushButton>(w.button), Qt::LeftButton);
  EXPECT_EQ(w.clicks, 1);

  w.Widget<QCheckBox>(w.check)->click();
  EXPECT_TRUE(w.check.Checked());
  // One click counts once: bringing the widget in line with the model must not come back as a
  // second click.
  EXPECT_EQ(checks, 1);
  // A disabled check box refuses the click; the widget keeps showing the model.
  w.check.SetEnabled(false);
  // Enabled behind the model's back, so that the click gets past Qt and it is the model that
  // refuses it.
  w.Widget<QCheckBox>(w.check)->setEnabled(true);
  w.Widget<QCheckBox>(w.check)->click();
  EXPECT_TRUE(w.check.Checked());
  EXPECT_TRUE(w.Widget<QCheckBox>(w.check)->isChecked());

  auto *line = w.Widget<QLineEdit>(w.edit);
  line->setFocus();
  // Puts the caret after the last character of "8088", so typing "1" gives "80881" with the caret
  // at 5.
  line->setCursorPosition(4);
  QTest::keyClicks(line, "1");
  EXPECT_EQ(w.edit.Text(), "80881");
  EXPECT_EQ(w.edit.SelStart(), 5);
  EXPECT_EQ(edits.back(), "80881");
  line->selectAll();
  // Selecting changes no text, yet the selection has to reach the model as well.
  EXPECT_EQ(w.edit.SelLength(), 5);

  // A tool button's click is the button's: its action runs; a check button's action toggles and shows pressed.
  w.ToolAction(0)->trigger();
  EXPECT_EQ(w.runs, 1);
  // The toggle happens in the model; both the action there and the QAction here must end up
  // unchecked, and the second trigger brings both back.
  w.ToolAction(2)->trigger();
  EXPECT_FALSE(w.show->Checked());
  EXPECT_FALSE(w.ToolAction(2)->isChecked());
  w.ToolAction(2)->trigger();
  EXPECT_TRUE(w.show->Checked());
  EXPECT_TRUE(w.ToolAction(2)->isChecked());
  // Disabled: Qt does not trigger it, and were it asked to, the button would refuse.
  w.run->SetEnabled(false);
  w.ToolAction(0)->setEnabled(true);
  w.ToolAction(0)->trigger();
  EXPECT_EQ(w.runs, 1);
  // After the refusal the QAction shows the model's state again, although the test had enabled it
  // by hand.
  EXPECT_FALSE(w.ToolAction(0)->isEnabled());
}

TEST(Bindings, AnActionsShortcutRunsItFromTheWindow) {
  TWindow w;
  EXPECT_EQ(w.ToolAction(0)->shortcut(), QKeySequence("Shift+Alt+F9"));
  w.widget->activateWindow();
  // Qt matches a window's shortcuts only while that window is active, so it is made active
  // explicitly before the key is sent.
  QApplication::setActiveWindow(w.widget.get());
  QTest::keyClick(w.widget.get(), Qt::Key_F9, Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_EQ(w.runs, 1);
}

TEST(Bindings, TheRootsSizeGoesToTheModelWhichLaysOutTheRest) {
  TWindow w;
  // The size travels from the top widget to the form, whose layout then sizes the panel's widget:
  // 500 wide and 350 less the toolbar's height.
  w.widget->resize(500, 350);
  EXPECT_EQ(w.form.Width(), 500);
  EXPECT_EQ(w.form.Height(), 350);
  EXPECT_EQ(w.panel.Width(), 500);
  EXPECT_EQ(w.renderer.WidgetOf(w.panel)->size(), QSize(500, 350 - w.bar.Height()));
}

TEST(Bindings, WidgetsComeAndGoWithTheirControls) {
  TWindow w;
  // Becomes null when the widget is deleted, which lets the test see the deletion after the
  // control has left its parent.
  QPointer<QWidget> labelWidget = w.renderer.WidgetOf(w.label);
  {
    Vcl::TLabel extra;
    extra.SetCaption("extra");
    // The panel is already rendered, so joining it is enough to get a widget; Render is not called
    // again.
    extra.SetParent(&w.panel);
    ASSERT_NE(w.renderer.WidgetOf(extra), nullptr);
    EXPECT_EQ(w.renderer.WidgetOf(extra)->parentWidget(), w.renderer.WidgetOf(w.panel));
    // Moved to another rendered parent: shown there.
    extra.SetParent(&w.form);
    ASSERT_NE(w.renderer.WidgetOf(extra), nullptr);
    EXPECT_EQ(w.renderer.WidgetOf(extra)->parentWidget(), w.widget.get());
    EXPECT_EQ(qobject_cast<QLabel *>(w.renderer.WidgetOf(extra))->text(), "extra");
  }
  // The extra label left the panel when it moved to the form, so the panel is back to its own five
  // controls.
  EXPECT_EQ(w.panel.ControlCount(), 5u);
  // Without a parent the control is outside the rendered tree: its widget is deleted and nothing
  // observes it any more.
  w.label.SetParent(nullptr);
  EXPECT_EQ(w.renderer.WidgetOf(w.label), nullptr);
  EXPECT_TRUE(labelWidget.isNull());
  EXPECT_EQ(w.label.Observer(), nullptr);
  // A widget deleted by Qt ends its binding: the control is no longer watched.
  delete w.renderer.WidgetOf(w.edit);
  EXPECT_EQ(w.edit.Observer(), nullptr);
  // The control works on without a widget; with no observer left, the change has nowhere to go.
  w.edit.SetText("still fine");
}

TEST(Bindings, AControlTreeMayDieBeforeItsWidgets) {
  TColourImages colours;
  TRenderer renderer(&colours);
  // These only watch. No test variable owns the widgets, so they can go only by way of the
  // controls.
  QPointer<QWidget> top, child;
  {
    Vcl::TForm form;
    Vcl::TPanel panel;
    panel.SetParent(&form);
    Vcl::TToolBar bar;
    bar.SetParent(&panel);
    // Locals are destroyed in reverse order, so this action goes before the toolbar whose button
    // uses it, and the form goes last.
    Vcl::TAction action;
    bar.AddButton(&action);
    Vcl::TPopupMenu menu;
    menu.Items().Add("x");
    // Creates the Qt menu, so that the popup below dies with a menu bound to it.
    renderer.MenuOf(menu);
    top = renderer.Render(form);
    child = renderer.WidgetOf(panel);
    ASSERT_FALSE(child.isNull());
  }
  // The widgets went with their controls, the menu with its popup.
  EXPECT_TRUE(child.isNull());
  EXPECT_TRUE(top.isNull());
}

TEST(Bindings, APopupMenuOpensWhereItsControlSaysAndItsItemsAreItsOwn) {
  TWindow w;
  Vcl::TPopupMenu menu;
  menu.SetImages(&w.images);
  Vcl::TMenuItem &type = menu.Items().Add("&Type");
  Vcl::TMenuItem &fixture = menu.Items().Add("Fixture");
  menu.Items().AddSeparator();
  // Added without a caption: its text, shortcut and click all come from the run action.
  menu.Items().Add().SetAction(w.run);
  std::vector<std::string> clicked;
  for (Vcl::TMenuItem *item : {&type, &fixture})
    item->OnClick = [&clicked](Vcl::TComponent &sender) {
      clicked.push_back(static_cast<Vcl::TMenuItem &>(sender).Caption());
    };
  // Sets the marks only when the menu opens, so finding them in the Qt menu proves that the
  // handler ran and that its changes were carried over.
  menu.OnPopup = [&](Vcl::TComponent &) {
    type.SetChecked(true);
    fixture.SetChecked(false);
  };
  QMenu *qmenu = w.renderer.MenuOf(menu);
  ASSERT_EQ(qmenu->actions().size(), 4);
  EXPECT_EQ(qmenu->actions()[0]->text(), "&Type");
  EXPECT_TRUE(qmenu->actions()[2]->isSeparator());
  EXPECT_EQ(qmenu->actions()[3]->text(), "Run");
  EXPECT_EQ(qmenu->actions()[3]->shortcut(), QKeySequence("Shift+Alt+F9"));

  menu.SetPopupComponent(&w.button);
  menu.Popup(5, 6);
  EXPECT_TRUE(qmenu->isVisible());
  EXPECT_TRUE(qmenu->actions()[0]->isChecked());
  EXPECT_FALSE(qmenu->actions()[1]->isChecked());
  qmenu->actions()[1]->trigger();
  qmenu->actions()[3]->trigger();
  // Only the triggered item reports a click; the fourth item runs its action and leaves this list
  // alone.
  EXPECT_EQ(clicked, std::vector<std::string>{"Fixture"});
  EXPECT_EQ(w.runs, 1);
  qmenu->hide();

  // Items added and deleted later are there too.
  menu.Items().Delete(0);
  // The chained call adds "Sub" below "Later", which makes "Later" a submenu. One item deleted and
  // one added leaves four.
  menu.Items().Add("Later").Add("Sub");
  ASSERT_EQ(qmenu->actions().size(), 4);
  EXPECT_EQ(qmenu->actions()[0]->text(), "Fixture");
  ASSERT_NE(qmenu->actions()[3]->menu(), nullptr);
  EXPECT_EQ(qmenu->actions()[3]->menu()->actions().value(0)->text(), "Sub");
}

TEST(Bindings, ADropDownButtonOpensItsMenuAfterTheMenusOnPopup) {
  TWindow w;
  Vcl::TPopupMenu menu;
  Vcl::TMenuItem &item = menu.Items().Add("Type");
  int popups = 0;
  menu.OnPopup = [&](Vcl::TComponent &) {
    ++popups;
    item.SetChecked(true);
  };
  Vcl::TAction &groupBy = w.actions.Add("actGroupBy");
  groupBy.SetCaption("Group by");
  w.bar.AddButton(&groupBy, Vcl::TToolButtonStyle::tbsDropDown).SetDropdownMenu(&menu);
  QToolButton *button = w.ToolButton(w.bar.ButtonCount() - 1);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
  ASSERT_EQ(button->menu(), w.renderer.MenuOf(menu));
  // Sends the signal Qt gives just before it opens a menu, so the model's side of the opening is
  // tested without any menu on the screen.
  emit button->menu()->aboutToShow();
  EXPECT_EQ(popups, 1);
  // The model has to count this as one popup, though Popup itself was never called.
  EXPECT_EQ(menu.PopupCount(), 1u);
  EXPECT_TRUE(button->menu()->actions()[0]->isChecked());
  EXPECT_FALSE(button->menu()->isVisible()) << "Qt shows it itself, once";
}

} // namespace
