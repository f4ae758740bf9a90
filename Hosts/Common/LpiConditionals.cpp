/*
 * Turns a script into a flat list of tokens, then parses and executes it in a single walk over
 * that list, with no syntax tree in between. RunConditionals checks the length, TLexer produces
 * the tokens, and TRun moves one shared position, FAt, forward through them. Statements keeps the
 * open statements on a stack of frames and Expression keeps operands and waiting operators on two
 * more, so deep nesting costs heap memory, not call stack. Statement gets its values from
 * Expression and touches the variables only when the branches around it are taken. Failures leave
 * as EScriptError with a position taken from a token.
 */
#include "LpiConditionals.h"

#include <System/SysUtils.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <vector>

namespace Hosts {

namespace {

using System::SameText;

// Keywords have no kind of their own: "if" and "and" arrive as Name and are told apart by
// spelling, without regard to case. A quoted 'if' is Text and so is not taken for the keyword.
enum class TTokenKind { Name, Number, Text, Symbol, End };

struct TToken {
  TTokenKind Kind;
  std::string Text; // the name, the symbol, or the string's value
  std::int64_t Number = 0;
  int Line = 0, Column = 0;
};

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// can hold for bytes above 127.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  // Larger than the bases used here, so a "less than the base" test fails for a character that is
  // no digit.
  return 99;
}

// A number in the script's notation ("$ff", "&17", "%101", "42"); nullopt when the text is none or does not fit.
std::optional<std::int64_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (!text.empty() && (text[0] == '$' || text[0] == '&' || text[0] == '%')) {
    // The sign picks the base and is then cut off: "$ff" is read as "ff" in base 16 and gives 255,
    // "&17" gives 15 and "%101" gives 5.
    base = text[0] == '$' ? 16 : text[0] == '&' ? 8 : 2;
    text.remove_prefix(1);
  }
  return System::TryParseInt<std::int64_t>(text, base);
}

// Holds only a view of the script, so the text must outlive the lexer. The tokens own copies of
// their text and need neither afterwards.
class TLexer {
public:
  explicit TLexer(std::string_view script) : FScript(script) {}

  // The list always ends with one End token, even for an empty script. TRun relies on that to look
  // at the current token without a bounds check.
  std::vector<TToken> Tokens() {
    std::vector<TToken> tokens;
    for (;;) {
      SkipBlanksAndComments();
      // Made before the token's characters are consumed, so that its line and column are those of
      // its first character.
      TToken token{TTokenKind::End, {}, 0, FLine, Column()};
      if (FAt == FScript.size()) {
        tokens.push_back(std::move(token));
        return tokens;
      }
      const char c = FScript[FAt];
      if (IsNameStart(c)) {
        const std::size_t begin = FAt;
        while (FAt < FScript.size() && IsNameChar(FScript[FAt]))
          ++FAt;
        token.Kind = TTokenKind::Name;
        // The original spelling is kept, so messages can quote it; comparisons ignore case later.
        token.Text = FScript.substr(begin, FAt - begin);
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 ((c == '$' || c == '&' || c == '%') && FAt + 1 < FScript.size() &&
                  DigitValue(FScript[FAt + 1]) < (c == '$'   ? 16
                                                  : c == '&' ? 8
                                                             : 2))) {
        // A base sign starts a number only when a digit of that base follows. "%1" gets here,
        // while "%2" goes on to the symbol branch and is refused there as an unexpected character.
        const std::size_t begin = FAt++;
        // Letters are taken along in any base, so "12ab" reaches ParseNumber as one text and is
        // not split into the number 12 and a name "ab".
        while (FAt < FScript.size() && std::isalnum(static_cast<unsigned char>(FScript[FAt])))
          ++FAt;
        const std::string_view text = FScript.substr(begin, FAt - begin);
        const auto number = ParseNumber(text);
        if (!number)
          Fail(token, "'" + std::string(text) + "' is no number the script can hold");
        token.Kind = TTokenKind::Number;
        token.Number = *number;
      } else if (c == '\'' || c == '#') {
        token.Kind = TTokenKind::Text;
        token.Text = ReadText(token);
      } else {
        static constexpr std::string_view pairs[] = {":=", "+=", "<>", "<=", ">="};
        token.Kind = TTokenKind::Symbol;
        token.Text = std::string(1, c);
        // A pair wins over its first character: "<=" becomes one symbol, not "<" and "=". At the
        // last character substr returns a shorter view, which matches no pair.
        for (std::string_view pair : pairs)
          if (FScript.substr(FAt, 2) == pair)
            token.Text = pair;
        // A ":" is missing from this list because it is valid only as the start of ":=", which has
        // size 2 by now.
        if (token.Text.size() == 1 && std::string_view("=<>+-*/();,.").find(c) == std::string_view::npos)
          Fail(token, "unexpected character '" + token.Text + "'");
        FAt += token.Text.size();
      }
      tokens.push_back(std::move(token));
    }
  }

private:
  // Counts bytes from 1, so a tab or one byte of a multibyte character is one column.
  int Column() const { return static_cast<int>(FAt - FLineStart) + 1; }

