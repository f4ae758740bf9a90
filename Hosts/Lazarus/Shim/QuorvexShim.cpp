// The C entries: each one catches whatever the C++ side throws and leaves the reason in the shim's last error.
#include "QuorvexShim.h"

#include "Shim.h"

#include "Vcl/ComCtrls.h"
#include "Vcl/Menus.h"
#include "VirtualTrees/VirtualTrees.h"

#include <algorithm>
#include <cstring>
#include <string>

// The handle the C side holds. It owns the C++ shim, so deleting the handle ends the shim with it.
struct QxShim {
  std::unique_ptr<Lazarus::TShim> Shim;
};

namespace {

using Lazarus::TShim;
using VirtualTrees::TBaseVirtualTree;
using VirtualTrees::TVirtualNode;

// Kept outside QxShim because a failed creation leaves no handle to ask. One per thread: the
// reason must be read on the thread that called qx_shim_create.
thread_local std::string CreateError;

// Makes a null text an empty one, since building a std::string from a null pointer is undefined.
// Entries can therefore pass their text arguments on unchecked.
std::string Text(const char *text) { return text ? std::string(text) : std::string(); }

// Runs f inside an entry; exceptions become QX_ERROR (or fallback) with the reason kept.
template <class R, class F> R Guarded(QxShim *shim, R fallback, F &&f) noexcept {
  // Without a shim there is nowhere to keep a reason, so the caller gets the bare fallback.
  if (!shim || !shim->Shim)
    return fallback;
  TShim &s = *shim->Shim;
  try {
    // Lives exactly as long as f runs. When f throws, unwinding ends the entry before a handler
    // below stores the reason.
    const TShim::TEntry entry(s);
    return f(s);
  } catch (const std::exception &e) {
    s.LastError = e.what();
  } catch (...) {
    s.LastError = "an unknown error";
  }
  return fallback;
}

// For entries that return a status. Whatever f returns is dropped, so f has to throw to report a
// failure; that is why entries below turn a false result into an exception.
template <class F> int32_t Call(QxShim *shim, F &&f) noexcept {
  return Guarded(shim, int32_t{QX_ERROR}, [&](TShim &s) {
    f(s);
    return int32_t{QX_OK};
  });
}

// Looks the id up anew on each call, so a control that has gone gives an error in place of a
// dangling pointer.
Vcl::TControl &ControlOf(TShim &s, QxControl id) {
  Vcl::TControl *control = s.Controls().Find(id);
  if (!control)
    throw std::invalid_argument("no control " + std::to_string(id) + " (it may have gone)");
  return *control;
}

TBaseVirtualTree &TreeOf(TShim &s, QxControl id) {
  auto *tree = dynamic_cast<TBaseVirtualTree *>(&ControlOf(s, id));
  if (!tree)
    throw std::invalid_argument("control " + std::to_string(id) + " is no tree");
  return *tree;
}

// Counts from the top of the visible nodes, so row 2 takes two steps of GetNextVisible. A negative
// row matches nothing and ends in the exception, as one past the end does. A row number holds only
// until the visible rows change.
TVirtualNode *RowOf(TBaseVirtualTree &tree, int32_t row) {
  int32_t index = 0;
  for (TVirtualNode *node = tree.GetFirstVisible(); node; node = tree.GetNextVisible(node), ++index)
    if (index == row)
      return node;
  throw std::out_of_range("the tree " + tree.Name() + " shows no row " + std::to_string(row));
}

} // namespace

