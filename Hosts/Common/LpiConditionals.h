// The "Conditionals" of a Lazarus build mode: a small script that Lazarus runs before a build to add options by
// target (for example `if TargetOS='win32' then CustomOptions += ' -dWINDOWS';`). What it knows:
//   statements   begin ... end; if E then S [else S]; Name := E; Name += E; Undefine(Name)
//   expressions  numbers (decimal, $hex, &octal, %binary), strings ('it''s', #13#10), variables, true, false, (E),
//                not, and, or, xor, +, = <> < > <= >=, with Pascal's precedence (not, and; or, xor, +; comparisons)
//   functions    Defined(Name), Undefined(Name), String(E), Integer(E), Int64(E), GetIDEValue(E), GetEnv(E),
//                GetProjValue(E)
//   comments     // ..., { ... }, (* ... *)
// Values are none (a variable that is not set), a string or a 64-bit number, as Lazarus has them: + adds two numbers
// and otherwise joins texts (none adds nothing); comparisons compare two numbers as numbers, otherwise texts
// byte by byte (a number as its decimal digits), and are false when a side is none; a value is false only when it
// is the number 0 or the text "0".
//
// The script comes from a project file: its size, its nesting and every value it makes are bounded, and it is run
// without recursion. Errors name the line and column within the script.
#pragma once

#include <System/SysUtils.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Hosts {

struct TScriptValue {
  enum class TKind { None, String, Number };
  TKind Kind = TKind::None;
  std::string Text;
  std::int64_t Number = 0;

  static TScriptValue OfText(std::string text) { return {TKind::String, std::move(text), 0}; }
  static TScriptValue OfNumber(std::int64_t number) { return {TKind::Number, {}, number}; }
  // A number as its decimal digits, none as "".
  std::string AsText() const;
  bool operator==(const TScriptValue &) const = default;
};

// Variables by name, case-insensitively.
using TScriptVariables = std::map<std::string, TScriptValue, System::TextLess>;

class EScriptError : public std::runtime_error {
public:
  EScriptError(int line, int column, const std::string &what)
      : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what),
        Line(line), Column(column) {}
  int Line, Column;
};

// What the script's GetIDEValue(name) and GetProjValue(name) ask of the IDE: `function` is "GetIDEValue" or
// "GetProjValue". None when the IDE has no such value.
using TScriptIdeValues = std::function<TScriptValue(std::string_view function, std::string_view name)>;

inline constexpr std::size_t MaxScriptSize = std::size_t{1} << 20;
inline constexpr std::size_t MaxScriptNesting = 256;
inline constexpr std::size_t MaxScriptValueSize = std::size_t{1} << 20;

// Runs `script` on `variables` (set beforehand to what the build starts from) and leaves in them what it set.
// Raises EScriptError for a script it cannot run; `variables` are then as far as the script got.
void RunConditionals(std::string_view script, TScriptVariables &variables, const TScriptIdeValues &ideValues);

} // namespace Hosts
