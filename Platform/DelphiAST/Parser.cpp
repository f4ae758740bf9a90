/*
 * Builds the syntax tree of one Pascal source by recursive descent over the lexer's tokens.
 * Declarations become nodes with names and positions, while statements, constant values and
 * property accessors are only skipped, with brackets and blocks kept balanced. ParseSource makes
 * one TParser; Run loads the first token and ParseFile picks the unit, program, library or package
 * form, from which the declaration methods call each other. They share the current token, the one
 * before it and a small lookahead ring, so each method must leave the current token just behind
 * what it has parsed. Attributes are read before their declaration and wait in FPending until a
 * node takes them.
 */
#include "DelphiAST/Parser.h"

#include <deque>

#include "DelphiAST/Lexer.h"
#include "System/ScopeGuard.h"

namespace DelphiAST {

namespace {

// Words that may follow a routine header as directives.
const std::set<std::string_view, System::TextLess> RoutineDirectives = {"abstract",       "assembler",
                                                                        "cdecl",          "deprecated",
                                                                        "dispid",         "dynamic",
                                                                        "experimental",   "export",
                                                                        "external",       "far",
                                                                        "final",          "forward",
                                                                        "local",          "message",
                                                                        "near",           "overload",
                                                                        "override",       "pascal",
                                                                        "platform",       "register",
                                                                        "reintroduce",    "safecall",
                                                                        "static",         "stdcall",
                                                                        "unsafe",         "varargs",
                                                                        "virtual",        "winapi",
                                                                        "delayed",        "cppdecl",
                                                                        "nostackframe",   "noreturn",
                                                                        "compilerproc",   "alias",
                                                                        "interrupt",      "iocheck",
                                                                        "softfloat",      "mwpascal",
                                                                        "saveregisters",  "vectorcall",
                                                                        "hardfloat",      "sysv_abi_default",
                                                                        "ms_abi_default", "ms_abi_cdecl",
                                                                        "sysv_abi_cdecl", "rtlproc",
                                                                        "internproc",     "internconst",
                                                                        "oldfpccall",     "syscall",
                                                                        "enumerator",     "weakexternal",
                                                                        "public",         "cvar",
                                                                        "noinline",       "section",
                                                                        "unimplemented",  "cblock",
                                                                        "winapi",         "optional",
                                                                        "required",       "overrideprotected",
                                                                        "resident",       "extdecl",
                                                                        "inlineasm",      "libcall",
                                                                        "legacy",         "consts",
                                                                        "far16",          "system",
                                                                        "noinlinefix",    "cdeclfixes"};

// Words accepted after a procedural type. They are ordinary identifiers to the lexer, so they
// count as directives only where ParseProcTypeDirectives looks for them, and may still name a
// declaration elsewhere.
const std::set<std::string_view, System::TextLess> ProcTypeDirectives = {
    "cdecl",          "stdcall",  "pascal",       "register",   "safecall",       "winapi",           "far",
    "near",           "varargs",  "cppdecl",      "mwpascal",   "vectorcall",     "softfloat",        "hardfloat",
    "deprecated",     "platform", "experimental", "oldfpccall", "ms_abi_default", "sysv_abi_default", "ms_abi_cdecl",
    "sysv_abi_cdecl", "syscall",  "extdecl",      "unsafe",     "libcall"};

// Where a declaration stands. ParseRoutine uses it to decide whether a body follows
// (Implementation, Program and Local) or only a header (Interface and ClassBody), and which
// directive words it may accept.
enum class TContext { Interface, Implementation, Program, Local, ClassBody };

// Parser for a single source. Every parse method works on FTok and expects it to be the first
// token of its construct; many skip that token unchecked, so the caller must have tested it.
class TParser {
public:
  TParser(std::string_view source, const std::string &fileName, const TPasSyntaxTreeBuilder::TDefines &defines,
          IIncludeHandler *includes, std::vector<TBuilderWarning> &warnings)
      : FLex(source, fileName, defines, includes, warnings) {}

  // FPrev starts as a copy of the first token, so Close has a valid position even before the first
  // Advance.
  std::unique_ptr<TSyntaxNode> Run() {
    FTok = FLex.Next();
    FPrev = FTok;
    return ParseFile();
  }

private:
  // --- token handling -------------------------------------------------------------------------------------------

  void Advance() {
    // FPrev is what Close uses as the end of a node, so tokens must be consumed through here and
    // not by assigning FTok from the lexer.
    FPrev = FTok;
    // Tokens already read by Peek come first; taking a new one from the lexer while the ring is
    // filled would change their order.
    if (FAheadCount > 0) {
      FTok = FAhead[FAheadFirst];
      FAheadFirst = (FAheadFirst + 1) % MaxLookahead;
      --FAheadCount;
    } else {
      FTok = FLex.Next();
    }
  }

  // Returns the n-th token after FTok without consuming anything, reading from the lexer only what
  // the ring lacks. n must lie between 1 and MaxLookahead, otherwise unread slots would be
  // overwritten. The reference points into the ring: a later Peek(2) leaves the slot of Peek(1)
  // alone, but after an Advance the slot may be reused.
  const TToken &Peek(std::size_t n = 1) {
    while (FAheadCount < n) {
      // The next free slot, wrapping round: with FAheadFirst 3 and FAheadCount 1 the new token
      // goes to (3 + 1) % 4 = 0.
      FAhead[(FAheadFirst + FAheadCount) % MaxLookahead] = FLex.Next();
      ++FAheadCount;
    }
    return FAhead[(FAheadFirst + n - 1) % MaxLookahead];
  }

  // Token text for messages, cut to 40 characters so that a long string literal does not fill the
  // message.
  static std::string Describe(const TToken &t) {
    if (t.Kind == TTokenKind::Eof)
      return "end of file";
    std::string text(t.Text.substr(0, 40));
    return "'" + text + "'";
  }

  // Reports at the current token. Where the place that opened a construct tells more, the callers
  // keep a copy of that token and call FLex.Error with it.
  [[noreturn]] void Error(const std::string &what) { FLex.Error(FTok, what); }
  [[noreturn]] void Expected(const std::string &what) { Error(what + " expected but " + Describe(FTok) + " found"); }

  bool IsSym(std::uint16_t s) const { return FTok.IsSym(s); }
  bool Is(TKeyword k) const { return FTok.Is(k); }
  // Tests a context-dependent word, ignoring case. It requires IsName, so a reserved word never
  // matches here and has to be tested with Is.
  bool IsWord(std::string_view w) const { return FTok.IsName() && System::SameText(FTok.Text, w); }

  void ExpectSym(std::uint16_t s, const char *text) {
    if (!IsSym(s))
      Expected(std::string("'") + text + "'");
    Advance();
  }
  void Expect(TKeyword k, const char *text) {
    if (!Is(k))
      Expected(std::string("'") + text + "'");
    Advance();
  }
  void ExpectSemicolon() { ExpectSym(';', ";"); }

  // Takes an identifier and copies its text before Advance replaces FTok. Reserved words are
  // refused.
  std::string ExpectName() {
    if (!FTok.IsName())
      Expected("identifier");
    std::string s(FTok.Text);
    Advance();
    return s;
  }

  // Counts the recursion of the declaration methods, so that deeply nested input ends in an error
  // and not in a stack overflow. All guarded methods share FDepth: a class nested in a class costs
  // three levels, one each for ParseTypeDecl, ParseType and ParseMembers. Exactly MaxNestingDepth
  // levels are still accepted.
  struct TDepthGuard {
    TParser &P;
    explicit TDepthGuard(TParser &p) : P(p) {
      if (++P.FDepth > TPasSyntaxTreeBuilder::MaxNestingDepth)
        P.Error("declarations nested too deeply");
    }
    ~TDepthGuard() { --P.FDepth; }
  };

