// The build modes' Conditionals scripts: what they leave in the variables, and how a script that cannot run is
// reported.
#include "LpiConditionals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using Hosts::EScriptError;
using Hosts::RunConditionals;
using Hosts::TScriptValue;
using Hosts::TScriptVariables;

// Built anew for each call, so what one script assigns cannot reach the next. The names are in
// mixed case, yet a script finds them in another case too: `Defined(targetos)` is expected to be
// true.
TScriptVariables Linux() {
  return {{"TargetOS", TScriptValue::OfText("linux")},
          {"TargetCPU", TScriptValue::OfText("x86_64")},
          {"SrcOS", TScriptValue::OfText("unix")}};
}

// Stands in for the IDE when RunConditionals meets GetIDEValue or GetProjValue. Function and name
// must both match; otherwise the value-less TScriptValue comes back, which adds nothing to a sum:
// `GetIDEValue('NoSuchValue') + 'x'` gives "x".
TScriptValue IdeValue(std::string_view function, std::string_view name) {
  if (function == "GetIDEValue" && name == "LCLWidgetType")
    return TScriptValue::OfText("gtk2");
  // Answered as a number, so the script's `>= 30200` compares two numbers and not their digits as
  // text.
  if (function == "GetProjValue" && name == "FPC_FULLVERSION")
    return TScriptValue::OfNumber(30202);
  return {};
}

// The value of `variable` once the script has run on the Linux variables; "<none>" when it is not set.
std::string After(std::string_view script, const char *variable = "CustomOptions") {
  TScriptVariables variables = Linux();
  RunConditionals(script, variables, IdeValue);
  const auto it = variables.find(variable);
  if (it == variables.end())
    return "<none>";
  // The "#" tells a number from a text with the same digits: `1 + 2` is shown as "#3", while
  // `String(4) + String(2)` is the text "42".
  return it->second.Kind == TScriptValue::TKind::Number ? "#" + it->second.AsText() : it->second.AsText();
}

