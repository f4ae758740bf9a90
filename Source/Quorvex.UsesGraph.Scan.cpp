/*
 * Turns Pascal source text into the facts the uses graph is built from, by two independent routes.
 * ScanSource runs a TScanner over the lexer: it reads the heading and uses clauses into a
 * TSourceScan, then either runs through the rest or, when MentionsRegistration finds the word in
 * the text, collects the arguments of registration calls. The scanner writes straight into the
 * caller's result, so an exception leaves what was read so far in place, and ScanSource records it
 * as the error. ReadClassTable works on a parsed tree instead and gathers classes with their test
 * methods, which TClassTable::Find later looks up by name.
 */
#include "Quorvex.UsesGraph.Scan.h"

#include "DelphiAST/Lexer.h"
#include "System/SysUtils.h"

#include <array>

namespace Quorvex::UsesGraph {

using namespace DelphiAST;

namespace {

// A call's parentheses hold a few names; a source that opens one and never closes it stops being read there.
constexpr int MaxCallTokens = 100000;
// Counted over the whole source, not per call: once it is reached, ReadArguments still walks to
// the closing parenthesis but adds no more names.
constexpr std::size_t MaxRegisteredNames = 10000;

// Each name here has to begin with "RegisterTest", because MentionsRegistration searches for that
// text alone and a source without it never gets to ReadCalls.
bool IsRegistrationName(std::string_view name) {
  return System::SameText(name, "RegisterTest") || System::SameText(name, "RegisterTests") ||
         System::SameText(name, "RegisterTestFixture") || System::SameText(name, "RegisterTestDecorator");
}

// A string token's text without its quotes, doubled quotes read as one.
std::string Unquote(std::string_view text) {
  std::string result;
  bool inside = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'') {
      if (inside)
        result += text[i];
      continue;
    }
    // A quote directly after another inside the literal is an escaped one. 'It''s' gives It's, and
    // '''' gives a single quote: the first opens, the middle pair adds one, the last closes.
    if (inside && i + 1 < text.size() && text[i + 1] == '\'') {
      result += '\'';
      ++i;
      continue;
    }
    inside = !inside;
  }
  return result;
}

// A one-pass reader with a single token of lookahead. FTok is the current token, and each reading
// method starts on the token it is named for and, unless noted, leaves FTok on the first token
// after its construct.
class TScanner {
public:
  TScanner(std::string_view text, const std::string &fileName, const TPasSyntaxTreeBuilder::TDefines &defines,
           IIncludeHandler &includes, TSourceScan &out)
      : FLex(text, fileName, defines, &includes, FWarnings), FOut(out), FRegistration(MentionsRegistration(text)) {}

  // Picks the source kind from the first token. The order of steps follows the grammar, since
  // tokens cannot be read again; a failed expectation leaves through Expected with FOut partly
  // filled.
  void Run() {
    Advance();
    if (Is(kwUnit)) {
      FOut.Kind = TSourceKind::Unit;
      Advance();
      FOut.Name = QualifiedName();
      SkipHints();
      ExpectSemicolon();
      if (!Is(kwInterface))
        Expected("'interface'");
      Advance();
      if (Is(kwUses))
        ReadUses();
      // Only the section words come back in skip mode; "implementation" is a reserved word and means nothing else.
      FLex.SetSkipMode(true);
      while (!Is(kwImplementation) && FTok.Kind != TTokenKind::Eof)
        Advance();
      // Switched off before the Advance below, so that the token after "implementation" is lexed
      // in full and a "uses" there is seen.
      FLex.SetSkipMode(false);
      if (FTok.Kind == TTokenKind::Eof)
        return; // a unit that ends after its interface
      Advance();
      if (Is(kwUses))
        ReadUses();
    } else if (Is(kwProgram) || Is(kwLibrary)) {
      FOut.Kind = Is(kwProgram) ? TSourceKind::Program : TSourceKind::Library;
      Advance();
      FOut.Name = QualifiedName();
      if (IsSym('('))
        SkipParameters();
      SkipHints();
      ExpectSemicolon();
      if (Is(kwUses))
        ReadUses();
    } else if (IsWord("package") && Peek().IsName()) {
      // "package" is an ordinary name to the lexer, so the heading is accepted only when another
      // name follows it.
      FOut.Kind = TSourceKind::Package;
      Advance();
      FOut.Name = QualifiedName();
      ExpectSemicolon();
      if (IsWord("requires"))
        ReadUses(false); // packages, not units
      if (IsWord("contains"))
        ReadUses();
    } else {
      // A source with no token at all is an error, while one that starts with anything else counts
      // as a program without heading and keeps an empty Name.
      if (FTok.Kind == TTokenKind::Eof)
        Expected("'unit', 'program', 'library' or 'package'");
      FOut.Kind = TSourceKind::Program;
      if (Is(kwUses))
        ReadUses();
    }
    if (FRegistration)
      ReadCalls();
    else
      SkipToEnd();
  }

private:
  // Hands out the token that Peek buffered before asking the lexer for another; skipping that step
  // would lose a token.
  void Advance() {
    if (FPeeked) {
      FTok = FAhead;
      FPeeked = false;
      return;
    }
    FTok = FLex.Next();
  }
  // Repeated calls return the same token. It was lexed in the mode set at the time of the first
  // call, so a later change of lexer mode does not affect it.
  const TToken &Peek() {
    if (!FPeeked) {
      FAhead = FLex.Next();
      FPeeked = true;
    }
    return FAhead;
  }
  bool Is(TKeyword kw) const { return FTok.Is(kw); }
  bool IsSym(std::uint16_t sym) const { return FTok.IsSym(sym); }
  bool IsWord(std::string_view word) const { return FTok.IsName() && System::SameText(FTok.Text, word); }