  // --- nodes ----------------------------------------------------------------------------------------------------

  void Place(TSyntaxNode *n, const TToken &at) {
    // A token from an include file keeps that file's name; a token without a file is placed in the
    // main file.
    n->SetPosition(at.Line, at.Col, at.File ? *at.File : FLex.MainFile());
  }

  // Adds a child positioned at the current token, so it has to be called before the construct's
  // first token is consumed. The overload with a token serves constructs whose start has already
  // been passed.
  TSyntaxNode *Open(TSyntaxNode *parent, TSyntaxNodeType type) { return Open(parent, type, FTok); }
  TSyntaxNode *Open(TSyntaxNode *parent, TSyntaxNodeType type, const TToken &at) {
    TSyntaxNode *n = parent->AddChild(type);
    Place(n, at);
    return n;
  }
  // The recorded end is the start of the last consumed token, so Close belongs after the
  // construct's last Advance and before anything that follows is consumed.
  void Close(TSyntaxNode *n) { n->SetEnd(FPrev.Line, FPrev.Col); }

  // Moves the waiting attributes under the node and leaves FPending empty, so that one attribute
  // list cannot reach two declarations.
  void AttachPending(TSyntaxNode *n) {
    if (FPending)
      n->AddChild(std::move(FPending));
  }

  // --- skipping helpers -----------------------------------------------------------------------------------------

  // Skips a balanced (...) or [...] group starting at the current token.
  void SkipGroup() {
    // The open brackets are kept as tokens, not as a count: that lets round and square ones be
    // matched by kind and errors point to the innermost open bracket. The current token must be an
    // opening bracket, since the error paths read open.back().
    std::vector<TToken> open;
    do {
      if (FTok.Kind == TTokenKind::Eof)
        FLex.Error(open.back(), std::string("unbalanced '") + std::string(open.back().Text) + "'");
      if (IsSym('(') || IsSym('[')) {
        open.push_back(FTok);
        if (open.size() > static_cast<std::size_t>(TPasSyntaxTreeBuilder::MaxNestingDepth))
          Error("brackets nested too deeply");
      } else if (IsSym(')') || IsSym(']')) {
        const bool round = IsSym(')');
        // Both sides say whether the bracket is round, so "(]" and "[)" are refused as well as a
        // closing bracket too many.
        if (open.empty() || open.back().IsSym('(') != round)
          Error(std::string("unbalanced '") + (round ? ")" : "]") + "'");
        open.pop_back();
      } else if (Is(kwBegin) || Is(kwEnd) || Is(kwImplementation)) {
        // Anonymous methods may appear inside parentheses; their blocks are balanced here.
        if (Is(kwBegin)) {
          // SkipBlock already moves past the block's "end", so the Advance below must not run. The
          // continue goes to the loop condition, which holds because a bracket is still open.
          SkipBlock();
          continue;
        }
        FLex.Error(open.back(), std::string("unbalanced '") + std::string(open.back().Text) + "'");
      }
      Advance();
    } while (!open.empty());
  }

  // Skips tokens up to (not including) a ';' at bracket depth 0, or one of the stop tokens.
  void SkipToSemicolon(bool stopAtEnd = true) {
    // The end of the file stops the loop without an error; callers notice it when they then ask
    // for the semicolon.
    while (!IsSym(';') && FTok.Kind != TTokenKind::Eof) {
      // With stopAtEnd the caller can accept a last declaration without ';', as in "record X:
      // Integer end" or a variant's "(X: Integer)". Without it these tokens are passed over like
      // others.
      if (stopAtEnd && (Is(kwEnd) || Is(kwImplementation) || IsSym(')')))
        return;
      // Groups and blocks are skipped whole, because their inner semicolons do not end the
      // declaration: in "property P[A: Integer; B: Integer]: T read G;" only the last ';' counts.
      if (IsSym('(') || IsSym('['))
        SkipGroup();
      else if (Is(kwBegin) || Is(kwCase) || Is(kwTry) || Is(kwRecord) || Is(kwAsm))
        SkipBlock();
      else
        Advance();
    }
  }

  // A type written as an expression (a subrange): up to a terminator at depth 0.
  void SkipTypeExpression() {
    // Besides the closing symbols, '=' ends the type of a typed constant ("const C: 1..5 = 3"),
    // "of" ends the selector type of a variant part, and hint words are left for SkipHints.
    while (FTok.Kind != TTokenKind::Eof) {
      if (IsSym(';') || IsSym(')') || IsSym(']') || IsSym(',') || IsSym('=') || IsSym(symAssign) || Is(kwOf) ||
          Is(kwEnd) || IsHint() || IsWord("read") || IsWord("write") || IsWord("absolute"))
        return;
      if (IsSym('(') || IsSym('['))
        SkipGroup();
      else
        Advance();
    }
  }

  // Skips a generic argument or parameter list <...> and returns its text without blanks.
  std::string SkipAngles() {
    // The current token is '<'. Token texts are joined as they come, so "<string, Integer>" gives
    // "<string,Integer>". The lexer has no symbol for ">>", so the end of "TList<TList<T>>"
    // arrives as two '>' tokens, each lowering the depth by one.
    std::string text;
    int depth = 0;
    do {
      // A ';' is legal inside the list, where it separates parameters with constraints as in "<T:
      // class; U>"; it is an error only before the list has begun.
      if (FTok.Kind == TTokenKind::Eof || (IsSym(';') && depth == 0))
        Error("unbalanced '<'");
      if (IsSym('<'))
        ++depth;
      else if (IsSym('>'))
        --depth;
      else if (IsSym(symGreaterEqual) && depth == 1) {
        // "TFoo<T>=class": the '>' closes the list, the '=' stays.
        text += '>';
        // The lexer has joined '>' and '=' into one token. The current token is turned into the
        // '=' in place, with its text and column moved on by one, so that ParseTypeDecl finds the
        // '=' it expects. It is not consumed here.
        FTok.Sym = '=';
        FTok.Text = FTok.Text.substr(1);
        ++FTok.Col;
        return text;
      }
      if (depth > TPasSyntaxTreeBuilder::MaxNestingDepth)
        Error("generic arguments nested too deeply");
      if (FTok.Kind == TTokenKind::Eof)
        Error("unbalanced '<'");
      text += FTok.Text;
      Advance();
    } while (depth > 0);
    return text;
  }

  // "<T: class, constructor; U>" as "<T,U>": a routine's name keeps its type parameters, not their constraints.
  static std::string TypeParameterNames(const std::string &params) {
    // Works on the text from SkipAngles, which has no blanks. For "<T:class,constructor;U>" the
    // ':' starts a constraint, everything up to ';' is dropped, the ';' is written as ',' and U
    // follows, giving "<T,U>".
    std::string out;
    int depth = 0;
    bool inConstraint = false;
    for (char c : params) {
      // Depth changes inside the conditions, so nested brackets are counted even when they are not
      // written: in "<T:IFoo<X>;U>" the inner pair goes to depth 2 and back, and only the outer
      // pair is copied by these two branches.
      if (c == '<' && ++depth == 1) {
        out += c;
        continue;
      }
      if (c == '>' && --depth == 0) {
        out += c;
        continue;
      }
      // A constraint list runs up to ';' (its items are separated by ','); names before it by ','.
      if (depth == 1 && (c == ';' || (c == ',' && !inConstraint))) {
        inConstraint = false;
        out += ',';
        continue;
      }
      if (depth == 1 && c == ':')
        inConstraint = true;
      if (!inConstraint)
        out += c;
    }
    return out;
  }