  [[noreturn]] static void Fail(const TToken &at, const std::string &what) {
    throw EScriptError(at.Line, at.Column, what);
  }

  // Needed wherever a line break may be passed, as it keeps FLine and FLineStart right. Names,
  // numbers and strings cannot contain one, so their loops move FAt directly.
  void Advance() {
    if (FScript[FAt] == '\n') {
      ++FLine;
      FLineStart = FAt + 1;
    }
    ++FAt;
  }

  void SkipBlanksAndComments() {
    while (FAt < FScript.size()) {
      const char c = FScript[FAt];
      if (std::isspace(static_cast<unsigned char>(c))) {
        Advance();
      } else if (FScript.substr(FAt, 2) == "//") {
        // Stops before the line break and leaves it to the blank branch, where Advance counts the
        // line.
        while (FAt < FScript.size() && FScript[FAt] != '\n')
          ++FAt;
      } else if (c == '{' || FScript.substr(FAt, 2) == "(*") {
        // Remembers where the comment opens, since an unclosed one is noticed only at the end of
        // the script, far from its cause.
        const TToken start{TTokenKind::End, {}, 0, FLine, Column()};
        const std::string_view close = c == '{' ? "}" : "*)";
        // The opening is passed before the search for the close, so in "(*)" the star does not
        // serve twice. The first close ends the comment, as comments do not nest.
        FAt += c == '{' ? 1 : 2;
        while (FAt < FScript.size() && FScript.substr(FAt, close.size()) != close)
          Advance();
        if (FAt == FScript.size())
          Fail(start, "the comment does not end");
        FAt += close.size();
      } else {
        return;
      }
    }
  }

  // 'quoted' parts and #nn characters, as many as follow each other.
  std::string ReadText(const TToken &token) {
    std::string text;
    while (FAt < FScript.size() && (FScript[FAt] == '\'' || FScript[FAt] == '#')) {
      if (FScript[FAt] == '#') {
        // Starts after the "#" but before a base sign, so ParseNumber sees "$41" in "#$41" and
        // gives 65, the letter A.
        const std::size_t begin = ++FAt;
        if (FAt < FScript.size() && (FScript[FAt] == '$' || FScript[FAt] == '&' || FScript[FAt] == '%'))
          ++FAt;
        while (FAt < FScript.size() && std::isalnum(static_cast<unsigned char>(FScript[FAt])))
          ++FAt;
        const auto code = ParseNumber(FScript.substr(begin, FAt - begin));
        // The value must fit one byte, as exactly one char is appended.
        if (!code || *code < 0 || *code > 255)
          Fail(token, "'#" + std::string(FScript.substr(begin, FAt - begin)) + "' is no character");
        text += static_cast<char>(*code);
        continue;
      }
      for (++FAt;; ++FAt) {
        if (FAt == FScript.size() || FScript[FAt] == '\n')
          Fail(token, "the string does not end on its line");
        if (FScript[FAt] == '\'') {
          // A doubled quote stands for one quote. This step moves to the second quote and the
          // loop's own increment moves past it, so 'it''s' gives "it's".
          if (FAt + 1 < FScript.size() && FScript[FAt + 1] == '\'') {
            text += '\'';
            ++FAt;
            continue;
          }
          ++FAt;
          break;
        }
        text += FScript[FAt];
      }
    }
    return text;
  }

