/* The shim between an IDE written in another language and the Quorvex plug-in: a plain C interface.
 *
 * The IDE side (a Lazarus package) loads this library, hands it the callbacks through which the shim reaches the
 * IDE, and forwards the IDE's events to it. The shim holds the IDE services the plug-in asks for, loads the plug-in
 * library and shows the IDE side the plug-in's windows as a tree of controls that it draws with its own widgets.
 *
 * Rules of the boundary:
 *  - Versioned: qx_shim_create takes the interface version the caller was written for; structs start with their
 *    size, so a later version may only add fields at the end.
 *  - No exception crosses it: every entry catches, returns QX_ERROR (or 0 / a null pointer where it returns
 *    something else) and leaves the reason in qx_last_error.
 *  - Texts are UTF-8 and zero-terminated. A text the shim returns stays valid until the next call on the same shim.
 *  - Pictures are named; the library's build draws each as "Images/NAME.png" (16 x 16) beside the library.
 *  - Main thread only: every entry is called on the IDE's main thread, and every callback is made on it. The
 *    plug-in's own threads never reach the IDE: their work is queued and runs in qx_pump, which the IDE calls from
 *    its idle and timer events. An entry called while another one is running (the IDE processing messages inside a
 *    callback) runs, but qx_pump does nothing then, so the plug-in is never re-entered from its own call.
 *  - The caller masks floating-point exceptions around every call (the shim's code expects them masked).
 */
#ifndef QUORVEX_SHIM_H
#define QUORVEX_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#define QX_SHIM_VERSION 1

#define QX_OK 0
#define QX_ERROR 1

typedef struct QxShim QxShim;
typedef uint64_t QxControl; /* 0: none */

/* What the shim asks of the IDE. Any callback may be null: the shim then does without. */
typedef struct QxHostCallbacks {
  uint32_t size; /* sizeof(QxHostCallbacks) */
  void *context; /* handed back to every callback */
  /* Build the active project in the build mode of that name and run it: debug 0 without the debugger (the IDE
   * builds, then hands the start to the shim through qx_program_built), 1 under the IDE's debugger. Returns 1 when
   * the IDE took the command, 0 when it did nothing. */
  int32_t (*run_project)(void *context, int32_t debug, const char *buildMode);
  /* Open the file in the editor with the cursor at line and column (from 1). */
  void (*open_file_at)(void *context, const char *fileName, int32_t line, int32_t column);
  /* A message box: type 0 warning, 1 error, 2 information, 3 confirmation; buttons a set of bits (1 Yes, 2 No,
   * 4 OK, 8 Cancel). Returns the pressed button's bit. */
  int32_t (*message_box)(void *context, const char *text, int32_t type, int32_t buttons);
  /* The plug-in asks that its window of that name be shown (1) or hidden (0). */
  void (*show_window)(void *context, const char *formName, int32_t visible);
  /* A line for the IDE's messages. */
  void (*log)(void *context, const char *text);
  /* The value of the IDE's macro of that name ("LazarusDir", "LCLWidgetType", ...: what the project's values name as
   * "$(name)"), written to buffer with its terminating zero. Returns the value's length in bytes (size or more: the
   * buffer was too small, and the shim asks again with room for it), or -1 when the IDE has no such macro. */
  int32_t (*macro_value)(void *context, const char *name, char *buffer, int32_t size);
  /* An option of a build mode of the project file (the IDE's active project) as the IDE holds it now, saved or not:
   * "CustomOptions", "Conditionals", "OtherUnitFiles", "IncludeFiles", "UnitOutputDirectory", "TargetFilename" or
   * "SyntaxMode". Written and returned as macro_value does; -1 when the IDE has no such project, mode or option (the
   * shim then reads the project file). */
  int32_t (*project_option)(void *context, const char *projectFile, const char *buildMode, const char *name,
                            char *buffer, int32_t size);
  /* Sets that option in the IDE's project (the IDE marks it modified). Returns 1 when it did, 0 when not. */
  int32_t (*set_project_option)(void *context, const char *projectFile, const char *buildMode, const char *name,
                                const char *value);
} QxHostCallbacks;

