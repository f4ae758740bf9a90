// Labels, edits and check boxes. Main thread only.
#pragma once

#include "Vcl/Clipbrd.h"
#include "Vcl/Controls.h"

#include <string>

namespace Vcl {

class TLabel : public TControl {
public:
  TLabel();
  const std::string &Caption() const { return FCaption; }
  void SetCaption(std::string caption) { SetProperty(FCaption, std::move(caption), "Caption"); }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value) { SetProperty(FTransparent, value, "Transparent"); }

private:
  std::string FCaption;
  bool FTransparent = true;
};

// A one-line edit. Positions and lengths count characters (UTF-8 code points), not bytes.
// OnChange follows every change of the text, by program or by the user.
class TEdit : public TWinControl {
public:
  TEdit();

  const std::string &Text() const { return FText; }
  // Puts the caret at the start, nothing selected.
  void SetText(std::string text);
  void Clear() { SetText({}); }
  // The grey text shown while the edit is empty.
  const std::string &TextHint() const { return FTextHint; }
  void SetTextHint(std::string hint) { SetProperty(FTextHint, std::move(hint), "TextHint"); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { SetProperty(FReadOnly, value, "ReadOnly"); }
  // Typing (SetSelText, paste) accepts digits only.
  bool NumbersOnly() const { return FNumbersOnly; }
  void SetNumbersOnly(bool value) { SetProperty(FNumbersOnly, value, "NumbersOnly"); }

  // Selection; values beyond the text are cut back to it.
  int SelStart() const { return FSelStart; }
  int SelLength() const { return FSelLength; }
  void SetSelStart(int start);
  void SetSelLength(int length);
  std::string SelText() const;
  // What typing does: replaces the selection, the caret ends after the new text. Refused when read-only, or
  // with NumbersOnly when the text has a non-digit.
  void SetSelText(const std::string &text);
  void SelectAll();
  void ClearSelection() { SetSelText({}); }
  void CutToClipboard(TClipboard &clipboard);
  void CopyToClipboard(TClipboard &clipboard) const;
  void PasteFromClipboard(TClipboard &clipboard);

  TNotifyEvent OnChange;

private:
  int Length() const;
  void SetSelection(int start, int length);
  void TextChanged();

  std::string FText;
  std::string FTextHint;
  bool FReadOnly = false;
  bool FNumbersOnly = false;
  int FSelStart = 0;
  int FSelLength = 0;
};

class TCheckBox : public TWinControl {
public:
  TCheckBox();
  const std::string &Caption() const { return FCaption; }
  void SetCaption(std::string caption) { SetProperty(FCaption, std::move(caption), "Caption"); }
  bool Checked() const { return FChecked; }
  // A change of Checked, by program or by the user, raises OnClick.
  void SetChecked(bool value);
  // The user's click: toggles Checked when enabled.
  void Click();

  TNotifyEvent OnClick;

private:
  std::string FCaption;
  bool FChecked = false;
};

class TButton : public TWinControl {
public:
  TButton();
  const std::string &Caption() const { return FCaption; }
  void SetCaption(std::string caption) { SetProperty(FCaption, std::move(caption), "Caption"); }
  // The user's click: OnClick when enabled.
  void Click();

  TNotifyEvent OnClick;

private:
  std::string FCaption;
};

} // namespace Vcl
