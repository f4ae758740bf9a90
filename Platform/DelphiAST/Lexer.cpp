/*
 * Turns Pascal source text into a stream of tokens, handling comments, compiler directives,
 * include files and macros on the way. A caller pulls tokens one by one; the reading loop works on
 * the top of a stack of text buffers, and an include or a macro expansion pushes a buffer that is
 * read to its end before the one below goes on. Directives change shared state (defined symbols,
 * macros, switches, the stack of open conditionals), and that state decides whether the text after
 * them yields tokens. Conditions of {$IF} go through a small recursive evaluator that reads the
 * same symbols and macros. Tokens are views into the buffers, so finished buffers are kept as long
 * as the lexer lives.
 */
#include "DelphiAST/Lexer.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace DelphiAST {

// ---------------------------------------------------------------------------------------------------------------
// Reserved words

namespace {

// The texts must be lower case, since lookup lowers the source's letters and compares them with
// these bytes as they stand. An entry longer than MaxKeywordLength or shorter than two letters
// would go into the table but could not be found.
constexpr std::pair<std::string_view, TKeyword> KeywordList[] = {
    {"and", kwAnd},
    {"array", kwArray},
    {"as", kwAs},
    {"asm", kwAsm},
    {"begin", kwBegin},
    {"case", kwCase},
    {"class", kwClass},
    {"const", kwConst},
    {"constructor", kwConstructor},
    {"destructor", kwDestructor},
    {"dispinterface", kwDispinterface},
    {"div", kwDiv},
    {"do", kwDo},
    {"downto", kwDownto},
    {"else", kwElse},
    {"end", kwEnd},
    {"except", kwExcept},
    {"exports", kwExports},
    {"file", kwFile},
    {"finalization", kwFinalization},
    {"finally", kwFinally},
    {"for", kwFor},
    {"function", kwFunction},
    {"goto", kwGoto},
    {"if", kwIf},
    {"implementation", kwImplementation},
    {"in", kwIn},
    {"inherited", kwInherited},
    {"initialization", kwInitialization},
    {"inline", kwInline},
    {"interface", kwInterface},
    {"is", kwIs},
    {"label", kwLabel},
    {"library", kwLibrary},
    {"mod", kwMod},
    {"nil", kwNil},
    {"not", kwNot},
    {"object", kwObject},
    {"of", kwOf},
    {"or", kwOr},
    {"packed", kwPacked},
    {"procedure", kwProcedure},
    {"program", kwProgram},
    {"property", kwProperty},
    {"raise", kwRaise},
    {"record", kwRecord},
    {"repeat", kwRepeat},
    {"resourcestring", kwResourcestring},
    {"set", kwSet},
    {"shl", kwShl},
    {"shr", kwShr},
    {"string", kwString},
    {"then", kwThen},
    {"threadvar", kwThreadvar},
    {"to", kwTo},
    {"try", kwTry},
    {"type", kwType},
    {"unit", kwUnit},
    {"until", kwUntil},
    {"uses", kwUses},
    {"var", kwVar},
    {"while", kwWhile},
    {"with", kwWith},
    {"xor", kwXor},
};
// The length of "implementation", "initialization" and "resourcestring", the longest entries
// above. Raise it together with the list, because Find turns away longer names before it hashes
// them.
constexpr std::size_t MaxKeywordLength = 14;

// FNV-1a over the bytes with bit 0x20 set, which maps 'A'..'Z' onto 'a'..'z' so that "Begin" and
// "BEGIN" hash alike. The bit also changes some other bytes ('_' becomes 0x7F), which is harmless
// here because Find compares the text after the hash has picked a slot.
constexpr std::uint32_t HashLower(const char *s, std::size_t n) noexcept {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i)
    h = (h ^ static_cast<unsigned char>(s[i] | 0x20)) * 16777619u;
  return h;
}

// Open addressing over the lowered texts; built once.
struct TKeywordTable {
  // Must stay a power of two, as the hash is cut to a slot with & (Size - 1), and must stay larger
  // than the number of keywords: both probe loops stop at an empty slot and would run forever in a
  // full table.
  static constexpr std::size_t Size = 512;
  std::array<std::pair<std::string_view, TKeyword>, Size> Slots{};
  TKeywordTable() {
    for (const auto &kw : KeywordList) {
      std::size_t i = HashLower(kw.first.data(), kw.first.size()) & (Size - 1);
      // On a collision the entry moves to the next free slot, wrapping from 511 to 0. Find walks
      // the same way, so an entry must not be removed from the middle of such a run.
      while (!Slots[i].first.empty())
        i = (i + 1) & (Size - 1);
      Slots[i] = kw;
    }
  }
  TKeyword Find(const char *s, std::size_t n) const noexcept {
    // Most long names leave here without being hashed. One-letter names leave too, since no
    // keyword is that short.
    if (n < 2 || n > MaxKeywordLength)
      return kwNone;
    std::size_t i = HashLower(s, n) & (Size - 1);
    while (!Slots[i].first.empty()) {
      const std::string_view k = Slots[i].first;
      if (k.size() == n) {
        std::size_t j = 0;
        // The stored letters are 'a'..'z', and a byte with 0x20 set equals one of them only if it
        // was that letter in either case, so this loop is an exact caseless comparison and not an
        // approximation.
        while (j < n && (s[j] | 0x20) == k[j])
          ++j;
        if (j == n)
          return Slots[i].second;
      }
      i = (i + 1) & (Size - 1);
    }
    // An empty slot ends the run of entries that collided, so the name cannot be stored further
    // on.
    return kwNone;
  }
};
const TKeywordTable Keywords;

// Character classes by table: the lexer asks for them for every byte.
enum : std::uint8_t { ccIdentStart = 1, ccIdentChar = 2, ccDigit = 4, ccHex = 8, ccBlank = 16 };
struct TCharClasses {
  std::uint8_t Table[256] = {};
  constexpr TCharClasses() {
    for (int c = 0; c < 256; ++c) {
      std::uint8_t k = 0;
      // Bytes from 0x80 up count as letters, so a name with UTF-8 characters passes through as one
      // identifier without being decoded.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80)
        k |= ccIdentStart | ccIdentChar;
      if (c >= '0' && c <= '9')
        k |= ccIdentChar | ccDigit | ccHex;
      if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        k |= ccHex;
      // Line ends are left out of the blanks on purpose of the count: whoever meets '\n' or '\r'
      // has to advance the line number, and a loop that skips blanks must stop there.
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v')
        k |= ccBlank;
      Table[c] = k;
    }
  }
};
constexpr TCharClasses CharClasses;

// The parameter is unsigned char so that a negative char from the source arrives as 128..255 and
// stays inside the table. The same holds for the other class tests.
inline bool IsIdentStart(unsigned char c) noexcept { return CharClasses.Table[c] & ccIdentStart; }
inline bool IsIdentChar(unsigned char c) noexcept { return CharClasses.Table[c] & ccIdentChar; }
inline bool IsDigit(unsigned char c) noexcept { return CharClasses.Table[c] & ccDigit; }
inline bool IsHexDigit(unsigned char c) noexcept { return CharClasses.Table[c] & ccHex; }
// Reserved words that open or close blocks: all a statement block is read for.
inline bool IsBlockKeyword(TKeyword kw) noexcept {
  return kw == kwBegin || kw == kwEnd || kw == kwTry || kw == kwCase || kw == kwRecord || kw == kwAsm ||
         kw == kwImplementation || kw == kwInitialization || kw == kwFinalization;
}
inline bool IsBlank(unsigned char c) noexcept { return CharClasses.Table[c] & ccBlank; }