  // Skip mode for the rest of the scope; the mode of the surrounding code comes back when it ends, also when an
  // error passes.
  [[nodiscard]] auto SkipModeScope() {
    // The returned guard must be kept in a variable; dropped at once, it would end skip mode again
    // immediately.
    FLex.SetSkipMode(true);
    // Restoring the previous value, not false, makes scopes nest: after an asm block inside
    // begin..end the lexer must stay in skip mode until the outer block is closed.
    return System::TScopeGuard([this, previous = std::exchange(FSkipping, true)] {
      FSkipping = previous;
      FLex.SetSkipMode(previous);
    });
  }

  // begin/try/case/asm ... end, with everything nested; the current token opens the block.
  void SkipBlock() {
    {
      // The inner scope ends skip mode before the final Advance. Otherwise that Advance would ask
      // the lexer for the next block word and lose the ';' or the declaration that follows.
      const auto skipping = SkipModeScope();
      // Openers still waiting for their "end", innermost last; the innermost is named when the
      // file or section ends too early.
      std::vector<TToken> open;
      for (;;) {
        if (FTok.Kind == TTokenKind::Eof) {
          const TToken &o = open.empty() ? FTok : open.back();
          FLex.Error(o, "'end' expected for '" + std::string(o.Text) + "' before the end of the file");
        }
        // SkipAsm stops on its own "end" and was never pushed to the list. Inside another block
        // the Advance at the bottom of the loop steps over that "end", so it does not close the
        // outer block.
        if (Is(kwAsm)) {
          SkipAsm();
          if (open.empty())
            break;
        } else if (Is(kwBegin) || Is(kwTry) || Is(kwCase) || Is(kwRecord)) {
          open.push_back(FTok);
          if (open.size() > static_cast<std::size_t>(TPasSyntaxTreeBuilder::MaxNestingDepth))
            Error("statements nested too deeply");
        } else if (Is(kwEnd)) {
          if (open.empty())
            Error("unexpected 'end'");
          open.pop_back();
          // Leaves with the current token still on the closing "end"; it is consumed after the
          // scope.
          if (open.empty())
            break;
        } else if (Is(kwImplementation) || Is(kwInitialization) || Is(kwFinalization)) {
          FLex.Error(open.empty() ? FTok : open.back(),
                     "'end' expected for '" + std::string(open.empty() ? FTok.Text : open.back().Text) + "'");
        }
        Advance();
      }
    }
    // The token after the closing "end" is read in the mode of the surrounding code.
    Advance();
  }

  // The current token is "asm"; reads up to (not past) its "end".
  void SkipAsm() {
    // Kept as a copy, because the error for a missing "end" is reported at "asm" after FTok has
    // moved on.
    const TToken start = FTok;
    const auto skipping = SkipModeScope();
    FLex.SetAsmMode(true);
    // Assembler mode also goes off when an error leaves the method. Both modes are restored on
    // return, before the caller reads the token behind "end".
    const System::TScopeGuard asmOff([this] { FLex.SetAsmMode(false); });
    Advance();
    while (!Is(kwEnd)) {
      if (FTok.Kind == TTokenKind::Eof)
        FLex.Error(start, "'end' expected for 'asm' before the end of the file");
      Advance();
    }
  }

  // Statements of a section up to a terminator at depth 0 (initialization, finalization, the unit's end).
  void SkipStatementList(TSyntaxNode *parent) {
    // Opened at the first statement token, so an empty section gets no ntStatements node.
    TSyntaxNode *stmts = nullptr;
    // The final "end" or "finalization" is left for the caller. An "end" seen here belongs to the
    // section, because blocks are consumed with theirs by SkipBlock.
    while (!(Is(kwEnd) || Is(kwFinalization))) {
      if (FTok.Kind == TTokenKind::Eof)
        Expected("'end'");
      if (!stmts)
        stmts = Open(parent, ntStatements);
      if (Is(kwBegin) || Is(kwTry) || Is(kwCase) || Is(kwAsm) || Is(kwRecord))
        SkipBlock();
      else
        Advance();
    }
    if (stmts)
      Close(stmts);
  }

  // Free Pascal's modifiers after a variable or typed constant: cvar; external; public name '...';
  void SkipVariableModifiers() {
    // The lookahead keeps a following declaration whose name is one of these words: in "Export:
    // Integer;" the ':' shows a variable and not a modifier.
    while ((IsWord("cvar") || IsWord("external") || IsWord("export") || IsWord("public") || IsWord("weakexternal")) &&
           !Peek().IsSym(':') && !Peek().IsSym(',') && !Peek().IsSym('=')) {
      SkipToSemicolon(false);
      ExpectSemicolon();
    }
  }

  // "library" is a reserved word, so it has to be tested by its keyword while the others are plain
  // identifiers.
  bool IsHint() const {
    return IsWord("deprecated") || IsWord("platform") || IsWord("experimental") || IsWord("unimplemented") ||
           Is(kwLibrary);
  }

  void SkipHints() {
    while (IsHint()) {
      Advance();
      // A hint may carry a message, as in "deprecated 'use X'".
      if (FTok.Kind == TTokenKind::String)
        Advance();
    }
  }

  // --- file structure -------------------------------------------------------------------------------------------

  std::string QualifiedName() {
    // Joins a dotted name such as "System.SysUtils"; blanks around the dots are lost because only
    // the tokens' texts are used.
    std::string name = ExpectName();
    while (IsSym('.')) {
      Advance();
      name += '.';
      name += ExpectName();
    }
    return name;
  }

  // Chooses the form by the first token. makeRoot must run before that token is consumed, since it
  // takes the position from FTok.
  std::unique_ptr<TSyntaxNode> ParseFile() {
    std::unique_ptr<TSyntaxNode> root;
    // The root stands for the parsed file, also when its first token comes from an include file (whose
    // position in this file is not known: then line 1, column 1).
    auto makeRoot = [&](TSyntaxNodeType type) {
      root = std::make_unique<TSyntaxNode>(type);
      // Compares the address of the shared file name and not its text, so it tells whether the
      // token carries the main file's own name object.
      const bool own = !FTok.File || FTok.File->get() == FLex.MainFile().get();
      root->SetPosition(own ? FTok.Line : 1, own ? FTok.Col : 1, FLex.MainFile());
    };
    if (Is(kwUnit)) {
      makeRoot(ntUnit);
      Advance();
      ParseUnit(root.get());
    } else if (Is(kwProgram) || Is(kwLibrary)) {
      makeRoot(Is(kwProgram) ? ntProgram : ntLibrary);
      Advance();
      root->SetAttribute(anName, QualifiedName());
      // The old parameter list of a program, as in "program P(Input, Output);".
      if (IsSym('('))
        SkipGroup();
      SkipHints();
      ExpectSemicolon();
      ParseProgramBody(root.get());
    } else if (IsWord("package") && Peek().IsName()) {
      makeRoot(ntPackage);
      Advance();
      ParsePackage(root.get());
    } else {
      if (FTok.Kind == TTokenKind::Eof)
        Error("'unit', 'program', 'library' or 'package' expected but end of file found");
      // A source without a header is read as a program body; its root then has no anName
      // attribute.
      makeRoot(ntProgram);
      ParseProgramBody(root.get());
    }
    Close(root.get());
    return root;
  }

