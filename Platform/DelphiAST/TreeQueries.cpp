#include "DelphiAST/TreeQueries.h"

#include <set>
#include <vector>

#include "System/SysUtils.h"

namespace DelphiAST {

namespace {
// Both names of one file: nodes of one buffer share the very string.
bool SameFile(const TSyntaxNode &node, const std::string &file) noexcept {
  const std::string &own = node.FileName();
  return &own == &file || own == file;
}
} // namespace

const TSyntaxNode *FindMethodAtLine(const TSyntaxNode *node, int line) {
  if (!node)
    return nullptr;
  const std::string &file = node->FileName();
  // Explicit stack: depth first, a node before its children, children in order.
  std::vector<const TSyntaxNode *> stack{node};
  while (!stack.empty()) {
    const TSyntaxNode *n = stack.back();
    stack.pop_back();
    // A routine of an include file is still searched below: what it holds may come from this file again.
    if (n->Typ() == ntMethod && SameFile(*n, file)) {
      if (n->Line() == line)
        return n;
      for (const auto &c : n->ChildNodes())
        if (c->Typ() == ntStatements && line >= n->Line() && line <= c->EndLine() && SameFile(*c, file))
          return n;
    }
    const auto &children = n->ChildNodes();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back(it->get());
  }
  return nullptr;
}

std::string MethodTestName(const TSyntaxNode &method) {
  const TSyntaxNode *up = method.ParentNode();
  for (int level = 0; level < 3 && up; ++level, up = up->ParentNode())
    if (up->Typ() == ntTypeDecl)
      return up->GetAttribute(anName) + "." + method.GetAttribute(anName);
  return method.GetAttribute(anName);
}

std::string GetTestNameAtLine(const TSyntaxNode &root, int line) {
  const TSyntaxNode *method = FindMethodAtLine(&root, line);
  return method ? MethodTestName(*method) : std::string();
}

std::string FindAncestorClass(const TSyntaxNode &section, std::string_view className) {
  for (const auto &typeSection : section.ChildNodes()) {
    if (typeSection->Typ() != ntTypeSection)
      continue;
    for (const auto &decl : typeSection->ChildNodes()) {
      if (decl->Typ() != ntTypeDecl || !System::SameText(decl->GetAttribute(anName), className))
        continue;
      const TSyntaxNode *type = decl->FindNode(ntType);
      const TSyntaxNode *ancestor = type ? type->FindNode(ntType) : nullptr;
      // A forward declaration has no heritage list; the full declaration may follow.
      if (type && ancestor)
        return ancestor->GetAttribute(anName);
    }
  }
  return "TObject";
}

namespace {
// The statement block of the first method named Qualified that has one.
const TSyntaxNode *FindImplementedBlock(const TSyntaxNode &section, const std::string &qualified) {
  for (const auto &c : section.ChildNodes())
    if (c->Typ() == ntMethod && System::SameText(c->GetAttribute(anName), qualified))
      if (const TSyntaxNode *statements = c->FindNode(ntStatements))
        return statements;
  return nullptr;
}
} // namespace

const TSyntaxNode *FindMethodBlock(const TSyntaxNode &root, std::string_view className, std::string_view methodName) {
  std::vector<const TSyntaxNode *> sections;
  const TSyntaxNode *interfaceSection = nullptr;
  for (const auto &c : root.ChildNodes()) {
    if (c->Typ() == ntImplementation)
      sections.push_back(c.get());
    else if (c->Typ() == ntInterface && !interfaceSection)
      interfaceSection = c.get();
  }
  if (sections.empty())
    sections.push_back(&root);
  // Ancestors are looked up in the interface section, or in the root of a program.
  const TSyntaxNode &declarations = interfaceSection ? *interfaceSection : root;
  std::set<std::string, System::TextLess> visited;
  std::string current(className);
  while (current != "TObject") {
    if (!visited.insert(current).second)
      break; // the ancestors form a cycle
    const std::string qualified = current + "." + std::string(methodName);
    for (const TSyntaxNode *section : sections)
      if (const TSyntaxNode *statements = FindImplementedBlock(*section, qualified))
        return statements;
    current = FindAncestorClass(declarations, current);
  }
  return nullptr;
}

int FindMethodLine(const TSyntaxNode &root, std::string_view className, std::string_view methodName) {
  const TSyntaxNode *block = FindMethodBlock(root, className, methodName);
  return block && SameFile(*block, root.FileName()) ? block->Line() : 0;
}

} // namespace DelphiAST