// Directives that are read past; conditional, include, define and mode directives are handled apart.
const std::set<std::string_view, System::TextLess> KnownDirectives = {"ALIGN",
                                                                      "APPTYPE",
                                                                      "ASMMODE",
                                                                      "ASSERTIONS",
                                                                      "BITPACKING",
                                                                      "BOOLEVAL",
                                                                      "CALLING",
                                                                      "CHECKPOINTER",
                                                                      "CODEALIGN",
                                                                      "CODEPAGE",
                                                                      "COPERATORS",
                                                                      "DEBUGINFO",
                                                                      "DEFINITIONINFO",
                                                                      "DENYPACKAGEUNIT",
                                                                      "DESCRIPTION",
                                                                      "DESIGNONLY",
                                                                      "DYNAMICBASE",
                                                                      "E",
                                                                      "ENDREGION",
                                                                      "ERROR",
                                                                      "EXCESSPRECISION",
                                                                      "EXTENDEDSYNTAX",
                                                                      "EXTENSION",
                                                                      "EXTERNALSYM",
                                                                      "FATAL",
                                                                      "FPUTYPE",
                                                                      "FRAMEWORKPATH",
                                                                      "GOTO",
                                                                      "HIGHCHARUNICODE",
                                                                      "HIGHENTROPYVA",
                                                                      "HINT",
                                                                      "HINTS",
                                                                      "HPPEMIT",
                                                                      "IMAGEBASE",
                                                                      "IMPLICITBUILD",
                                                                      "IMPLICITEXCEPTIONS",
                                                                      "IMPORTEDDATA",
                                                                      "INCLUDEPATH",
                                                                      "INFO",
                                                                      "INLINE",
                                                                      "INTERFACES",
                                                                      "IOCHECKS",
                                                                      "L",
                                                                      "LARGEADDRESSAWARE",
                                                                      "LEGACYIFEND",
                                                                      "LIBEXPORT",
                                                                      "LIBPREFIX",
                                                                      "LIBRARYPATH",
                                                                      "LIBSUFFIX",
                                                                      "LIBVERSION",
                                                                      "LINK",
                                                                      "LINKFRAMEWORK",
                                                                      "LINKLIB",
                                                                      "LOCALSYMBOLS",
                                                                      "LONGSTRINGS",
                                                                      "MAXFPUREGISTERS",
                                                                      "MAXSTACKSIZE",
                                                                      "MEMORY",
                                                                      "MESSAGE",
                                                                      "METHODINFO",
                                                                      "MINENUMSIZE",
                                                                      "MINFPCONSTPREC",
                                                                      "MINSTACKSIZE",
                                                                      "MMX",
                                                                      "MODESWITCH",
                                                                      "NAMESPACE",
                                                                      "NODEFINE",
                                                                      "NOINCLUDE",
                                                                      "NOTE",
                                                                      "NOTES",
                                                                      "NXCOMPAT",
                                                                      "OBJECTCHECKS",
                                                                      "OBJECTPATH",
                                                                      "OBJEXPORTALL",
                                                                      "OBJTYPENAME",
                                                                      "OPENSTRINGS",
                                                                      "OPTIMIZATION",
                                                                      "OUTPUT_FORMAT",
                                                                      "OVERFLOWCHECKS",
                                                                      "PACKENUM",
                                                                      "PACKRECORDS",
                                                                      "PACKSET",
                                                                      "PASCALMAINNAME",
                                                                      "PIC",
                                                                      "POINTERMATH",
                                                                      "POP",
                                                                      "PUSH",
                                                                      "R",
                                                                      "RANGECHECKS",
                                                                      "REALCOMPATIBILITY",
                                                                      "REFERENCEINFO",
                                                                      "REGION",
                                                                      "RESOURCE",
                                                                      "RESOURCERESERVE",
                                                                      "RTTI",
                                                                      "RUNONLY",
                                                                      "SAFEDIVIDE",
                                                                      "SAFEFPUEXCEPTIONS",
                                                                      "SATURATION",
                                                                      "SCOPEDENUMS",
                                                                      "SCREENNAME",
                                                                      "SETPEFLAGS",
                                                                      "SETPEOPTFLAGS",
                                                                      "SETPEOSVERSION",
                                                                      "SETPESUBSYSVERSION",
                                                                      "SETPEUSERVERSION",
                                                                      "SMARTLINK",
                                                                      "SOPREFIX",
                                                                      "SOVERSION",
                                                                      "STACKCHECKS",
                                                                      "STACKFRAMES",
                                                                      "STATIC",
                                                                      "STOP",
                                                                      "STRICTSTRINGCHECKS",
                                                                      "STRINGCHECKS",
                                                                      "STRONGLINKTYPES",
                                                                      "SYSCALL",
                                                                      "TEXTBLOCK",
                                                                      "THREADING",
                                                                      "TSAWARE",
                                                                      "TYPEDADDRESS",
                                                                      "TYPEINFO",
                                                                      "UNITPATH",
                                                                      "VARPARAMSETTER",
                                                                      "VARPROPSETTER",
                                                                      "VARSTRINGCHECKS",
                                                                      "VERSION",
                                                                      "WAIT",
                                                                      "WARN",
                                                                      "WARNING",
                                                                      "WARNINGS",
                                                                      "WEAKLINKRTTI",
                                                                      "WEAKPACKAGEUNIT",
                                                                      "WRITEABLECONST",
                                                                      "ZEROBASEDSTRINGS",
                                                                      "YD",
                                                                      "FPUMODE",
                                                                      "OPTIMISATION",
                                                                      "SETC",
                                                                      "ELIFC",
                                                                      "ENDC",
                                                                      "ELSEC",
                                                                      "IFC",
                                                                      "CHECKLOWADDR",
                                                                      "J",
                                                                      "EXTERNALSYMS",
                                                                      "SOURCEPATH",
                                                                      "MODULENAME",
                                                                      "APPID",
                                                                      "APPNAME",
                                                                      "UNITNAME",
                                                                      "ENUMSIZE",
                                                                      "PACKAGE",
                                                                      "DEBUG",
                                                                      "D",
                                                                      "INTERRUPT",
                                                                      "SAFECALLEXCEPTIONS",
                                                                      "HUGECODE",
                                                                      "HUGEPOINTERNORMALIZATION",
                                                                      "HUGEPOINTERARITHMETIC",
                                                                      "HUGEPOINTERCOMPARISONNORMALIZATION",
                                                                      "FARCALLS",
                                                                      "NAMESPACES",
                                                                      "PASCALMAINNAME",
                                                                      "ENDIF_NOTE",
                                                                      "JVM",
                                                                      "VARIANTCHECKS",
                                                                      "IEEEERRORS",
                                                                      "CHECKCASTS",
                                                                      "SECTION",
                                                                      "DISPATCHER",
                                                                      "ASMCPU",
                                                                      "COPYRIGHT",
                                                                      "ALLOWBIND",
                                                                      "ALLOWISOLATION",
                                                                      "NOSEH",
                                                                      "HIGHENTROPYVA",
                                                                      "OBJEXPORTALL",
                                                                      "WARNINGS_AS_ERRORS",
                                                                      "PEFLAGS",
                                                                      "PEOPTFLAGS",
                                                                      "DEBUGINFO",
                                                                      "SONAME",
                                                                      "SOSUFFIX",
                                                                      "DISPATCHFIELD",
                                                                      "DISPATCHSTRFIELD",
                                                                      "ERRORC",
                                                                      "HUGEPOINTERARITHMETICNORMALIZATION"};

// Switch letters a long directive name stands for.
char SwitchOfLongName(std::string_view name) {
  static const std::pair<std::string_view, char> names[] = {
      {"RANGECHECKS", 'R'},   {"OVERFLOWCHECKS", 'Q'}, {"IOCHECKS", 'I'},       {"ASSERTIONS", 'C'},
      {"DEBUGINFO", 'D'},     {"LONGSTRINGS", 'H'},    {"WRITEABLECONST", 'J'}, {"TYPEDADDRESS", 'T'},
      {"BOOLEVAL", 'B'},      {"OPTIMIZATION", 'O'},   {"STACKFRAMES", 'W'},    {"EXTENDEDSYNTAX", 'X'},
      {"TYPEINFO", 'M'},      {"LOCALSYMBOLS", 'L'},   {"OPENSTRINGS", 'P'},    {"VARSTRINGCHECKS", 'V'},
      {"REFERENCEINFO", 'Y'}, {"STACKCHECKS", 'S'},    {"SAFEDIVIDE", 'U'}};
  // Returns 0 when the name stands for no switch, which lets the caller go on to the list of
  // directives that are read past.
  for (const auto &n : names)
    if (System::SameText(n.first, name))
      return n.second;
  return 0;
}

// Identifiers of the run-time library that {$IF Declared(...)} asks about.
const std::set<std::string_view, System::TextLess> DeclaredBuiltins = {
    "CompilerVersion", "RTLVersion",  "UnicodeString", "RawByteString", "NativeInt",  "NativeUInt",
    "UInt64",          "TBytes",      "PNativeInt",    "PNativeUInt",   "UTF8String", "WideString",
    "AnsiString",      "ShortString", "TObject",       "IInterface",    "TGUID",      "Integer",
    "Cardinal",        "Pointer",     "Char",          "PChar"};

// --- {$IF} expressions ----------------------------------------------------------------------------------------

struct TValue {
  // Tells which of the two values counts. Truth values are numbers, 1 or 0.
  bool IsString = false;
  double Num = 0;
  std::string Str;
  // A string is true when it has any text, so even 'false' or '0' in quotes is true; a number is
  // true when it is not zero.
  bool Truth() const { return IsString ? !Str.empty() : Num != 0; }
};

// Recursive descent with one token of lookahead in FTok. The levels follow Pascal's precedence:
// Expression takes comparisons, Simple takes or, xor, + and -, Term takes and, *, / and the
// integer operators, Factor takes not, signs and operands. Each level returns with FTok on the
// first token it did not use. An object serves one condition, since nothing resets its position.
class TConditionEvaluator {
public:
  // The text and the three collections are held by view and reference, so they must outlive the
  // evaluator and must not change while it runs.
  TConditionEvaluator(std::string_view text, const std::set<std::string, System::TextLess> &symbols,
                      const std::map<std::string, std::string, System::TextLess> &macros,
                      const std::set<std::string, System::TextLess> &declared, bool freePascal)
      : FText(text), FSymbols(symbols), FMacros(macros), FDeclared(declared), FFreePascal(freePascal) {}

  // Empty error means success.
  bool Evaluate(std::string &error) {
    // The parser reports failure by throwing std::string. A thrown string literal would have
    // another type and pass by this handler, and an empty message would read as success to the
    // caller.
    try {
      // Loads the first token; the parsing methods expect one to be there already.
      Advance();
      TValue v = Expression();
      // Whatever follows a complete condition (a stray ')' or a comment) is ignored, as compilers do.
      return v.Truth();
    } catch (const std::string &e) {
      error = e;
      return false;
    }
  }

private:
  struct TTok {
    int Kind = 0; // 0 end, 'i' identifier, 'n' number, 's' string, else a symbol (multi-char as below)
    // A view into the condition's text, for a string without its quotes. Letters can serve as
    // codes in Kind beside plain symbol bytes because a letter in the text starts an identifier
    // and so cannot become a symbol.
    std::string_view Text;
  };