extern "C" {

QxShim *qx_shim_create(int32_t version, const QxHostCallbacks *callbacks, const char *pluginPath) {
  // Cleared first, so the reason of an earlier failure does not outlast a later success.
  CreateError.clear();
  if (version != QX_SHIM_VERSION) {
    CreateError = "this shim speaks version " + std::to_string(QX_SHIM_VERSION) + " of the interface, not " +
                  std::to_string(version);
    return nullptr;
  }
  // A struct the caller zeroed but gave no size is refused here, before the shim is built from it.
  if (!callbacks || callbacks->size < sizeof(uint32_t) + sizeof(void *)) {
    CreateError = "no callbacks, or callbacks without their size";
    return nullptr;
  }
  try {
    auto shim = std::make_unique<QxShim>();
    shim->Shim = std::make_unique<TShim>(*callbacks, Text(pluginPath));
    // From here the C caller owns the handle and gives it back through qx_shim_destroy. If the
    // TShim constructor throws, the unique_ptr frees the handle before the reason is stored.
    return shim.release();
  } catch (const std::exception &e) {
    CreateError = e.what();
  } catch (...) {
    CreateError = "an unknown error";
  }
  return nullptr;
}

// Points into this thread's CreateError, so the text holds until the next qx_shim_create on the
// same thread.
const char *qx_create_error(void) { return CreateError.c_str(); }

// Does not use Guarded, which would hold an entry on the shim being destroyed and write its last
// error. A null handle is fine: delete ignores it.
void qx_shim_destroy(QxShim *shim) {
  try {
    delete shim;
  } catch (...) {
    // Nobody is left to tell.
  }
}

// Reads the text without opening an entry. The pointer is into LastError itself, so a later
// failure changes what it points to.
const char *qx_last_error(QxShim *shim) { return shim && shim->Shim ? shim->Shim->LastError.c_str() : ""; }

int32_t qx_pump(QxShim *shim, int32_t budgetMs) {
  return Call(shim, [&](TShim &s) { s.Pump(budgetMs); });
}

uint64_t qx_generation(QxShim *shim) { return shim && shim->Shim ? shim->Shim->Generation() : 0; }

// A null projectFile arrives as the empty name, which stands for a closed project.
int32_t qx_project_opened(QxShim *shim, const char *projectFile) {
  return Call(shim, [&](TShim &s) { s.ProjectOpened(Text(projectFile)); });
}

int32_t qx_build_mode_changed(QxShim *shim, const char *buildMode) {
  return Call(shim, [&](TShim &s) { s.BuildModeChanged(Text(buildMode)); });
}

int32_t qx_before_compile(QxShim *shim, int32_t *cancel) {
  return Call(shim, [&](TShim &s) {
    const bool cancelled = s.BeforeCompile();
    // Written only when BeforeCompile returned. After QX_ERROR the caller's variable has its old
    // value, so it should be set before the call.
    if (cancel)
      *cancel = cancelled ? 1 : 0;
  });
}

int32_t qx_after_compile(QxShim *shim, int32_t succeeded) {
  return Call(shim, [&](TShim &s) { s.AfterCompile(succeeded != 0); });
}

int32_t qx_program_built(QxShim *shim, const char *exeName) {
  return Call(shim, [&](TShim &s) { s.ProgramBuilt(Text(exeName)); });
}

int32_t qx_debug_session(QxShim *shim, int32_t running) {
  return Call(shim, [&](TShim &s) { s.DebugSession(running != 0); });
}

// A null text arrives as an empty buffer, the same as a file whose contents were all deleted.
int32_t qx_editor_changed(QxShim *shim, const char *fileName, const char *text) {
  return Call(shim, [&](TShim &s) { s.EditorChanged(Text(fileName), Text(text)); });
}

int32_t qx_editor_saved(QxShim *shim, const char *fileName) {
  return Call(shim, [&](TShim &s) { s.EditorSaved(Text(fileName)); });
}

int32_t qx_editor_cursor(QxShim *shim, const char *fileName, int32_t line, int32_t column) {
  return Call(shim, [&](TShim &s) { s.EditorCursor(Text(fileName), line, column); });
}

int32_t qx_user_input(QxShim *shim) {
  return Call(shim, [&](TShim &s) { s.UserInput(); });
}

// A result of 0 can mean an empty menu or a failure.
int32_t qx_menu_count(QxShim *shim, const char *menuName) {
  return Guarded(shim, int32_t{0}, [&](TShim &s) { return int32_t{s.MenuCount(Text(menuName))}; });
}

// The caption passes through Keep because the caller receives a bare pointer, which has to outlive
// this function.
const char *qx_menu_caption(QxShim *shim, const char *menuName, int32_t index) {
  return Guarded(shim, static_cast<const char *>(""),
                 [&](TShim &s) { return s.Keep(s.MenuCaption(Text(menuName), index)); });
}

int32_t qx_menu_click(QxShim *shim, const char *menuName, int32_t index) {
  return Call(shim, [&](TShim &s) {
    if (!s.MenuClick(Text(menuName), index))
      throw std::out_of_range("the menu " + Text(menuName) + " has no item " + std::to_string(index));
  });
}

int32_t qx_project_menu_count(QxShim *shim) {
  return Guarded(shim, int32_t{0}, [&](TShim &s) { return static_cast<int32_t>(s.ProjectMenu().size()); });
}

int32_t qx_project_menu_info(QxShim *shim, int32_t index, QxMenuItemInfo *info) {
  return Call(shim, [&](TShim &s) {
    if (!info || info->size < sizeof(uint32_t))
      throw std::invalid_argument("no menu item info, or one without its size");
    // The items are asked for again on each call, so the index is checked against the present list
    // and not the one the caller counted.
    const auto items = s.ProjectMenu();
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
      throw std::out_of_range("the project menu has no item " + std::to_string(index));
    const auto &item = items[static_cast<std::size_t>(index)];
    QxMenuItemInfo out{};
    // Repeats the caller's size, so the copy below leaves that field as it was.
    out.size = info->size;
    out.caption = s.Keep(item->GetCaption());
    out.enabled = item->GetEnabled() ? 1 : 0;
    out.checked = item->GetChecked() ? 1 : 0;
    // Copies no more than both sides know. With 8-byte pointers the struct has 24 bytes: a caller
    // that gave 16 gets the size and the caption, and one that gave 40 gets 24 bytes with the rest
    // untouched.
    std::memcpy(info, &out, std::min<std::size_t>(info->size, sizeof out));
  });
}

int32_t qx_project_menu_click(QxShim *shim, int32_t index) {
  return Call(shim, [&](TShim &s) {
    if (!s.ProjectMenuClick(index))
      throw std::out_of_range("the project menu has no item " + std::to_string(index));
  });
}

namespace {

// A control that is no tool button and a tool button without a menu give the same error.
Vcl::TPopupMenu &DropdownOf(TShim &s, QxControl id) {
  auto *button = dynamic_cast<Vcl::TToolButton *>(&ControlOf(s, id));
  if (!button || !button->DropdownMenu())
    throw std::invalid_argument("control " + std::to_string(id) + " has no drop-down menu");
  return *button->DropdownMenu();
}

Vcl::TMenuItem &DropdownItem(TShim &s, QxControl id, int32_t index) {
  Vcl::TPopupMenu &menu = DropdownOf(s, id);
  if (index < 0 || static_cast<std::size_t>(index) >= menu.Items().Count())
    throw std::out_of_range("the drop-down menu of control " + std::to_string(id) + " has no item " +
                            std::to_string(index));
  return menu.Items().Items(static_cast<std::size_t>(index));
}

} // namespace

int32_t qx_control_menu_open(QxShim *shim, QxControl button) {
  return Guarded(shim, int32_t{0}, [&](TShim &s) {
    Vcl::TPopupMenu &menu = DropdownOf(s, button);
    // Comes before the count, because opening the menu lets the plug-in change its items. The
    // reference cast cannot fail here: DropdownOf has already found a tool button under this id.
    dynamic_cast<Vcl::TToolButton &>(ControlOf(s, button)).ArrowClick();
    return static_cast<int32_t>(menu.Items().Count());
  });
}

int32_t qx_control_menu_info(QxShim *shim, QxControl button, int32_t index, QxMenuItemInfo *info) {
  return Call(shim, [&](TShim &s) {
    if (!info || info->size < sizeof(uint32_t))
      throw std::invalid_argument("no menu item info, or one without its size");
    const Vcl::TMenuItem &item = DropdownItem(s, button, index);
    QxMenuItemInfo out{};
    out.size = info->size;
    // A hidden item keeps its index and is reported with an empty caption and as disabled. Leaving
    // it out would shift the indexes that qx_control_menu_click takes.
    out.caption = s.Keep(item.Visible() ? item.Caption() : std::string());
    out.enabled = item.Enabled() && item.Visible() ? 1 : 0;
    out.checked = item.Checked() ? 1 : 0;
    std::memcpy(info, &out, std::min<std::size_t>(info->size, sizeof out));
  });
}

int32_t qx_control_menu_click(QxShim *shim, QxControl button, int32_t index) {
  return Call(shim, [&](TShim &s) { DropdownItem(s, button, index).Click(); });
}

QxControl qx_form(QxShim *shim, const char *formName) {
  return Guarded(shim, QxControl{0}, [&](TShim &s) { return s.Form(Text(formName)); });
}

int32_t qx_control_info(QxShim *shim, QxControl control, QxControlInfo *info) {
  return Call(shim, [&](TShim &s) {
    if (!info || info->size < sizeof(uint32_t))
      throw std::invalid_argument("no control info, or one without its size");
    // Describe gets the caller's own struct, with the size the caller set, and not a local copy as
    // the menu entries use.
    s.Controls().Describe(ControlOf(s, control), *info);
  });
}

// Returns 0 when there is no child at that index, and also when the call fails.
QxControl qx_control_child(QxShim *shim, QxControl control, int32_t index) {
  return Guarded(shim, QxControl{0}, [&](TShim &s) {
    Vcl::TControl *child = Lazarus::TControlTable::Child(ControlOf(s, control), index);
    return child ? s.Controls().IdOf(*child) : QxControl{0};
  });
}

int32_t qx_control_click(QxShim *shim, QxControl control) {
  return Call(shim, [&](TShim &s) { s.Click(ControlOf(s, control)); });
}

int32_t qx_control_set_text(QxShim *shim, QxControl control, const char *text) {
  return Call(shim, [&](TShim &s) { s.SetText(ControlOf(s, control), Text(text)); });
}

int32_t qx_control_set_checked(QxShim *shim, QxControl control, int32_t checked) {
  return Call(shim, [&](TShim &s) { s.SetChecked(ControlOf(s, control), checked != 0); });
}

int32_t qx_control_set_size(QxShim *shim, QxControl control, int32_t width, int32_t height) {
  return Call(shim, [&](TShim &s) {
    Vcl::TControl &c = ControlOf(s, control);
    // Passes the present left and top back, so the control is resized without being moved.
    c.SetBounds(c.Left(), c.Top(), width, height);
  });
}

int32_t qx_tree_row_count(QxShim *shim, QxControl tree) {
  return Guarded(shim, int32_t{0},
                 [&](TShim &s) { return static_cast<int32_t>(Lazarus::TControlTable::Rows(TreeOf(s, tree)).size()); });
}

int32_t qx_tree_row(QxShim *shim, QxControl tree, int32_t row, QxTreeRow *info) {
  return Call(shim, [&](TShim &s) {
    if (!info || info->size < sizeof(uint32_t))
      throw std::invalid_argument("no row info, or one without its size");
    TBaseVirtualTree &t = TreeOf(s, tree);
    // The row is searched from the top on each call. Reading 100 rows one by one takes 0 + 1 + ...
    // + 99 = 4950 steps.
    s.Controls().DescribeRow(t, RowOf(t, row), *info);
  });
}

int32_t qx_tree_select(QxShim *shim, QxControl tree, int32_t row) {
  return Call(shim, [&](TShim &s) {
    TBaseVirtualTree &t = TreeOf(s, tree);
    // Found before the selection is cleared, so a row that does not exist leaves the selection as
    // it was.
    TVirtualNode *node = RowOf(t, row);
    t.ClearSelection();
    t.SetSelected(node, true);
    t.SetFocusedNode(node);
  });
}

// As a double-click on the row's text: the row becomes the focused one first, as the click before it made it.
int32_t qx_tree_double_click(QxShim *shim, QxControl tree, int32_t row) {
  return Call(shim, [&](TShim &s) {
    TBaseVirtualTree &t = TreeOf(s, tree);
    TVirtualNode *node = RowOf(t, row);
    t.SetFocusedNode(node);
    const VirtualTrees::THitInfo hit{node, VirtualTrees::THitPosition::hiOnItemLabel, 0};
    // The tree is given the hit before DblClick runs, so both work from the same node and
    // position.
    t.SetMouseHit(hit);
    t.DblClick(hit);
  });
}

// Changes the numbers of the rows below. Expanding row 1 to show three children makes the old row
// 2 row 5, so the caller has to read the rows again.
int32_t qx_tree_set_expanded(QxShim *shim, QxControl tree, int32_t row, int32_t expanded) {
  return Call(shim, [&](TShim &s) {
    TBaseVirtualTree &t = TreeOf(s, tree);
    t.SetExpanded(RowOf(t, row), expanded != 0);
  });
}

// A click and not an assignment: the caller names no target state and reads the result from
// checkState in qx_tree_row.
int32_t qx_tree_click_check(QxShim *shim, QxControl tree, int32_t row) {
  return Call(shim, [&](TShim &s) {
    TBaseVirtualTree &t = TreeOf(s, tree);
    t.ClickCheckBox(RowOf(t, row));
  });
}

int32_t qx_options_count(QxShim *shim) {
  return Guarded(shim, int32_t{0}, [&](TShim &s) { return int32_t{s.OptionsCount()}; });
}

const char *qx_options_caption(QxShim *shim, int32_t page) {
  return Guarded(shim, static_cast<const char *>(""), [&](TShim &s) { return s.Keep(s.OptionsCaption(page)); });
}

QxControl qx_options_open(QxShim *shim, int32_t page) {
  return Guarded(shim, QxControl{0}, [&](TShim &s) { return s.OptionsOpen(page); });
}

int32_t qx_options_validate(QxShim *shim, int32_t page) {
  return Call(shim, [&](TShim &s) {
    if (!s.OptionsValidate(page))
      throw std::runtime_error("the options page did not accept its contents");
  });
}

int32_t qx_options_close(QxShim *shim, int32_t page, int32_t accepted) {
  return Call(shim, [&](TShim &s) {
    // A refusal comes back as false and is thrown here, so the caller sees QX_ERROR, as in
    // qx_options_validate.
    if (!s.OptionsClose(page, accepted != 0))
      throw std::runtime_error("the options page did not accept its contents");
  });
}

// The description is kept in the shim like the captions; a null what is passed on as an empty
// name.
const char *qx_describe(QxShim *shim, const char *what) {
  return Guarded(shim, static_cast<const char *>(""), [&](TShim &s) { return s.Keep(s.Describe(Text(what))); });
}

} // extern "C"