  [[noreturn]] void Expected(const std::string &what) {
    const std::string found =
        FTok.Kind == TTokenKind::Eof ? std::string("end of file") : "'" + std::string(FTok.Text.substr(0, 40)) + "'";
    // Must not return, as the callers go on as if their expectation held; ScanSource turns the
    // exception into the scan's error.
    FLex.Error(FTok, what + " expected but " + found + " found");
  }
  void ExpectSemicolon() {
    if (!IsSym(';'))
      Expected("';'");
    Advance();
  }
  std::string QualifiedName() {
    if (!FTok.IsName())
      Expected("identifier");
    std::string name(FTok.Text);
    Advance();
    while (IsSym('.')) {
      Advance();
      if (!FTok.IsName())
        Expected("identifier");
      name += '.';
      name += FTok.Text;
      Advance();
    }
    return name;
  }
  // Hints may follow one another, and each may carry a message, as in "deprecated 'Use Bar'".
  // "library" is a reserved word and so is tested as a keyword, unlike the others.
  void SkipHints() {
    while (IsWord("deprecated") || IsWord("platform") || IsWord("experimental") || IsWord("unimplemented") ||
           Is(kwLibrary)) {
      Advance();
      if (FTok.Kind == TTokenKind::String)
        Advance();
    }
  }
  // "program Name(Input, Output);"
  void SkipParameters() {
    Advance();
    while (!IsSym(')')) {
      if (FTok.Kind == TTokenKind::Eof)
        Expected("')'");
      Advance();
    }
    Advance();
  }

  // Starts on the word that opens the clause and ends after its semicolon. Entries are stored one
  // by one, so an error in the third leaves the first two in FOut. With keep false the list is
  // checked and passed over but not stored.
  void ReadUses(bool keep = true) {
    Advance();
    for (;;) {
      TUsesEntry entry;
      entry.Name = QualifiedName();
      if (Is(kwIn)) {
        Advance();
        if (FTok.Kind != TTokenKind::String)
          Expected("file name");
        entry.InPath = Unquote(FTok.Text);
        Advance();
      }
      if (keep)
        FOut.Uses.push_back(std::move(entry));
      if (!IsSym(','))
        break;
      Advance();
    }
    ExpectSemicolon();
  }

  // Assembler blocks have their own characters; the lexer reads them in asm mode up to the block's "end".
  void EnterAsm() {
    // Set while FTok is still "asm", so the block's first token is already lexed in asm mode. The
    // loop stops on "end" without passing it; the caller's Advance does that, after the mode is
    // off again.
    FLex.SetAsmMode(true);
    while (!Is(kwEnd) && FTok.Kind != TTokenKind::Eof)
      Advance();
    FLex.SetAsmMode(false);
  }

  void SkipToEnd() {
    FLex.SetSkipMode(true);
    while (FTok.Kind != TTokenKind::Eof) {
      if (Is(kwAsm))
        EnterAsm();
      Advance();
    }
  }