  // Moves FTok to the next token and FPos just behind it. At the end of the text Kind is 0, and
  // further calls leave it so, which lets loops test for 0 without a separate end check.
  void Advance() {
    while (FPos < FText.size() && (IsBlank(FText[FPos]) || FText[FPos] == '\r' || FText[FPos] == '\n'))
      ++FPos;
    if (FPos >= FText.size()) {
      FTok = {0, {}};
      return;
    }
    const std::size_t start = FPos;
    const unsigned char c = FText[FPos];
    if (IsIdentStart(c)) {
      // Dots belong to the name, so System.TBytes is one token; the declared() branch splits it
      // again.
      while (FPos < FText.size() && (IsIdentChar(FText[FPos]) || FText[FPos] == '.'))
        ++FPos;
      FTok = {'i', FText.substr(start, FPos - start)};
    } else if (IsDigit(c) || c == '$') {
      // The first character is stepped over before the loop because '$' is no hex digit and would
      // stop it at once.
      ++FPos;
      while (FPos < FText.size() && (IsHexDigit(FText[FPos]) || FText[FPos] == '.' || FText[FPos] == '_'))
        ++FPos;
      FTok = {'n', FText.substr(start, FPos - start)};
    } else if (c == '\'') {
      ++FPos;
      while (FPos < FText.size() && FText[FPos] != '\'')
        ++FPos;
      if (FPos >= FText.size())
        throw std::string("unterminated string in condition");
      ++FPos;
      // FPos is already behind the closing quote, so the two quotes are taken off the length: for
      // 'abc' at 0, FPos is 5 and the text is the 3 characters from 1.
      FTok = {'s', FText.substr(start + 1, FPos - start - 2)};
    } else if (c == '/' && FPos + 1 < FText.size() && FText[FPos + 1] == '/') {
      FPos = FText.size(); // a comment ends the condition
      FTok = {0, {}};
    } else {
      ++FPos;
      // A symbol's kind is its own byte unless it joins with the next one: <= becomes 'l', >=
      // becomes 'g' and <> becomes 'x'. A changed kind is also the sign that a second byte was
      // used.
      int kind = c;
      if (FPos < FText.size()) {
        const char d = FText[FPos];
        if (c == '<' && d == '=')
          kind = 'l';
        else if (c == '>' && d == '=')
          kind = 'g';
        else if (c == '<' && d == '>')
          kind = 'x';
        if (kind != c)
          ++FPos;
      }
      FTok = {kind, FText.substr(start, FPos - start)};
    }
  }

  // The kind is tested first, so a quoted 'and' is not taken for the operator.
  bool IsWord(std::string_view w) const { return FTok.Kind == 'i' && System::SameText(FTok.Text, w); }

  // Limits recursion, and with it the call stack, for hostile or generated conditions. Expression
  // and Factor both count, so a pair of parentheses costs two levels: 99 nested pairs around a
  // number reach exactly 200 and pass, 100 pairs throw. The count is not taken back on a throw, as
  // evaluation ends there.
  void Enter() {
    if (++FDepth > 200)
      throw std::string("condition nested too deeply");
  }

  // Comparisons bind weakest and group from the left. With A = 1 and B = 2, "A = 1 and B = 2"
  // reads as (A = (1 and B)) = 2: the "and" gives 1, A equals it, and that 1 is then compared with
  // 2, so the result is false. Parentheses around the comparisons are needed to get the other
  // reading.
  TValue Expression() {
    Enter();
    TValue left = Simple();
    for (;;) {
      int op = FTok.Kind;
      if (op == '=' || op == '<' || op == '>' || op == 'l' || op == 'g' || op == 'x' || IsWord("in")) {
        if (IsWord("in"))
          op = 'n';
        Advance();
        TValue right = Simple();
        bool r;
        if (op == 'n') {
          r = false; // set membership of compile-time sets is not modelled
        } else if (left.IsString || right.IsString) {
          // One string side is enough to compare both as text. The number is then written by
          // std::to_string with six decimals, 20 as "20.000000".
          const int cmp = System::CompareText(left.IsString ? left.Str : std::to_string(left.Num),
                                              right.IsString ? right.Str : std::to_string(right.Num));
          r = op == '='   ? cmp == 0
              : op == 'x' ? cmp != 0
              : op == '<' ? cmp < 0
              : op == '>' ? cmp > 0
              : op == 'l' ? cmp <= 0
                          : cmp >= 0;
        } else {
          const double a = left.Num, b = right.Num;
          r = op == '='   ? a == b
              : op == 'x' ? a != b
              : op == '<' ? a < b
              : op == '>' ? a > b
              : op == 'l' ? a <= b
                          : a >= b;
        }
        // The outcome becomes the left operand of a comparison that follows, as a plain number.
        left = TValue{false, r ? 1.0 : 0.0, {}};
      } else {
        break;
      }
    }
    --FDepth;
    return left;
  }

  // Both operands are parsed whatever the left one says, because the tokens of the right one have
  // to be consumed. A malformed right side is therefore an error even after a true left side of
  // "or". The words work on truth values and not on bits: 4 or 2 gives 1.
  TValue Simple() {
    TValue left = Term();
    for (;;) {
      if (IsWord("or") || IsWord("xor")) {
        const bool isXor = IsWord("xor");
        Advance();
        TValue right = Term();
        left =
            TValue{false, (isXor ? (left.Truth() != right.Truth()) : (left.Truth() || right.Truth())) ? 1.0 : 0.0, {}};
      } else if (FTok.Kind == '+' || FTok.Kind == '-') {
        const bool plus = FTok.Kind == '+';
        Advance();
        TValue right = Term();
        if (plus && (left.IsString || right.IsString))
          left = TValue{true, 0, left.Str + right.Str};
        else
          left = TValue{false, plus ? left.Num + right.Num : left.Num - right.Num, {}};
      } else {
        return left;
      }
    }
  }

  // Like Simple, it reads both sides without a shortcut. Operands of "and" are reduced to truth
  // values, the arithmetic operators use the numbers.
  TValue Term() {
    TValue left = Factor();
    for (;;) {
      if (IsWord("and")) {
        Advance();
        TValue right = Factor();
        left = TValue{false, (left.Truth() && right.Truth()) ? 1.0 : 0.0, {}};
      } else if (FTok.Kind == '*' || FTok.Kind == '/' || IsWord("div") || IsWord("mod") || IsWord("shl") ||
                 IsWord("shr")) {
        // Copied before Advance, which overwrites the token the operator is read from.
        const std::string op(FTok.Text);
        Advance();
        TValue right = Factor();
        double r = 0;
        // Converted up front for the integer operators, with saturation, since casting a double
        // outside the range of long long is undefined. The * and / branches keep the unconverted
        // values, so 7 / 2 is 3.5 while 7 div 2 is 3.
        const long long a = ToInteger(left.Num), b = ToInteger(right.Num);
        // Cases that the processor or the language would not allow get a fixed result. A zero
        // divisor gives 0. A divisor of -1 is handled apart because the smallest long long divided
        // by -1 overflows: div negates as a double, mod is 0. Shift counts outside 0..62 give 0,
        // and shl shifts as unsigned so that a negative left operand is no problem.
        if (op == "*")
          r = left.Num * right.Num;
        else if (op == "/")
          r = right.Num != 0 ? left.Num / right.Num : 0;
        else if (System::SameText(op, "div"))
          r = b == 0 ? 0 : b == -1 ? -static_cast<double>(a) : static_cast<double>(a / b);
        else if (System::SameText(op, "mod"))
          r = (b == 0 || b == -1) ? 0 : static_cast<double>(a % b);
        else if (System::SameText(op, "shl"))
          r = (b >= 0 && b < 63) ? static_cast<double>(static_cast<long long>(static_cast<unsigned long long>(a) << b))
                                 : 0;
        else
          r = (b >= 0 && b < 63) ? static_cast<double>(a >> b) : 0;
        left = TValue{false, r, {}};
      } else {
        return left;
      }
    }
  }

  // Reads the argument of defined, declared and sizeof, in parentheses or bare, and leaves FTok
  // behind it.
  std::string ArgumentName() {
    if (FTok.Kind == 'i') { // Mac Pascal style: defined NAME
      std::string name(FTok.Text);
      Advance();
      return name;
    }
    if (FTok.Kind != '(')
      throw std::string("'(' expected in condition");
    Advance();
    // The tokens up to the first ')' are joined, which drops blanks and quotes between them;
    // reaching the end of the text instead is an error.
    std::string name;
    while (FTok.Kind != ')' && FTok.Kind != 0) {
      name += FTok.Text;
      Advance();
    }
    if (FTok.Kind != ')')
      throw std::string("')' expected in condition");
    Advance();
    return name;
  }