  std::string_view FScript;
  std::size_t FAt = 0, FLineStart = 0;
  int FLine = 1;
};

bool IsTrue(const TScriptValue &value) {
  using enum TScriptValue::TKind;
  // An unset variable counts as true here, and so does an empty string. To test for presence a
  // script needs Defined(Name).
  return !(value.Kind == Number ? value.Number == 0 : value.Kind == String && value.Text == "0");
}

TScriptValue Boolean(bool value) { return TScriptValue::OfNumber(value ? 1 : 0); }

enum class TOperator { Not, And, Or, Xor, Plus, Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

// A lower level binds tighter. "not" shares level 1 with "and", so "not a and b" means "(not a)
// and b", and "not a = b" means "(not a) = b".
int Level(TOperator op) {
  switch (op) {
  case TOperator::Not:
  case TOperator::And:
    return 1;
  case TOperator::Or:
  case TOperator::Xor:
  case TOperator::Plus:
    return 2;
  // The comparisons. A new operator added to TOperator lands here too unless it gets its own case.
  default:
    return 4;
  }
}

// "not" is left out because it stands before its operand, and "+=" because it belongs to
// statements. Either one ends the expression when it follows a value.
std::optional<TOperator> BinaryOperator(const TToken &token) {
  if (token.Kind == TTokenKind::Name) {
    if (SameText(token.Text, "and"))
      return TOperator::And;
    if (SameText(token.Text, "or"))
      return TOperator::Or;
    if (SameText(token.Text, "xor"))
      return TOperator::Xor;
    return std::nullopt;
  }
  if (token.Kind != TTokenKind::Symbol)
    return std::nullopt;
  static const std::pair<std::string_view, TOperator> symbols[] = {
      {"+", TOperator::Plus},           {"=", TOperator::Equal},        {"<>", TOperator::NotEqual},
      {"<", TOperator::Less},           {"<=", TOperator::LessOrEqual}, {">", TOperator::Greater},
      {">=", TOperator::GreaterOrEqual}};
  for (const auto &[symbol, op] : symbols)
    if (token.Text == symbol)
      return op;
  return std::nullopt;
}

// These are recognised only to give a clearer message than "expected a value". As "-" is among
// them, a literal such as -5 is refused.
bool IsUnsupportedOperator(const TToken &token) {
  if (token.Kind == TTokenKind::Symbol)
    return token.Text == "-" || token.Text == "*" || token.Text == "/";
  if (token.Kind != TTokenKind::Name)
    return false;
  for (const char *name : {"div", "mod", "shl", "shr"})
    if (SameText(token.Text, name))
      return true;
  return false;
}

// Reserved words cannot name variables. Function names are not listed, so a variable may be called
// String; it is read as a function only when "(" follows.
bool IsReserved(std::string_view name) {
  for (const char *word :
       {"begin", "end", "if", "then",  "else", "not",    "and",   "or",   "xor", "div",      "mod",
        "shl",   "shr", "do", "while", "for",  "repeat", "until", "case", "of",  "function", "procedure"})
    if (SameText(name, word))
      return true;
  return false;
}

enum class TFunction { String, Integer, Int64, GetIDEValue, GetEnv, GetProjValue };

std::optional<TFunction> FunctionNamed(std::string_view name) {
  static const std::pair<std::string_view, TFunction> functions[] = {
      {"String", TFunction::String}, {"Integer", TFunction::Integer},
      {"Int64", TFunction::Int64},   {"GetIDEValue", TFunction::GetIDEValue},
      {"GetEnv", TFunction::GetEnv}, {"GetProjValue", TFunction::GetProjValue}};
  for (const auto &[text, function] : functions)
    if (SameText(name, text))
      return function;
  return std::nullopt;
}

// FTokens does not change after construction, so the references and pointers to tokens used below
// stay valid for the whole run. The variables and the callback belong to the caller and must
// outlive it.
class TRun {
public:
  TRun(std::vector<TToken> tokens, TScriptVariables &variables, const TScriptIdeValues &ideValues)
      : FTokens(std::move(tokens)), FVariables(variables), FIdeValues(ideValues) {}