  // Sections are expected in fixed order: interface, implementation, then optionally
  // initialization or a plain "begin", and finalization. Each section method stops on the word
  // that opens the next one, which is tested here.
  void ParseUnit(TSyntaxNode *root) {
    root->SetAttribute(anName, QualifiedName());
    SkipHints();
    ExpectSemicolon();
    if (!Is(kwInterface))
      Expected("'interface'");
    TSyntaxNode *intf = Open(root, ntInterface);
    Advance();
    if (Is(kwUses))
      ParseUses(intf, ntUses);
    ParseDeclSection(intf, TContext::Interface);
    Close(intf);
    if (Is(kwEnd)) {
      // Mac Pascal units may end after their interface section.
      Advance();
      if (!IsSym('.'))
        Expected("'.'");
      return;
    }
    if (!Is(kwImplementation))
      Expected("'implementation'");
    TSyntaxNode *impl = Open(root, ntImplementation);
    Advance();
    if (Is(kwUses))
      ParseUses(impl, ntUses);
    ParseDeclSection(impl, TContext::Implementation);
    Close(impl);
    if (Is(kwFinalization)) {
      TSyntaxNode *fin = Open(root, ntFinalization);
      Advance();
      SkipStatementList(fin);
      Close(fin);
    } else if (Is(kwInitialization) || Is(kwBegin)) {
      TSyntaxNode *init = Open(root, ntInitialization);
      Advance();
      SkipStatementList(init);
      Close(init);
      if (Is(kwFinalization)) {
        TSyntaxNode *fin = Open(root, ntFinalization);
        Advance();
        SkipStatementList(fin);
        Close(fin);
      }
    }
    Expect(kwEnd, "end");
    if (!IsSym('.'))
      Expected("'.'");
    // Whatever follows the final "end." is not read.
  }

  // Shared by programs, libraries and sources without a header. A body may be begin..end, asm..end
  // or just "end"; the final '.' is checked but not consumed.
  void ParseProgramBody(TSyntaxNode *root) {
    if (Is(kwUses))
      ParseUses(root, ntUses);
    ParseDeclSection(root, TContext::Program);
    if (Is(kwBegin) || Is(kwAsm)) {
      ParseBlock(root);
    } else if (Is(kwEnd)) {
      Advance();
    } else {
      Expected("'begin'");
    }
    if (!IsSym('.'))
      Expected("'.'");
  }

  // Both lists are optional but must come in this order; each consumes its own semicolon.
  void ParsePackage(TSyntaxNode *root) {
    root->SetAttribute(anName, QualifiedName());
    ExpectSemicolon();
    if (IsWord("requires"))
      ParseUses(root, ntRequires);
    if (IsWord("contains"))
      ParseUses(root, ntContains);
    Expect(kwEnd, "end");
    if (!IsSym('.'))
      Expected("'.'");
  }

  // Serves "uses", "requires" and "contains"; the current token is that word and is skipped
  // unchecked. Each entry becomes an ntUnit node, with anPath set only when "in" and a file name
  // follow.
  void ParseUses(TSyntaxNode *parent, TSyntaxNodeType type) {
    TSyntaxNode *uses = Open(parent, type);
    Advance();
    for (;;) {
      TSyntaxNode *unit = Open(uses, ntUnit);
      unit->SetAttribute(anName, QualifiedName());
      if (Is(kwIn)) {
        Advance();
        if (FTok.Kind != TTokenKind::String)
          Expected("file name");
        unit->SetAttribute(anPath, std::string(FTok.Text));
        Advance();
      }
      Close(unit);
      if (!IsSym(','))
        break;
      Advance();
    }
    ExpectSemicolon();
    Close(uses);
  }

  // --- declarations ---------------------------------------------------------------------------------------------

  bool IsRoutineStart() {
    if (Is(kwProcedure) || Is(kwFunction) || Is(kwConstructor) || Is(kwDestructor))
      return true;
    if (Is(kwClass)) {
      const TToken &n = Peek();
      return n.Is(kwProcedure) || n.Is(kwFunction) || n.Is(kwConstructor) || n.Is(kwDestructor) || n.IsWord("operator");
    }
    if (IsWord("operator")) {
      // "operator" may also name a field or variable (Operator: string).
      const TToken &n = Peek();
      if (n.IsSym(':') || n.IsSym(',') || n.IsSym(';') || n.IsSym(')') || n.IsSym('.') || n.IsSym(']') || n.IsSym('['))
        return false;
      // Separates the operator "=" from a declaration called Operator: "operator = (" has a
      // parameter list behind the sign, "Operator = 5" does not.
      if (n.IsSym('='))
        return Peek(2).IsSym('(');
      return n.Kind == TTokenKind::Symbol || n.Kind == TTokenKind::Ident;
    }
    // Accepted only before a routine or a class routine, so a type or variable called Generic is
    // not mistaken for one.
    if (IsWord("generic")) {
      const TToken &n = Peek();
      return n.Is(kwProcedure) || n.Is(kwFunction) || n.Is(kwClass);
    }
    return false;
  }

  // Reads declarations until a word that opens a body or ends the section, and leaves that word
  // for the caller to judge. Nested routines come back here from ParseRoutine with the Local
  // context.
  void ParseDeclSection(TSyntaxNode *parent, TContext ctx) {
    for (;;) {
      if (Is(kwLabel)) {
        TSyntaxNode *n = Open(parent, ntLabel);
        SkipToSemicolon(false);
        ExpectSemicolon();
        Close(n);
      } else if (Is(kwConst) || Is(kwResourcestring)) {
        ParseConstSection(parent, false);
      } else if (Is(kwType)) {
        ParseTypeSection(parent);
      } else if (Is(kwVar) || Is(kwThreadvar)) {
        ParseVarSection(parent, false);
      } else if (Is(kwExports)) {
        TSyntaxNode *n = Open(parent, ntExports);
        SkipToSemicolon(false);
        ExpectSemicolon();
        Close(n);
      } else if (IsSym('[')) {
        ParseAttributes();
      } else if (IsRoutineStart()) {
        ParseRoutine(parent, ctx);
      } else if (Is(kwProperty)) {
        ParseProperty(parent); // Free Pascal's global properties
      } else if (IsSym(';')) {
        Advance(); // a stray semicolon
      } else {
        // Attributes with no declaration after them are dropped, so they cannot attach to
        // something in a later section.
        FPending.reset();
        if (Is(kwBegin) || Is(kwAsm) || Is(kwEnd) || Is(kwImplementation) || Is(kwInitialization) || Is(kwFinalization))
          return;
        Expected("declaration");
      }
    }
  }

  // Collects attributes in FPending without knowing the declaration yet. An existing node is
  // reused, so groups such as "[A] [B(1)]" end up in one list, also when they come from separate
  // calls.
  void ParseAttributes() {
    if (!FPending) {
      FPending = std::make_unique<TSyntaxNode>(ntAttributes);
      Place(FPending.get(), FTok);
    }
    TSyntaxNode *attrs = FPending.get();
    while (IsSym('[')) {
      Advance();
      for (;;) {
        // An entry that does not begin with a name, such as a string, gets no node; its tokens are
        // skipped by the loop below.
        if (FTok.IsName()) {
          TSyntaxNode *a = Open(attrs, ntAttribute);
          std::string name = QualifiedName();
          a->SetAttribute(anName, name);
          if (IsSym('('))
            SkipGroup();
          Close(a);
        }
        while (!IsSym(',') && !IsSym(']')) {
          if (FTok.Kind == TTokenKind::Eof || IsSym(';'))
            Expected("']'");
          if (IsSym('(') || IsSym('['))
            SkipGroup();
          else
            Advance();
        }
        if (IsSym(']'))
          break;
        Advance();
      }
      Advance();
    }
    Close(attrs);
  }

