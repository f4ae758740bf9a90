// One key bound to one procedure, added to the IDE's key mapping.
//
// The owner makes a binding with Create, fills BindingType, DisplayName, Name, ShortCut and KeyProc, then calls
// Install. The IDE then asks the binding to bind its keys (BindKeyboard), which copies KeyProc. The keyboard services
// hold the binding and the binding holds them until Destroyed, which removes the binding by the kept index.
//
// Main thread only, like the IDE that calls it.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <memory>
#include <string>

namespace ToolsAPI {

class TKeyBinding final : public TNotifierObject,
                          public IOTAKeyboardBinding,
                          public std::enable_shared_from_this<TKeyBinding> {
  struct TToken {};

public:
  // Flags of the one key: implicit Shift, implicit modifier, implicit keypad.
  static constexpr int KeyFlags = 7;

  static std::shared_ptr<TKeyBinding> Create();
  explicit TKeyBinding(TToken) {}
  TKeyBinding(const TKeyBinding &) = delete;
  TKeyBinding &operator=(const TKeyBinding &) = delete;

  // Registers the binding with `keyboardServices` and keeps them with the index the registration returned; with no
  // services nothing is registered. Once per binding.
  void Install(const std::shared_ptr<IOTAKeyboardServices> &keyboardServices);

  // Removes the binding by the kept index if the services are still held, and lets them go. No event.
  void Destroyed() override;

  TBindingType GetBindingType() override { return BindingType; }
  std::string GetDisplayName() override { return DisplayName; }
  std::string GetName() override { return Name; }
  // Adds exactly one key, ShortCut, bound to KeyProc with KeyFlags, no context and no keyboard or menu item name.
  void BindKeyboard(IOTAKeyBindingServices &bindingServices) override;

  TBindingType BindingType = TBindingType::Complete;
  std::string DisplayName;
  std::string Name;

private:
  std::shared_ptr<IOTAKeyboardServices> FKeyboardServices; // held until Destroyed
  int FBindingIndex = -1;

public:
  // Sets the binding result itself; the binding never does.
  TKeyBindingProc KeyProc;
  TShortCut ShortCut = 0;
};

} // namespace ToolsAPI
