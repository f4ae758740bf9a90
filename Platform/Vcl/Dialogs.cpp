/*
 * Maps message box buttons to modal results, turns the dialog enums into text, and answers boxes
 * from a script instead of a user. MessageDlg takes the next queued answer, checks it against the
 * box's buttons through ModalResultOf, and uses the ToString overloads to word what went wrong.
 * ShowMessage in the base class goes through MessageDlg too, so it also uses up an answer.
 */
#include "Vcl/Dialogs.h"

namespace Vcl {

TModalResult ModalResultOf(TMsgDlgBtn button) {
  switch (button) {
  case TMsgDlgBtn::mbYes:
    return TModalResult::mrYes;
  case TMsgDlgBtn::mbNo:
    return TModalResult::mrNo;
  case TMsgDlgBtn::mbOK:
    return TModalResult::mrOk;
  case TMsgDlgBtn::mbCancel:
    return TModalResult::mrCancel;
  case TMsgDlgBtn::mbAbort:
    return TModalResult::mrAbort;
  case TMsgDlgBtn::mbRetry:
    return TModalResult::mrRetry;
  case TMsgDlgBtn::mbIgnore:
    return TModalResult::mrIgnore;
  }
  // Reached only by a value outside the enum; with no default case above, a compiler can warn
  // about a button left out.
  return TModalResult::mrNone;
}

std::string_view ToString(TModalResult r) {
  switch (r) {
  case TModalResult::mrNone:
    return "mrNone";
  case TModalResult::mrOk:
    return "mrOk";
  case TModalResult::mrCancel:
    return "mrCancel";
  case TModalResult::mrAbort:
    return "mrAbort";
  case TModalResult::mrRetry:
    return "mrRetry";
  case TModalResult::mrIgnore:
    return "mrIgnore";
  case TModalResult::mrYes:
    return "mrYes";
  case TModalResult::mrNo:
    return "mrNo";
  }
  return "?";
}

std::string_view ToString(TMsgDlgType t) {
  switch (t) {
  case TMsgDlgType::mtWarning:
    return "mtWarning";
  case TMsgDlgType::mtError:
    return "mtError";
  case TMsgDlgType::mtInformation:
    return "mtInformation";
  case TMsgDlgType::mtConfirmation:
    return "mtConfirmation";
  case TMsgDlgType::mtCustom:
    return "mtCustom";
  }
  return "?";
}

std::string_view ToString(TMsgDlgBtn b) {
  switch (b) {
  case TMsgDlgBtn::mbYes:
    return "mbYes";
  case TMsgDlgBtn::mbNo:
    return "mbNo";
  case TMsgDlgBtn::mbOK:
    return "mbOK";
  case TMsgDlgBtn::mbCancel:
    return "mbCancel";
  case TMsgDlgBtn::mbAbort:
    return "mbAbort";
  case TMsgDlgBtn::mbRetry:
    return "mbRetry";
  case TMsgDlgBtn::mbIgnore:
    return "mbIgnore";
  }
  return "?";
}

// The order is that of the table, not of the caller: {mbNo, mbYes} gives "[mbYes, mbNo]", and an
// empty set gives "[]".
std::string ToString(TMsgDlgButtons buttons) {
  // A new button must be added here and to the list in MessageDlg, or both pass over it.
  static constexpr TMsgDlgBtn all[] = {TMsgDlgBtn::mbYes,    TMsgDlgBtn::mbNo,    TMsgDlgBtn::mbOK,
                                       TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry,
                                       TMsgDlgBtn::mbIgnore};
  std::string text = "[";
  for (TMsgDlgBtn b : all) {
    if (!buttons.Contains(b))
      continue;
    // A length of 1 means only the bracket is there, so the first name gets no comma.
    if (text.size() > 1)
      text += ", ";
    text += ToString(b);
  }
  return text + "]";
}

TModalResult TScriptedDialogService::MessageDlg(const std::string &msg, TMsgDlgType type, TMsgDlgButtons buttons) {
  TModalResult result = TModalResult::mrNone;
  const std::string box = std::string(ToString(type)) + " box \"" + msg + "\" " + ToString(buttons);
  if (FAnswers.empty()) {
    FProblems.push_back("no scripted answer for " + box);
  } else {
    result = FAnswers.front();
    FAnswers.pop_front();
    bool fits = false;
    // An mrOk answer to a box with Yes and No is noted as a problem; a scripted mrNone always is,
    // as no button gives it.
    for (TMsgDlgBtn b : {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel,
                         TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbIgnore})
      fits = fits || (buttons.Contains(b) && ModalResultOf(b) == result);
    if (!fits)
      FProblems.push_back("scripted answer " + std::string(ToString(result)) + " is no button of " + box);
  }
  FShown.push_back({msg, type, buttons, result});
  return result;
}

// Drops unused answers and problems too, so read those first.
void TScriptedDialogService::Clear() {
  FAnswers.clear();
  FShown.clear();
  FProblems.clear();
}

} // namespace Vcl
