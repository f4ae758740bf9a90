// Modal message boxes behind a service, so a view shows them and tests answer them by script.
// Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Vcl {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };

// A set of buttons: TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}.
class TMsgDlgButtons {
public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons)
      FBits |= Bit(b);
  }
  constexpr bool Contains(TMsgDlgBtn b) const { return (FBits & Bit(b)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TMsgDlgButtons &Include(TMsgDlgBtn b) {
    FBits |= Bit(b);
    return *this;
  }
  constexpr TMsgDlgButtons &Exclude(TMsgDlgBtn b) {
    FBits &= static_cast<std::uint8_t>(~Bit(b));
    return *this;
  }
  friend constexpr bool operator==(TMsgDlgButtons, TMsgDlgButtons) = default;

private:
  static constexpr std::uint8_t Bit(TMsgDlgBtn b) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(b)); }
  std::uint8_t FBits = 0;
};

// Ordinals as the toolkit's modal results.
enum class TModalResult {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7
};

// The modal result a button gives.
TModalResult ModalResultOf(TMsgDlgBtn button);
// "mrOk", "mtError", "mbYes": for messages and test output.
std::string_view ToString(TModalResult r);
std::string_view ToString(TMsgDlgType t);
std::string_view ToString(TMsgDlgBtn b);
// "[mbYes, mbNo]"
std::string ToString(TMsgDlgButtons buttons);

class TDialogService {
public:
  virtual ~TDialogService() = default;
  // Shows a modal box and returns the button the user chose.
  virtual TModalResult MessageDlg(const std::string &msg, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
  // A plain box with an OK button.
  void ShowMessage(const std::string &msg) { MessageDlg(msg, TMsgDlgType::mtCustom, {TMsgDlgBtn::mbOK}); }
};

// For tests: records every box and answers from a script. A box with no scripted answer answers mrNone; a
// scripted answer that no button of the box gives is still returned. Both are listed in Problems(), so a
// test that expects a clean run asserts Problems() is empty and sees what went wrong.
class TScriptedDialogService : public TDialogService {
public:
  struct TShownDialog {
    std::string Message;
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    TModalResult Result;
  };

  // Appends answers for the next boxes, in order.
  void Answer(TModalResult result) { FAnswers.push_back(result); }
  void Answer(std::initializer_list<TModalResult> results) { FAnswers.insert(FAnswers.end(), results); }

  TModalResult MessageDlg(const std::string &msg, TMsgDlgType type, TMsgDlgButtons buttons) override;

  const std::vector<TShownDialog> &Shown() const { return FShown; }
  const std::vector<std::string> &Problems() const { return FProblems; }
  // Scripted answers not used yet.
  std::size_t PendingAnswers() const { return FAnswers.size(); }
  void Clear();

private:
  std::deque<TModalResult> FAnswers;
  std::vector<TShownDialog> FShown;
  std::vector<std::string> FProblems;
};

} // namespace Vcl
