// A menu item of the project manager's node menus, whose execution fires an event with the menu contexts.
#pragma once

#include "ToolsAPI.LocalMenu.h"

#include <functional>

namespace ToolsAPI {

using TMenuExecuteEvent = std::function<void(const TOTAMenuContextList &menuContextList)>;

class TProjectManagerMenu : public TLocalMenu, public IOTAProjectManagerMenu {
public:
  TProjectManagerMenu() = default;

  bool GetIsMultiSelectable() const override { return FIsMultiSelectable; }
  void SetIsMultiSelectable(bool value) override { FIsMultiSelectable = value; }
  // Fires OnExecute with the list.
  void Execute(const TOTAMenuContextList &menuContextList) override;
  // True, and nothing else.
  bool PreExecute(const TOTAMenuContextList &menuContextList) override;
  bool PostExecute(const TOTAMenuContextList &menuContextList) override;

private:
  bool FIsMultiSelectable = false;

public:
  TMenuExecuteEvent OnExecute;
};

} // namespace ToolsAPI
