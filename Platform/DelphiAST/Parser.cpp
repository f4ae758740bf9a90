#include "DelphiAST/Parser.h"

namespace DelphiAST {

std::unique_ptr<TSyntaxNode> ParseSource(std::string_view, const std::string &fileName,
                                         const TPasSyntaxTreeBuilder::TDefines &, IIncludeHandler *,
                                         std::vector<TBuilderWarning> &) {
  throw ESyntaxTreeException(fileName, 1, 1, "parser not available yet");
}

} // namespace DelphiAST
