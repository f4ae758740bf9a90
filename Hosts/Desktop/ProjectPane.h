// The project manager: the host's project group as a tree (the group, its projects, each project's files from its
// complete file list), the active project in bold. Double-clicking a file opens it (OnOpen).
//
// Threads: the GUI thread only.
#pragma once

#include "HostProjects.h"

#include <QStandardItemModel>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string>

namespace Desktop {

class TProjectPane final : public QTreeView {
public:
  explicit TProjectPane(QWidget *parent = nullptr);

  // Shows the group (nothing for null) instead of the last one.
  void ShowGroup(const std::shared_ptr<Hosts::THostProjectGroup> &group);

  // A file was double-clicked: its full path.
  std::function<void(const std::string &fileName)> OnOpen;

  // The full path of the file or project a row stands for.
  static constexpr int PathRole = Qt::UserRole + 1;

private:
  QStandardItemModel FModel;
};

} // namespace Desktop
