// Searches over a syntax tree that the test locator needs: the method spanning a line, the test name
// of that method, the block of a method's implementation, and a class's ancestor in the same unit.
// Pure functions of the tree; parsing (and its include handler and defines) is the caller's business.
//
// Lines compare only within one file: a line of the unit is never matched against a routine read from one
// of its include files (whose lines count from 1 again), and a line returned is a line of the unit.
#pragma once

#include "DelphiAST/SyntaxTree.h"

#include <string>
#include <string_view>

namespace DelphiAST {

// Depth first, a node before its children: the first ntMethod read from Node's own file (for the root, the
// parsed file) whose line is Line, or whose line is at or before Line while one of its ntStatements children
// ends at or after Line. The outermost match wins.
const TSyntaxNode *FindMethodAtLine(const TSyntaxNode *node, int line);

// "Type.Method" when the parent, grandparent or great-grandparent of Method is an ntTypeDecl (the
// nearest wins), else the method's own name (which is qualified already for an implementation).
std::string MethodTestName(const TSyntaxNode &method);

// MethodTestName of FindMethodAtLine(root, line), empty when no method of the parsed file spans the line.
std::string GetTestNameAtLine(const TSyntaxNode &root, int line);

// The first heritage name of ClassName declared in a type section directly below Section,
// "TObject" when the class is not declared there or has no heritage list.
std::string FindAncestorClass(const TSyntaxNode &section, std::string_view className);

// The statement block of ClassName.MethodName implemented in the tree, following ancestors declared in the
// same unit; null when not found (also when the ancestors form a cycle). The block may come from an include
// file: its FileName() says which.
const TSyntaxNode *FindMethodBlock(const TSyntaxNode &root, std::string_view className, std::string_view methodName);

// Line of the "begin" of FindMethodBlock in the parsed file; 0 when not found or when the routine is written in
// an include file.
int FindMethodLine(const TSyntaxNode &root, std::string_view className, std::string_view methodName);

} // namespace DelphiAST