  // Covers "const" and "resourcestring". Entries go on as long as a name is followed by '=' or
  // ':'; any other token ends the section, for example a visibility word or the next section's
  // keyword.
  void ParseConstSection(TSyntaxNode *parent, bool inClass) {
    TSyntaxNode *sec = Open(parent, ntConstants);
    Advance();
    for (;;) {
      if (IsSym('[')) {
        ParseAttributes();
        continue;
      }
      if (!(FTok.IsName() && (Peek().IsSym('=') || Peek().IsSym(':'))))
        break;
      TSyntaxNode *c = Open(sec, ntConstant);
      AttachPending(c);
      c->SetAttribute(anName, std::string(FTok.Text));
      // Noted for Declared() in {$IF}, which the lexer evaluates as it reads on through the
      // source.
      FLex.NoteDeclared(FTok.Text);
      Advance();
      if (IsSym(':')) {
        Advance();
        ParseType(c);
      }
      if (IsSym('=')) {
        Advance();
        // The value is not kept. Brackets are skipped as groups, so the semicolons between the
        // fields of a record constant do not end it.
        SkipToSemicolon(false);
      }
      ExpectSemicolon();
      Close(c);
      // Not done inside a class, where "public" opens a visibility section and would be swallowed
      // here as a modifier.
      if (!inClass)
        SkipVariableModifiers();
    }
    Close(sec);
  }

  // A type entry is a name followed by '=' or, for a generic type, '<'. "generic" counts as the
  // modifier only when another name follows, so "Generic = class" declares a type of that name.
  bool IsTypeDeclStart() {
    if (FTok.IsName()) {
      if (IsWord("generic") && Peek().IsName())
        return true;
      const TToken &n = Peek();
      return n.IsSym('=') || n.IsSym('<');
    }
    return false;
  }

  void ParseTypeSection(TSyntaxNode *parent) {
    TSyntaxNode *sec = Open(parent, ntTypeSection);
    Advance();
    for (;;) {
      if (IsSym('[')) {
        ParseAttributes();
        continue;
      }
      if (!IsTypeDeclStart())
        break;
      ParseTypeDecl(sec);
    }
    Close(sec);
  }

  // Reads "Name<params> = type hints;". The parameter list gets a node with a position but no
  // text.
  void ParseTypeDecl(TSyntaxNode *sec) {
    TDepthGuard guard(*this);
    if (IsWord("generic") && Peek().IsName())
      Advance();
    TSyntaxNode *decl = Open(sec, ntTypeDecl);
    AttachPending(decl);
    const std::string name = ExpectName();
    decl->SetAttribute(anName, name);
    FLex.NoteDeclared(name);
    if (IsSym('<')) {
      TSyntaxNode *params = Open(decl, ntTypeParams);
      SkipAngles();
      Close(params);
    }
    ExpectSym('=', "=");
    // In "= type Integer" the word only marks a distinct type and is dropped; in "= type helper
    // for" it is part of the type itself and must stay for ParseType.
    if (Is(kwType) && !Peek().IsWord("helper"))
      Advance(); // a distinct type
    ParseType(decl);
    SkipHints();
    ExpectSemicolon();
    while ((IsWord("far") || IsWord("near") || IsWord("huge")) && Peek().IsSym(';')) {
      Advance(); // 16-bit pointer models
      Advance();
    }
    Close(decl);
  }

  // A type reference: Name[.Name][<args>]... ; returns its text.
  std::string ParseTypeName() {
    std::string name;
    // These two are reserved words, which ExpectName would refuse; they take no qualifier or
    // arguments.
    if (Is(kwString) || Is(kwFile)) {
      name = std::string(FTok.Text);
      Advance();
      return name;
    }
    name = ExpectName();
    // Arguments and qualifiers may alternate: "TList<TPair<string, Integer>>.TItem" comes out as
    // "TList<TPair<string,Integer>>.TItem". After a '.' reserved words are accepted too.
    for (;;) {
      if (IsSym('<')) {
        name += SkipAngles();
      } else if (IsSym('.') && (Peek().IsName() || Peek().Kind == TTokenKind::Ident)) {
        Advance();
        name += '.';
        name += std::string(FTok.Text);
        Advance();
      } else {
        return name;
      }
    }
  }

  // The current token is '('. Each ancestor or interface becomes an ntType child in source order;
  // an empty list is an error, as a type name is required.
  void ParseHeritage(TSyntaxNode *type) {
    Advance(); // (
    for (;;) {
      if (IsWord("specialize"))
        Advance();
      TSyntaxNode *t = Open(type, ntType);
      t->SetAttribute(anName, ParseTypeName());
      Close(t);
      if (!IsSym(','))
        break;
      Advance();
    }
    ExpectSym(')', ")");
  }

  // Calling conventions and hints after a procedural type, also behind a ';' when they follow it.
  void ParseProcTypeDirectives() {
    for (;;) {
      if (FTok.IsName() && ProcTypeDirectives.count(FTok.Text) && !Peek().IsSym(':')) {
        Advance();
        if (FTok.Kind == TTokenKind::String)
          Advance();
        continue;
      }
      // For "procedure; stdcall;" the first ';' is consumed because a directive follows; the loop
      // then takes "stdcall" and stops at the second ';', which stays for the caller.
      if (IsSym(';')) {
        const TToken &n = Peek();
        if (n.IsName() && ProcTypeDirectives.count(n.Text)) {
          const TToken &n2 = Peek(2);
          // If '=', ':', ',' or '<' follows, the word is the name of the next declaration and the
          // ';' really ends this one.
          if (!n2.IsSym('=') && !n2.IsSym(':') && !n2.IsSym(',') && !n2.IsSym('<')) {
            Advance();
            continue;
          }
        }
      }
      return;
    }
  }

