#include "ProjectPane.h"

#include <QFileInfo>

namespace Desktop {

namespace {

QString Text(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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
  connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
    // Files are the rows of the second level below the group.
    if (!index.parent().isValid() || !index.parent().parent().isValid() || !OnOpen)
      return;
    const QString path = index.data(PathRole).toString();
    if (!path.isEmpty())
      OnOpen(path.toStdString());
  });
}

void TProjectPane::ShowGroup(const std::shared_ptr<Hosts::THostProjectGroup> &group) {
  FModel.clear();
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
    for (const std::string &file : project->GetCompleteFileList())
      if (file != project->GetFileName())
        node->appendRow(Row(file));
  }
  expandToDepth(1);
}

} // namespace Desktop
