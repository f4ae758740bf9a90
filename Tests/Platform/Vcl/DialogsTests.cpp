/*
 * Checks a dialog service that answers message boxes from a prepared queue, so code that asks the
 * user can run unattended. Each box takes the next answer and is recorded with its text, type,
 * buttons and result; mismatches between script and boxes are collected as problems instead of
 * stopping the caller. The last test covers the button set and the result that belongs to each
 * button.
 */
#include "Vcl/Dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Vcl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ScriptedDialogService, AnswersInOrderAndRecordsEveryBox) {
  TScriptedDialogService dialogs;
  dialogs.Answer({TModalResult::mrNo, TModalResult::mrYes});
  const TMsgDlgButtons yesNo{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo};
  EXPECT_EQ(dialogs.MessageDlg("Stop it?", TMsgDlgType::mtConfirmation, yesNo), TModalResult::mrNo);
  EXPECT_EQ(dialogs.MessageDlg("Really?", TMsgDlgType::mtWarning, yesNo), TModalResult::mrYes);
  ASSERT_EQ(dialogs.Shown().size(), 2u);
  EXPECT_EQ(dialogs.Shown()[0].Message, "Stop it?");
  EXPECT_EQ(dialogs.Shown()[0].Type, TMsgDlgType::mtConfirmation);
  EXPECT_EQ(dialogs.Shown()[0].Buttons, yesNo);
  EXPECT_EQ(dialogs.Shown()[1].Result, TModalResult::mrYes);
  EXPECT_THAT(dialogs.Problems(), IsEmpty());
  // Zero pending answers shows that each box used up exactly one.
  EXPECT_EQ(dialogs.PendingAnswers(), 0u);
}

TEST(ScriptedDialogService, UnscriptedBoxesAndImpossibleAnswersAreProblems) {
  TScriptedDialogService dialogs;
  // Comes before any answer is queued, so the box gets mrNone and a problem entry. ShowMessage is
  // recorded as an mtCustom box with only mbOK.
  dialogs.ShowMessage("Hello");
  dialogs.Answer(TModalResult::mrYes);
  // The answer is returned even though the box has no such button; the mismatch shows only in the
  // problem list.
  EXPECT_EQ(dialogs.MessageDlg("Port?", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}), TModalResult::mrYes);
  ASSERT_EQ(dialogs.Problems().size(), 2u);
  EXPECT_THAT(dialogs.Problems()[0], HasSubstr("no scripted answer for mtCustom box \"Hello\" [mbOK]"));
  EXPECT_THAT(dialogs.Problems()[1], HasSubstr("mrYes is no button of mtError box \"Port?\" [mbOK]"));
  EXPECT_EQ(dialogs.Shown()[0].Result, TModalResult::mrNone);
  dialogs.Clear();
  EXPECT_THAT(dialogs.Shown(), IsEmpty());
  EXPECT_THAT(dialogs.Problems(), IsEmpty());
}

TEST(MsgDlgButtons, SetOperationsAndResults) {
  TMsgDlgButtons set{TMsgDlgBtn::mbOK, TMsgDlgBtn::mbIgnore};
  EXPECT_TRUE(set.Contains(TMsgDlgBtn::mbIgnore));
  EXPECT_FALSE(set.Contains(TMsgDlgBtn::mbYes));
  // Both calls return the set itself, so they chain. The text lists buttons in a fixed order, not
  // that of insertion: mbAbort came last and is printed first.
  set.Exclude(TMsgDlgBtn::mbOK).Include(TMsgDlgBtn::mbAbort);
  EXPECT_EQ(ToString(set), "[mbAbort, mbIgnore]");
  EXPECT_TRUE(TMsgDlgButtons{}.Empty());
  const std::pair<TMsgDlgBtn, TModalResult> cases[] = {
      {TMsgDlgBtn::mbYes, TModalResult::mrYes},       {TMsgDlgBtn::mbNo, TModalResult::mrNo},
      {TMsgDlgBtn::mbOK, TModalResult::mrOk},         {TMsgDlgBtn::mbCancel, TModalResult::mrCancel},
      {TMsgDlgBtn::mbAbort, TModalResult::mrAbort},   {TMsgDlgBtn::mbRetry, TModalResult::mrRetry},
      {TMsgDlgBtn::mbIgnore, TModalResult::mrIgnore},
  };
  for (const auto &[button, result] : cases)
    EXPECT_EQ(ModalResultOf(button), result) << ToString(button);
  EXPECT_EQ(static_cast<int>(TModalResult::mrNo), 7);
}

} // namespace
} // namespace Vcl