  // Reads one operand with its prefixes. "not" and the signs call Factor again and not Expression,
  // so they bind tightest: "not defined(A) and defined(B)" is (not A) and B.
  TValue Factor() {
    Enter();
    TValue v;
    if (IsWord("not")) {
      Advance();
      v = TValue{false, Factor().Truth() ? 0.0 : 1.0, {}};
    } else if (FTok.Kind == '-' || FTok.Kind == '+') {
      const bool neg = FTok.Kind == '-';
      Advance();
      v = Factor();
      if (neg)
        v.Num = -v.Num;
    } else if (FTok.Kind == '(') {
      Advance();
      v = Expression();
      if (FTok.Kind != ')')
        throw std::string("')' expected in condition");
      Advance();
    } else if (FTok.Kind == 'n') {
      v.Num = ParseNumber(FTok.Text);
      Advance();
    } else if (FTok.Kind == 's') {
      v.IsString = true;
      v.Str = std::string(FTok.Text);
      Advance();
    } else if (FTok.Kind == 'i') {
      // Taken before Advance, because the token after the name decides how the name is read: a '('
      // makes it a function.
      const std::string name(FTok.Text);
      Advance();
      if (System::SameText(name, "defined") || System::SameText(name, "undefined")) {
        const bool d = FSymbols.count(ArgumentName()) != 0;
        // Comparing the two flags inverts the answer for "undefined". For a symbol that is set,
        // defined gives 1 != 0, true, and undefined gives 1 != 1, false.
        v.Num = (d != System::SameText(name, "undefined")) ? 1 : 0;
      } else if (System::SameText(name, "declared")) {
        const std::string n = ArgumentName();
        const std::size_t dot = n.rfind('.');
        // A qualified name is looked up whole and then by its last part, so System.TBytes is found
        // as TBytes. Macros are looked up by the whole name only.
        const std::string last = dot == std::string::npos ? n : n.substr(dot + 1); // System.TBytes
        v.Num = (DeclaredBuiltins.count(n) || FDeclared.count(n) || FMacros.count(n) || DeclaredBuiltins.count(last) ||
                 FDeclared.count(last))
                    ? 1
                    : 0;
      } else if (System::SameText(name, "sizeof")) {
        const std::string n = ArgumentName();
        v.Num = SizeOf(n);
      } else if (FTok.Kind == '(') {
        // Other functions (option, high, ...) are not modelled: their arguments are read, the value is 0.
        int depth = 0;
        // Skips to the matching parenthesis, counting nested ones. The end of the text also stops
        // the loop, and the value is still 0 then, without an error.
        do {
          if (FTok.Kind == '(')
            ++depth;
          else if (FTok.Kind == ')')
            --depth;
          Advance();
        } while (depth > 0 && FTok.Kind != 0);
      } else if (System::SameText(name, "true")) {
        v.Num = 1;
      } else if (System::SameText(name, "false")) {
        v.Num = 0;
      } else if (auto it = FMacros.find(name); it != FMacros.end()) {
        // The macro's text is read as a single value and not parsed as a condition, so macros that
        // name each other cannot recurse here.
        v = FromText(it->second);
      } else {
        v.Num = 0; // an unknown constant counts as false
      }
    } else {
      // Kind 0 is the end of the text, as in a bare {$IF} or after a trailing "and"; anything else
      // is a symbol that cannot start an operand.
      throw std::string(FTok.Kind == 0 ? "condition expected"
                                       : "unexpected '" + std::string(FTok.Text) + "' in condition");
    }
    --FDepth;
    return v;
  }

  // Integer operands of div, mod, shl and shr; values beyond 64 bits saturate, NaN counts as 0.
  static long long ToInteger(double d) {
    if (!(d == d))
      return 0;
    // The bounds lie a little inside the range of long long, whose limit is about 9.223e18, so the
    // cast below is in range for what gets past them. Values between 9.2e18 and that limit
    // saturate too.
    if (d >= 9.2e18)
      return std::numeric_limits<long long>::max();
    if (d <= -9.2e18)
      return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
  }

  // Reads "$1F" as 1 * 16 + 15 = 31 and "1_000" as 1000, passing over the underscores. The result
  // is a double, so integers beyond 2^53 lose their low digits.
  static double ParseNumber(std::string_view t) {
    if (!t.empty() && t[0] == '$') {
      double r = 0;
      for (char c : t.substr(1))
        if (IsHexDigit(c))
          r = r * 16 + (IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      return r;
    }
    std::string s;
    for (char c : t)
      if (c != '_')
        s += c;
    return std::strtod(s.c_str(), nullptr);
  }

  // Turns a macro's text into a value: true and false become 1 and 0, a leading digit, '$' or '-'
  // makes a number, quotes are taken off. Other text becomes a string, so a macro defined as Foo
  // is true and one with no text is false.
  static TValue FromText(const std::string &text) {
    TValue v;
    std::string_view t = System::Trim(text);
    if (System::SameText(t, "true"))
      v.Num = 1;
    else if (System::SameText(t, "false"))
      v.Num = 0;
    else if (!t.empty() && (IsDigit(t[0]) || t[0] == '$' || t[0] == '-'))
      v.Num = t[0] == '-' ? -ParseNumber(t.substr(1)) : ParseNumber(t);
    else if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'')
      v = TValue{true, 0, std::string(t.substr(1, t.size() - 2))};
    else
      v = TValue{true, 0, std::string(t)};
    return v;
  }

  // Sizes for a 64-bit target, with Char and Extended depending on the dialect: Char is 1 under
  // Free Pascal and 2 otherwise. An unlisted type gives 0, which makes a bare sizeof of it false.
  double SizeOf(const std::string &n) const {
    static const std::pair<std::string_view, int> sizes[] = {
        {"Pointer", 8},  {"NativeInt", 8}, {"NativeUInt", 8}, {"PtrInt", 8},   {"PtrUInt", 8},  {"SizeInt", 8},
        {"SizeUInt", 8}, {"Integer", 4},   {"Cardinal", 4},   {"LongInt", 4},  {"LongWord", 4}, {"Int64", 8},
        {"UInt64", 8},   {"Word", 2},      {"SmallInt", 2},   {"Byte", 1},     {"ShortInt", 1}, {"Double", 8},
        {"Single", 4},   {"Currency", 8},  {"WideChar", 2},   {"AnsiChar", 1}, {"Boolean", 1},  {"Comp", 8}};
    if (System::SameText(n, "Char"))
      return FFreePascal ? 1 : 2;
    if (System::SameText(n, "Extended"))
      return FFreePascal ? 10 : 8;
    for (const auto &s : sizes)
      if (System::SameText(s.first, n))
        return s.second;
    return 0;
  }

  std::string_view FText;
  std::size_t FPos = 0;
  // The token being looked at, read but not yet used.
  TTok FTok;
  int FDepth = 0;
  const std::set<std::string, System::TextLess> &FSymbols;
  const std::map<std::string, std::string, System::TextLess> &FMacros;
  const std::set<std::string, System::TextLess> &FDeclared;
  bool FFreePascal;
};

// Source text as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 text (with its mark) is converted.
std::string ToUtf8(std::string_view s, bool &converted) {
  // The flag and not the result tells the caller what happened: text holding just the UTF-16 mark
  // converts to an empty string, and text that needs no conversion returns an empty string as
  // well, so that it need not be copied.
  converted = false;
  if (s.size() < 2)
    return {};
  const unsigned char b0 = s[0], b1 = s[1];
  // The order of the two mark bytes gives the byte order. UTF-16 without a mark is not recognised
  // and is read as UTF-8.
  const bool le = b0 == 0xFF && b1 == 0xFE, be = b0 == 0xFE && b1 == 0xFF;
  if (!le && !be)
    return {};
  converted = true;
  return System::Utf16ToUtf8(s.substr(2), be);
}

} // namespace

// Compares the text alone, so it also matches reserved words and escaped names: &begin has the
// text "begin" and answers true to it, while its Kw is kwNone. Test Kw where the reserved word is
// meant.
bool TToken::IsWord(std::string_view word) const noexcept {
  return Kind == TTokenKind::Ident && System::SameText(Text, word);
}

// ---------------------------------------------------------------------------------------------------------------

struct TLexer::TBuffer {
  // Filled for pushed or converted text and left empty when Text views the caller's source.
  // Buffers must not be copied or moved once Text is set, since a short string keeps its
  // characters inside the object and the view would go stale.
  std::string Storage;
  std::string_view Text;
  std::size_t Pos = 0;
  int Line = 1;
  // Offset in Text where the current line begins; columns are counted from here, so it has to
  // change together with Line.
  std::size_t LineStart = 0;
  // Tokens keep a pointer to this member, not a copy, so it must stay in place as long as they are
  // used.
  std::shared_ptr<const std::string> File;
  // Macro makes tokens report the place where the macro was used (MacroLine, MacroCol) instead of
  // a position in the expansion. IsInclude marks the buffers that were counted in FIncludeDepth.
  bool Macro = false, IsInclude = false;
  int MacroLine = 0, MacroCol = 0;
  // The last column computed, so that a long line is not rescanned for every token on it.
  std::size_t ColLineStart = static_cast<std::size_t>(-1), ColPos = 0;
  int Col = 1;
};

// One open {$IF...}. The stack of these belongs to the lexer and not to a buffer, so a conditional
// may open in an include file and close in the file that includes it.
struct TLexer::TCondition {
  // ParentActive is whether the text around the directive was being read, Taken whether a branch
  // has been chosen already, Active whether the current branch is read. Active must imply
  // ParentActive, since only the innermost entry is looked at.
  bool ParentActive, Taken, Active, ElseSeen;
  // Where the conditional was opened, for the error about a missing {$ENDIF}.
  int Line, Col;
  std::shared_ptr<const std::string> File;
};

