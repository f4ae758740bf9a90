/*
 * Gives the plug-in's controls numeric ids and describes them, and the rows of trees, in plain C
 * structs. IdOf registers a control and makes the table its observer; from then on changes raise a
 * generation count and destruction removes the id. A caller holds ids instead of pointers, looks
 * them up with Find and walks down with Child. Texts in the structs point into strings of the
 * table, so they last until the next description of the same sort.
 */
#include "ShimControls.h"

#include <algorithm>
#include <cstring>

#include "PictureNames.h"
#include "Vcl/ActnList.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"
#include "Vcl/StdCtrls.h"

namespace Lazarus {

using VirtualTrees::TBaseVirtualTree;
using VirtualTrees::TVirtualNode;

// Controls may outlive the table, so it takes itself off them. An observer that someone else has
// set since then is left in place.
TControlTable::~TControlTable() {
  for (const auto &[id, control] : FById) {
    if (control->Observer() == this)
      control->SetObserver(nullptr);
    if (auto *tree = dynamic_cast<TBaseVirtualTree *>(control); tree && tree->TreeObserver() == this)
      tree->SetTreeObserver(nullptr);
  }
}

// The same control keeps its id for life. Numbers only count up, so an old id does not come to
// mean a new control, even one created at the same address.
QxControl TControlTable::IdOf(Vcl::TControl &control) {
  if (const auto found = FByControl.find(&control); found != FByControl.end())
    return found->second;
  const QxControl id = FNext++;
  FById[id] = &control;
  FByControl[&control] = id;
  control.SetObserver(this);
  if (auto *tree = dynamic_cast<TBaseVirtualTree *>(&control))
    tree->SetTreeObserver(this);
  return id;
}

Vcl::TControl *TControlTable::Find(QxControl id) const {
  const auto found = FById.find(id);
  return found == FById.end() ? nullptr : found->second;
}

// Does not record what changed: a caller compares the generation with the one it last saw and
// reads the controls again if they differ.
void TControlTable::PropertyChanged(Vcl::TComponent &, std::string_view) { ++FGeneration; }

// Both maps are cleared together, so Find returns null for the id from here on. The sender is
// already being destroyed, so just its address is used.
void TControlTable::Destroying(Vcl::TComponent &sender) {
  ++FGeneration;
  const auto found = FByControl.find(&sender);
  if (found == FByControl.end())
    return;
  FById.erase(found->second);
  FByControl.erase(found);
}

namespace {

// Gives an empty name for a missing list or an index outside it, such as -1 for no image.
std::string PictureIn(const Vcl::TComponent *images, int index) {
  const auto *list = dynamic_cast<const Vcl::TImageList *>(images);
  if (!list || index < 0 || index >= list->Count())
    return {};
  return std::string(Host::PictureOf(list->Role(index)));
}

// The order decides: forms and trees are windowed controls too, so the general TWinControl test
// has to come after the particular ones, or they would all be reported as panels.
int KindOf(const Vcl::TControl &control) {
  if (dynamic_cast<const Vcl::TForm *>(&control))
    return QX_KIND_FORM;
  if (dynamic_cast<const TBaseVirtualTree *>(&control))
    return QX_KIND_TREE;
  if (dynamic_cast<const Vcl::TToolBar *>(&control))
    return QX_KIND_TOOLBAR;
  if (dynamic_cast<const Vcl::TToolButton *>(&control))
    return QX_KIND_TOOLBUTTON;
  if (dynamic_cast<const Vcl::TLabel *>(&control))
    return QX_KIND_LABEL;
  if (dynamic_cast<const Vcl::TEdit *>(&control))
    return QX_KIND_EDIT;
  if (dynamic_cast<const Vcl::TCheckBox *>(&control))
    return QX_KIND_CHECKBOX;
  if (dynamic_cast<const Vcl::TButton *>(&control))
    return QX_KIND_BUTTON;
  if (dynamic_cast<const Vcl::TProgressBar *>(&control))
    return QX_KIND_PROGRESSBAR;
  if (dynamic_cast<const Vcl::TImage *>(&control))
    return QX_KIND_IMAGE;
  if (dynamic_cast<const Vcl::TUpDown *>(&control))
    return QX_KIND_UPDOWN;
  if (dynamic_cast<const Vcl::TTrackBar *>(&control))
    return QX_KIND_TRACKBAR;
  if (dynamic_cast<const Vcl::TWinControl *>(&control))
    return QX_KIND_PANEL;
  return QX_KIND_OTHER;
}

} // namespace

// The caller sets info.size beforehand; it bounds what is written. The result is built in a zeroed
// local struct, so fields that do not apply to the control are 0. The name, text, hint and picture
// pointers hold until the next call.
void TControlTable::Describe(Vcl::TControl &control, QxControlInfo &info) {
  QxControlInfo out{};
  // Carried over because the final copy overwrites the caller's size field as well.
  out.size = info.size;
  out.kind = KindOf(control);
  FName = control.Name();
  FText.clear();
  FPicture.clear();
  FHint = control.Hint();
  out.left = control.Left();
  out.top = control.Top();
  out.width = control.Width();
  out.height = control.Height();
  out.visible = control.Visible();
  out.enabled = control.Enabled();
  if (const auto *form = dynamic_cast<const Vcl::TForm *>(&control))
    FText = form->Caption();
  else if (const auto *panel = dynamic_cast<const Vcl::TPanel *>(&control))
    FText = panel->Caption();
  else if (const auto *label = dynamic_cast<const Vcl::TLabel *>(&control))
    FText = label->Caption();
  else if (const auto *edit = dynamic_cast<const Vcl::TEdit *>(&control))
    FText = edit->Text();
  else if (const auto *check = dynamic_cast<const Vcl::TCheckBox *>(&control)) {
    FText = check->Caption();
    out.checked = check->Checked();
  } else if (const auto *button = dynamic_cast<const Vcl::TButton *>(&control))
    FText = button->Caption();
  else if (const auto *tool = dynamic_cast<const Vcl::TToolButton *>(&control)) {
    // A separator's "-" is not empty, so an action's caption cannot replace it below.
    FText = tool->Style() == Vcl::TToolButtonStyle::tbsSeparator ? "-" : tool->Caption();
    // A button of an action shows the action's caption and hint (as the action says it now) where it has none of
    // its own.
    if (Vcl::TAction *action = tool->Action()) {
      if (FText.empty())
        FText = action->Caption();
      if (FHint.empty())
        FHint = action->ShownHint();
    }
    out.checked = tool->Down();
    out.value = tool->ImageIndex();
    if (const Vcl::TPopupMenu *menu = tool->DropdownMenu())
      out.menuCount = static_cast<std::int32_t>(menu->Items().Count());
    const auto *bar = dynamic_cast<const Vcl::TToolBar *>(tool->Parent());
    FPicture = PictureIn(bar ? bar->Images() : nullptr, tool->ImageIndex());
  } else if (const auto *progress = dynamic_cast<const Vcl::TProgressBar *>(&control)) {
    // A progress bar needs two numbers and uses checked for the position: 30 of 100 gives checked
    // 30 and value 100.
    out.checked = progress->Position();
    out.value = progress->Max();
  } else if (const auto *upDown = dynamic_cast<const Vcl::TUpDown *>(&control))
    out.value = upDown->Position();
  else if (const auto *track = dynamic_cast<const Vcl::TTrackBar *>(&control))
    out.value = track->Position();
  // Trees and up-down controls report no children even if they hold some, so a caller takes them
  // as whole controls.
  if (const auto *win = dynamic_cast<const Vcl::TWinControl *>(&control);
      win && out.kind != QX_KIND_TREE && out.kind != QX_KIND_UPDOWN)
    out.childCount = static_cast<std::int32_t>(win->ControlCount());
  out.name = FName.c_str();
  out.text = FText.c_str();
  out.hint = FHint.c_str();
  out.picture = FPicture.c_str();
  // A caller of an older version has a shorter struct: only its fields are written.
  const std::size_t size = std::min<std::size_t>(info.size, sizeof(QxControlInfo));
  std::memcpy(&info, &out, size);
}

// The negative test comes before the cast, which would turn -1 into a huge unsigned number.
Vcl::TControl *TControlTable::Child(Vcl::TControl &control, int index) {
  auto *win = dynamic_cast<Vcl::TWinControl *>(&control);
  if (!win || index < 0 || static_cast<std::size_t>(index) >= win->ControlCount())
    return nullptr;
  return &win->Controls(static_cast<std::size_t>(index));
}

// Lists the rows in the tree's visible order, leaving out nodes under collapsed parents. The
// pointers belong to the tree, so the list is outdated once nodes are added or removed.
std::vector<TVirtualNode *> TControlTable::Rows(TBaseVirtualTree &tree) {
  std::vector<TVirtualNode *> rows;
  for (TVirtualNode *node = tree.GetFirstVisible(); node; node = tree.GetNextVisible(node))
    rows.push_back(node);
  return rows;
}

namespace {

// Joins the cells with tabs, so three columns give two tabs even when cells are empty. A tree
// without header columns still runs the loop once and asks for its text with NoColumn.
std::string RowText(TBaseVirtualTree &tree, TVirtualNode *node) {
  std::string text;
  const int columns = std::max(1, tree.Header().ColumnCount());
  for (int column = 0; column < columns; ++column) {
    if (column > 0)
      text += '\t';
    text += tree.GetText(node, tree.Header().ColumnCount() == 0 ? VirtualTrees::NoColumn : column);
  }
  return text;
}

} // namespace

// Keeps its texts in strings apart from those of Describe, so describing a row leaves a control's
// pointers valid; the next row replaces this one's.
void TControlTable::DescribeRow(TBaseVirtualTree &tree, TVirtualNode *node, QxTreeRow &row) {
  using VirtualTrees::TCheckState;
  QxTreeRow out{};
  out.size = row.size;
  out.level = static_cast<std::int32_t>(tree.NodeLevel(node));
  out.hasChildren = tree.HasChildren(node);
  out.expanded = tree.Expanded(node);
  out.selected = tree.Selected(node);
  // Here -1 means that the row has no check box, 0 not checked, 1 checked and 2 mixed. Disabled
  // boxes report the same state as normal ones.
  if (tree.CheckType(node) == VirtualTrees::TCheckType::ctNone)
    out.checkState = -1;
  else
    switch (tree.CheckState(node)) {
    case TCheckState::csCheckedNormal:
    case TCheckState::csCheckedDisabled:
      out.checkState = 1;
      break;
    case TCheckState::csMixedNormal:
    case TCheckState::csMixedDisabled:
      out.checkState = 2;
      break;
    default:
      out.checkState = 0;
    }
  out.imageIndex = tree.GetImageIndex(node, VirtualTrees::TImageKind::ikNormal, 0);
  FRowPicture = PictureIn(tree.Images, out.imageIndex);
  out.picture = FRowPicture.c_str();
  FRowText = RowText(tree, node);
  out.text = FRowText.c_str();
  const std::size_t size = std::min<std::size_t>(row.size, sizeof(QxTreeRow));
  std::memcpy(&row, &out, size);
}

std::string TControlTable::TreeText(TBaseVirtualTree &tree) {
  std::string text;
  for (TVirtualNode *node : Rows(tree)) {
    // Two spaces for each level: a node at level 2 starts after four.
    text.append(2 * tree.NodeLevel(node), ' ');
    text += RowText(tree, node);
    text += '\n';
  }
  return text;
}

} // namespace Lazarus
