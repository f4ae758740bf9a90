// Reading one source for the uses graph: what it uses and includes and which fixtures it registers (the scan, on
// the lexer alone), and the test classes it declares (the class table, from the parser's tree).
//
// The scan reads the heading, the uses clauses of program, library, interface and implementation (a package's
// "contains"), and then only lets the lexer run on to the end: the lexer applies the conditional directives and
// reads every {$I} through the include handler, so the include files met are those that the compiler would read
// with the same symbols. Blocks are skipped by the lexer's skip mode (only the words that open and close blocks come
// back), which reads the sources of a large project in about half the time of a full parse (the Free Pascal packages,
// 115 MB in 3 678 files already in memory, on one core: 640 to 740 ms against 1 290 to 1 480 ms). A source that
// mentions test registration ("RegisterTest", "RegisterTests", "RegisterTestFixture", found in its text ignoring case)
// is read token by token after its uses clauses instead, for the calls' arguments.
//
// Everything is iterative; the lexer bounds the nesting of include files and macros, the tokens inside one call's
// parentheses are bounded here.
#pragma once

#include "DelphiAST/PasSyntaxTreeBuilder.h"
#include "DelphiAST/SyntaxTree.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex::UsesGraph {

// Something wrong with a source: where, and what. Line and column are 0 when the whole file is meant.
struct TDiagnostic {
  std::string FileName;
  int Line = 0;
  int Col = 0;
  std::string Message;

  // "FILE: line L, column C: MESSAGE", or "FILE: MESSAGE" without a position.
  std::string Text() const;
  bool operator==(const TDiagnostic &) const = default;
};

enum class TSourceKind : std::uint8_t { Unit, Program, Library, Package };

struct TUsesEntry {
  std::string Name;   // as written, dotted names joined by "."
  std::string InPath; // the file of "Name in 'path'", unquoted; empty without "in"
};

struct TSourceScan {
  TSourceKind Kind = TSourceKind::Program;
  std::string Name; // as the heading declares it; empty for a program without heading
  std::vector<TUsesEntry> Uses;
  // Identifiers that the arguments of registration calls begin with ("TFoo" of "RegisterTest(TFoo.Suite)").
  std::vector<std::string> Registered;
  // The source declares a routine of a registration name with parameters: it is a framework, not a test unit.
  bool DeclaresRegistration = false;
  // The first error; what was read before it is kept above.
  std::optional<TDiagnostic> Error;
};

// Scans Text (UTF-8; FileName names it in errors and is the parent of its include files). Every include file that the
// lexer reads goes through Includes; the caller's handler notes which they were.
TSourceScan ScanSource(std::string_view text, const std::string &fileName,
                       const DelphiAST::TPasSyntaxTreeBuilder::TDefines &defines, DelphiAST::IIncludeHandler &includes);

// The text mentions test registration (see above). Fast enough to run over every source of a project.
bool MentionsRegistration(std::string_view text) noexcept;

// A class declared in a type section of a unit's interface or implementation, or of a program.
struct TClassInfo {
  std::string Name;
  std::string Ancestor;           // the first name of its heritage list, empty without one
  std::vector<std::string> Tests; // its test methods in declaration order (see ReadClassTable)
  bool Interface = false;         // declared in the interface section, so that other units see it
};

struct TClassTable {
  std::string UnitName; // the name of the unit, program or library as its heading says
  std::vector<TClassInfo> Classes;

  // The class of that name (ignoring case) that a unit using this one sees (Visible), or this unit itself sees; the
  // last one declared wins, as in Pascal's scope.
  const TClassInfo *Find(std::string_view name, bool visibleOutside) const;
};

// The classes of the tree. Test methods are the routines of "published" sections, of the members written before any
// visibility section (published for the test frameworks' classes, which are compiled with run-time type
// information), and any routine with the attribute "Test" or "TestCase" (ignoring case, with or without
// "Attribute"); constructors, destructors and class methods are no tests.
TClassTable ReadClassTable(const DelphiAST::TSyntaxNode &root);

} // namespace Quorvex::UsesGraph
