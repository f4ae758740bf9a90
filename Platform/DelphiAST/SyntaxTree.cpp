/*
 * Implements the tree nodes: a parent owns its children through unique_ptr, and each child points
 * back with a raw pointer that AddChild sets and ExtractLastChild clears. The name attribute has
 * its own field and presence flag, while other attributes sit in a list searched from the front;
 * the accessors hide that split. Lookup tables turn enumerators into text.
 */
#include "DelphiAST/SyntaxTree.h"

namespace DelphiAST {

namespace {
// Accessors that return a reference need a fallback object that outlives the call.
const std::string EmptyText;

// Indexed by enumerator value, so the order must match TSyntaxNodeType.
constexpr std::string_view NodeTypeNames[] = {
    "ntUnknown",        "ntUnit",           "ntProgram",        "ntLibrary",       "ntPackage",   "ntInterface",
    "ntImplementation", "ntInitialization", "ntFinalization",   "ntUses",          "ntRequires",  "ntContains",
    "ntTypeSection",    "ntTypeDecl",       "ntTypeParams",     "ntType",          "ntConstants", "ntConstant",
    "ntVariables",      "ntVariable",       "ntField",          "ntProperty",      "ntMethod",    "ntParameters",
    "ntParameter",      "ntReturnType",     "ntStatements",     "ntLabel",         "ntExports",   "ntAttributes",
    "ntAttribute",      "ntEnum",           "ntVariantSection", "ntStrictPrivate", "ntPrivate",   "ntStrictProtected",
    "ntProtected",      "ntPublic",         "ntPublished",      "ntAutomated",
};
// Catches a wrong count, not swapped entries. An enumerator added after ntAutomated would pass
// here and be reported as "ntUnknown".
static_assert(sizeof(NodeTypeNames) / sizeof(NodeTypeNames[0]) == ntAutomated + 1);

constexpr std::string_view AttributeNames[] = {"anName",      "anType",       "anKind", "anClass",
                                               "anForwarded", "anVisibility", "anPath"};
static_assert(sizeof(AttributeNames) / sizeof(AttributeNames[0]) == anPath + 1);
} // namespace

std::string_view SyntaxNodeTypeName(TSyntaxNodeType type) noexcept {
  return type <= ntAutomated ? NodeTypeNames[type] : std::string_view("ntUnknown");
}

std::string_view AttributeNameText(TAttributeName name) noexcept {
  return name <= anPath ? AttributeNames[name] : std::string_view("anUnknown");
}

// Children are released iteratively so that a deep tree cannot exhaust the stack.
TSyntaxNode::~TSyntaxNode() {
  // Without grandchildren, the default release goes just one level down, so the work list is not
  // needed.
  bool deep = false;
  for (const auto &c : FChildren)
    deep = deep || !c->FChildren.empty();
  if (!deep)
    return;
  std::vector<std::unique_ptr<TSyntaxNode>> pending;
  pending.swap(FChildren);
  while (!pending.empty()) {
    std::unique_ptr<TSyntaxNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto &child : node->FChildren)
      pending.push_back(std::move(child));
    // The moved-from slots are now null, and the node's own destructor would dereference them.
    // Emptying the list first also makes that destructor return early.
    node->FChildren.clear();
  }
}

const std::string &TSyntaxNode::FileName() const noexcept { return FFileName ? *FFileName : EmptyText; }

// Tells an attribute set to empty text from one never set; GetAttribute returns empty text for
// both.
bool TSyntaxNode::HasAttribute(TAttributeName name) const noexcept {
  if (name == anName)
    return FHasName;
  for (const auto &a : FAttributes)
    if (a.first == name)
      return true;
  return false;
}

const std::string &TSyntaxNode::GetAttribute(TAttributeName name) const noexcept {
  if (name == anName)
    return FName;
  for (const auto &a : FAttributes)
    if (a.first == name)
      return a.second;
  return EmptyText;
}

// Replaces an existing value in place, so a name occurs at most once and keeps its position in the
// list.
void TSyntaxNode::SetAttribute(TAttributeName name, std::string value) {
  if (name == anName) {
    FName = std::move(value);
    FHasName = true;
    return;
  }
  for (auto &a : FAttributes)
    if (a.first == name) {
      a.second = std::move(value);
      return;
    }
  FAttributes.emplace_back(name, std::move(value));
}

// Returns copies, with the name first and the others in the order they were first set.
std::vector<std::pair<TAttributeName, std::string>> TSyntaxNode::Attributes() const {
  std::vector<std::pair<TAttributeName, std::string>> all;
  if (FHasName)
    all.emplace_back(anName, FName);
  all.insert(all.end(), FAttributes.begin(), FAttributes.end());
  return all;
}

// Looks at direct children only and returns the first match, still owned by this node, or nullptr.
TSyntaxNode *TSyntaxNode::FindNode(TSyntaxNodeType type) const noexcept {
  for (const auto &c : FChildren)
    if (c->FTyp == type)
      return c.get();
  return nullptr;
}

// The child must not be null. The returned pointer stays valid as the list grows, because only the
// owning pointers move, not the nodes.
TSyntaxNode *TSyntaxNode::AddChild(std::unique_ptr<TSyntaxNode> child) {
  child->FParent = this;
  if (FChildren.empty())
    FChildren.reserve(4);
  FChildren.push_back(std::move(child));
  return FChildren.back().get();
}

TSyntaxNode *TSyntaxNode::AddChild(TSyntaxNodeType type) { return AddChild(std::make_unique<TSyntaxNode>(type)); }

std::unique_ptr<TSyntaxNode> TSyntaxNode::ExtractLastChild() {
  if (FChildren.empty())
    return nullptr;
  std::unique_ptr<TSyntaxNode> last = std::move(FChildren.back());
  FChildren.pop_back();
  // The caller now owns the node, so the link to its former parent must not remain.
  last->FParent = nullptr;
  return last;
}

void TSyntaxNode::SetPosition(int line, int col, std::shared_ptr<const std::string> fileName) {
  FLine = line;
  FCol = col;
  FFileName = std::move(fileName);
}

} // namespace DelphiAST