// Sums run from left to right, and a text on either side makes the result a text: 'v' + 1 is 'v1',
// then + 2 gives 'v12'. The prefixes $, & and % mean hexadecimal, octal and binary, so `$10 + &10
// + %10 + 10` is 16 + 8 + 2 + 10 = 36. In the Integer and Int64 row, 42 + 255 gives 297, as 'no
// number' adds nothing. Integer keeps 32 bits, which turns 4294967295 into -1.
TEST(LpiConditionals, ScriptsSetWhatTheirConditionsSelect) {
  // GetEnv reads the environment of the test process itself, so the variable has to exist before
  // the loop runs the scripts. It is removed after the loop to keep it from later tests.
  setenv("QUORVEX_SCRIPT_TEST", "from the environment", 1);
  const struct {
    const char *Script, *Expected;
  } cases[] = {
      {"", "<none>"},
      {"// nothing but comments { and } (* more *)\n", "<none>"},
      {"CustomOptions := '-dA';", "-dA"},
      {"CustomOptions += '-dA'; CustomOptions += ' -dB'", "-dA -dB"},
      // Conditions by target, with else, nested blocks and a dangling else taken by the nearest if.
      {"if TargetOS='linux' then CustomOptions := '-dLINUX' else CustomOptions := '-dOTHER';", "-dLINUX"},
      {"if TargetOS='win32' then CustomOptions := '-dWIN' else CustomOptions := '-dOTHER';", "-dOTHER"},
      {"if SrcOS = 'unix' then begin\n  CustomOptions += '-dUNIX';\n  if TargetCPU = 'x86_64' then begin\n"
       "    CustomOptions += ' -d64';\n  end;\nend;",
       "-dUNIX -d64"},
      {"if TargetOS='linux' then if TargetCPU='arm' then CustomOptions := 'arm' else CustomOptions := 'not arm';",
       "not arm"},
      {"if TargetOS='win32' then begin CustomOptions := 'a'; CustomOptions += 'b' end else begin end;", "<none>"},
      // Pascal's precedence: "and" before "=", so comparisons need their parentheses.
      {"if (TargetOS='linux') and (TargetCPU='x86_64') then CustomOptions := 'both';", "both"},
      {"if (TargetOS='linux') and not (TargetCPU='x86_64') then CustomOptions := 'both';", "<none>"},
      {"if (TargetOS='win32') or (SrcOS='unix') xor false then CustomOptions := 'either';", "either"},
      {"if not Defined(Missing) and Undefined(Missing) and Defined(targetos) then CustomOptions := 'set';", "set"},
      // Values: numbers add, texts join, none adds nothing; a number compares with its digits.
      {"CustomOptions := 1 + 2;", "#3"},
      {"CustomOptions := 'v' + 1 + 2;", "v12"},
      {"CustomOptions := Missing + 'x';", "x"},
      {"CustomOptions := $10 + &10 + %10 + 10;", "#36"},
      {"CustomOptions := 'it''s' + #32 + #$41;", "it's A"},
      {"if 10 = '10' then CustomOptions := 'same';", "same"},
      {"if '9' < '10' then CustomOptions := 'texts';", "<none>"},
      {"if 9 < 10 then CustomOptions := 'numbers';", "numbers"},
      {"if Missing = Missing then CustomOptions := 'never';", "<none>"},
      {"if '0' then CustomOptions := 'zero is false';", "<none>"},
      {"CustomOptions := Integer('42') + Int64(' $ff ') + Integer('no number');", "#297"},
      {"CustomOptions := String(4) + String(2);", "42"},
      {"CustomOptions := Integer(4294967295);", "#-1"},
      // What the IDE and the environment say.
      {"CustomOptions := GetIDEValue('LCLWidgetType');", "gtk2"},
      {"if GetProjValue('FPC_FULLVERSION') >= 30200 then CustomOptions := 'new';", "new"},
      {"CustomOptions := GetIDEValue('NoSuchValue') + 'x';", "x"},
      {"CustomOptions := GetEnv('QUORVEX_SCRIPT_TEST');", "from the environment"},
  };
  for (const auto &c : cases) {
    // The comparison below prints the expression `c.Script` and not its content; the trace adds
    // the script to a failure.
    SCOPED_TRACE(c.Script);
    EXPECT_EQ(After(c.Script), c.Expected);
  }
  unsetenv("QUORVEX_SCRIPT_TEST");
}

TEST(LpiConditionals, AssignmentsReachOtherVariablesAndUndefineRemovesThem) {
  // UnitPath is not among the starting variables: the first += begins from no value and gives
  // 'win', the second appends ';' and 'linux'.
  EXPECT_EQ(After("UnitPath += 'win'; UnitPath += ';' + TargetOS;", "UnitPath"), "win;linux");
  EXPECT_EQ(After("Undefine(TargetOS);", "TargetOS"), "<none>");
  EXPECT_EQ(After("if TargetOS='win32' then Undefine(TargetOS);", "TargetOS"), "linux");
  // A branch that is not taken changes nothing, whatever it holds.
  EXPECT_EQ(After("if false then begin TargetOS := 'x'; if true then TargetOS := 'y' end;", "TargetOS"), "linux");
}

