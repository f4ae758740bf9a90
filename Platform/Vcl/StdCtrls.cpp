/*
 * Holds the behaviour of labels, edits, check boxes and buttons, most of it for a one-line edit
 * whose caret and selection count characters while its text is stored as UTF-8 bytes. Typing,
 * cutting and pasting all go through SetSelText, so its read-only and digit checks cover them.
 * Text and selection are brought up to date before observers and handlers are told.
 */
#include "Vcl/StdCtrls.h"

#include <algorithm>

namespace Vcl {

namespace {

// In UTF-8 every byte after the first of a character has the form 10xxxxxx, so counting the other
// bytes counts characters.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int CharCount(const std::string &s) {
  int n = 0;
  for (char c : s)
    if (!IsContinuation(c))
      ++n;
  return n;
}

// Byte offset of character index chars (clamped to the end).
std::size_t ByteOffset(const std::string &s, int chars) {
  // In "aéb", four bytes long, character 2 starts at byte 3, because 'é' takes two bytes.
  std::size_t i = 0;
  for (int n = 0; i < s.size(); ++i) {
    if (!IsContinuation(s[i])) {
      if (n == chars)
        return i;
      ++n;
    }
  }
  return s.size();
}

} // namespace

TLabel::TLabel() { SetBounds(0, 0, 31, 13); }

// ---- TEdit

TEdit::TEdit() { SetBounds(0, 0, 121, 21); }

int TEdit::Length() const { return CharCount(FText); }

void TEdit::SetText(std::string text) {
  if (text == FText)
    return;
  FText = std::move(text);
  FSelStart = 0;
  FSelLength = 0;
  TextChanged();
}

void TEdit::TextChanged() {
  Changed("Text");
  if (OnChange)
    OnChange(*this);
}

void TEdit::SetSelection(int start, int length) {
  start = std::clamp(start, 0, Length());
  // Start is clamped first, as it limits the length: with five characters, start 3 and length 9
  // give length 2.
  length = std::clamp(length, 0, Length() - start);
  if (start == FSelStart && length == FSelLength)
    return;
  FSelStart = start;
  FSelLength = length;
  Changed("Selection");
}

void TEdit::SetSelStart(int start) { SetSelection(start, 0); }

void TEdit::SetSelLength(int length) { SetSelection(FSelStart, length); }

std::string TEdit::SelText() const {
  const std::size_t from = ByteOffset(FText, FSelStart);
  const std::size_t to = ByteOffset(FText, FSelStart + FSelLength);
  return FText.substr(from, to - from);
}

void TEdit::SetSelText(const std::string &text) {
  if (FReadOnly)
    return;
  // Empty text passes this test, so deleting a selection still works with NumbersOnly.
  if (FNumbersOnly && !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return;
  const std::size_t from = ByteOffset(FText, FSelStart);
  const std::size_t to = ByteOffset(FText, FSelStart + FSelLength);
  if (from == to && text.empty())
    return;
  FText.replace(from, to - from, text);
  // The caret moves by characters, not by text.size().
  FSelStart += CharCount(text);
  FSelLength = 0;
  TextChanged();
  Changed("Selection");
}

void TEdit::SelectAll() { SetSelection(0, Length()); }

void TEdit::CutToClipboard(TClipboard &clipboard) {
  if (FReadOnly || FSelLength == 0)
    return;
  clipboard.SetAsText(SelText());
  ClearSelection();
}

void TEdit::CopyToClipboard(TClipboard &clipboard) const {
  if (FSelLength > 0)
    clipboard.SetAsText(SelText());
}

void TEdit::PasteFromClipboard(TClipboard &clipboard) {
  if (!clipboard.HasText())
    return;
  // A one-line edit keeps the first line only.
  std::string text = clipboard.AsText();
  // Without a line break find_first_of gives npos, and substr then keeps the whole text.
  text = text.substr(0, text.find_first_of("\r\n"));
  SetSelText(text);
}

// ---- TCheckBox

TCheckBox::TCheckBox() { SetBounds(0, 0, 97, 17); }

void TCheckBox::SetChecked(bool value) {
  // Setting the same value again stops here, so OnClick is not raised for it.
  if (!SetProperty(FChecked, value, "Checked"))
    return;
  if (OnClick)
    OnClick(*this);
}

void TCheckBox::Click() {
  if (Enabled())
    SetChecked(!FChecked);
}

// ---- TButton

TButton::TButton() { SetBounds(0, 0, 75, 25); }

void TButton::Click() {
  if (Enabled() && OnClick)
    OnClick(*this);
}

} // namespace Vcl