/* One control of a plug-in window. Kinds: */
#define QX_KIND_OTHER 0
#define QX_KIND_FORM 1
#define QX_KIND_PANEL 2 /* panels, frames and other containers */
#define QX_KIND_LABEL 3
#define QX_KIND_EDIT 4
#define QX_KIND_CHECKBOX 5
#define QX_KIND_BUTTON 6
#define QX_KIND_TOOLBAR 7
#define QX_KIND_TOOLBUTTON 8 /* checked: shown pressed; separator when the caption is "-" */
#define QX_KIND_TREE 9
#define QX_KIND_PROGRESSBAR 10 /* position in checked, maximum in value */
#define QX_KIND_IMAGE 11
#define QX_KIND_UPDOWN 12 /* position in value */
#define QX_KIND_TRACKBAR 13

typedef struct QxControlInfo {
  uint32_t size; /* set by the caller: sizeof(QxControlInfo) */
  int32_t kind;
  const char *name;
  const char *text; /* caption or edit text */
  const char *hint;
  int32_t left, top, width, height; /* relative to the parent control */
  int32_t visible, enabled, checked, value;
  int32_t childCount;
  const char *picture; /* the name of the picture a tool button shows ("RunAll"), "" for none */
  int32_t menuCount;   /* the items of a tool button's drop-down menu, 0 when it has none */
} QxControlInfo;

typedef struct QxTreeRow {
  uint32_t size;       /* set by the caller: sizeof(QxTreeRow) */
  int32_t level;       /* 0 for top-level nodes */
  int32_t hasChildren; /* 1 when the node has children, shown or not */
  int32_t expanded;
  int32_t checkState; /* -1 no check box, 0 unchecked, 1 checked, 2 mixed */
  int32_t selected;
  int32_t imageIndex;  /* the normal image of the first column, -1 none */
  const char *text;    /* the columns' texts joined by tabs */
  const char *picture; /* the name of the picture of the first column ("Failed"), "" for none */
} QxTreeRow;

/* An item of a menu the plug-in made, as the IDE shows it. */
typedef struct QxMenuItemInfo {
  uint32_t size; /* set by the caller: sizeof(QxMenuItemInfo) */
  const char *caption;
  int32_t enabled, checked;
} QxMenuItemInfo;

/* A version of the interface the library does not speak, no plug-in, or a plug-in that did not start: null, with
 * the reason in qx_create_error. pluginPath may be null or empty: the plug-in beside this library, then where an
 * installation or build tree keeps it. */
QxShim *qx_shim_create(int32_t version, const QxHostCallbacks *callbacks, const char *pluginPath);
const char *qx_create_error(void);
/* Ends the plug-in and frees the shim. */
void qx_shim_destroy(QxShim *shim);
const char *qx_last_error(QxShim *shim);

/* Runs what is due on the plug-in's main loop for at most budgetMs. Returns QX_OK. */
int32_t qx_pump(QxShim *shim, int32_t budgetMs);
/* Increases whenever a control the IDE side has asked about (or a window's set of controls) changed. */
uint64_t qx_generation(QxShim *shim);

/* IDE events. */
int32_t qx_project_opened(QxShim *shim, const char *projectFile); /* "" or null: the project closed */
/* The IDE's active build mode is now that one: the shim's project follows (as a change of the active project for the
 * plug-in). QX_ERROR for a mode the project does not have. */
