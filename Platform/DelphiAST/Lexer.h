// Lexer and directive processor: turns the source, its include files and macro expansions into one
// stream of tokens, with comments removed and conditional compilation applied.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DelphiAST/PasSyntaxTreeBuilder.h"

namespace DelphiAST {

enum class TTokenKind : std::uint8_t { Eof, Ident, Number, String, Symbol };

// Reserved words (they never name anything unless written with a leading "&").
enum TKeyword : std::uint8_t {
  kwNone,
  kwAnd,
  kwArray,
  kwAs,
  kwAsm,
  kwBegin,
  kwCase,
  kwClass,
  kwConst,
  kwConstructor,
  kwDestructor,
  kwDispinterface,
  kwDiv,
  kwDo,
  kwDownto,
  kwElse,
  kwEnd,
  kwExcept,
  kwExports,
  kwFile,
  kwFinalization,
  kwFinally,
  kwFor,
  kwFunction,
  kwGoto,
  kwIf,
  kwImplementation,
  kwIn,
  kwInherited,
  kwInitialization,
  kwInline,
  kwInterface,
  kwIs,
  kwLabel,
  kwLibrary,
  kwMod,
  kwNil,
  kwNot,
  kwObject,
  kwOf,
  kwOr,
  kwPacked,
  kwProcedure,
  kwProgram,
  kwProperty,
  kwRaise,
  kwRecord,
  kwRepeat,
  kwResourcestring,
  kwSet,
  kwShl,
  kwShr,
  kwString,
  kwThen,
  kwThreadvar,
  kwTo,
  kwTry,
  kwType,
  kwUnit,
  kwUntil,
  kwUses,
  kwVar,
  kwWhile,
  kwWith,
  kwXor,
  kwCount
};

// Symbols of more than one character; single characters are their own code.
constexpr std::uint16_t symAssign = 256;       // :=
constexpr std::uint16_t symLessEqual = 257;    // <=
constexpr std::uint16_t symGreaterEqual = 258; // >=
constexpr std::uint16_t symNotEqual = 259;     // <>
constexpr std::uint16_t symDotDot = 260;       // ..
constexpr std::uint16_t symPlusAssign = 261;   // +=
constexpr std::uint16_t symMinusAssign = 262;  // -=
constexpr std::uint16_t symMulAssign = 263;    // *=
constexpr std::uint16_t symDivAssign = 264;    // /=
constexpr std::uint16_t symPower = 265;        // **
constexpr std::uint16_t symSymDiff = 266;      // ><
constexpr std::uint16_t symAtAt = 267;         // @@ (assembler labels)

struct TToken {
  TTokenKind Kind = TTokenKind::Eof;
  TKeyword Kw = kwNone;
  std::uint16_t Sym = 0;
  std::string_view Text;
  int Line = 0;
  int Col = 0;
  const std::shared_ptr<const std::string> *File = nullptr; // not owned; lives as long as the lexer

  bool Is(TKeyword kw) const noexcept { return Kind == TTokenKind::Ident && Kw == kw; }
  bool IsSym(std::uint16_t sym) const noexcept { return Kind == TTokenKind::Symbol && Sym == sym; }
  // An identifier that is not a reserved word (directives such as "read" or "virtual" are identifiers).
  bool IsName() const noexcept { return Kind == TTokenKind::Ident && Kw == kwNone; }
  bool IsWord(std::string_view word) const noexcept;
};

class TLexer {
public:
  TLexer(std::string_view source, const std::string &fileName, const TPasSyntaxTreeBuilder::TDefines &defines,
         IIncludeHandler *includes, std::vector<TBuilderWarning> &warnings);
  ~TLexer();

  TToken Next();
  // Inside asm blocks, characters that Pascal does not use become symbols instead of errors.
  void SetAsmMode(bool on) noexcept { FAsmMode = on; }
  // While a statement block is skipped only the reserved words that open or close blocks are returned;
  // everything else is still read (and checked), but not handed out.
  void SetSkipMode(bool on) noexcept { FSkipMode = on; }

  [[noreturn]] void Error(const TToken &at, const std::string &what) const;
  [[noreturn]] void ErrorHere(const std::string &what) const;
  const std::shared_ptr<const std::string> &MainFile() const noexcept { return FMainFile; }

  // Names the parser has seen declared, for Declared() in {$IF}.
  void NoteDeclared(std::string_view name);

private:
  struct TBuffer;
  struct TCondition;

  bool SkipTrivia(bool &atDirective);
  void LexDirective(std::size_t start, std::size_t bodyStart, std::size_t bodyEnd, std::size_t after);
  void ProcessDirective(std::string_view name, std::string_view args, int line, int col);
  void SkipComment(char open);
  bool Active() const noexcept;
  bool EvaluateCondition(std::string_view expr, int line, int col);
  void PushBuffer(std::string content, std::shared_ptr<const std::string> file, bool macro, int line, int col);
  void Include(std::string_view args, int line, int col);
  bool ExpandMacro(std::string_view name, int line, int col);
  void SetMode(std::string_view mode);
  int ColumnOf(const char *lineStart, const char *at) const noexcept;
  int ColumnAt(TBuffer &buffer, std::size_t pos) const noexcept;
  TToken MakeToken(TTokenKind kind, std::size_t start, std::size_t end);

  std::deque<std::unique_ptr<TBuffer>> FBuffers; // all buffers stay alive for the tokens' texts
  std::vector<TBuffer *> FStack;                 // buffers being read, innermost last; not owned
  TBuffer *FCur = nullptr;                       // not owned
  std::vector<TCondition> FConditions;
  std::set<std::string, System::TextLess> FSymbols;
  std::map<std::string, std::string, System::TextLess> FMacros;
  std::set<std::string, System::TextLess> FDeclared;
  std::map<char, bool> FSwitches;
  std::shared_ptr<const std::string> FMainFile;
  IIncludeHandler *FIncludes; // not owned
  std::vector<TBuilderWarning> &FWarnings;
  bool FFreePascal = false;
  bool FNestedComments = false;
  bool FMacroMode = false;
  bool FAsmMode = false;
  bool FSkipMode = false;
  int FIncludeDepth = 0;
  long FIncludeCount = 0;   // include files read in this parse
  long FExpansionCount = 0; // macro expansions in this parse
  long FExpansionBytes = 0;
  long FIncludeBytes = 0;
};

} // namespace DelphiAST