  // Adds one ntType child and stops behind the type, normally at ';', '=' or a hint. Structural
  // types are described by anType and plain references by anName; a subrange that starts with a
  // name has both. Element, base and result types are read by recursion, which the guard limits.
  TSyntaxNode *ParseType(TSyntaxNode *parent) {
    TDepthGuard guard(*this);
    TSyntaxNode *t = Open(parent, ntType);
    while (Is(kwPacked) || IsWord("bitpacked"))
      Advance();
    // Common path for classes, objects, interfaces and helpers. The current token must be the last
    // word of the kind, so callers step onto "helper" first.
    auto classLike = [&](const char *kind) {
      t->SetAttribute(anType, kind);
      Advance();
      if (IsWord("abstract") || IsWord("sealed"))
        Advance();
      if (IsWord("external")) {
        Advance();
        if (FTok.Kind == TTokenKind::String)
          Advance();
        if (IsWord("name")) {
          Advance();
          if (FTok.Kind == TTokenKind::String)
            Advance();
        }
      }
      bool heritage = false;
      if (IsSym('(')) {
        ParseHeritage(t);
        heritage = true;
      }
      if (Is(kwFor)) { // a helper
        Advance();
        TSyntaxNode *f = Open(t, ntType);
        f->SetAttribute(anName, ParseTypeName());
        Close(f);
      }
      // "TFoo = class;" is a forward declaration, while "TFoo = class(TBar);" is a complete type
      // without members. Neither has an "end", and the ';' is left for the caller.
      if (IsSym(';')) {
        if (!heritage)
          t->SetAttribute(anForwarded, "true");
        return;
      }
      if (IsSym('['))
        SkipGroup(); // an interface's GUID
      ParseMembers(t);
      Expect(kwEnd, "end");
    };
    if (Is(kwClass)) {
      if (Peek().Is(kwOf)) {
        t->SetAttribute(anType, "classof");
        Advance();
        Advance();
        TSyntaxNode *r = Open(t, ntType);
        r->SetAttribute(anName, ParseTypeName());
        Close(r);
      } else if (Peek().IsWord("helper")) {
        Advance();
        classLike("class helper");
      } else {
        classLike("class");
      }
    } else if (IsWord("objcclass") || IsWord("objcprotocol") || IsWord("objccategory") || IsWord("cppclass") ||
               IsWord("javaclass") || IsWord("javainterface")) {
      classLike("class");
    } else if (Is(kwObject)) {
      classLike("object");
    } else if (Is(kwInterface) || Is(kwDispinterface)) {
      classLike(Is(kwInterface) ? "interface" : "dispinterface");
    } else if (Is(kwRecord)) {
      if (Peek().IsWord("helper")) {
        Advance();
        classLike("record helper");
      } else {
        // A plain record goes straight to its members, with no ancestor list and no forward form.
        t->SetAttribute(anType, "record");
        Advance();
        ParseMembers(t);
        Expect(kwEnd, "end");
      }
    } else if (Is(kwType) && Peek().IsWord("helper")) {
      Advance();
      classLike("type helper");
    } else if (IsSym('(')) {
      t->SetAttribute(anType, "enum");
      // Kept for the error message, which should point to the opening bracket.
      const TToken open = FTok;
      Advance();
      for (;;) {
        if (FTok.IsName()) {
          TSyntaxNode *e = Open(t, ntEnum);
          e->SetAttribute(anName, std::string(FTok.Text));
          Advance();
          Close(e);
        }
        // Skips what follows the name, so in "(A, B = 5, C)" three elements are recorded and the
        // value 5 is not.
        while (!IsSym(',') && !IsSym(')')) {
          if (FTok.Kind == TTokenKind::Eof || IsSym(';'))
            FLex.Error(open, "unbalanced '('");
          if (IsSym('(') || IsSym('['))
            SkipGroup();
          else
            Advance();
        }
        if (IsSym(')'))
          break;
        Advance();
      }
      Advance();
      // An operator behind the ')' shows that the bracket was part of an expression, as in "(1 +
      // 2) * 3..20", so the type is marked as a subrange after all.
      if (IsSym(symDotDot) || IsSym('+') || IsSym('-') || IsSym('*')) {
        t->SetAttribute(anType, "subrange");
        SkipTypeExpression();
      }
    } else if (IsSym('^')) {
      t->SetAttribute(anType, "pointer");
      Advance();
      TSyntaxNode *r = Open(t, ntType);
      r->SetAttribute(anName, ParseTypeName());
      Close(r);
    } else if (Is(kwArray)) {
      t->SetAttribute(anType, "array");
      Advance();
      if (IsSym('['))
        SkipGroup();
      Expect(kwOf, "of");
      // "array of const" has no element type, so the node stays without a child; otherwise the
      // element type is nested below.
      if (Is(kwConst))
        Advance();
      else
        ParseType(t);
    } else if (Is(kwSet)) {
      t->SetAttribute(anType, "set");
      Advance();
      Expect(kwOf, "of");
      ParseType(t);
    } else if (Is(kwFile)) {
      t->SetAttribute(anType, "file");
      Advance();
      if (Is(kwOf)) {
        Advance();
        ParseType(t);
      }
    } else if (Is(kwString)) {
      t->SetAttribute(anName, "string");
      Advance();
      if (IsSym('[') || IsSym('('))
        SkipGroup();
    } else if (Is(kwProcedure) || Is(kwFunction) || (IsWord("reference") && Peek().Is(kwTo))) {
      if (IsWord("reference")) {
        t->SetAttribute(anType, "reference");
        Advance();
        Advance();
        if (!Is(kwProcedure) && !Is(kwFunction))
          Expected("'procedure' or 'function'");
      } else {
        t->SetAttribute(anType, Is(kwProcedure) ? "procedure" : "function");
      }
      Advance();
      if (IsSym('('))
        ParseParameters(t);
      if (IsSym(':')) {
        Advance();
        TSyntaxNode *r = Open(t, ntReturnType);
        ParseType(r);
        Close(r);
      }
      if (Is(kwOf)) {
        Advance();
        Expect(kwObject, "object");
      }
      if (Is(kwIs) && Peek().IsWord("nested")) {
        Advance();
        Advance();
      }
      ParseProcTypeDirectives();
    } else if (IsWord("specialize")) {
      Advance();
      t->SetAttribute(anName, ParseTypeName());
    } else if (FTok.IsName()) {
      t->SetAttribute(anName, ParseTypeName());
      if (IsSym('('))
        SkipGroup(); // a code page, or a call in a subrange bound
      // Lists what may follow a complete type reference. Anything else means the name began an
      // expression: in "Low..High" the token is "..", so the type becomes a subrange with anName
      // "Low". A name is allowed because words such as "absolute" may follow.
      if (!(IsSym(';') || IsSym(')') || IsSym(']') || IsSym(',') || IsSym('=') || IsSym(symAssign) || Is(kwOf) ||
            Is(kwEnd) || IsHint() || FTok.IsName() || Is(kwEnd) || FTok.Kind == TTokenKind::Eof)) {
        t->SetAttribute(anType, "subrange");
        SkipTypeExpression();
      }
    } else if (FTok.Kind == TTokenKind::Number || FTok.Kind == TTokenKind::String || IsSym('-') || IsSym('+') ||
               Is(kwNot) || IsSym('@')) {
      t->SetAttribute(anType, "subrange");
      SkipTypeExpression();
    } else {
      Expected("type");
    }
    Close(t);
    return t;
  }

  // Records only names. In "(const A, B: Integer = 5; var C)" the names A and B are taken, ':'
  // switches expectName off until ';', and C follows, so the type and the default value give no
  // nodes. The current token is '(' and the matching ')' is consumed.
  void ParseParameters(TSyntaxNode *parent) {
    TSyntaxNode *params = Open(parent, ntParameters);
    const TToken open = FTok;
    Advance();
    int depth = 1;
    bool expectName = true;
    while (depth > 0) {
      if (FTok.Kind == TTokenKind::Eof)
        FLex.Error(open, "unbalanced '('");
      if (IsSym('(') || IsSym('[')) {
        // Only where a name is expected can '[' open an attribute; after the ':' it belongs to the
        // type or the value and is counted in depth.
        if (IsSym('[') && depth == 1 && expectName) {
          SkipGroup(); // an attribute of the parameter
          continue;
        }
        ++depth;
      } else if (IsSym(')') || IsSym(']')) {
        --depth;
        if (depth > TPasSyntaxTreeBuilder::MaxNestingDepth)
          Error("parameters nested too deeply");
      } else if (depth == 1) {
        if (IsSym(';')) {
          expectName = true;
        } else if (IsSym(':') || IsSym('=')) {
          expectName = false;
        } else if (expectName && (Is(kwConst) || Is(kwVar) || IsWord("out") || IsWord("constref"))) {
          // a parameter modifier
        } else if (expectName && FTok.IsName()) {
          TSyntaxNode *p = Open(params, ntParameter);
          p->SetAttribute(anName, std::string(FTok.Text));
          Close(p);
        }
      }
      if (depth > TPasSyntaxTreeBuilder::MaxNestingDepth)
        Error("parameters nested too deeply");
      Advance();
    }
    Close(params);
  }

