// Helpers shared by the parser tests: parsing with an in-memory include handler and finding nodes by path.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DelphiAST/PasSyntaxTreeBuilder.h"
#include "System/SysUtils.h"

namespace DelphiASTTests {

using namespace DelphiAST;

// Include files served from memory; records every request as "parent -> name".
class TMemoryIncludes : public IIncludeHandler {
public:
  std::map<std::string, std::string> Files;
  std::vector<std::string> Requests;
  bool GetIncludeFileContent(const std::string &parent, const std::string &name, std::string &content,
                             std::string &fileName) override {
    Requests.push_back(parent + " -> " + name);
    auto it = Files.find(name);
    if (it == Files.end())
      return false;
    content = it->second;
    fileName = name;
    return true;
  }
};

enum class TDialect { Delphi, FreePascal };

inline std::unique_ptr<TSyntaxNode> Parse(const std::string &source, TDialect dialect = TDialect::Delphi,
                                          std::shared_ptr<IIncludeHandler> includes = nullptr,
                                          const std::string &fileName = "Test.pas") {
  TPasSyntaxTreeBuilder builder;
  if (dialect == TDialect::Delphi)
    builder.InitDefinesDefinedByCompiler();
  else
    builder.InitDefinesDefinedByFreePascal();
  builder.SetIncludeHandler(std::move(includes));
  return builder.Run(source, fileName);
}

// One step of a path is "kind" or "kind name" (for example "ntMethod TFoo.Bar"); steps are separated by "/".
// Returns the first node reached depth first, or nullptr.
inline const TSyntaxNode *FindPath(const TSyntaxNode &from, const std::string &path) {
  std::vector<std::string> steps;
  std::stringstream ss(path);
  for (std::string step; std::getline(ss, step, '/');)
    steps.push_back(step);
  struct TFrame {
    const TSyntaxNode *Node;
    std::size_t Step;
  };
  std::vector<TFrame> stack{{&from, 0}};
  while (!stack.empty()) {
    TFrame f = stack.back();
    stack.pop_back();
    if (f.Step == steps.size())
      return f.Node;
    const std::string &step = steps[f.Step];
    const std::size_t space = step.find(' ');
    const std::string kind = step.substr(0, space);
    const std::string name = space == std::string::npos ? std::string() : step.substr(space + 1);
    const auto &children = f.Node->ChildNodes();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      const TSyntaxNode &c = **it;
      if (SyntaxNodeTypeName(c.Typ()) == kind && (name.empty() || c.GetAttribute(anName) == name))
        stack.push_back({&c, f.Step + 1});
    }
  }
  return nullptr;
}

// Names of the routines directly below a node, in order, joined by blanks.
inline std::string MethodNames(const TSyntaxNode &section) {
  std::string s;
  for (const auto &c : section.ChildNodes())
    if (c->Typ() == ntMethod)
      s += (s.empty() ? "" : " ") + c->GetAttribute(anName);
  return s;
}

// A node's parent links and positions must be consistent throughout the tree.
inline std::string CheckTree(const TSyntaxNode &root) {
  std::vector<const TSyntaxNode *> stack{&root};
  while (!stack.empty()) {
    const TSyntaxNode *n = stack.back();
    stack.pop_back();
    for (const auto &c : n->ChildNodes()) {
      if (c->ParentNode() != n)
        return "wrong parent below " + std::string(SyntaxNodeTypeName(n->Typ()));
      if (c->Line() <= 0 || c->Col() <= 0)
        return "no position for " + std::string(SyntaxNodeTypeName(c->Typ()));
      if (c->FileName() == n->FileName() && c->EndLine() < c->Line())
        return "end before start for " + std::string(SyntaxNodeTypeName(c->Typ())) + " " + c->GetAttribute(anName);
      stack.push_back(c.get());
    }
  }
  return {};
}

} // namespace DelphiASTTests