int32_t qx_build_mode_changed(QxShim *shim, const char *buildMode);
int32_t qx_before_compile(QxShim *shim, int32_t *cancel); /* *cancel set to 1 when the plug-in cancels */
int32_t qx_after_compile(QxShim *shim, int32_t succeeded);
/* A build of run_project (without debugger) succeeded: the shim starts the program. */
int32_t qx_program_built(QxShim *shim, const char *exeName);
/* The IDE's debugger started (1) or ended (0) the session of a run_project with debug 1. */
int32_t qx_debug_session(QxShim *shim, int32_t running);
int32_t qx_editor_changed(QxShim *shim, const char *fileName, const char *text); /* unsaved edit: the buffer now */
int32_t qx_editor_saved(QxShim *shim, const char *fileName);
int32_t qx_editor_cursor(QxShim *shim, const char *fileName, int32_t line, int32_t column);
int32_t qx_user_input(QxShim *shim);

/* Items the plug-in added to a menu of the IDE's main menu ("ViewsMenu", ...). */
int32_t qx_menu_count(QxShim *shim, const char *menuName);
const char *qx_menu_caption(QxShim *shim, const char *menuName, int32_t index);
int32_t qx_menu_click(QxShim *shim, const char *menuName, int32_t index);

/* Items the plug-in offers for the active project (the project node's menu of a project manager), as the IDE's own
 * menu commands show them: caption, enabled, checked. Clicking one runs it on the active project. */
int32_t qx_project_menu_count(QxShim *shim);
int32_t qx_project_menu_info(QxShim *shim, int32_t index, QxMenuItemInfo *info);
int32_t qx_project_menu_click(QxShim *shim, int32_t index);

/* Controls. */
QxControl qx_form(QxShim *shim, const char *formName); /* the window's root control, 0 while it does not exist */
int32_t qx_control_info(QxShim *shim, QxControl control, QxControlInfo *info);
QxControl qx_control_child(QxShim *shim, QxControl control, int32_t index);
int32_t qx_control_click(QxShim *shim, QxControl control);
int32_t qx_control_set_text(QxShim *shim, QxControl control, const char *text);
int32_t qx_control_set_checked(QxShim *shim, QxControl control, int32_t checked);
int32_t qx_control_set_size(QxShim *shim, QxControl control, int32_t width, int32_t height);
/* The shown rows of a tree, in order. */
int32_t qx_tree_row_count(QxShim *shim, QxControl tree);
int32_t qx_tree_row(QxShim *shim, QxControl tree, int32_t row, QxTreeRow *info);
int32_t qx_tree_select(QxShim *shim, QxControl tree, int32_t row);
int32_t qx_tree_double_click(QxShim *shim, QxControl tree, int32_t row);
int32_t qx_tree_set_expanded(QxShim *shim, QxControl tree, int32_t row, int32_t expanded);
int32_t qx_tree_click_check(QxShim *shim, QxControl tree, int32_t row);
/* A tool button's drop-down menu: qx_control_menu_open is the developer opening it (the plug-in brings its items up
 * to date) and returns the number of items; their captions ("-" for a line), states and clicks follow. */
int32_t qx_control_menu_open(QxShim *shim, QxControl button);
int32_t qx_control_menu_info(QxShim *shim, QxControl button, int32_t index, QxMenuItemInfo *info);
int32_t qx_control_menu_click(QxShim *shim, QxControl button, int32_t index);

/* Options pages the plug-in registered. qx_options_open makes page's frame and returns its root control;
 * qx_options_validate asks the open page whether it accepts its contents (QX_ERROR when not: the page has told the
 * developer why); close with accepted 1 validates first: QX_ERROR (and the page stays open) when it refuses. */
int32_t qx_options_count(QxShim *shim);
const char *qx_options_caption(QxShim *shim, int32_t page);
QxControl qx_options_open(QxShim *shim, int32_t page);
int32_t qx_options_validate(QxShim *shim, int32_t page);
int32_t qx_options_close(QxShim *shim, int32_t page, int32_t accepted);

/* Text for tests and tools: "trees" (every shown row of every tree of every window, "name: indent text" per line),
 * "editor" (the top view's "file:line:column"), "about" (the About box entries). */
const char *qx_describe(QxShim *shim, const char *what);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
#ifdef __cplusplus
}
#endif

#endif
