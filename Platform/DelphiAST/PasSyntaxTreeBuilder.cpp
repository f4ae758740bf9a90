/*
 * Holds the conditional symbols and macros that a parse starts from and passes them to ParseSource
 * with the include handler and the warning list. Callers fill the defines first, from a preset or
 * name by name, and then call Run. ParseSource gets the defines as const, so they carry over to
 * later runs, while the warnings start afresh each time.
 */
#include "DelphiAST/PasSyntaxTreeBuilder.h"

#include <iterator>
#include <sstream>

#include "DelphiAST/Parser.h"

namespace DelphiAST {

namespace {
std::string FormatPosition(const std::string &fileName, int line, int col, const std::string &what) {
  std::string s;
  if (!fileName.empty()) {
    s.append(fileName);
    s.append(": ");
  }
  s.append("line ").append(std::to_string(line)).append(", column ").append(std::to_string(col));
  s.append(": ").append(what);
  return s;
}
} // namespace

// The base class is initialised before the members, so FormatPosition still reads fileName intact;
// the move into FFileName comes afterwards.
ESyntaxTreeException::ESyntaxTreeException(std::string fileName, int line, int col, const std::string &what)
    : std::runtime_error(FormatPosition(fileName, line, col, what)), FFileName(std::move(fileName)), FLine(line),
      FCol(col), FDescription(what) {}

TPasSyntaxTreeBuilder::TPasSyntaxTreeBuilder() = default;

// Adds to whatever is already defined. Symbols of the other preset stay unless ClearDefines is
// called first; only the FreePascal flag is switched over.
void TPasSyntaxTreeBuilder::InitDefinesDefinedByCompiler() {
  FDefines.FreePascal = false;
  // Delphi 12 for 64-bit Windows.
  for (const char *s : {"DCC", "VER360", "CONDITIONALEXPRESSIONS", "UNICODE", "NATIVECODE", "MSWINDOWS", "WIN64",
                        "CPUX64", "CPU64BITS", "ASSEMBLER"})
    FDefines.Symbols.insert(s);
  // These constants go into Macros alone, so IsDefined returns false for them although their
  // values are there.
  FDefines.Macros.insert_or_assign(std::string("CompilerVersion"), std::string("36.0"));
  FDefines.Macros.insert_or_assign(std::string("RTLVersion"), std::string("36.0"));
  for (const char *s : {"RTLVersion111", "RTLVersion112", "RTLVersion113", "RTLVersion121", "RTLVersion122"})
    FDefines.Macros.insert_or_assign(std::string(s), std::string("True"));
}

void TPasSyntaxTreeBuilder::InitDefinesDefinedByFreePascal() {
  FDefines.FreePascal = true;
  for (const char *s : {"FPC",
                        "VER3",
                        "VER3_2",
                        "VER3_2_2",
                        "FPC_VERSION_3",
                        "CPU64",
                        "CPUX86_64",
                        "CPUAMD64",
                        "CPU86_64",
                        "LINUX",
                        "UNIX",
                        "ENDIAN_LITTLE",
                        "FPC_LITTLE_ENDIAN",
                        "FPC_HAS_TYPE_EXTENDED",
                        "FPC_HAS_TYPE_DOUBLE",
                        "FPC_HAS_TYPE_SINGLE",
                        "FPC_HAS_INTERNAL_ROX",
                        "FPC_STATICRIPFIXED",
                        "FPC_HAS_UNICODESTRING",
                        "FPC_HAS_FEATURE_SUPPORT",
                        "FPC_HAS_CPSTRING",
                        "FPC_FPC",
                        "FPC_HAS_WINLIKERESOURCES",
                        "FPC_HAS_RESSTRINITS",
                        "FPC_HAS_VARSETS",
                        "FPC_REAL2REAL_FIXED",
                        "FPC_HAS_INTERNAL_BSF",
                        "FPC_HAS_INTERNAL_BSR",
                        "FPC_HAS_STR_CURRENCY",
                        "FPC_HAS_TYPE_COMP",
                        "FPC_COMP_IS_INT64",
                        "FPC_USE_INTRINSICS"})
    FDefines.Symbols.insert(s);
  // The full version packs the three parts as major * 10000 + minor * 100 + patch: 3, 2 and 2 give
  // 30202.
  FDefines.Macros.insert_or_assign(std::string("FPC_VERSION"), std::string("3"));
  FDefines.Macros.insert_or_assign(std::string("FPC_RELEASE"), std::string("2"));
  FDefines.Macros.insert_or_assign(std::string("FPC_PATCH"), std::string("2"));
  FDefines.Macros.insert_or_assign(std::string("FPC_FULLVERSION"), std::string("30202"));
}

void TPasSyntaxTreeBuilder::AddDefine(std::string_view name) { FDefines.Symbols.insert(std::string(name)); }

// The name goes into both containers, and a second call with the same name replaces the value. The
// FreePascal flag is left as it is.
void TPasSyntaxTreeBuilder::AddMacro(std::string_view name, std::string_view value) {
  FDefines.Symbols.insert(std::string(name));
  FDefines.Macros.insert_or_assign(std::string(std::string(name)), std::string(std::string(value)));
}

// Each container is searched separately because a name may be in just one of them, such as a
// preset constant or a plain define. An unknown name is ignored.
void TPasSyntaxTreeBuilder::RemoveDefine(std::string_view name) {
  if (auto it = FDefines.Symbols.find(name); it != FDefines.Symbols.end())
    FDefines.Symbols.erase(it);
  if (auto it = FDefines.Macros.find(name); it != FDefines.Macros.end())
    FDefines.Macros.erase(it);
}

void TPasSyntaxTreeBuilder::ClearDefines() {
  FDefines.Symbols.clear();
  FDefines.Macros.clear();
  FDefines.FreePascal = false;
}

bool TPasSyntaxTreeBuilder::IsDefined(std::string_view name) const { return FDefines.Symbols.count(name) != 0; }

std::unique_ptr<TSyntaxNode> TPasSyntaxTreeBuilder::Run(std::string_view source, const std::string &fileName) {
  // Cleared before parsing, so if ParseSource throws, the list holds no entries from an earlier
  // run.
  FWarnings.clear();
  return ParseSource(source, fileName, FDefines, FIncludeHandler.get(), FWarnings);
}

std::unique_ptr<TSyntaxNode> TPasSyntaxTreeBuilder::Run(std::istream &stream, const std::string &fileName) {
  // The iterators copy raw characters, white space included, from the stream's current position to
  // its end. The extra parentheses keep the line from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  return Run(text, fileName);
}

} // namespace DelphiAST