// Symbols and macros are copied from the defines, so directives in the source do not change the
// caller's set. The source is not copied unless it is UTF-16: it must stay alive as long as the
// lexer and its tokens.
TLexer::TLexer(std::string_view source, const std::string &fileName, const TPasSyntaxTreeBuilder::TDefines &defines,
               IIncludeHandler *includes, std::vector<TBuilderWarning> &warnings)
    : FSymbols(defines.Symbols), FMacros(defines.Macros), FMainFile(std::make_shared<const std::string>(fileName)),
      FIncludes(includes), FWarnings(warnings), FFreePascal(defines.FreePascal) {
  FNestedComments = FFreePascal; // Free Pascal's default mode nests comments
  // Starting states that {$IFOPT} compares with. A letter missing here has no state, and {$IFOPT}
  // on it is false for both "+" and "-" until a directive sets it.
  FSwitches = {{'B', false}, {'C', true}, {'D', true},  {'H', true},  {'I', true},  {'J', false}, {'L', true},
               {'M', false}, {'O', true}, {'P', true},  {'Q', false}, {'R', false}, {'S', false}, {'T', false},
               {'U', false}, {'V', true}, {'W', false}, {'X', true},  {'Y', true}};
  auto buffer = std::make_unique<TBuffer>();
  bool converted = false;
  std::string utf8 = ToUtf8(source, converted);
  if (converted) {
    // Moved into the buffer first and viewed afterwards; a view of the local string would dangle.
    buffer->Storage = std::move(utf8);
    buffer->Text = buffer->Storage;
  } else {
    buffer->Text = source;
    // Steps over a UTF-8 mark. LineStart moves along with Pos, so the first character of the file
    // is still in column 1.
    if (source.size() >= 3 && static_cast<unsigned char>(source[0]) == 0xEF &&
        static_cast<unsigned char>(source[1]) == 0xBB && static_cast<unsigned char>(source[2]) == 0xBF)
      buffer->Pos = buffer->LineStart = 3;
  }
  buffer->File = FMainFile;
  FCur = buffer.get();
  // FStack holds plain pointers to the buffers being read, FBuffers owns every buffer ever pushed.
  // Popping the stack therefore frees nothing that a token may point into.
  FStack.push_back(FCur);
  FBuffers.push_back(std::move(buffer));
}

// Defined here, where TBuffer and TCondition are complete types, as destroying the owned buffers
// requires.
TLexer::~TLexer() = default;

// Adds a name that {$IF Declared(...)} will find; it affects conditions read after the call. The
// cap bounds memory, and a name that comes after it is dropped, so Declared is false for it.
void TLexer::NoteDeclared(std::string_view name) {
  if (FDeclared.size() < 100000)
    FDeclared.emplace(name);
}

// Columns count characters: every byte except UTF-8 continuation bytes.
int TLexer::ColumnOf(const char *lineStart, const char *at) const noexcept {
  // Continuation bytes have the form 10xxxxxx, which is what the mask tests. In "é:=" the 'é'
  // takes two bytes, so the ':' is at byte offset 2 and in column 2. A tab counts as one column.
  int col = 1;
  for (const char *p = lineStart; p < at; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80)
      ++col;
  return col;
}

// A token that carries no file, such as a default-made one, is reported against the main file.
void TLexer::Error(const TToken &at, const std::string &what) const {
  throw ESyntaxTreeException(at.File && *at.File ? **at.File : *FMainFile, at.Line, at.Col, what);
}

void TLexer::ErrorHere(const std::string &what) const {
  const TBuffer &b = *FCur;
  if (b.Macro)
    throw ESyntaxTreeException(*b.File, b.MacroLine, b.MacroCol, what);
  // Pos may have been moved past the end of the text, so it is clamped before it becomes a
  // pointer.
  const std::size_t pos = std::min(b.Pos, b.Text.size());
  throw ESyntaxTreeException(*b.File, b.Line, ColumnOf(b.Text.data() + b.LineStart, b.Text.data() + pos), what);
}

// Looking at the innermost conditional is enough, because its Active was computed from the state
// around it.
bool TLexer::Active() const noexcept { return FConditions.empty() || FConditions.back().Active; }

// Copies no text. The view and the file pointer lead into the current buffer, so this must be
// called before another buffer is pushed, and while Line and LineStart still describe the line of
// start.
TToken TLexer::MakeToken(TTokenKind kind, std::size_t start, std::size_t end) {
  TToken t;
  t.Kind = kind;
  t.Text = FCur->Text.substr(start, end - start);
  t.File = &FCur->File;
  if (FCur->Macro) {
    t.Line = FCur->MacroLine;
    t.Col = FCur->MacroCol;
  } else {
    t.Line = FCur->Line;
    t.Col = ColumnAt(*FCur, start);
  }
  return t;
}

// Counts on from the last column asked for on the same line, so that the tokens and directives of one long line
// cost the length of the line in all, not once each.
int TLexer::ColumnAt(TBuffer &b, std::size_t pos) const noexcept {
  // Starts over when the line has changed or the position lies before the last one. Otherwise only
  // the bytes in between are counted: after offset 4 gave column 5, offset 10 adds 6 and gives 11.
  // ColLineStart begins with a value no line has, so the first call starts over too.
  if (b.ColLineStart != b.LineStart || pos < b.ColPos) {
    b.ColLineStart = b.LineStart;
    b.ColPos = b.LineStart;
    b.Col = 1;
  }
  b.Col += ColumnOf(b.Text.data() + b.ColPos, b.Text.data() + pos) - 1;
  b.ColPos = pos;
  return b.Col;
}

// The content comes by value, so a macro may be redefined or removed while its expansion is still
// being read. The caller must already have moved the current buffer's Pos past the name or
// directive, because reading resumes there once the new buffer is used up.
void TLexer::PushBuffer(std::string content, std::shared_ptr<const std::string> file, bool macro, int line, int col) {
  // Counts includes and macros together. A macro whose text contains its own name keeps pushing
  // and ends here or at the expansion limit in Next.
  if (FStack.size() > static_cast<std::size_t>(TPasSyntaxTreeBuilder::MaxIncludeDepth) * 2)
    ErrorHere(macro ? "macro expansion nested too deeply" : "include files nested too deeply");
  auto buffer = std::make_unique<TBuffer>();
  bool converted = false;
  std::string utf8 = ToUtf8(content, converted);
  buffer->Storage = converted ? std::move(utf8) : std::move(content);
  buffer->Text = buffer->Storage;
  if (!converted && buffer->Text.size() >= 3 && static_cast<unsigned char>(buffer->Text[0]) == 0xEF &&
      static_cast<unsigned char>(buffer->Text[1]) == 0xBB && static_cast<unsigned char>(buffer->Text[2]) == 0xBF)
    buffer->Pos = buffer->LineStart = 3;
  buffer->File = std::move(file);
  buffer->Macro = macro;
  buffer->IsInclude = !macro;
  if (macro || FCur->Macro) {
    buffer->Macro = true;
    buffer->MacroLine = FCur->Macro ? FCur->MacroLine : line;
    buffer->MacroCol = FCur->Macro ? FCur->MacroCol : col;
    if (!macro)
      buffer->Macro = false;
  }
  FCur = buffer.get();
  FStack.push_back(FCur);
  FBuffers.push_back(std::move(buffer));
}

// Skips a comment starting at the current position ("{" or "(*"); nested when the mode nests comments.
void TLexer::SkipComment(char open) {
  // Leaves Pos behind the closing mark and keeps the line count right. The two comment forms do
  // not close each other: inside "{" a "*)" is plain text. With nesting on, "{ a { b } c }" ends
  // at the last brace, otherwise after b.
  TBuffer &b = *FCur;
  const std::string_view t = b.Text;
  const std::size_t start = b.Pos;
  const int startLine = b.Line;
  const std::size_t startLineStart = b.LineStart;
  b.Pos += open == '{' ? 1 : 2;
  int depth = 1;
  while (b.Pos < t.size()) {
    const char c = t[b.Pos];
    if (c == '\n' || c == '\r') {
      // "\r\n" is one line end, a lone '\r' or '\n' is one as well.
      if (c == '\r' && b.Pos + 1 < t.size() && t[b.Pos + 1] == '\n')
        ++b.Pos;
      ++b.Pos;
      ++b.Line;
      b.LineStart = b.Pos;
      continue;
    }
    if (open == '{') {
      if (c == '}') {
        ++b.Pos;
        if (--depth == 0)
          return;
        continue;
      }
      if (c == '{' && FNestedComments)
        ++depth;
    } else {
      if (c == '*' && b.Pos + 1 < t.size() && t[b.Pos + 1] == ')') {
        b.Pos += 2;
        if (--depth == 0)
          return;
        continue;
      }
      if (c == '(' && FNestedComments && b.Pos + 1 < t.size() && t[b.Pos + 1] == '*') {
        ++depth;
        // Together with the step at the end of the loop this passes both characters of "(*".
        // Passing just the '(' would let the '*' of "(*)" close the comment it opened.
        ++b.Pos;
      }
    }
    ++b.Pos;
  }
  // Restored so that the error names the place where the comment starts and not the end of the
  // text.
  b.Pos = start;
  b.Line = startLine;
  b.LineStart = startLineStart;
  ErrorHere("unterminated comment");
}

