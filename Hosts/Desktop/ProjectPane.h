// The project manager: the host's project group as a tree (the group, its projects, each project's files from its
// complete file list), the active project in bold. Double-clicking a file opens it (OnOpen). Right-clicking a node
// shows the menu the IDE's menu-item creators give for it (MenusOf), their checked and enabled states as they say;
// picking an item hands it back with the node's project (OnExecute).
//
// Threads: the GUI thread only.
#pragma once

#include "HostProjects.h"

#include <QPointer>
#include <QStandardItemModel>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace Desktop {

class TProjectPane final : public QTreeView {
public:
  explicit TProjectPane(QWidget *parent = nullptr);

  // Shows the group (nothing for null) instead of the last one.
  void ShowGroup(const std::shared_ptr<Hosts::THostProjectGroup> &group);

  // A file was double-clicked: its full path.
  std::function<void(const std::string &fileName)> OnOpen;
  // The menu items for a node of project; identList says what the node is ("ProjectContainer", "FileContainer",
  // "ProjectGroupContainer"). May be empty: no menu.
  std::function<ToolsAPI::TOTAProjectManagerMenuList(const std::shared_ptr<ToolsAPI::IOTAProject> &project,
                                                     const std::vector<std::string> &identList)>
      MenusOf;
  // The developer picked item on a node of project.
  std::function<void(const std::shared_ptr<ToolsAPI::IOTAProjectManagerMenu> &item,
                     const std::shared_ptr<ToolsAPI::IOTAProject> &project)>
      OnExecute;

  // The context menu while it is open, else nullptr.
  QMenu *ContextMenu() const { return FMenu; }

  // The full path of the file or project a row stands for.
  static constexpr int PathRole = Qt::UserRole + 1;

private:
  void ShowMenu(const QPoint &at);

  QStandardItemModel FModel;
  std::vector<std::shared_ptr<Hosts::THostProject>> FProjects; // in row order below the group
  QPointer<QMenu> FMenu;                                       // deletes itself as it closes
};

} // namespace Desktop
