// The host's main form as the IDE services hand it out (INTAServices::GetMainForm): a named set of components
// that plug-ins find by name, among them the actions the host's parts put there (the run commands of HostBuild.h).
//
// Main thread only.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Host {

// An action whose command is a function: Execute runs it (its exceptions pass to the caller) and answers what it
// answers; an action without a command does nothing and answers false.
class THostAction : public ToolsAPI::INTAAction {
public:
  THostAction(std::string name, std::function<bool()> onExecute)
      : FName(std::move(name)), FOnExecute(std::move(onExecute)) {}
  std::string GetName() const override { return FName; }
  bool Execute() override { return FOnExecute ? FOnExecute() : false; }

private:
  std::string FName;
  std::function<bool()> FOnExecute;
};

class THostMainForm : public ToolsAPI::INTAForm {
public:
  explicit THostMainForm(std::string name = "AppBuilder") : FName(std::move(name)) {}
  std::string GetName() const override { return FName; }
  bool CanFocus() const override { return true; }
  void SetFocus() override {}
  // The component of exactly that name, or null.
  std::shared_ptr<ToolsAPI::INTAComponent> FindComponent(const std::string &name) override;
  std::string GetFontName() const override { return FontName; }
  int GetFontSize() const override { return FontSize; }

  // Adds a component; one of the same name goes (names are unique on a form).
  void Add(const std::shared_ptr<ToolsAPI::INTAComponent> &component);
  // Takes the component of that name away; nothing when there is none.
  void Remove(const std::string &name);

  std::string FontName = "Sans";
  int FontSize = 9;

private:
  std::string FName;
  std::vector<std::shared_ptr<ToolsAPI::INTAComponent>> FComponents;
};

} // namespace Host