  // Tells declarations from calls by tracking routine headings. In "procedure RegisterTest(A:
  // ITest; B: Integer = 0);" the inner ";" and "=" are at depth 1 and do not end the heading; the
  // last ";" is at depth 0 and does. A registration name outside a heading counts as a call when
  // "(" follows.
  void ReadCalls() {
    bool inHeader = false; // in a routine heading, up to its ";" outside parentheses
    int headerDepth = 0;
    while (FTok.Kind != TTokenKind::Eof) {
      if (Is(kwAsm)) {
        EnterAsm();
      } else if (Is(kwProcedure) || Is(kwFunction) || Is(kwConstructor) || Is(kwDestructor)) {
        inHeader = true;
        headerDepth = 0;
      } else if (inHeader && IsSym('(')) {
        ++headerDepth;
      } else if (inHeader && IsSym(')')) {
        --headerDepth;
      } else if (inHeader && headerDepth <= 0 && (IsSym(';') || IsSym('='))) {
        inHeader = false;
      } else if (FTok.IsName() && IsRegistrationName(FTok.Text)) {
        if (inHeader) {
          // The framework's routines take what they register; a test unit's own "procedure RegisterTests;" does not.
          if (Peek().IsSym('('))
            FOut.DeclaresRegistration = true;
        } else if (Peek().IsSym('(')) {
          // ReadArguments expects to start on the "(", which takes depth from 0 to 1. It returns
          // on the matching ")", and the Advance at the end of the loop steps past it.
          Advance();
          ReadArguments();
        }
      }
      Advance();
    }
  }

  // From the "(" of a call to its ")": the first identifier of every dotted chain inside.
  void ReadArguments() {
    int depth = 0;
    bool afterDot = false;
    for (int n = 0; n < MaxCallTokens && FTok.Kind != TTokenKind::Eof; ++n) {
      if (IsSym('(') || IsSym('[')) {
        ++depth;
      } else if (IsSym(')') || IsSym(']')) {
        if (--depth == 0)
          return;
      } else if (FTok.IsName() && !afterDot && FOut.Registered.size() < MaxRegisteredNames) {
        FOut.Registered.emplace_back(FTok.Text);
      }
      // Only the token directly before counts: in "RegisterTests([TFoo.Suite, TBar.Suite])" TFoo
      // and TBar are kept, and each Suite is dropped because it follows a dot.
      afterDot = IsSym('.');
      Advance();
    }
  }

  // Declared before FLex because members are built in declaration order and FLex's constructor is
  // given this vector.
  std::vector<TBuilderWarning> FWarnings; // include files not found: the graph has no file to point to
  TLexer FLex;
  TSourceScan &FOut;
  const bool FRegistration;
  TToken FTok, FAhead;
  bool FPeeked = false;
};

// Compares the part after the last dot, so a qualified attribute matches too. The 9 is the length
// of "Attribute": "TestCaseAttribute" has 17 characters, which fails for "Test" (4 + 9) and fits
// "TestCase" (8 + 9).
bool IsTestAttribute(std::string_view name) {
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
    name = name.substr(dot + 1);
  for (std::string_view test : {"Test", "TestCase"})
    if (System::SameText(name, test) || (System::StartsText(test, name) && name.size() == test.size() + 9 &&
                                         System::SameText(name.substr(test.size()), "Attribute")))
      return true;
  return false;
}

bool HasTestAttribute(const TSyntaxNode &method) {
  const TSyntaxNode *attributes = method.FindNode(ntAttributes);
  if (!attributes)
    return false;
  for (const auto &attribute : attributes->ChildNodes())
    if (attribute->Typ() == ntAttribute && IsTestAttribute(attribute->GetAttribute(anName)))
      return true;
  return false;
}

bool CanBeTest(const TSyntaxNode &method) {
  const std::string &kind = method.GetAttribute(anKind);
  return (kind == "procedure" || kind == "function") && method.GetAttribute(anClass) != "true";
}

// Overloads share one name, so a method enters the list once, in the spelling and at the place of
// its first declaration.
void AddTest(TClassInfo &info, const std::string &name) {
  for (const std::string &test : info.Tests)
    if (System::SameText(test, name))
      return;
  info.Tests.push_back(name);
}

void ReadClass(const TSyntaxNode &decl, const TSyntaxNode &type, bool interface, TClassTable &table) {
  TClassInfo info;
  info.Name = decl.GetAttribute(anName);
  info.Interface = interface;
  // Type nodes at the front of the class node are its heritage list. For "class(TTestCase, IFoo)"
  // the first gives the ancestor and the second is passed over; the first child of another kind
  // ends the list.
  bool heritage = true;
  for (const auto &child : type.ChildNodes()) {
    if (child->Typ() == ntType && heritage) {
      if (info.Ancestor.empty())
        info.Ancestor = child->GetAttribute(anName);
      continue;
    }
    heritage = false;
    if (child->Typ() == ntMethod) {
      if (CanBeTest(*child))
        AddTest(info, child->GetAttribute(anName));
      continue;
    }
    // Outside published sections a method needs a test attribute to be listed; CanBeTest applies
    // either way.
    const bool published = child->Typ() == ntPublished;
    for (const auto &member : child->ChildNodes())
      if (member->Typ() == ntMethod && CanBeTest(*member) && (published || HasTestAttribute(*member)))
        AddTest(info, member->GetAttribute(anName));
  }
  table.Classes.push_back(std::move(info));
}

