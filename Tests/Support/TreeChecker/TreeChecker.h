// Checks the invariants of a tree model: links, counts, order keys, selection and focus, and (optionally)
// that every tri-state node's check state agrees with its children.
#pragma once

#include "VirtualTrees/VirtualTrees.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TreeChecker {

struct TOptions {
  // Tri-state nodes with checkable children must be in the state their children call for.
  bool TriStateConsistent = true;
};

// Every broken invariant, one line each, naming the node by its path of child positions ("0/3/1").
std::vector<std::string> Problems(const VirtualTrees::TBaseVirtualTree &tree, TOptions options = {});

// For EXPECT_TRUE / ASSERT_TRUE: lists the problems on failure.
::testing::AssertionResult IsConsistent(const VirtualTrees::TBaseVirtualTree &tree, TOptions options = {});

} // namespace TreeChecker
