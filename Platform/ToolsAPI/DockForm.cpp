/*
 * Default behaviour of a dockable tool window: it announces its creation and destruction to the
 * desktop service, and keeps its bounds, visibility and docking in an ini section whose key names
 * saving and loading must share.
 */
#include "ToolsAPI/DockForm.h"

#include "System/IniFiles.h"
#include "ToolsAPI/ToolsAPI.h"

namespace ToolsAPI {

TDockableForm::TDockableForm() {
  if (auto desktop = GetService<INTADesktopServices>())
    desktop->DockableFormCreated(*this);
}

// Derived members are already destroyed here, so the desktop receives only the base part of the
// window.
TDockableForm::~TDockableForm() {
  if (auto desktop = GetService<INTADesktopServices>())
    desktop->DockableFormDestroyed(*this);
}

void TDockableForm::ForceShow() {
  ++FForceShowCount;
  Show();
}

TEditState TDockableForm::GetEditState() { return 0; }

bool TDockableForm::EditAction(TEditAction) { return false; }

void TDockableForm::SaveWindowState(System::TCustomIniFile &desktop, bool) {
  desktop.WriteInteger(FDeskSection, "Left", Left());
  desktop.WriteInteger(FDeskSection, "Top", Top());
  desktop.WriteInteger(FDeskSection, "Width", Width());
  desktop.WriteInteger(FDeskSection, "Height", Height());
  desktop.WriteBool(FDeskSection, "Visible", Visible());
  desktop.WriteBool(FDeskSection, "Docked", !FFloating);
}

void TDockableForm::LoadWindowState(System::TCustomIniFile &desktop) {
  SetBounds(desktop.ReadInteger(FDeskSection, "Left", Left()), desktop.ReadInteger(FDeskSection, "Top", Top()),
            desktop.ReadInteger(FDeskSection, "Width", Width()), desktop.ReadInteger(FDeskSection, "Height", Height()));
  // The key holds the inverse of FFloating, so value and default are both negated: without it, a
  // floating window reads false and stays floating.
  SetFloating(!desktop.ReadBool(FDeskSection, "Docked", !FFloating));
  SetVisible(desktop.ReadBool(FDeskSection, "Visible", Visible()));
}

} // namespace ToolsAPI
