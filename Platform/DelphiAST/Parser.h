// Internal entry of the parser (the builder's Run).
#pragma once

#include "DelphiAST/PasSyntaxTreeBuilder.h"

namespace DelphiAST {

std::unique_ptr<TSyntaxNode> ParseSource(std::string_view source, const std::string &fileName,
                                         const TPasSyntaxTreeBuilder::TDefines &defines, IIncludeHandler *includes,
                                         std::vector<TBuilderWarning> &warnings);

} // namespace DelphiAST
