/*
 * Passes the menu contexts on to OnExecute; with no handler assigned, Execute does nothing.
 */
#include "ToolsAPI.ProjectManagerMenu.h"

namespace ToolsAPI {

void TProjectManagerMenu::Execute(const TOTAMenuContextList &menuContextList) {
  if (OnExecute)
    OnExecute(menuContextList);
}

bool TProjectManagerMenu::PreExecute(const TOTAMenuContextList &) { return true; }
bool TProjectManagerMenu::PostExecute(const TOTAMenuContextList &) { return true; }

} // namespace ToolsAPI
