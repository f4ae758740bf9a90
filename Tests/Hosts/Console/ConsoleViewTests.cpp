#include "ConsoleView.h"

#include "Quorvex.GUI.ResultsFrame.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace Quorvex;
using namespace std::string_literals;
using testing::HasSubstr;

namespace {

// A result as a hostile sender would post it: escape sequences, bell, NUL, CR and a C1 CSI in its names and message.
TEST(ConsoleView, ControlCharactersFromTheNetworkArePrintedAsEscapesAndStoredAsSent) {
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  TTestResultsFrame frame(loop, dialogs, clipboard);
  TTestResult r;
  r.ResultType = TResultType::Failed;
  r.FixtureName = "TEvil\x1b[2J";
  r.Path = "U." + r.FixtureName;
  r.TestName = "Test\x1b]0;pwned\x07\nName\0!"s;
  r.FullName = r.Path + "." + r.TestName;
  r.ExceptionMessage = "first line\r\nsecond\rhidden\x1b[31m\n\tthird\xC2\x9B"
                       "2J\r";
  frame.AddResults({r});

  const std::string out =
      QuorvexServe::RenderView(frame, {"http://host\x1b[8m:8102", "out/Quorvex\x07Settings.ini", 1});
  for (const char c : out)
    ASSERT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\n')
        << "raw " << testing::PrintToString(std::string(1, c)) << " in\n"
        << out;
  EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;

  EXPECT_THAT(out,
              HasSubstr("listening at http://host\\x1b[8m:8102, client configuration out/Quorvex\\x07Settings.ini\n"));
  // A name stays on its line, its line break shown; a message keeps its lines (a CRLF is one line end, a lone
  // CR and a tab are shown), each at the message's indent.
  EXPECT_THAT(out, HasSubstr("    TEvil\\x1b[2J.Test\\x1b]0;pwned\\x07\\nName\\x00!"));
  EXPECT_THAT(out, HasSubstr("\n      first line\n      second\\rhidden\\x1b[31m\n      \\tthird\\u009b2J\\r\n"));
  EXPECT_THAT(out, HasSubstr("\n    TEvil\\x1b[2J   "));                         // the fixture in the fixture tree
  EXPECT_THAT(out, HasSubstr("\n      Test\\x1b]0;pwned\\x07\\nName\\x00!   ")); // and its test

  // What is stored stays as it was sent.
  const auto *node = frame.FindResultNode(r.FullName);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(TTestResultsFrame::Data(node).Result->TestName, r.TestName);
  EXPECT_EQ(TTestResultsFrame::Data(node).Result->ExceptionMessage, r.ExceptionMessage);
}

} // namespace
