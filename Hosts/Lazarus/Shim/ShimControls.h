// The plug-in's controls as the C interface hands them out: each control the other side has asked about gets a
// number that stays its own while the control lives (0 is none, a number is never handed out twice), and every
// change of such a control, or of a tree's rows, raises one generation counter that the other side polls to know
// when to draw again.
//
// Lifetime: the table observes the controls it numbered (their view observer) and forgets each as it dies; it
// must be destroyed before the controls it still holds, or be told by them, which they do. Main thread only.
#pragma once

#include "QuorvexShim.h"

#include "Vcl/Controls.h"
#include "VirtualTrees/VirtualTrees.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Lazarus {

class TControlTable final : public Vcl::TComponentObserver, public VirtualTrees::TTreeObserver {
public:
  TControlTable() = default;
  ~TControlTable();
  TControlTable(const TControlTable &) = delete;
  TControlTable &operator=(const TControlTable &) = delete;

  // The control's number, numbering (and observing) it when it has none yet.
  QxControl IdOf(Vcl::TControl &control);
  // The control of a number; nullptr for 0 and for a control that died.
  Vcl::TControl *Find(QxControl id) const;
  std::uint64_t Generation() const { return FGeneration; }
  // Something the other side draws changed outside the controls (a window came or went).
  void Touch() { ++FGeneration; }

  // Kind, texts, bounds and states; texts point into storage that the next call replaces.
  void Describe(Vcl::TControl &control, QxControlInfo &info);
  // The child at index of a container, or nullptr.
  static Vcl::TControl *Child(Vcl::TControl &control, int index);

  // The shown rows of a tree, in order (the tree's visible, expanded nodes).
  static std::vector<VirtualTrees::TVirtualNode *> Rows(VirtualTrees::TBaseVirtualTree &tree);
  void DescribeRow(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TVirtualNode *node, QxTreeRow &row);
  // Every shown row of the tree as "indent text" lines, columns joined by tabs.
  static std::string TreeText(VirtualTrees::TBaseVirtualTree &tree);

private:
  void PropertyChanged(Vcl::TComponent &sender, std::string_view property) override;
  void Destroying(Vcl::TComponent &sender) override;
  void NodeInserted(VirtualTrees::TBaseVirtualTree &, VirtualTrees::TVirtualNode *) override { ++FGeneration; }
  void NodeRemoving(VirtualTrees::TBaseVirtualTree &, VirtualTrees::TVirtualNode *) override { ++FGeneration; }
  void ChildrenRemoving(VirtualTrees::TBaseVirtualTree &, VirtualTrees::TVirtualNode *) override { ++FGeneration; }
  void ChildrenReordered(VirtualTrees::TBaseVirtualTree &, VirtualTrees::TVirtualNode *) override { ++FGeneration; }
  void NodeVisibilityChanged(VirtualTrees::TBaseVirtualTree &, VirtualTrees::TVirtualNode *) override { ++FGeneration; }
  void NodeExpandedChanged(VirtualTrees::TBaseVirtualTree &, VirtualTrees::TVirtualNode *) override { ++FGeneration; }
  void SelectionChanged(VirtualTrees::TBaseVirtualTree &, VirtualTrees::TVirtualNode *) override { ++FGeneration; }
  void FocusChanged(VirtualTrees::TBaseVirtualTree &, VirtualTrees::TVirtualNode *) override {}
  void HeaderChanged(VirtualTrees::TBaseVirtualTree &, int) override { ++FGeneration; }
  void RepaintRequested(VirtualTrees::TBaseVirtualTree &, const VirtualTrees::TRepaintRequest &) override {
    ++FGeneration;
  }
  void TreeDestroying(VirtualTrees::TBaseVirtualTree &) override { ++FGeneration; }

  std::unordered_map<QxControl, Vcl::TControl *> FById;
  std::unordered_map<const Vcl::TComponent *, QxControl> FByControl;
  QxControl FNext = 1;
  std::uint64_t FGeneration = 1;
  std::string FName, FText, FHint, FPicture, FRowText, FRowPicture; // what the last Describe/DescribeRow pointed into
};

} // namespace Lazarus
