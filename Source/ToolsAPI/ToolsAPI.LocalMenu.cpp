/*
 * Plain storage behind the menu item's properties: each setter overwrites one field and the
 * matching getter returns it, strings as copies. No value is checked or adjusted, and a setter
 * neither notifies anyone nor touches another field, so a change shows only when the getter is
 * next called.
 */
#include "ToolsAPI.LocalMenu.h"

namespace ToolsAPI {

std::string TLocalMenu::GetCaption() const { return FCaption; }
void TLocalMenu::SetCaption(const std::string &value) { FCaption = value; }
bool TLocalMenu::GetChecked() const { return FChecked; }
void TLocalMenu::SetChecked(bool value) { FChecked = value; }
bool TLocalMenu::GetEnabled() const { return FEnabled; }
void TLocalMenu::SetEnabled(bool value) { FEnabled = value; }
int TLocalMenu::GetHelpContext() const { return FHelpContext; }
void TLocalMenu::SetHelpContext(int value) { FHelpContext = value; }
std::string TLocalMenu::GetName() const { return FName; }
void TLocalMenu::SetName(const std::string &value) { FName = value; }
std::string TLocalMenu::GetParent() const { return FParent; }
void TLocalMenu::SetParent(const std::string &value) { FParent = value; }
int TLocalMenu::GetPosition() const { return FPosition; }
void TLocalMenu::SetPosition(int value) { FPosition = value; }
std::string TLocalMenu::GetVerb() const { return FVerb; }
void TLocalMenu::SetVerb(const std::string &value) { FVerb = value; }

} // namespace ToolsAPI