// Every branch moves Pos forward and then returns a token or goes round again. Text switched off
// by a conditional runs through the same branches and is dropped at their ends, so a "{$ENDIF}"
// inside a string or comment there does not count as a directive.
TToken TLexer::Next() {
  for (;;) {
    TBuffer &b = *FCur;
    const std::string_view t = b.Text;
    // The byte 0x1A, the old DOS end-of-file mark, ends the buffer wherever a token could start;
    // what follows it is not read.
    if (b.Pos >= t.size() || t[b.Pos] == '\x1A') {
      if (FStack.size() > 1) {
        // Undoes the increment made in Include. Macro buffers were not counted there, so they must
        // not be counted down here.
        if (FCur->IsInclude)
          --FIncludeDepth;
        FStack.pop_back();
        FCur = FStack.back();
        continue;
      }
      // Checked at the end of the outermost text alone, since an include may leave a conditional
      // open for its includer to close. The innermost open one is reported.
      if (!FConditions.empty()) {
        const TCondition &c = FConditions.back();
        throw ESyntaxTreeException(*c.File, c.Line, c.Col, "missing {$ENDIF} for this conditional directive");
      }
      // Keeps Pos at the end, so further calls return Eof again.
      b.Pos = t.size();
      TToken eof = MakeToken(TTokenKind::Eof, t.size(), t.size());
      return eof;
    }
    const unsigned char c = t[b.Pos];
    // Line ends and blanks.
    if (c == '\n' || c == '\r') {
      if (c == '\r' && b.Pos + 1 < t.size() && t[b.Pos + 1] == '\n')
        ++b.Pos;
      ++b.Pos;
      ++b.Line;
      // Set before the indentation is skipped, so that columns include it.
      b.LineStart = b.Pos;
      // The indentation of the next line.
      while (b.Pos < t.size() && IsBlank(t[b.Pos]))
        ++b.Pos;
      continue;
    }
    if (IsBlank(c)) {
      std::size_t p = b.Pos + 1;
      while (p < t.size() && IsBlank(t[p]))
        ++p;
      b.Pos = p;
      continue;
    }
    // Taken anew for each round, because the directive handled in the round before may have
    // changed it.
    const bool active = Active();
    // Comments and directives.
    if (c == '{' || (c == '(' && b.Pos + 1 < t.size() && t[b.Pos + 1] == '*')) {
      const std::size_t bodyStart = b.Pos + (c == '{' ? 1 : 2);
      // Directives are handled in inactive text too: nested conditionals have to be counted there
      // to find the {$ENDIF} that belongs to the outer one.
      if (bodyStart < t.size() && t[bodyStart] == '$') {
        const std::size_t start = b.Pos;
        std::size_t end = bodyStart;
        // A directive ends at the first closing mark, even when comments nest.
        if (c == '{') {
          while (end < t.size() && t[end] != '}')
            ++end;
        } else {
          while (end + 1 < t.size() && !(t[end] == '*' && t[end + 1] == ')'))
            ++end;
          // The loop for "(*" looks at two characters and stops one before the end when it finds
          // no "*)". Moving end to the size makes both forms signal a missing close in the same
          // way.
          if (end + 1 >= t.size())
            end = t.size();
        }
        if (end >= t.size())
          ErrorHere("unterminated compiler directive");
        LexDirective(start, bodyStart + 1, end, end + (c == '{' ? 1 : 2));
        continue;
      }
      SkipComment(static_cast<char>(c));
      continue;
    }
    if (c == '/' && b.Pos + 1 < t.size() && t[b.Pos + 1] == '/') {
      // Stops in front of the line end, which the next round counts.
      while (b.Pos < t.size() && t[b.Pos] != '\n' && t[b.Pos] != '\r')
        ++b.Pos;
      continue;
    }
    const std::size_t start = b.Pos;
    // Identifiers and reserved words. A leading "&" escapes the name and is not part of it; "&&op_Equality" names
    // "&op_Equality" (the first "&" escapes, the second belongs to the name).
    if (IsIdentStart(c) || (c == '&' && b.Pos + 1 < t.size() && IsIdentStart(t[b.Pos + 1])) ||
        (c == '&' && b.Pos + 2 < t.size() && t[b.Pos + 1] == '&' && IsIdentStart(t[b.Pos + 2]))) {
      const bool escaped = c == '&';
      std::size_t p = b.Pos + (escaped ? 1 : 0);
      // For &&op_Equality the second '&' is stepped over here but stays in the name, as nameStart
      // lies behind the first one only.
      if (escaped && t[p] == '&')
        ++p;
      while (p < t.size() && IsIdentChar(t[p]))
        ++p;
      b.Pos = p;
      if (!active)
        continue;
      const std::size_t nameStart = start + (escaped ? 1 : 0);
      // Expansion needs {$MACRO ON}. Names in assembler code and names escaped with '&' are left
      // alone.
      if (FMacroMode && !FAsmMode && !escaped) {
        const std::string_view name = t.substr(nameStart, p - nameStart);
        if (auto it = FMacros.find(name); it != FMacros.end()) {
          // Made before the push, while the current buffer is still the one with the name in it;
          // it gives the expansion its position.
          TToken at = MakeToken(TTokenKind::Ident, nameStart, p);
          FExpansionBytes += static_cast<long>(it->second.size());
          // The stack limit alone would not do: a macro that names another one twice, which does
          // the same in turn, doubles the text at each level while staying shallow. Hence a limit
          // on the number of expansions and one of 16 MiB on their total text.
          if (++FExpansionCount > TPasSyntaxTreeBuilder::MaxMacroExpansions || FExpansionBytes > (16L << 20))
            Error(at, "too many macro expansions");
          PushBuffer(it->second, FCur->File, true, at.Line, at.Col);
          continue;
        }
      }
      const TKeyword kw = escaped ? kwNone : Keywords.Find(t.data() + nameStart, p - nameStart);
      // In skip mode the caller sees block keywords and the end of the text and nothing else,
      // which is enough to match begin with end. An escaped &end has no keyword and is dropped, as
      // it must be.
      if (FSkipMode && !IsBlockKeyword(kw))
        continue;
      TToken tok = MakeToken(TTokenKind::Ident, nameStart, p);
      tok.Kw = kw;
      return tok;
    }
    // Numbers.
    if (IsDigit(c) || (c == '$' && b.Pos + 1 < t.size() && IsHexDigit(t[b.Pos + 1])) ||
        (c == '%' && b.Pos + 1 < t.size() && (t[b.Pos + 1] == '0' || t[b.Pos + 1] == '1')) ||
        (c == '&' && b.Pos + 1 < t.size() && t[b.Pos + 1] >= '0' && t[b.Pos + 1] <= '7')) {
      std::size_t p = b.Pos + 1;
      if (c == '$') {
        while (p < t.size() && (IsHexDigit(t[p]) || t[p] == '_'))
          ++p;
      } else if (c == '%' || c == '&') {
        // Takes any decimal digit after '%' and '&', so "%12" stays one token; whether the digits
        // suit the base is not checked here.
        while (p < t.size() && (IsDigit(t[p]) || t[p] == '_'))
          ++p;
      } else {
        while (p < t.size() && (IsDigit(t[p]) || t[p] == '_'))
          ++p;
        // The dot belongs to the number only when a digit follows. In "1..10" it does not, so the
        // tokens are 1, ".." and 10.
        if (p + 1 < t.size() && t[p] == '.' && IsDigit(t[p + 1])) {
          ++p;
          while (p < t.size() && (IsDigit(t[p]) || t[p] == '_'))
            ++p;
        }
        if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
          // The exponent is looked ahead with q and accepted once a digit is found: "2E-3" is one
          // number, while in "2else" the number is 2 and the 'e' starts the next token.
          std::size_t q = p + 1;
          if (q < t.size() && (t[q] == '+' || t[q] == '-'))
            ++q;
          if (q < t.size() && IsDigit(t[q])) {
            p = q;
            while (p < t.size() && IsDigit(t[p]))
              ++p;
          }
        }
      }
      b.Pos = p;
      if (!active || FSkipMode)
        continue;
      return MakeToken(TTokenKind::Number, start, p);
    }
    // Strings and character codes.
    if (c == '\'' || (c == '"' && FAsmMode)) {
      // Counts the quotes in a row, because their number decides between the two kinds of string.
      // An odd run of three or more with nothing but blanks up to the line end opens a multi-line
      // string; '''' has four and is an ordinary string holding one quote.
      std::size_t q = b.Pos;
      while (q < t.size() && t[q] == static_cast<char>(c))
        ++q;
      const std::size_t quotes = q - b.Pos;
      if (c == '\'' && quotes >= 3 && quotes % 2 == 1) {
        std::size_t r = q;
        while (r < t.size() && IsBlank(t[r]))
          ++r;
        if (r >= t.size() || t[r] == '\n' || t[r] == '\r') {
          // A multi-line string: it ends on a line that starts (after blanks) with the same quotes.
          const int startLine = b.Line;
          const std::size_t startLineStart = b.LineStart;
          const std::size_t startPos = b.Pos;
          // Made with empty text now, since the loop below moves Line and LineStart and the token
          // has to report the line it starts on. The text is filled in once the end is known.
          TToken tok = MakeToken(TTokenKind::String, start, start);
          std::size_t p = r;
          bool closed = false;
          while (p < t.size()) {
            if (t[p] == '\r' || t[p] == '\n') {
              if (t[p] == '\r' && p + 1 < t.size() && t[p + 1] == '\n')
                ++p;
              ++p;
              ++b.Line;
              b.LineStart = p;
              std::size_t s = p;
              while (s < t.size() && IsBlank(t[s]))
                ++s;
              std::size_t n = 0;
              while (s + n < t.size() && t[s + n] == '\'')
                ++n;
              // Compared with the opening run, so a string opened with five quotes may contain
              // lines that start with three. Quotes further along a line do not close it, because
              // they are looked for after a line end and blanks only.
              if (n >= quotes) {
                p = s + quotes;
                closed = true;
                break;
              }
              // Goes back with p still at the line's start, so an empty line is seen as another
              // line end and counted.
              continue;
            }
            ++p;
          }
          if (!closed) {
            // In inactive text this is no error; the rest of the buffer is dropped with the
            // string.
            if (!active) {
              b.Pos = t.size();
              continue;
            }
            // Put back so that the error points at the opening quotes.
            b.Pos = startPos;
            b.Line = startLine;
            b.LineStart = startLineStart;
            ErrorHere("unterminated multi-line string");
          }
          b.Pos = p;
          if (!active || FSkipMode)
            continue;
          tok.Text = t.substr(start, p - start);
          return tok;
        }
      }
      std::size_t p = b.Pos + 1;
      bool closed = false;
      while (p < t.size() && t[p] != '\n' && t[p] != '\r') {
        if (t[p] == static_cast<char>(c)) {
          // A doubled quote is part of the string: 'it''s' is one token. The token's text keeps
          // the outer quotes and the doubling as written.
          if (p + 1 < t.size() && t[p + 1] == static_cast<char>(c)) {
            p += 2;
            continue;
          }
          ++p;
          closed = true;
          break;
        }
        ++p;
      }
      // In assembler and in inactive text a lone quote, as in the word "don't", is let through and
      // the string ends with the line.
      if (!closed && active && !FAsmMode)
        ErrorHere("unterminated string");
      b.Pos = p;
      if (!active || FSkipMode)
        continue;
      return MakeToken(TTokenKind::String, start, p);
    }
    if (c == '#' && b.Pos + 1 < t.size() && (IsDigit(t[b.Pos + 1]) || t[b.Pos + 1] == '$' || t[b.Pos + 1] == '%')) {
      std::size_t p = b.Pos + 1;
      // Codes such as #13 and #$0D are handed out as strings. In 'a'#13#10 that makes three tokens
      // in a row, and joining them is up to the caller.
      if (t[p] == '$' || t[p] == '%')
        ++p;
      while (p < t.size() && (IsHexDigit(t[p]) || t[p] == '_'))
        ++p;
      b.Pos = p;
      if (!active || FSkipMode)
        continue;
      return MakeToken(TTokenKind::String, start, p);
    }
    // Symbols.
    std::uint16_t sym = 0;
    std::size_t len = 1;
    const char d = b.Pos + 1 < t.size() ? t[b.Pos + 1] : '\0';
    // The two-character cases set len inside the expression through the comma operator, so the
    // symbol and its length are chosen together. At the end of the text d is 0 and matches none of
    // them. "//" and "(*" do not get here, as they were handled above.
    switch (c) {
    case ':':
      sym = d == '=' ? (len = 2, symAssign) : ':';
      break;
    case '<':
      sym = d == '=' ? (len = 2, symLessEqual) : d == '>' ? (len = 2, symNotEqual) : '<';
      break;
    case '>':
      sym = d == '=' ? (len = 2, symGreaterEqual) : d == '<' ? (len = 2, symSymDiff) : '>';
      break;
    case '.':
      // ".)" and "(." are the old spellings of the square brackets. They yield the same symbols as
      // ']' and '[', so a parser needs no case for them, though the token's text keeps the
      // spelling.
      sym = d == '.' ? (len = 2, symDotDot) : d == ')' ? (len = 2, ']') : '.';
      break;
    case '(':
      sym = d == '.' ? (len = 2, '[') : '(';
      break;
    case '+':
      sym = d == '=' ? (len = 2, symPlusAssign) : '+';
      break;
    case '-':
      sym = d == '=' ? (len = 2, symMinusAssign) : '-';
      break;
    case '*':
      sym = d == '=' ? (len = 2, symMulAssign) : d == '*' ? (len = 2, symPower) : '*';
      break;
    case '/':
      sym = d == '=' ? (len = 2, symDivAssign) : '/';
      break;
    case '@':
      if (FAsmMode) {
        // An assembler label (@@Loop, @End) is one token, so that a label named like a keyword stays a label.
        while (b.Pos + len < t.size() && t[b.Pos + len] == '@')
          ++len;
        while (b.Pos + len < t.size() && IsIdentChar(t[b.Pos + len]))
          ++len;
        // The symbol is the same as for a plain '@'; the label's name is in the token's text.
        sym = '@';
      } else {
        sym = d == '@' ? (len = 2, symAtAt) : '@';
      }
      break;
    case ')':
    case '[':
    case ']':
    case ',':
    case ';':
    case '=':
    case '^':
      sym = c;
      break;
    default:
      // Assembler code and inactive text may hold any byte, so it is passed as a symbol or
      // dropped. In active Pascal code it stops the lexer: '?' is reported as #$3F.
      if (FAsmMode || !active) {
        sym = c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", c);
        ErrorHere(std::string("invalid character #$") + hex);
      }
    }
    b.Pos += len;
    if (!active || FSkipMode)
      continue;
    TToken tok = MakeToken(TTokenKind::Symbol, start, start + len);
    tok.Sym = sym;
    return tok;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Directives

void TLexer::LexDirective(std::size_t start, std::size_t bodyStart, std::size_t bodyEnd, std::size_t after) {
  TBuffer &b = *FCur;
  const std::string_view t = b.Text;
  // Taken before the loop below moves the line count, so that errors name the line on which the
  // directive starts.
  const int line = b.Macro ? b.MacroLine : b.Line;
  const int col = b.Macro ? b.MacroCol : ColumnAt(b, start);
  // Keep line counting right for directives spanning lines.
  for (std::size_t p = start; p < after && p < t.size(); ++p) {
    // For "\r\n" the '\r' is passed over and the '\n' counts, so the pair adds one line.
    if (t[p] == '\n' || (t[p] == '\r' && !(p + 1 < t.size() && t[p + 1] == '\n'))) {
      ++b.Line;
      b.LineStart = p + 1;
    }
  }
  // Must come before the directive is carried out: an include pushes a new buffer, and on return
  // this one has to continue behind the directive instead of meeting it again.
  b.Pos = after;
  const std::string_view body = t.substr(bodyStart, bodyEnd - bodyStart);
  // Digits count as part of the name: "R+" splits into R and "+", "IFDEF X" into IFDEF and " X",
  // while "A8" is a name as a whole.
  std::size_t n = 0;
  while (n < body.size() && (IsIdentChar(body[n])))
    ++n;
  ProcessDirective(body.substr(0, n), body.substr(n), line, col);
}

// Conditional directives come first and run in inactive text as well, since they keep the stack in
// step. The rest is reached in active text only, so a {$DEFINE} or an include in a branch that is
// switched off has no effect.
void TLexer::ProcessDirective(std::string_view name, std::string_view args, int line, int col) {
  auto error = [&](const std::string &what) { throw ESyntaxTreeException(*FCur->File, line, col, what); };
  // Takes the leading name and ignores what follows it, as in {$IFDEF FOO some remark}.
  auto firstWord = [](std::string_view s) {
    s = System::Trim(s);
    std::size_t n = 0;
    while (n < s.size() && (IsIdentChar(s[n]) || s[n] == '.'))
      ++n;
    return s.substr(0, n);
  };
  auto is = [&](std::string_view w) { return System::SameText(name, w); };
  const bool active = Active();

  if (is("IFDEF") || is("IFNDEF") || is("IF") || is("IFOPT") || is("IFC")) {
    // Stays false in inactive text, where the condition is not evaluated: errors in it do not
    // matter there.
    bool value = false;
    if (active) {
      if (is("IFDEF") || is("IFNDEF")) {
        value = FSymbols.count(firstWord(args)) != 0;
        if (is("IFNDEF"))
          value = !value;
      } else if (is("IFOPT")) {
        const std::string_view a = System::Trim(args);
        if (a.size() >= 2) {
          auto it = FSwitches.find(System::AsciiUpper(a[0]));
          // True when the switch has the state asked for: with R off, "R-" compares false with
          // false and holds. Any second character other than '+' asks for off.
          value = it != FSwitches.end() && it->second == (a[1] == '+');
        }
      } else {
        value = EvaluateCondition(args, line, col);
      }
    }
    // The entry is pushed in inactive text too, with ParentActive false, which keeps all its later
    // branches off until its own end is met.
    FConditions.push_back({active, value, active && value, false, line, col, FCur->File});
    return;
  }
  if (is("ELSEIF") || is("ELIFC")) {
    if (FConditions.empty())
      error("{$ELSEIF} without {$IF}");
    TCondition &c = FConditions.back();
    if (c.ElseSeen)
      error("{$ELSEIF} after {$ELSE}");
    // Once a branch was taken, later conditions are not evaluated. For {$IF 0}, {$ELSEIF 1},
    // {$ELSEIF 1}, {$ELSE} the second branch is read and the last two are not.
    if (c.ParentActive && !c.Taken) {
      c.Active = EvaluateCondition(args, line, col);
      c.Taken = c.Active;
    } else {
      c.Active = false;
    }
    return;
  }
  if (is("ELSE") || is("ELSEC")) {
    if (FConditions.empty())
      error("{$ELSE} without {$IF}");
    TCondition &c = FConditions.back();
    if (c.ElseSeen)
      error("second {$ELSE} for one conditional directive");
    c.ElseSeen = true;
    c.Active = c.ParentActive && !c.Taken;
    // Marks the conditional as settled; ElseSeen turns any further {$ELSEIF} or {$ELSE} into an
    // error.
    c.Taken = true;
    return;
  }
  if (is("ENDIF") || is("IFEND") || is("ENDC")) {
    if (FConditions.empty())
      error("{$" + std::string(name) + "} without {$IF}");
    // Any of the closing spellings ends any kind of conditional. The enclosing entry becomes the
    // innermost again with its own Active unchanged.
    FConditions.pop_back();
    return;
  }
  if (!active)
    return;

  if (name.empty() || IsDigit(name[0]))
    return; // "{$ text}" and "{$0040}" are read as comments
  if (is("DEFINE") || is("SETC") || is("DEFINEC")) {
    const std::string_view a = System::Trim(args);
    std::size_t n = 0;
    while (n < a.size() && IsIdentChar(a[n]))
      ++n;
    if (n == 0)
      error("symbol expected after {$DEFINE}");
    const std::string symbol(a.substr(0, n));
    // The symbol is set whether or not a value follows. A {$DEFINE} without a value leaves an
    // earlier macro text of the same name in place.
    FSymbols.insert(symbol);
    std::string_view rest = System::Trim(a.substr(n));
    // ":=" gives a value with each of the three directives, a plain "=" not with DEFINE. The macro
    // is stored whatever the macro mode is: the mode governs expansion in code, while conditions
    // read macros regardless.
    if (rest.size() >= 2 && rest[0] == ':' && rest[1] == '=')
      FMacros[symbol] = std::string(System::Trim(rest.substr(2)));
    else if (!rest.empty() && rest[0] == '=' && is("DEFINE") == false)
      FMacros[symbol] = std::string(System::Trim(rest.substr(1)));
    return;
  }
  if (is("UNDEF")) {
    // Both tables are cleared, as the name may be in either: defined() looks at the symbols,
    // values come from the macros.
    const std::string_view w = firstWord(args);
    if (auto it = FSymbols.find(w); it != FSymbols.end())
      FSymbols.erase(it);
    if (auto it = FMacros.find(w); it != FMacros.end())
      FMacros.erase(it);
    return;
  }
  // {$I+} and {$I-} are a switch and go on to the switch code below; any other {$I ...} names an
  // include.
  if ((is("I") && !(!args.empty() && (args[0] == '+' || args[0] == '-'))) || is("INCLUDE")) {
    Include(args, line, col);
    return;
  }
  if (is("MODE")) {
    SetMode(firstWord(args));
    return;
  }
  if (is("MACRO")) {
    const std::string_view a = System::Trim(args);
    FMacroMode = System::SameText(a, "ON") || (!a.empty() && a[0] == '+');
    return;
  }
  // Switches: {$R+}, {$R-,Q+}, {$A8}, {$RANGECHECKS ON}.
  if (name.size() >= 1 && ((name.size() == 1) || (name.size() >= 2 && IsDigit(name[1]) && name.size() <= 3))) {
    // Names such as A8, a letter with a number, are accepted without being recorded, since the
    // switch table holds on and off only.
    if (name.size() == 1) {
      // Every comma-separated part of a switch directive is a letter with "+" or "-" (or a value).
      std::string_view rest = args;
      // For {$R-,Q+} the name is R and the rest is "-,Q+": R is set off, the text after the comma
      // gives the letter Q, and the remaining "+" sets it on. A part without a sign, such as the
      // file in {$R *.res}, changes nothing.
      char letter = System::AsciiUpper(name[0]);
      for (;;) {
        rest = System::Trim(rest);
        if (!rest.empty() && (rest[0] == '+' || rest[0] == '-'))
          FSwitches[letter] = rest[0] == '+';
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos)
          break;
        rest = System::Trim(rest.substr(comma + 1));
        // What follows the comma is no switch letter, so the rest is not read as switches.
        if (rest.empty() || !IsIdentStart(rest[0]))
          break;
        letter = System::AsciiUpper(rest[0]);
        rest = rest.substr(1);
      }
    }
    return;
  }
  // Maps the long form onto the letter's entry, so that after {$RANGECHECKS ON} the test {$IFOPT
  // R+} holds. Anything but ON or "+" counts as off.
  if (char sw = SwitchOfLongName(name)) {
    const std::string_view a = System::Trim(args);
    FSwitches[sw] = System::StartsText("ON", a) || (!a.empty() && a[0] == '+');
    return;
  }
  if (KnownDirectives.count(name))
    return;
  // An unlisted name is an error and not skipped, so a misspelt {$IFDEF} cannot silently drop its
  // condition.
  error("unknown compiler directive {$" + std::string(name) + "}");
}

