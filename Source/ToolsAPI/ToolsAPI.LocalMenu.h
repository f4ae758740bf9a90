// A menu item that the IDE shows in one of its local menus: the item's properties, kept as they are written.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <string>

namespace ToolsAPI {

// The notifier operations do nothing. A new item has every property empty, false or 0.
class TLocalMenu : public TNotifierObject, public virtual IOTALocalMenu {
public:
  TLocalMenu() = default;
  TLocalMenu(const TLocalMenu &) = delete;
  TLocalMenu &operator=(const TLocalMenu &) = delete;

  std::string GetCaption() const override;
  void SetCaption(const std::string &value) override;
  bool GetChecked() const override;
  void SetChecked(bool value) override;
  bool GetEnabled() const override;
  void SetEnabled(bool value) override;
  int GetHelpContext() const override;
  void SetHelpContext(int value) override;
  std::string GetName() const override;
  void SetName(const std::string &value) override;
  std::string GetParent() const override;
  void SetParent(const std::string &value) override;
  int GetPosition() const override;
  void SetPosition(int value) override;
  std::string GetVerb() const override;
  void SetVerb(const std::string &value) override;

private:
  std::string FCaption;
  bool FChecked = false;
  bool FEnabled = false;
  int FHelpContext = 0;
  std::string FName;
  std::string FParent;
  int FPosition = 0;
  std::string FVerb;
};

} // namespace ToolsAPI