  // Handles "var", "threadvar" and "class var"; with a leading "class" two tokens are skipped.
  // Entries need a ':' or ',' behind the name, so a visibility word such as "private FX: Integer"
  // ends the section.
  void ParseVarSection(TSyntaxNode *parent, bool inClass) {
    TSyntaxNode *sec = Open(parent, ntVariables);
    if (Is(kwClass)) {
      sec->SetAttribute(anClass, "true");
      Advance();
    }
    Advance();
    for (;;) {
      if (IsSym('[')) {
        ParseAttributes();
        continue;
      }
      if (!(FTok.IsName() && (Peek().IsSym(':') || Peek().IsSym(','))))
        break;
      ParseNamesAndType(sec, inClass ? ntField : ntVariable, inClass);
      if (!inClass)
        SkipVariableModifiers();
    }
    Close(sec);
  }

  // Name {, Name} : Type [hints] [absolute/initial value] ;  (the last ';' of a record may be missing)
  void ParseNamesAndType(TSyntaxNode *parent, TSyntaxNodeType type, bool inRecord) {
    // One node per name. In "A, B: Integer" only the node of A receives the type child and the
    // attributes, while both are closed at the same end; a reader of the tree has to look for B's
    // type at the first name.
    std::vector<TSyntaxNode *> names;
    for (;;) {
      TSyntaxNode *n = Open(parent, type);
      if (names.empty())
        AttachPending(n);
      n->SetAttribute(anName, ExpectName());
      names.push_back(n);
      if (!IsSym(','))
        break;
      Advance();
    }
    ExpectSym(':', ":");
    ParseType(names.front());
    SkipHints();
    SkipToSemicolon(true);
    for (TSyntaxNode *n : names)
      Close(n);
    // The ';' may be missing only for the last field before "end" or the ')' of a variant;
    // SkipToSemicolon(true) stops at those tokens for this reason.
    if (IsSym(';'))
      Advance();
    else if (!(inRecord && (Is(kwEnd) || IsSym(')'))))
      Expected("';'");
    if (inRecord && IsWord("static") && Peek().IsSym(';')) { // class var ...; static;
      Advance();
      Advance();
    }
  }

  // Keeps only the name; index parameters, type and accessors are skipped up to the ';'.
  void ParseProperty(TSyntaxNode *parent) {
    TSyntaxNode *p = Open(parent, ntProperty);
    AttachPending(p);
    if (Is(kwClass)) {
      p->SetAttribute(anClass, "true");
      Advance();
    }
    Advance(); // property
    p->SetAttribute(anName, ExpectName());
    SkipToSemicolon(true);
    ExpectSemicolon();
    // "default" and hints may follow as directives of their own, as in "property Items[I:
    // Integer]: T read Get; default;". The token behind must be ';' or a string, otherwise the
    // word names the next member.
    while ((IsWord("default") || IsHint()) && (Peek().IsSym(';') || Peek().Kind == TTokenKind::String)) {
      Advance();
      SkipToSemicolon(true);
      ExpectSemicolon();
    }
    Close(p);
  }

  // Reads "case Kind: Byte of 0: (A: Integer); 1, 2: (B: Word);". The tag and the fields of all
  // branches become direct children of one ntVariantSection, with no node for each branch. The
  // closing "end" or ')' is left, since it belongs to the surrounding record or outer branch.
  void ParseVariantPart(TSyntaxNode *parent) {
    TDepthGuard guard(*this);
    TSyntaxNode *vs = Open(parent, ntVariantSection);
    Advance(); // case
    if (FTok.IsName() && Peek().IsSym(':')) {
      TSyntaxNode *tag = Open(vs, ntField);
      tag->SetAttribute(anName, std::string(FTok.Text));
      Advance();
      Advance();
      ParseType(tag);
      Close(tag);
    } else {
      // Without a tag name, as in "case Integer of", only the type is given and hangs directly
      // below the section.
      ParseType(vs);
    }
    Expect(kwOf, "of");
    while (!Is(kwEnd) && !IsSym(')')) {
      if (FTok.Kind == TTokenKind::Eof)
        Expected("'end'");
      if (IsSym(';')) {
        Advance();
        continue;
      }
      // Case labels up to ':'.
      while (!IsSym(':')) {
        if (FTok.Kind == TTokenKind::Eof || IsSym(';') || Is(kwEnd))
          Expected("':'");
        if (IsSym('(') || IsSym('['))
          SkipGroup();
        else
          Advance();
      }
      Advance();
      ExpectSym('(', "(");
      while (!IsSym(')')) {
        // A nested variant part must come before the name test and recurses with its own section.
        // The end of the file matches none of the branches and is reported as a missing field.
        if (Is(kwCase))
          ParseVariantPart(vs);
        else if (IsSym(';'))
          Advance();
        else if (FTok.IsName())
          ParseNamesAndType(vs, ntField, true);
        else
          Expected("field");
      }
      Advance();
    }
    Close(vs);
  }

  // Gives ntUnknown for a word that is not a visibility, which ParseMembers uses as its test.
  // "strict" makes a difference only for private and protected.
  TSyntaxNodeType VisibilityOf(bool strict, std::string_view word) {
    if (System::SameText(word, "private"))
      return strict ? ntStrictPrivate : ntPrivate;
    if (System::SameText(word, "protected"))
      return strict ? ntStrictProtected : ntProtected;
    if (System::SameText(word, "public"))
      return ntPublic;
    if (System::SameText(word, "published"))
      return ntPublished;
    if (System::SameText(word, "automated"))
      return ntAutomated;
    return ntUnknown;
  }

  // Members of a class, record, object, interface or helper, up to (not including) its "end".
  void ParseMembers(TSyntaxNode *type) {
    TDepthGuard guard(*this);
    // The token just before the body, named in the message when the "end" is missing.
    const TToken start = FPrev;
    TSyntaxNode *section = nullptr;
    // Members before the first visibility word hang directly below the type, later ones below the
    // current section.
    auto container = [&]() { return section ? section : type; };
    for (;;) {
      if (Is(kwEnd))
        break;
      if (FTok.Kind == TTokenKind::Eof)
        FLex.Error(start, "'end' expected for '" + std::string(start.Text) + "' before the end of the file");
      bool strict = IsWord("strict") && Peek().IsName() && (Peek().IsWord("private") || Peek().IsWord("protected"));
      // A visibility word followed by ':' or ',' is a field of that name, as in "Public: Integer".
      // Sections do not nest, so a new one closes the one before.
      if (strict ||
          (FTok.IsName() && VisibilityOf(false, FTok.Text) != ntUnknown && !Peek().IsSym(':') && !Peek().IsSym(','))) {
        if (section)
          Close(section);
        // Saved so that the section starts at "strict" and not at the word behind it.
        const TToken at = FTok;
        if (strict)
          Advance();
        section = Open(type, VisibilityOf(strict, FTok.Text), at);
        if (strict)
          section->SetAttribute(anVisibility, "strict");
        Advance();
        continue;
      }
      if (IsSym('[')) {
        ParseAttributes();
      } else if ((IsWord("optional") || IsWord("required")) && !Peek().IsSym(':') && !Peek().IsSym(',')) {
        // The contextual words are tested before the plain field below, since "operator" or
        // "generic" also satisfy IsName.
        Advance(); // sections of an Objective-C protocol
      } else if (IsRoutineStart()) {
        ParseRoutine(container(), TContext::ClassBody);
      } else if (Is(kwProperty) || (Is(kwClass) && Peek().Is(kwProperty))) {
        ParseProperty(container());
      } else if (Is(kwVar) || Is(kwThreadvar) || (Is(kwClass) && (Peek().Is(kwVar) || Peek().Is(kwThreadvar)))) {
        ParseVarSection(container(), true);
      } else if (Is(kwConst) || (Is(kwClass) && Peek().Is(kwConst))) {
        // ParseConstSection expects "const" as the current token, so "class" is removed here;
        // ParseVarSection and ParseProperty handle it themselves because they record it.
        if (Is(kwClass))
          Advance();
        ParseConstSection(container(), true);
      } else if (Is(kwType)) {
        ParseTypeSection(container());
      } else if (Is(kwCase)) {
        ParseVariantPart(container());
      } else if (FTok.IsName()) {
        ParseNamesAndType(container(), ntField, true);
      } else if (IsSym(';')) {
        Advance();
      } else {
        Expected("member declaration");
      }
    }
    FPending.reset();
    if (section)
      Close(section);
  }

