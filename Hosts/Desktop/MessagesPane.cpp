/*
 * Shows the outcome of a build as a flat table and reports double-clicks through OnOpen. ShowBuild
 * replaces the rows, storing each full path behind the short file name, and the click handler
 * reads that path back.
 */
#include "MessagesPane.h"

#include <QFileInfo>

namespace Desktop {

namespace {

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Holds the full path on the file cell, whose visible text is only the name.
constexpr int PathRole = Qt::UserRole;

} // namespace

TMessagesPane::TMessagesPane(QWidget *parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("MessagesPane"));
  setHeaderLabels({tr("Kind"), tr("File"), tr("Line"), tr("Column"), tr("Message")});
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int) {
    const QString path = item->data(colFile, PathRole).toString();
    // Rows without a file, such as the fallback row of ShowBuild, do nothing. An empty line or
    // column cell converts to 0, which stands for none.
    if (path.isEmpty() || !OnOpen)
      return;
    OnOpen(path.toStdString(), item->text(colLine).toInt(), item->text(colColumn).toInt());
  });
}

void TMessagesPane::ShowBuild(const Host::TCompileResult &result) {
  clear();
  // Rows are collected first and added in one go, so the view is not updated for each message.
  QList<QTreeWidgetItem *> rows;
  for (const Host::TCompilerMessage &m : result.Messages) {
    auto *row = new QTreeWidgetItem;
    row->setText(colKind, Text(Host::KindText(m.Kind)));
    row->setText(colFile, QFileInfo(Text(m.FileName)).fileName());
    row->setToolTip(colFile, Text(m.FileName));
    row->setData(colFile, PathRole, Text(m.FileName));
    row->setText(colLine, m.Line > 0 ? QString::number(m.Line) : QString());
    row->setText(colColumn, m.Column > 0 ? QString::number(m.Column) : QString());
    row->setText(colText, Text(m.Text));
    rows.push_back(row);
  }
  // The reason of a build that could not be made is the last message already; one that failed without any says so.
  if (rows.isEmpty() && !result.Succeeded) {
    auto *row = new QTreeWidgetItem;
    row->setText(colKind, QStringLiteral("Fatal"));
    row->setText(colText, result.Cancelled ? tr("The build was cancelled") : tr("The build failed"));
    rows.push_back(row);
  }
  addTopLevelItems(rows);
  // The message column is left out, so a long text does not stretch it.
  for (int c = colKind; c < colText; ++c)
    resizeColumnToContents(c);
}

} // namespace Desktop
