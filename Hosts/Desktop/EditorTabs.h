// The editor of the desktop host: one tab per open module of the host's editor (THostEditor), each a QScintilla
// view of the module's buffer with Pascal highlighting and line numbers.
//
// The host's editor is the model. Typing edits the module's buffer (the whole text, as the module's Edit: Modified
// reaches the editor notifiers); the caret is the view's cursor both ways (the plug-in's GotoLine moves the caret,
// the developer's caret sets the view's cursor); Save saves through the module (the notifiers hear BeforeSave and
// AfterSave). A module shown by anybody (the plug-in's double-click, a file opened from the project manager) gets
// its tab, made current; a module closed loses it; a buffer read again from disk shows its new text. A buffer that
// is no valid UTF-8 is shown read-only: editing it here would change bytes the developer never touched.
//
// Lifetime: the host's editor outlives the tabs (the tabs take its events and give them back as they go).
// Threads: the GUI thread only.
#pragma once

#include "HostEditor.h"

#include <QTabWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QsciScintilla;

namespace Desktop {

class TEditorTabs final : public QTabWidget {
public:
  explicit TEditorTabs(Host::THostEditor &editor, QWidget *parent = nullptr);
  ~TEditorTabs() override;

  // Opens the file in the host's editor and shows it; with a line, the cursor goes there (1-based). False when it
  // cannot be opened (the reason goes to OnError).
  bool OpenFile(const std::string &fileName, int line = 0, int column = 1);
  // Saves the current tab's module through the host's editor; false when there is none, a notifier refused the
  // overwrite or the write failed (the reason goes to OnError).
  bool SaveCurrent();

  // Asks about unsaved changes before the window closes: true when the developer saved or discarded them all (or
  // there were none), false to keep the window open.
  bool ConfirmClose();

  // The module of the current tab, or null.
  std::shared_ptr<Host::THostModule> CurrentModule() const;
  // The view of a module's tab, or nullptr when it has none.
  QsciScintilla *EditorOf(const Host::THostModule &module) const;

  // What could not be done and why (a file that cannot be opened or saved). May be empty.
  std::function<void(const QString &message)> OnError;

private:
  struct TTab;
  TTab *TabOf(const Host::THostModule &module) const;
  TTab *TabAt(int index) const;
  TTab &Show(const std::shared_ptr<Host::THostModule> &module);
  void Closed(const Host::THostModule &module);
  void Reload(TTab &tab);
  // The view's cursor follows the caret, and the other way round.
  void CaretMoved(TTab &tab);
  void FollowCursor(TTab &tab);
  void UpdateTitle(TTab &tab);
  void CloseTab(int index);
  void Error(const QString &message);

  Host::THostEditor &FEditor; // not owned; outlives the tabs
  std::vector<std::unique_ptr<TTab>> FTabs;
};

} // namespace Desktop