  void Statements();

private:
  // An open statement that waits for its inner statement to complete. Top is the script itself and
  // stays at the bottom of the stack.
  struct TFrame {
    enum class TKind { Top, Block, Then, Else };
    TKind Kind;
    bool Active;            // whether the statements around this one run
    bool Condition = false; // of an if
    // Active and Condition are kept apart so that "else" can reverse the condition alone. Within a
    // skipped branch Active is false, so neither the "then" nor the "else" part of an inner "if"
    // runs.
    bool InnerActive() const {
      switch (Kind) {
      case TKind::Then:
        return Active && Condition;
      case TKind::Else:
        return Active && !Condition;
      default:
        return Active;
      }
    }
  };

  const TToken &Peek() const { return FTokens[FAt]; }
  // Stays on the End token once it is reached, so reading on at the end of the script yields End
  // again and does not leave the list.
  const TToken &Next() { return FTokens[FAt < FTokens.size() - 1 ? FAt++ : FAt]; }
  bool IsWord(std::string_view word) const { return Peek().Kind == TTokenKind::Name && SameText(Peek().Text, word); }
  bool IsSymbol(std::string_view symbol) const { return Peek().Kind == TTokenKind::Symbol && Peek().Text == symbol; }
  static std::string Describe(const TToken &token) {
    switch (token.Kind) {
    case TTokenKind::End:
      return "the end of the script";
    case TTokenKind::Number:
      // Printed from the value, not the source text: "$10" is reported as "the number 16".
      return "the number " + std::to_string(token.Number);
    case TTokenKind::Text:
      return "a string";
    default:
      return "'" + token.Text + "'";
    }
  }
  [[noreturn]] static void Fail(const TToken &at, const std::string &what) {
    throw EScriptError(at.Line, at.Column, what);
  }
  void Expect(std::string_view symbol) {
    if (!IsSymbol(symbol))
      Fail(Peek(), "expected '" + std::string(symbol) + "', found " + Describe(Peek()));
    Next();
  }
  const TToken &ExpectName() {
    if (Peek().Kind != TTokenKind::Name || IsReserved(Peek().Text))
      Fail(Peek(), "expected a name, found " + Describe(Peek()));
    return Next();
  }
  // Bounds text only; a number has an empty Text and passes. Exactly the maximum size is still
  // allowed, and the shift turns bytes into MiB.
  TScriptValue Checked(TScriptValue value, const TToken &at) const {
    if (value.Text.size() > MaxScriptValueSize)
      Fail(at, "a value grows beyond " + std::to_string(MaxScriptValueSize >> 20) + " MiB");
    return value;
  }
  TScriptValue Variable(const std::string &name) const {
    const auto it = FVariables.find(name);
    return it == FVariables.end() ? TScriptValue() : it->second;
  }

  // Starts the statement at the current token; returns whether it is complete (false: a frame was pushed).
  bool Statement(std::vector<TFrame> &frames);
  TScriptValue Expression();
  TScriptValue Apply(TOperator op, const TScriptValue &left, const TScriptValue &right, const TToken &at) const;
  TScriptValue Call(TFunction function, const TScriptValue &argument, const TToken &at) const;

