/*
 * Keeps a tab widget in step with the modules of the host's editor. The editor's callbacks drive
 * the tabs: a shown module goes to Show, a closed one to Closed, a replaced buffer to Reload. In
 * the other direction, the view's signals write text and caret back into the module. Both
 * directions share TTab::Syncing, which stops a change made by one side from coming back as a
 * change by the other. Closing a tab only asks the editor to close the module; Closed then removes
 * the tab.
 */
#include "EditorTabs.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>

#include <algorithm>

namespace Desktop {

namespace {

QString Text(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

// The signal handlers and OnCursorMoved capture a plain pointer to this struct, so it must keep
// its address: FTabs holds it by unique_ptr, and growing the vector does not move it.
struct TEditorTabs::TTab {
  std::shared_ptr<Host::THostModule> Module;
  QsciScintilla *Edit = nullptr; // owned by the tab widget
  bool Syncing = false;          // the view is being set from the module: its signals are not the developer's
};

TEditorTabs::TEditorTabs(Host::THostEditor &editor, QWidget *parent) : QTabWidget(parent), FEditor(editor) {
  setTabsClosable(true);
  setDocumentMode(true);
  setMovable(true);
  connect(this, &QTabWidget::tabCloseRequested, this, &TEditorTabs::CloseTab);
  FEditor.OnModuleShown = [this](const std::shared_ptr<Host::THostModule> &module) {
    if (module->IsOnDisk())
      Show(module);
  };
  FEditor.OnModuleClosed = [this](const std::shared_ptr<Host::THostModule> &module) { Closed(*module); };
  FEditor.OnBufferReplaced = [this](const std::shared_ptr<Host::THostModule> &module) {
    if (TTab *tab = TabOf(*module))
      Reload(*tab);
  };
  // The plug-in focuses the edit window's text area after it moved the cursor there.
  FEditor.EditWindow()->Form()->Editor()->OnFocus = [this] {
    if (QWidget *w = currentWidget())
      w->setFocus(Qt::OtherFocusReason);
  };
}

// The callbacks capture this and the editor lives on, so each one is cleared. The views are
// disconnected because the base class deletes them after FTabs is gone, when their handlers would
// reach destroyed tabs.
TEditorTabs::~TEditorTabs() {
  FEditor.OnModuleShown = nullptr;
  FEditor.OnModuleClosed = nullptr;
  FEditor.OnBufferReplaced = nullptr;
  FEditor.EditWindow()->Form()->Editor()->OnFocus = nullptr;
  for (const auto &tab : FTabs) {
    tab->Module->View()->OnCursorMoved = nullptr;
    QObject::disconnect(tab->Edit, nullptr, this, nullptr);
  }
}

TEditorTabs::TTab *TEditorTabs::TabOf(const Host::THostModule &module) const {
  for (const auto &tab : FTabs)
    if (tab->Module.get() == &module)
      return tab.get();
  return nullptr;
}

// Looks up by widget, not by position in FTabs: the developer can drag tabs into another order. An
// index outside the range gives a null widget, which matches no tab.
TEditorTabs::TTab *TEditorTabs::TabAt(int index) const {
  QWidget *w = widget(index);
  for (const auto &tab : FTabs)
    if (tab->Edit == w)
      return tab.get();
  return nullptr;
}

std::shared_ptr<Host::THostModule> TEditorTabs::CurrentModule() const {
  const TTab *tab = TabAt(currentIndex());
  return tab ? tab->Module : nullptr;
}

QsciScintilla *TEditorTabs::EditorOf(const Host::THostModule &module) const {
  const TTab *tab = TabOf(module);
  return tab ? tab->Edit : nullptr;
}

TEditorTabs::TTab &TEditorTabs::Show(const std::shared_ptr<Host::THostModule> &module) {
  TTab *tab = TabOf(*module);
  if (!tab) {
    auto made = std::make_unique<TTab>();
    made->Module = module;
    auto *edit = new QsciScintilla(this);
    made->Edit = edit;
    edit->setObjectName(Text(module->GetFileName()));
    edit->setUtf8(true);
    auto *lexer = new QsciLexerPascal(edit);
    lexer->setDefaultFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lexer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    edit->setLexer(lexer);
    edit->setMarginType(0, QsciScintilla::NumberMargin);
    edit->setMarginLineNumbers(0, true);
    // The margin is made as wide as this text, enough for six digits.
    edit->setMarginWidth(0, QStringLiteral("000000"));
    edit->setTabWidth(2);
    edit->setIndentationsUseTabs(false);
    edit->setAutoIndent(true);
    tab = made.get();
    FTabs.push_back(std::move(made));
    // Filled before the signals are connected, so loading does not count as typing. The view has
    // no tab yet, so the UpdateTitle inside does nothing and is called again after addTab.
    Reload(*tab);
    connect(edit, &QsciScintilla::textChanged, this, [this, tab] {
      if (tab->Syncing)
        return;
      const QByteArray text = tab->Edit->text().toUtf8();
      tab->Module->Edit(std::string(text.constData(), static_cast<std::size_t>(text.size())));
      UpdateTitle(*tab);
    });
    connect(edit, &QsciScintilla::cursorPositionChanged, this, [this, tab] { CaretMoved(*tab); });
    module->View()->OnCursorMoved = [this, tab] { FollowCursor(*tab); };
    addTab(edit, QFileInfo(Text(module->GetFileName())).fileName());
    setTabToolTip(indexOf(edit), Text(module->GetFileName()));
    UpdateTitle(*tab);
  }
  setCurrentWidget(tab->Edit);
  return *tab;
}

void TEditorTabs::Reload(TTab &tab) {
  // The old value is put back at the end instead of false, so a call made while the tab is already
  // syncing does not end that state early.
  const bool was = std::exchange(tab.Syncing, true);
  const std::string &bytes = tab.Module->Text();
  const QString text = Text(bytes);
  int line = 0, index = 0;
  tab.Edit->getCursorPosition(&line, &index);
  // An earlier load of invalid text may have left the view read-only.
  tab.Edit->setReadOnly(false);
  tab.Edit->setText(text);
  const QByteArray back = text.toUtf8();
  // Decoding replaces invalid bytes, so the text counts as valid only if encoding it again gives
  // the same bytes. A lone FF comes back as the three bytes EF BF BD and fails on size.
  const bool valid =
      back.size() == static_cast<qsizetype>(bytes.size()) && std::equal(bytes.begin(), bytes.end(), back.constData());
  tab.Edit->setReadOnly(!valid);
  tab.Edit->setModified(tab.Module->IsModified());
  tab.Edit->setCursorPosition(line, index);
  tab.Syncing = was;
  UpdateTitle(tab);
  if (!valid)
    Error(Text(tab.Module->GetFileName()) + ": not valid UTF-8; shown read-only");
}

void TEditorTabs::CaretMoved(TTab &tab) {
  if (tab.Syncing)
    return;
  const bool was = std::exchange(tab.Syncing, true);
  int line = 0, index = 0;
  tab.Edit->getCursorPosition(&line, &index);
  ToolsAPI::TOTAEditPos pos;
  pos.Line = line + 1;
  pos.Col = static_cast<std::int16_t>(std::clamp(index + 1, 1, 32767));
  if (!(pos == tab.Module->View()->GetCursorPos()))
    tab.Module->View()->SetCursorPos(pos);
  tab.Syncing = was;
}

// The reverse of CaretMoved. With Syncing set, the caret signal raised by setCursorPosition
// returns at once instead of writing the position back.
void TEditorTabs::FollowCursor(TTab &tab) {
  if (tab.Syncing)
    return;
  const bool was = std::exchange(tab.Syncing, true);
  const ToolsAPI::TOTAEditPos pos = tab.Module->View()->GetCursorPos();
  tab.Edit->setCursorPosition(pos.Line - 1, pos.Col - 1);
  tab.Edit->ensureLineVisible(pos.Line - 1);
  tab.Syncing = was;
}

void TEditorTabs::UpdateTitle(TTab &tab) {
  const int index = indexOf(tab.Edit);
  if (index < 0)
    return;
  const QString name = QFileInfo(Text(tab.Module->GetFileName())).fileName();
  setTabText(index, tab.Module->IsModified() ? name + QStringLiteral(" *") : name);
}

bool TEditorTabs::OpenFile(const std::string &fileName, int line, int column) {
  std::shared_ptr<Host::THostModule> module;
  try {
    module = FEditor.OpenModule(fileName);
  } catch (const std::exception &e) {
    Error(QString::fromUtf8(e.what()));
    return false;
  }
  // Shown before the cursor is set, so that the tab's OnCursorMoved is in place and the caret
  // follows. With a line of 0 or less the cursor stays where it was.
  FEditor.ShowModule(module);
  if (line > 0) {
    ToolsAPI::TOTAEditPos pos;
    pos.Line = line;
    pos.Col = static_cast<std::int16_t>(std::clamp(column, 1, 32767));
    module->View()->SetCursorPos(pos);
  }
  // There may be no tab, as OnModuleShown skips modules that are not on disk.
  if (TTab *tab = TabOf(*module))
    tab->Edit->setFocus(Qt::OtherFocusReason);
  return true;
}

bool TEditorTabs::SaveCurrent() {
  TTab *tab = TabAt(currentIndex());
  if (!tab)
    return false;
  bool saved = false;
  try {
    saved = tab->Module->Save();
    if (!saved)
      Error(Text(tab->Module->GetFileName()) + ": not saved (the overwrite was refused)");
  } catch (const std::exception &e) {
    Error(QString::fromUtf8(e.what()));
  }
  // A notifier may have changed the buffer in BeforeSave: the view shows what was written.
  if (saved && tab->Edit->text().toUtf8() != QByteArray::fromStdString(tab->Module->Text()))
    Reload(*tab);
  if (saved)
    tab->Edit->setModified(false);
  UpdateTitle(*tab);
  return saved;
}

bool TEditorTabs::ConfirmClose() {
  for (const auto &tab : FTabs) {
    if (!tab->Module->IsModified())
      continue;
    // SaveCurrent works on the current tab, so this one must be current before the question; the
    // developer also sees which file is meant. Files already saved stay saved when a later
    // question is cancelled.
    setCurrentWidget(tab->Edit);
    const auto answer = QMessageBox::question(
        this, tr("Unsaved changes"), tr("Save the changes to %1?").arg(Text(tab->Module->GetFileName())),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel)
      return false;
    if (answer == QMessageBox::Save && !SaveCurrent())
      return false;
  }
  return true;
}

void TEditorTabs::CloseTab(int index) {
  TTab *tab = TabAt(index);
  if (!tab)
    return;
  if (tab->Module->IsModified()) {
    setCurrentIndex(index);
    const auto answer = QMessageBox::question(
        this, tr("Unsaved changes"), tr("Save the changes to %1?").arg(Text(tab->Module->GetFileName())),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !SaveCurrent()))
      return;
  }
  // A notifier may keep the module open; the tab goes when the module closed (Closed).
  const std::shared_ptr<Host::THostModule> module = tab->Module;
  FEditor.CloseModule(module);
}

void TEditorTabs::Closed(const Host::THostModule &module) {
  const auto it =
      std::find_if(FTabs.begin(), FTabs.end(), [&](const auto &tab) { return tab->Module.get() == &module; });
  if (it == FTabs.end())
    return;
  // Taken out of FTabs before removeTab, whose change of the current tab can run other code:
  // lookups no longer find this entry, while the struct lives until the function ends.
  std::unique_ptr<TTab> tab = std::move(*it);
  FTabs.erase(it);
  tab->Module->View()->OnCursorMoved = nullptr;
  QObject::disconnect(tab->Edit, nullptr, this, nullptr);
  removeTab(indexOf(tab->Edit));
  // removeTab does not delete the page. Deletion waits for the event loop, in case the close began
  // inside one of the view's own events.
  tab->Edit->deleteLater();
}

void TEditorTabs::Error(const QString &message) {
  // Calling an empty std::function would throw.
  if (OnError)
    OnError(message);
}

} // namespace Desktop