  // --- routines -------------------------------------------------------------------------------------------------

  void ParseRoutine(TSyntaxNode *parent, TContext ctx) {
    // Reads header, directives and, where the context calls for it, the body with its local
    // declarations. The order is fixed: "generic", "class", the routine word, name, parameters,
    // result, directives.
    TDepthGuard guard(*this);
    if (IsWord("generic"))
      Advance();
    TSyntaxNode *m = Open(parent, ntMethod);
    AttachPending(m);
    if (Is(kwClass)) {
      m->SetAttribute(anClass, "true");
      Advance();
    }
    const bool isOperator = IsWord("operator");
    // The routine word itself in lower case: "procedure", "function", "constructor", "destructor"
    // or "operator".
    m->SetAttribute(anKind, System::LowerCase(FTok.Text));
    Advance();
    std::string name;
    // An operator may be named by a symbol, as in "operator +"; one with a word for its name goes
    // through the branch below.
    if (isOperator && !FTok.IsName()) {
      if (FTok.Kind == TTokenKind::Eof)
        Expected("operator");
      name = std::string(FTok.Text);
      Advance();
    } else {
      name = ExpectName();
      // Builds the qualified name without constraints: "TFoo<T: class>.Bar<U>" becomes
      // "TFoo<T>.Bar<U>". Reserved words are accepted after the '.', and symbols too for
      // operators.
      for (;;) {
        if (IsSym('<')) {
          name += TypeParameterNames(SkipAngles());
        } else if (IsSym('.')) {
          Advance();
          name += '.';
          if (FTok.Kind != TTokenKind::Ident && !(isOperator && FTok.Kind == TTokenKind::Symbol))
            Expected("identifier");
          name += std::string(FTok.Text);
          Advance();
        } else {
          break;
        }
      }
    }
    m->SetAttribute(anName, name);
    // Methods are not noted: inside a class by the context, in the implementation by the '.' in
    // their name.
    if (ctx != TContext::ClassBody && name.find('.') == std::string::npos)
      FLex.NoteDeclared(name);
    if (ctx == TContext::ClassBody && IsSym('=')) {
      // A method resolution clause: procedure IFoo.Bar = Baz;
      Advance();
      ExpectName();
      ExpectSemicolon();
      Close(m);
      return;
    }
    if (IsSym('('))
      ParseParameters(m);
    if (isOperator && FTok.IsName() && Peek().IsSym(':'))
      Advance(); // Free Pascal names the result of an operator
    if (IsSym(':')) {
      Advance();
      TSyntaxNode *r = Open(m, ntReturnType);
      ParseType(r);
      Close(r);
    }
    // Only a first assumption; "forward", "external" and similar directives below withdraw it.
    bool hasBody = ctx == TContext::Implementation || ctx == TContext::Program || ctx == TContext::Local;
    // The ';' may be left out when a directive follows at once, as in "procedure P cdecl;".
    if (IsSym(';'))
      Advance();
    else if (!(FTok.IsName() && RoutineDirectives.count(FTok.Text)) && !Is(kwInline))
      Expected("';'");
    for (;;) {
      // The extra tests keep words that belong to the next declaration: in a class "public" opens
      // a section and "Message: string" is a field, and a word before ',' or '=' is a name in any
      // context.
      const bool directive =
          (FTok.IsName() && RoutineDirectives.count(FTok.Text) &&
           !(ctx == TContext::ClassBody && (IsWord("public") || IsWord("export") || Peek().IsSym(':'))) &&
           !Peek().IsSym(',') && !Peek().IsSym('=')) ||
          Is(kwInline) || (Is(kwLibrary) && ctx != TContext::Program);
      if (directive) {
        if (IsWord("forward") || IsWord("external") || IsWord("weakexternal") || IsWord("syscall") ||
            (Is(kwInline) && Peek().IsSym('('))) // Turbo Pascal's inline($..) machine code is the body
          hasBody = false;
        Advance();
        // Takes the directive's arguments along, as in "external 'lib' name 'fn';" or "message
        // WM_USER;".
        SkipToSemicolon(true);
        if (IsSym(';'))
          Advance();
        continue;
      }
      if (IsSym('[') && ctx != TContext::ClassBody) {
        // Free Pascal's [public, alias: '...'] or [external name '...'].
        const TToken open = FTok;
        Advance();
        while (!IsSym(']')) {
          if (FTok.Kind == TTokenKind::Eof || IsSym(';'))
            FLex.Error(open, "unbalanced '['");
          // The bracketed form can also say that the body is elsewhere, so hasBody has to be
          // cleared here as well.
          if (IsWord("external") || IsWord("forward"))
            hasBody = false;
          Advance();
        }
        Advance();
        if (IsSym(';'))
          Advance();
        continue;
      }
      break;
    }
    if (hasBody) {
      // Local declarations and nested routines become children of this routine's node.
      ParseDeclSection(m, TContext::Local);
      if (!Is(kwBegin) && !Is(kwAsm))
        Expected("'begin'");
      ParseBlock(m);
      if (IsSym('['))
        SkipGroup(); // registers an asm block changes
      ExpectSemicolon();
    }
    FPending.reset();
    Close(m);
  }

  // begin..end or asm..end as an ntStatements node.
  void ParseBlock(TSyntaxNode *parent) {
    TSyntaxNode *s = Open(parent, ntStatements);
    if (Is(kwAsm)) {
      s->SetAttribute(anType, "asm");
      SkipAsm();
      Advance();
    } else {
      SkipBlock();
    }
    Close(s);
  }

  TLexer FLex;
  TToken FTok, FPrev;
  // Tokens read ahead of FTok, in a ring.
  static constexpr std::size_t MaxLookahead = 4;
  // Holds copies of up to four tokens; FAheadFirst is the next one to hand out and FAheadCount
  // says how many are filled. Tokens in it were read in the lexer mode of that moment and are not
  // affected by a later mode change.
  TToken FAhead[MaxLookahead];
  std::size_t FAheadFirst = 0, FAheadCount = 0;
  // Filled by ParseAttributes, taken by AttachPending, and cleared at the end of a section, type
  // or routine.
  std::unique_ptr<TSyntaxNode> FPending; // attributes waiting for their declaration
  // Shared by all TDepthGuard objects alive at the moment.
  int FDepth = 0;
  // Kept here because the lexer has a setter for the mode but nothing to ask for it; SkipModeScope
  // needs the old value to restore it.
  bool FSkipping = false; // the lexer is in skip mode
};

} // namespace

// Entry point: parses one source and returns the root, which the caller owns. The lexer and its
// buffers end with this call, so the tree must hold copies of names; the parser therefore turns
// token texts into strings before storing them. Warnings are collected in the caller's vector.
std::unique_ptr<TSyntaxNode> ParseSource(std::string_view source, const std::string &fileName,
                                         const TPasSyntaxTreeBuilder::TDefines &defines, IIncludeHandler *includes,
                                         std::vector<TBuilderWarning> &warnings) {
  TParser parser(source, fileName, defines, includes, warnings);
  return parser.Run();
}

} // namespace DelphiAST