// Gives the evaluator's message the position of the directive, since the evaluator knows nothing
// of files and lines. It reads the lexer's current symbols, macros and declared names, so the
// answer depends on what came before.
bool TLexer::EvaluateCondition(std::string_view expr, int line, int col) {
  TConditionEvaluator evaluator(expr, FSymbols, FMacros, FDeclared, FFreePascal);
  std::string error;
  const bool value = evaluator.Evaluate(error);
  if (!error.empty())
    throw ESyntaxTreeException(*FCur->File, line, col, error);
  return value;
}

// Removes the old mode's symbol before adding the new one, so that one mode is defined at a time;
// in the other order a listed mode would delete itself. A mode to be supported must be in this
// list, or its symbol stays behind when the mode changes.
void TLexer::SetMode(std::string_view mode) {
  for (const char *m : {"FPC_DELPHI", "FPC_OBJFPC", "FPC_TP", "FPC_MACPAS", "FPC_ISO", "FPC_FPC", "FPC_DELPHIUNICODE",
                        "FPC_EXTENDEDPASCAL"})
    if (auto it = FSymbols.find(std::string_view(m)); it != FSymbols.end())
      FSymbols.erase(it);
  FSymbols.insert("FPC_" + System::UpperCase(mode));
  // Takes effect with the next comment. In the modes not named here the first closing mark ends a
  // comment.
  FNestedComments = System::SameText(mode, "FPC") || System::SameText(mode, "OBJFPC");
}

