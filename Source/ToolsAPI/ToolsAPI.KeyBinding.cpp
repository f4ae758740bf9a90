/*
 * Adds one key binding to the IDE's keyboard services and takes it out again by the stored index.
 */
#include "ToolsAPI.KeyBinding.h"

#include <utility>

namespace ToolsAPI {

std::shared_ptr<TKeyBinding> TKeyBinding::Create() { return std::make_shared<TKeyBinding>(TToken{}); }

void TKeyBinding::Install(const std::shared_ptr<IOTAKeyboardServices> &keyboardServices) {
  if (!keyboardServices)
    return;
  FBindingIndex = keyboardServices->AddKeyboardBinding(shared_from_this());
  // Set only after the registration has returned: if that throws, no services are held and
  // Destroyed removes nothing.
  FKeyboardServices = keyboardServices;
}

void TKeyBinding::Destroyed() {
  const auto self = shared_from_this(); // the services may hold the last reference
  // Emptied before the call, so a nested or second Destroyed finds null.
  if (const auto services = std::exchange(FKeyboardServices, nullptr))
    services->RemoveKeyboardBinding(FBindingIndex);
}

void TKeyBinding::BindKeyboard(IOTAKeyBindingServices &bindingServices) {
  bindingServices.AddKeyBinding({ShortCut}, KeyProc, nullptr, KeyFlags, std::string(), std::string());
}

} // namespace ToolsAPI
