/*
 * Turns a project group into a three-level tree and user gestures on its rows into callbacks.
 * ShowGroup rebuilds the model and, in step with the project rows, the list of projects; ShowMenu
 * relies on that shared order to get from a row number back to its project. Opening a file needs
 * only the path stored in its row.
 */
#include "ProjectPane.h"

#include <QFileInfo>
#include <QMenu>

namespace Desktop {

namespace {

QString Text(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Only the file name is shown, so "/work/app/Main.pas" reads "Main.pas"; the full path stays in
// PathRole and the tooltip. The fallback serves an empty path alone. The caller must append the
// item, which hands over its ownership.
QStandardItem *Row(const std::string &path, const QString &fallback = {}) {
  auto *item = new QStandardItem(path.empty() ? fallback : QFileInfo(Text(path)).fileName());
  item->setEditable(false);
  item->setData(Text(path), TProjectPane::PathRole);
  item->setToolTip(Text(path));
  return item;
}

} // namespace

TProjectPane::TProjectPane(QWidget *parent) : QTreeView(parent), FModel(this) {
  setObjectName(QStringLiteral("ProjectPane"));
  setModel(&FModel);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
    // Files are the rows of the second level below the group.
    if (!index.parent().isValid() || !index.parent().parent().isValid() || !OnOpen)
      return;
    const QString path = index.data(PathRole).toString();
    if (!path.isEmpty())
      OnOpen(path.toStdString());
  });
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) { ShowMenu(at); });
}

void TProjectPane::ShowGroup(const std::shared_ptr<Hosts::THostProjectGroup> &group) {
  FModel.clear();
  FProjects.clear();
  if (!group)
    return;
  QStandardItem *root = Row(group->GetFileName(), tr("ProjectGroup1"));
  FModel.appendRow(root);
  const auto active = group->GetActiveProject();
  for (const auto &project : group->GetHostProjects()) {
    QStandardItem *node = Row(project->GetFileName());
    if (project == active) {
      QFont bold = font();
      bold.setBold(true);
      node->setFont(bold);
    }
    root->appendRow(node);
    // One entry for each appended row, file or no file, or ShowMenu would pick the wrong project.
    FProjects.push_back(project);
    for (const std::string &file : project->GetCompleteFileList())
      if (file != project->GetFileName())
        node->appendRow(Row(file));
  }
  expandToDepth(1);
}

void TProjectPane::ShowMenu(const QPoint &at) {
  const QModelIndex index = indexAt(at);
  if (!index.isValid() || !MenusOf)
    return;
  // The group's row is the top one; a project's is below it, a file's below that.
  std::shared_ptr<Hosts::THostProject> project;
  std::string ident = "ProjectGroupContainer";
  if (index.parent().isValid()) {
    // For the third file of the second project, the parent is project row 1, giving FProjects[1]
    // and "FileContainer".
    const QModelIndex projectRow = index.parent().parent().isValid() ? index.parent() : index;
    if (projectRow.row() < static_cast<int>(FProjects.size()))
      project = FProjects[static_cast<std::size_t>(projectRow.row())];
    ident = projectRow == index ? "ProjectContainer" : "FileContainer";
  }
  const ToolsAPI::TOTAProjectManagerMenuList items = MenusOf(project, {ident});
  if (items.empty())
    return;
  // A menu still open goes at once; the QPointer is null if it already deleted itself.
  delete FMenu.data();
  FMenu = new QMenu(this);
  FMenu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto &item : items) {
    QAction *action = FMenu->addAction(Text(item->GetCaption()));
    action->setObjectName(Text(item->GetName()));
    action->setEnabled(item->GetEnabled());
    // Must precede setChecked, which has no effect on an action that isn't checkable.
    action->setCheckable(item->GetChecked());
    action->setChecked(item->GetChecked());
    // After the menu has closed: the item may change the projects this pane shows.
    connect(
        action, &QAction::triggered, this,
        [this, item, project] {
          if (OnExecute)
            OnExecute(item, project);
        },
        Qt::QueuedConnection);
  }
  // Returns without waiting for a choice, so the menu must outlive this call.
  FMenu->popup(viewport()->mapToGlobal(at));
}

} // namespace Desktop