// Lines and columns count from 1, and a line break starts the columns again. A place is where the
// offending token begins: in `CustomOptions := 'x' end;` the `end` starts at column 22. A script
// that stops too early is reported one column past its last character, so 26 characters give
// column 27. A sum that overflows is reported at its '+'.
TEST(LpiConditionals, AScriptThatCannotRunNamesWhereAndWhy) {
  const struct {
    const char *Script, *Error;
  } cases[] = {
      {"CustomOptions = 'x';", "line 1, column 15: expected ':=' or '+=' after 'CustomOptions', found '='"},
      {"if TargetOS='linux'\n  CustomOptions := 'x';", "line 2, column 3: expected 'then', found 'CustomOptions'"},
      {"begin CustomOptions := 'x'", "line 1, column 27: expected ';' or 'end', found the end of the script"},
      {"CustomOptions := 'x' end;", "line 1, column 22: expected ';', found 'end'"},
      {"CustomOptions := ('x';", "line 1, column 22: expected ')' for the '(' at line 1, column 18, found ';'"},
      {"CustomOptions := 'x');", "line 1, column 21: expected ';', found ')'"},
      {"CustomOptions := 5 - 3;", "line 1, column 20: the script knows no operator '-'"},
      {"CustomOptions := 5 div 3;", "line 1, column 20: the script knows no operator 'div'"},
      {"CustomOptions := then;", "line 1, column 18: expected a value, found 'then'"},
      {"CustomOptions := 'open", "line 1, column 18: the string does not end on its line"},
      {"{ open", "line 1, column 1: the comment does not end"},
      {"CustomOptions := 99999999999999999999;", "line 1, column 18: '99999999999999999999' is no number the "
                                                 "script can hold"},
      {"CustomOptions := 9223372036854775807 + 1;", "line 1, column 38: the sum of 9223372036854775807 and 1 does "
                                                    "not fit in 64 bits"},
      {"CustomOptions := #300;", "line 1, column 18: '#300' is no character"},
      {"CustomOptions := 'a' ? 'b';", "line 1, column 22: unexpected character '?'"},
      {"Undefine(then);", "line 1, column 10: expected a name, found 'then'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Script);
    TScriptVariables variables;
    try {
      RunConditionals(c.Script, variables, IdeValue);
      // Reached when RunConditionals returns without throwing. The failure is not fatal, so the
      // remaining scripts are still tried.
      ADD_FAILURE() << "the script ran";
    } catch (const EScriptError &error) {
      EXPECT_STREQ(error.what(), c.Error);
    }
  }
}

TEST(LpiConditionals, NestingAndGrowthFromTheFileAreBounded) {
  // True when the script is refused with an EScriptError that contains the expected text, wherever
  // the message places it. A script that runs gives false.
  const auto fails = [](const std::string &script, const std::string &expected) {
    TScriptVariables variables;
    try {
      RunConditionals(script, variables, IdeValue);
    } catch (const EScriptError &error) {
      return std::string(error.what()).find(expected) != std::string::npos;
    }
    return false;
  };
  // None of the three scripts closes what it opens, so the bound must be reported on the way in,
  // before the end of the script could be found missing. The longest, 10000 times "if true then ",
  // has about 130000 characters, well below the 1 MiB limit on scripts, which therefore cannot be
  // the error that is met.
  std::string blocks, ifs, parentheses = "X := ";
  for (int i = 0; i < 10000; ++i) {
    blocks += "begin ";
    ifs += "if true then ";
    parentheses += "(";
  }
  EXPECT_TRUE(fails(blocks, "statements nest deeper than 256"));
  EXPECT_TRUE(fails(ifs + "X := 1;", "statements nest deeper than 256"));
  EXPECT_TRUE(fails(parentheses + "1", "the expression nests deeper than 256"));
  // Up to the bound nesting is fine.
  std::string fine;
  // Even if `if` and `begin` each count as a level, 100 rounds make 200, which is below 256.
  for (int i = 0; i < 100; ++i)
    fine += "if true then begin ";
  fine += "X := 'deep'";
  for (int i = 0; i < 100; ++i)
    fine += " end";
  TScriptVariables variables;
  RunConditionals(fine, variables, IdeValue);
  EXPECT_EQ(variables["X"].AsText(), "deep");

  // Each statement doubles the value: the script stops at the bound instead of taking the memory.
  std::string doubling = "X := 'xxxxxxxxxxxxxxxx';";
  // The text starts with 16 characters, so 16 doublings reach exactly 1 MiB and the 17th goes
  // beyond it. Without the bound, 40 doublings would ask for 16 TiB.
  for (int i = 0; i < 40; ++i)
    doubling += " X += X;";
  EXPECT_TRUE(fails(doubling, "a value grows beyond 1 MiB"));
  // Blanks alone would be a valid script that sets nothing, so its length is the one reason to
  // refuse it.
  EXPECT_TRUE(fails(std::string(Hosts::MaxScriptSize + 1, ' '), "the script is longer than 1 MiB"));
}

} // namespace