void ReadTypeSections(const TSyntaxNode &section, bool interface, TClassTable &table) {
  for (const auto &child : section.ChildNodes()) {
    if (child->Typ() != ntTypeSection)
      continue;
    for (const auto &decl : child->ChildNodes()) {
      if (decl->Typ() != ntTypeDecl)
        continue;
      // A forward declaration such as "TFoo = class;" is left out, since the full declaration
      // brings the members and would otherwise be a second entry of the same name.
      const TSyntaxNode *type = decl->FindNode(ntType);
      if (type && type->GetAttribute(anType) == "class" && type->GetAttribute(anForwarded) != "true")
        ReadClass(*decl, *type, interface, table);
    }
  }
}

} // namespace

std::string TDiagnostic::Text() const {
  std::string text = FileName;
  if (!text.empty())
    text += ": ";
  if (Line > 0)
    text += "line " + std::to_string(Line) + ", column " + std::to_string(Col) + ": ";
  return text + Message;
}

TSourceScan ScanSource(std::string_view text, const std::string &fileName,
                       const TPasSyntaxTreeBuilder::TDefines &defines, IIncludeHandler &includes) {
  TSourceScan scan;
  try {
    TScanner(text, fileName, defines, includes, scan).Run();
  } catch (const ESyntaxTreeException &e) {
    // The exception's own file name is preferred, with the scanned file as the fallback when it
    // has none.
    scan.Error = TDiagnostic{e.FileName().empty() ? fileName : e.FileName(), e.Line(), e.Col(), e.Description()};
  } catch (const std::exception &e) {
    // Other failures carry no position, for example an include handler that throws because a file
    // cannot be read, so line and column stay 0.
    scan.Error = TDiagnostic{fileName, 0, 0, e.what()};
  }
  return scan;
}

bool MentionsRegistration(std::string_view text) noexcept {
  // Horspool's search ignoring case: the text of a large project is read once per build, so most of it is skipped
  // a word's length at a time rather than compared.
  static constexpr std::string_view pattern = "registertest";
  constexpr std::size_t m = pattern.size();
  static const std::array<std::uint8_t, 256> skip = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(static_cast<std::uint8_t>(m));
    // The last letter is left out on purpose: its entry would be 0 and the search would stop
    // advancing. "t" therefore gets its distance from the earlier "t" at index 8, 11 - 8 = 3,
    // while a character not in the pattern skips all 12.
    for (std::size_t i = 0; i + 1 < m; ++i) {
      table[static_cast<unsigned char>(pattern[i])] = static_cast<std::uint8_t>(m - 1 - i);
      table[static_cast<unsigned char>(System::AsciiUpper(pattern[i]))] = static_cast<std::uint8_t>(m - 1 - i);
    }
    return table;
  }();
  // Written as a sum because text.size() - m would wrap around for a text shorter than the
  // pattern; such a text gives false.
  for (std::size_t i = 0; i + m <= text.size();) {
    const unsigned char last = static_cast<unsigned char>(text[i + m - 1]);
    if (System::AsciiLower(static_cast<char>(last)) == 't' && System::SameText(text.substr(i, m), pattern))
      return true;
    i += skip[last];
  }
  return false;
}

// The pointer refers into Classes, so it holds only while the table lives and its vector is
// unchanged. With visibleOutside set, a class of the implementation section is passed over even
// when it is the later one of that name.
const TClassInfo *TClassTable::Find(std::string_view name, bool visibleOutside) const {
  for (auto it = Classes.rbegin(); it != Classes.rend(); ++it)
    if ((!visibleOutside || it->Interface) && System::SameText(it->Name, name))
      return &*it;
  return nullptr;
}

TClassTable ReadClassTable(const TSyntaxNode &root) {
  TClassTable table;
  table.UnitName = root.GetAttribute(anName);
  // Entered as not visible outside, so Find returns these classes only to the source that declares
  // them.
  ReadTypeSections(root, false, table); // a program's own type sections
  for (const auto &child : root.ChildNodes())
    if (child->Typ() == ntInterface || child->Typ() == ntImplementation)
      ReadTypeSections(*child, child->Typ() == ntInterface, table);
  return table;
}

} // namespace Quorvex::UsesGraph
