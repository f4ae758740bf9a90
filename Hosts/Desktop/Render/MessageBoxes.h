// The plug-in's message boxes as Qt message boxes: modal over the active window, the box's type as its icon, its
// buttons as the standard buttons, the button pressed as the modal result. Closing a box without a button (Escape,
// the window's close) answers Cancel when the box has it, else the one button of a box with a single button, else
// no result.
//
// Threads: the GUI thread only.
#pragma once

#include "Vcl/Dialogs.h"

#include <QString>

namespace Desktop {

class TMessageBoxes final : public Vcl::TDialogService {
public:
  explicit TMessageBoxes(QString title) : FTitle(std::move(title)) {}
  Vcl::TModalResult MessageDlg(const std::string &msg, Vcl::TMsgDlgType type, Vcl::TMsgDlgButtons buttons) override;

private:
  QString FTitle;
};

} // namespace Desktop
