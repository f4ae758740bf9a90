// Builds the syntax tree of an Object Pascal unit, program, library or package.
//
// The builder runs the lexer and the directive processor (conditional compilation, {$I} include files
// through an IIncludeHandler, {$DEFINE}/{$UNDEF}, Free Pascal macros) and parses declarations fully;
// statement blocks are read as balanced blocks, so the tree holds sections, type declarations, class,
// record and interface members, routine headers and implementations with their statement blocks.
// Errors raise ESyntaxTreeException with the file, line and column; no input crashes, hangs or
// overflows the stack (nesting deeper than MaxNestingDepth is an error).
#pragma once

#include "DelphiAST/SyntaxTree.h"

#include <istream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "System/SysUtils.h"

namespace DelphiAST {

class ESyntaxTreeException : public std::runtime_error {
public:
  // The message reads "FILE: line L, column C: WHAT" (the file part is left out when unnamed).
  ESyntaxTreeException(std::string fileName, int line, int col, const std::string &what);
  const std::string &FileName() const noexcept { return FFileName; }
  int Line() const noexcept { return FLine; }
  int Col() const noexcept { return FCol; }
  // The bare description, without the position.
  const std::string &Description() const noexcept { return FDescription; }

private:
  std::string FFileName;
  int FLine, FCol;
  std::string FDescription;
};

// Supplies the text of include files.
class IIncludeHandler {
public:
  virtual ~IIncludeHandler() = default;
  // Looks up IncludeName (as written in the directive) for a file ParentFileName that includes it.
  // On success fills Content (UTF-8 text, a byte-order mark allowed) and FileName and returns true.
  virtual bool GetIncludeFileContent(const std::string &ParentFileName, const std::string &IncludeName,
                                     std::string &Content, std::string &FileName) = 0;
};

// Something the builder noticed but read past (an include file that was not found).
struct TBuilderWarning {
  std::string FileName;
  int Line = 0, Col = 0;
  std::string Message;
};

class TPasSyntaxTreeBuilder {
public:
  static constexpr int MaxNestingDepth = 1000;
  static constexpr int MaxIncludeDepth = 32;
  // Bounds on the work one parse may cause, so that self-including files and macros that expand to
  // several copies of themselves end with an error instead of growing without limit.
  static constexpr long MaxIncludeFiles = 4096;
  static constexpr long MaxMacroExpansions = 100000;

  TPasSyntaxTreeBuilder();

  // The conditional symbols and constants of a current Delphi compiler for 64-bit Windows.
  void InitDefinesDefinedByCompiler();
  // The symbols and macros of Free Pascal 3.2.2 for x86-64 Linux (default mode FPC).
  void InitDefinesDefinedByFreePascal();
  void AddDefine(std::string_view name);
  // A Free Pascal macro (also usable in {$IF}); defines the name as well.
  void AddMacro(std::string_view name, std::string_view value);
  void RemoveDefine(std::string_view name);
  void ClearDefines();
  bool IsDefined(std::string_view name) const;

  // Not owned beyond the shared reference; nullptr skips every include (with a warning).
  void SetIncludeHandler(std::shared_ptr<IIncludeHandler> handler) { FIncludeHandler = std::move(handler); }
  const std::shared_ptr<IIncludeHandler> &IncludeHandler() const noexcept { return FIncludeHandler; }

  // Parses Source (UTF-8, or UTF-16 with a byte-order mark); FileName names it in nodes and errors.
  std::unique_ptr<TSyntaxNode> Run(std::string_view source, const std::string &fileName = {});
  // Reads the whole stream, then parses it.
  std::unique_ptr<TSyntaxNode> Run(std::istream &stream, const std::string &fileName = {});

  // Warnings of the last Run.
  const std::vector<TBuilderWarning> &Warnings() const noexcept { return FWarnings; }

  struct TDefines {
    std::set<std::string, System::TextLess> Symbols;
    std::map<std::string, std::string, System::TextLess> Macros; // Free Pascal macros and {$IF} constants
    bool FreePascal = false;
  };
  // The symbols and macros a Run starts from (for a caller that runs the lexer on its own).
  const TDefines &Defines() const noexcept { return FDefines; }

private:
  TDefines FDefines;
  std::shared_ptr<IIncludeHandler> FIncludeHandler;
  std::vector<TBuilderWarning> FWarnings;
};

} // namespace DelphiAST