void TLexer::Include(std::string_view args, int line, int col) {
  std::string_view a = System::Trim(args);
  std::string name;
  if (!a.empty() && a[0] == '\'') {
    // Quotes allow blanks in the name: in 'a b.inc' the closing quote is at 8 and the 7 characters
    // from 1 are the name. Without a closing quote the rest is taken. An unquoted name ends at the
    // first blank.
    const std::size_t close = a.find('\'', 1);
    name = std::string(a.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    std::size_t n = 0;
    while (n < a.size() && !IsBlank(a[n]) && a[n] != '\r' && a[n] != '\n')
      ++n;
    name = std::string(a.substr(0, n));
  }
  if (name.empty())
    throw ESyntaxTreeException(*FCur->File, line, col, "include file name expected");
  // Pushed as a macro, so the literal reports the directive's position and counts neither towards
  // the include depth nor towards the number of files. The value behind the name is not looked up.
  if (name.size() >= 2 && name.front() == '%' && name.back() == '%') {
    // {$I %NAME%} inserts a string constant (date, time, version, an environment value).
    PushBuffer("''", FCur->File, true, line, col);
    return;
  }
  // Stops a file that includes itself, directly or through others. The limit on the total below
  // also bounds sources that include many files side by side. Both are tested before the handler
  // is asked for any content.
  if (FIncludeDepth >= TPasSyntaxTreeBuilder::MaxIncludeDepth)
    throw ESyntaxTreeException(*FCur->File, line, col, "include files nested too deeply: " + name);
  if (++FIncludeCount > TPasSyntaxTreeBuilder::MaxIncludeFiles)
    throw ESyntaxTreeException(*FCur->File, line, col, "too many include files: " + name);
  std::string content, fileName;
  // Without a handler, or when it does not find the file, lexing goes on behind the directive with
  // a warning. The attempt still counts towards the number of includes.
  if (!FIncludes || !FIncludes->GetIncludeFileContent(*FCur->File, name, content, fileName)) {
    FWarnings.push_back({*FCur->File, line, col, "include file not found: " + name});
    return;
  }
  // The sizes add up over the whole run, to at most 256 MiB, and are checked before the text
  // becomes a buffer, since buffers are not freed until the lexer goes.
  FIncludeBytes += static_cast<long>(content.size());
  if (FIncludeBytes > (256L << 20))
    throw ESyntaxTreeException(*FCur->File, line, col, "include files too large in total: " + name);
  // The handler may return the name under which it found the file, which then appears in positions
  // and is passed back as the including file for nested includes; if it gives none, the name as
  // written is used.
  PushBuffer(std::move(content), std::make_shared<const std::string>(fileName.empty() ? name : fileName), false, line,
             col);
  // Raised after the push, which may throw, and lowered in Next when the buffer is used up.
  ++FIncludeDepth;
}

} // namespace DelphiAST
