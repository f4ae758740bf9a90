/*
 * Shows a modal Qt message box for a requested set of buttons and translates the click back into a
 * modal result. Each button added is remembered beside the value it stands for, so after exec the
 * clicked widget is looked up in that list and not decoded from Qt's own codes.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <array>
#include <utility>

namespace Desktop {

namespace {

// A requested button without a row here is not shown; if that leaves none, the OK fallback
// applies.
constexpr std::array Buttons{
    std::pair{Vcl::TMsgDlgBtn::mbYes, QMessageBox::Yes},
    std::pair{Vcl::TMsgDlgBtn::mbNo, QMessageBox::No},
    std::pair{Vcl::TMsgDlgBtn::mbOK, QMessageBox::Ok},
    std::pair{Vcl::TMsgDlgBtn::mbCancel, QMessageBox::Cancel},
    std::pair{Vcl::TMsgDlgBtn::mbAbort, QMessageBox::Abort},
    std::pair{Vcl::TMsgDlgBtn::mbRetry, QMessageBox::Retry},
    std::pair{Vcl::TMsgDlgBtn::mbIgnore, QMessageBox::Ignore},
};

QMessageBox::Icon IconOf(Vcl::TMsgDlgType type) {
  switch (type) {
  case Vcl::TMsgDlgType::mtWarning:
    return QMessageBox::Warning;
  case Vcl::TMsgDlgType::mtError:
    return QMessageBox::Critical;
  case Vcl::TMsgDlgType::mtInformation:
    return QMessageBox::Information;
  case Vcl::TMsgDlgType::mtConfirmation:
    return QMessageBox::Question;
  case Vcl::TMsgDlgType::mtCustom:
    break;
  }
  return QMessageBox::NoIcon;
}

} // namespace

Vcl::TModalResult TMessageBoxes::MessageDlg(const std::string &msg, Vcl::TMsgDlgType type,
                                            Vcl::TMsgDlgButtons buttons) {
  QMessageBox box(IconOf(type), FTitle, QString::fromStdString(msg), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setObjectName(QStringLiteral("MessageDlg"));
  std::vector<std::pair<QAbstractButton *, Vcl::TMsgDlgBtn>> shown;
  for (const auto &[button, standard] : Buttons)
    if (buttons.Contains(button))
      shown.emplace_back(box.addButton(standard), button);
  // A box without buttons still needs a way out.
  if (shown.empty())
    shown.emplace_back(box.addButton(QMessageBox::Ok), Vcl::TMsgDlgBtn::mbOK);
  // Makes Escape and the window's close count as a click on the single button, so the lookup below
  // finds it.
  if (shown.size() == 1)
    box.setEscapeButton(shown.front().first);
  box.exec();
  QAbstractButton *clicked = box.clickedButton();
  for (const auto &[widget, button] : shown)
    if (widget == clicked)
      return Vcl::ModalResultOf(button);
  // Reached when clickedButton matches nothing shown, a null pointer included: Retry with Cancel
  // gives mrCancel, Abort with Retry gives mrNone.
  return buttons.Contains(Vcl::TMsgDlgBtn::mbCancel) ? Vcl::TModalResult::mrCancel : Vcl::TModalResult::mrNone;
}

} // namespace Desktop