  std::vector<TToken> FTokens;
  std::size_t FAt = 0;
  TScriptVariables &FVariables;
  const TScriptIdeValues &FIdeValues;
};

// For "if a then if b then x := 1 else x := 2" the stack is Top, Then(a), Then(b) when the first
// assignment completes. The "else" turns the uppermost frame into an Else, so it belongs to the
// nearest "if". After the second assignment both frames are popped and Top meets the end.
void TRun::Statements() {
  std::vector<TFrame> frames{{TFrame::TKind::Top, true}};
  using TKind = TFrame::TKind;
  for (;;) {
    // A frame was pushed, so the next statement is the body of this one and nothing can be closed
    // yet.
    if (!Statement(frames))
      continue;
    // The statement is complete: close what it completes, up to where the next statement starts.
    for (bool next = false; !next;) {
      TFrame &frame = frames.back();
      switch (frame.Kind) {
      case TKind::Then:
        if (IsWord("else")) {
          Next();
          frame.Kind = TKind::Else;
          next = true;
        } else {
          // Without an "else" the whole "if" is complete, which may in turn complete the frame
          // below, so the loop goes on. In "if a then x := 1; else x := 2" the ";" has closed the
          // "if" by then, and Top refuses the "else".
          frames.pop_back();
        }
        break;
      case TKind::Else:
        frames.pop_back();
        break;
      case TKind::Block:
        if (IsSymbol(";")) {
          Next();
          next = true;
        } else if (IsWord("end")) {
          Next();
          // The block counts as one completed statement for the frame below, which is looked at in
          // the next round.
          frames.pop_back();
        } else {
          Fail(Peek(), "expected ';' or 'end', found " + Describe(Peek()));
        }
        break;
      case TKind::Top:
        if (IsSymbol(";")) {
          Next();
          next = true;
        } else if (Peek().Kind == TTokenKind::End) {
          return;
        } else {
          Fail(Peek(), "expected ';', found " + Describe(Peek()));
        }
        break;
      }
    }
  }
}

bool TRun::Statement(std::vector<TFrame> &frames) {
  const bool active = frames.back().InnerActive();
  const TToken &token = Peek();
  // Nothing is consumed, as these tokens belong to the caller's closing loop. This is what permits
  // "begin end", a ";" before "end" and "if a then else x := 1".
  if (token.Kind == TTokenKind::End || IsSymbol(";") || IsWord("end") || IsWord("else"))
    return true; // an empty statement
  // Top counts as well: with 257 frames on the stack the next statement that is not empty fails.
  if (frames.size() > MaxScriptNesting)
    Fail(token, "statements nest deeper than " + std::to_string(MaxScriptNesting));
  if (IsWord("begin")) {
    Next();
    frames.push_back({TFrame::TKind::Block, active});
    return false;
  }
  if (IsWord("if")) {
    Next();
    // Evaluated even in a skipped branch, because parsing and evaluating are the same step. An
    // overflow there still ends the run.
    const bool condition = IsTrue(Expression());
    if (!IsWord("then"))
      Fail(Peek(), "expected 'then', found " + Describe(Peek()));
    Next();
    frames.push_back({TFrame::TKind::Then, active, condition});
    return false;
  }
  if (IsWord("undefine")) {
    Next();
    Expect("(");
    const std::string name = ExpectName().Text;
    Expect(")");
    if (active)
      FVariables.erase(name);
    return true;
  }
  const TToken &target = ExpectName();
  const bool add = IsSymbol("+=");
  if (!add && !IsSymbol(":="))
    Fail(Peek(), "expected ':=' or '+=' after '" + target.Text + "', found " + Describe(Peek()));
  Next();
  // The right side comes first, so "x := x + 1" reads the old value before the assignment.
  TScriptValue value = Expression();
  if (active) {
    // An unset target is none, which adds nothing: the first "x += 'a'" simply sets x to "a".
    if (add)
      value = Apply(TOperator::Plus, Variable(target.Text), value, target);
    FVariables[target.Text] = std::move(value);
  }
  return true;
}

// Both operands are already evaluated, so "and" and "or" do not skip their right side. The logical
// operators and comparisons give the number 1 or 0.
TScriptValue TRun::Apply(TOperator op, const TScriptValue &left, const TScriptValue &right, const TToken &at) const {
  using enum TScriptValue::TKind;
  switch (op) {
  case TOperator::Not:
    return Boolean(!IsTrue(right));
  case TOperator::And:
    return Boolean(IsTrue(left) && IsTrue(right));
  case TOperator::Or:
    return Boolean(IsTrue(left) || IsTrue(right));
  case TOperator::Xor:
    return Boolean(IsTrue(left) != IsTrue(right));
  case TOperator::Plus: {
    // The other side is returned with its kind intact, so none plus 5 is the number 5, not the
    // text "5".
    if (left.Kind == None)
      return right;
    if (right.Kind == None)
      return left;
    if (left.Kind == Number && right.Kind == Number) {
      std::int64_t sum = 0;
      // Signed overflow is undefined in C++, so the sum is checked as it is made.
      if (__builtin_add_overflow(left.Number, right.Number, &sum))
        Fail(at, "the sum of " + left.AsText() + " and " + right.AsText() + " does not fit in 64 bits");
      return TScriptValue::OfNumber(sum);
    }
    // One text is enough to make it a join: '1' + 2 gives "12", while 1 + 2 gives 3.
    return Checked(TScriptValue::OfText(left.AsText() + right.AsText()), at);
  }
  default:
    break;
  }
  // This covers "<>" too: with x unset, both x = 'a' and x <> 'a' are false.
  if (left.Kind == None || right.Kind == None)
    return Boolean(false);
  int order = 0;
  if (left.Kind == Number && right.Kind == Number)
    order = left.Number < right.Number ? -1 : left.Number > right.Number ? 1 : 0;
  else
    order = left.AsText().compare(right.AsText());
  switch (op) {
  case TOperator::Equal:
    return Boolean(order == 0);
  case TOperator::NotEqual:
    return Boolean(order != 0);
  case TOperator::Less:
    return Boolean(order < 0);
  case TOperator::LessOrEqual:
    return Boolean(order <= 0);
  case TOperator::Greater:
    return Boolean(order > 0);
  default:
    return Boolean(order >= 0);
  }
}

TScriptValue TRun::Call(TFunction function, const TScriptValue &argument, const TToken &at) const {
  using enum TScriptValue::TKind;
  switch (function) {
  case TFunction::String:
    return TScriptValue::OfText(argument.AsText());
  case TFunction::Integer:
  case TFunction::Int64: {
    // Text is read in the script's notation, so '$10' gives 16. Text that is no number gives 0 and
    // raises no error.
    std::int64_t number =
        argument.Kind == Number ? argument.Number : ParseNumber(System::Trim(argument.Text)).value_or(0);
    if (function == TFunction::Integer)
      number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
    return TScriptValue::OfNumber(number);
  }
  case TFunction::GetEnv: {
    const std::string name = argument.AsText();
    const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
    // An unset environment variable gives an empty text, not none, so comparing the result with ''
    // works. The text is copied at once, since later changes to the environment may invalidate the
    // pointer.
    return Checked(TScriptValue::OfText(value ? value : ""), at);
  }
  case TFunction::GetIDEValue:
    // Without a callback the result is none; calling an empty std::function would throw. What the
    // callback returns is bounded like the script's own values.
    return FIdeValues ? Checked(FIdeValues("GetIDEValue", argument.AsText()), at) : TScriptValue();
  case TFunction::GetProjValue:
    return FIdeValues ? Checked(FIdeValues("GetProjValue", argument.AsText()), at) : TScriptValue();
  }
  return {};
}

// Operator precedence by two stacks, without recursion: parentheses and calls are entries of the operator stack.
TScriptValue TRun::Expression() {
  struct TPending {
    enum class TKind { Operator, Parenthesis, Call } Kind;
    TOperator Op = TOperator::Plus;
    TFunction Function = TFunction::String;
    const TToken *At;
  };
  std::vector<TScriptValue> values;
  std::vector<TPending> pending;
  // Expects an operator on top with its operands already in values. A binary one replaces two
  // values by one, "not" replaces one by one.
  const auto reduce = [&] {
    const TPending top = pending.back();
    pending.pop_back();
    TScriptValue right = std::move(values.back());
    values.pop_back();
    if (top.Op == TOperator::Not) {
      values.push_back(Apply(TOperator::Not, {}, right, *top.At));
      return;
    }
    values.back() = Apply(top.Op, values.back(), right, *top.At);
  };
  const auto reduceWhile = [&](int level) {
    // Stops at an open parenthesis or call, so operators outside it wait until it closes.
    // Including the same level makes operators group from the left: 1 + 2 + 'a' gives "3a", not
    // "12a".
    while (!pending.empty() && pending.back().Kind == TPending::TKind::Operator && Level(pending.back().Op) <= level)
      reduce();
  };
  const auto push = [&](TPending entry) {
    // Waiting operators count towards the limit along with parentheses. A long chain such as 1 + 1
    // + 1 does not reach it, because each "+" reduces the one before.
    if (pending.size() >= MaxScriptNesting)
      Fail(*entry.At, "the expression nests deeper than " + std::to_string(MaxScriptNesting));
    pending.push_back(entry);
  };

  for (;;) {
    // A value, after any number of "not", "+" and "(".
    const TToken &token = Next();
    if (token.Kind == TTokenKind::Number) {
      values.push_back(TScriptValue::OfNumber(token.Number));
    } else if (token.Kind == TTokenKind::Text) {
      values.push_back(Checked(TScriptValue::OfText(token.Text), token));
    } else if (token.Kind == TTokenKind::Symbol && token.Text == "(") {
      push({TPending::TKind::Parenthesis, {}, {}, &token});
      continue;
    } else if (token.Kind == TTokenKind::Symbol && token.Text == "+") {
      continue; // a sign that changes nothing
    } else if (token.Kind == TTokenKind::Name && SameText(token.Text, "not")) {
      push({TPending::TKind::Operator, TOperator::Not, {}, &token});
      continue;
    } else if (token.Kind == TTokenKind::Name && (SameText(token.Text, "true") || SameText(token.Text, "false"))) {
      values.push_back(Boolean(SameText(token.Text, "true")));
    } else if (token.Kind == TTokenKind::Name &&
               (SameText(token.Text, "defined") || SameText(token.Text, "undefined"))) {
      Expect("(");
      // Looks for an entry and takes the name without evaluating it. A variable assigned from an
      // unset one has an entry holding none, and counts as defined.
      const bool set = FVariables.contains(ExpectName().Text);
      Expect(")");
      // For "defined" the right side is true, so the result is set itself; for "undefined" it is
      // false, which reverses it.
      values.push_back(Boolean(set == SameText(token.Text, "defined")));
    } else if (token.Kind == TTokenKind::Name && FunctionNamed(token.Text) && IsSymbol("(")) {
      Next();
      // The argument is read as an ordinary expression and the call is made at its ")". An
      // argument is required: GetEnv() fails because ")" is no value.
      push({TPending::TKind::Call, {}, *FunctionNamed(token.Text), &token});
      continue;
    } else if (token.Kind == TTokenKind::Name && !IsReserved(token.Text)) {
      values.push_back(Variable(token.Text));
    } else if (IsUnsupportedOperator(token)) {
      Fail(token, "the script knows no operator " + Describe(token));
    } else {
      Fail(token, "expected a value, found " + Describe(token));
    }

    // Closing parentheses and calls, then an operator or the end of the expression.
    while (IsSymbol(")")) {
      reduceWhile(std::numeric_limits<int>::max());
      if (pending.empty())
        break; // not ours: the statement around says what is wrong
      const TPending open = pending.back();
      pending.pop_back();
      const TToken &close = Next();
      // A plain parenthesis leaves its value as it is. A call replaces its argument by the result,
      // and an error in it is reported at the closing parenthesis.
      if (open.Kind == TPending::TKind::Call)
        values.back() = Call(open.Function, values.back(), close);
    }
    if (const auto op = BinaryOperator(Peek())) {
      // Reduced before the push, so the left operand is complete. In "a = b + c" the "+" has level
      // 2 and leaves the "=" of level 4 waiting, so the sum is made first.
      reduceWhile(Level(*op));
      push({TPending::TKind::Operator, *op, {}, &Next()});
      continue;
    }
    if (IsUnsupportedOperator(Peek()))
      Fail(Peek(), "the script knows no operator " + Describe(Peek()));
    reduceWhile(std::numeric_limits<int>::max());
    // With the operators reduced, whatever is left is a parenthesis or call that was not closed.
    if (!pending.empty())
      Fail(Peek(), "expected ')' for the '(' at line " + std::to_string(pending.back().At->Line) + ", column " +
                       std::to_string(pending.back().At->Column) + ", found " + Describe(Peek()));
    return std::move(values.back());
  }
}

} // namespace

std::string TScriptValue::AsText() const {
  switch (Kind) {
  case TKind::String:
    return Text;
  case TKind::Number:
    return std::to_string(Number);
  default:
    return {};
  }
}

void RunConditionals(std::string_view script, TScriptVariables &variables, const TScriptIdeValues &ideValues) {
  // Checked before the lexer runs, because the token list can take many times the memory of the
  // script.
  if (script.size() > MaxScriptSize)
    throw EScriptError(1, 1, "the script is longer than " + std::to_string(MaxScriptSize >> 20) + " MiB");
  // The whole script is split into tokens before the first statement runs. A bad character near
  // the end therefore leaves the variables unchanged, while a misplaced token such as the last ";"
  // in "a := 1; b := ;" is found only after a has been set.
  TRun(TLexer(script).Tokens(), variables, ideValues).Statements();
}

} // namespace Hosts
