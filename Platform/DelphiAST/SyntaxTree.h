// The syntax tree of one Object Pascal file: nodes with a kind, a position, named attributes and
// children in source order. Every node owns its children; a child's parent pointer is not owning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DelphiAST {

enum TSyntaxNodeType : std::uint8_t {
  ntUnknown,
  ntUnit,           // root of a unit (anName: the unit name); also one entry of a uses clause
  ntProgram,        // root of a program
  ntLibrary,        // root of a library
  ntPackage,        // root of a package
  ntInterface,      // the interface section
  ntImplementation, // the implementation section
  ntInitialization, // the initialization section
  ntFinalization,   // the finalization section
  ntUses,           // a uses clause (children: ntUnit)
  ntRequires,       // the requires clause of a package
  ntContains,       // the contains clause of a package
  ntTypeSection,    // a type section
  ntTypeDecl,       // one type declaration (anName: the type's name)
  ntTypeParams,     // generic parameters of a declaration
  ntType,           // a type; in a class, its first ntType children are the heritage list
  ntConstants,      // a const or resourcestring section
  ntConstant,       // one constant (anName)
  ntVariables,      // a var, threadvar or class var section
  ntVariable,       // one variable (anName)
  ntField,          // a field of a class, record or object (anName)
  ntProperty,       // a property (anName)
  ntMethod,         // a method or routine, declared or implemented (anName; qualified when implemented)
  ntParameters,     // the parameter list of a routine
  ntParameter,      // one parameter (anName)
  ntReturnType,     // the result type of a function
  ntStatements,     // a block of statements (begin..end, asm..end, the sections' bodies)
  ntLabel,          // a label section
  ntExports,        // an exports clause
  ntAttributes,     // attributes in square brackets before a declaration
  ntAttribute,      // one attribute (anName)
  ntEnum,           // one element of an enumeration (anName)
  ntVariantSection, // the variant part of a record
  ntStrictPrivate,  // visibility sections of a class, record, object or helper
  ntPrivate,
  ntStrictProtected,
  ntProtected,
  ntPublic,
  ntPublished,
  ntAutomated,
};

enum TAttributeName : std::uint8_t {
  anName,       // the declared or referenced name
  anType,       // kind of a type: "class", "record", "interface", "dispinterface", "object", "helper", ...
  anKind,       // kind of a method: "procedure", "function", "constructor", "destructor", "operator"
  anClass,      // "true" for class methods, class vars and class properties
  anForwarded,  // "true" for a forward declaration
  anVisibility, // "strict" on strict sections
  anPath,       // the file name of a uses entry with "in"
};

// Name of a node kind as printed ("ntMethod").
std::string_view SyntaxNodeTypeName(TSyntaxNodeType type) noexcept;
std::string_view AttributeNameText(TAttributeName name) noexcept;

class TSyntaxNode {
public:
  explicit TSyntaxNode(TSyntaxNodeType type) : FTyp(type) {}
  TSyntaxNode(const TSyntaxNode &) = delete;
  TSyntaxNode &operator=(const TSyntaxNode &) = delete;
  ~TSyntaxNode();

  TSyntaxNodeType Typ() const noexcept { return FTyp; }
  // 1-based position of the node's first token; columns count characters.
  int Line() const noexcept { return FLine; }
  int Col() const noexcept { return FCol; }
  // Position of the node's last token (for blocks: the line of the closing "end").
  int EndLine() const noexcept { return FEndLine; }
  int EndCol() const noexcept { return FEndCol; }
  // The file the node was read from (an include file's name for nodes read from it).
  const std::string &FileName() const noexcept;

  TSyntaxNode *ParentNode() const noexcept { return FParent; } // not owned
  const std::vector<std::unique_ptr<TSyntaxNode>> &ChildNodes() const noexcept { return FChildren; }
  bool HasChildren() const noexcept { return !FChildren.empty(); }

  bool HasAttribute(TAttributeName name) const noexcept;
  // The attribute's value, empty when the node has none.
  const std::string &GetAttribute(TAttributeName name) const noexcept;
  void SetAttribute(TAttributeName name, std::string value);
  // All attributes, the name first when there is one.
  std::vector<std::pair<TAttributeName, std::string>> Attributes() const;

  // First direct child of the given kind, or nullptr.
  TSyntaxNode *FindNode(TSyntaxNodeType type) const noexcept;

  TSyntaxNode *AddChild(std::unique_ptr<TSyntaxNode> child);
  TSyntaxNode *AddChild(TSyntaxNodeType type);
  // Removes and returns the last child (used when a construct turns out to be something else).
  std::unique_ptr<TSyntaxNode> ExtractLastChild();

  void SetPosition(int line, int col, std::shared_ptr<const std::string> fileName);
  void SetEnd(int line, int col) noexcept {
    FEndLine = line;
    FEndCol = col;
  }

private:
  TSyntaxNodeType FTyp;
  int FLine = 0, FCol = 0, FEndLine = 0, FEndCol = 0;
  TSyntaxNode *FParent = nullptr; // not owned
  std::shared_ptr<const std::string> FFileName;
  bool FHasName = false;
  std::string FName; // anName, kept apart: nearly every node has one and most have nothing else
  std::vector<std::pair<TAttributeName, std::string>> FAttributes;
  std::vector<std::unique_ptr<TSyntaxNode>> FChildren;
};

} // namespace DelphiAST
