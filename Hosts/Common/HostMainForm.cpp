/*
 * Holds the form's components in a plain list searched by exact name; Add removes any namesake
 * first, so a lookup has at most one match to find.
 */
#include "HostMainForm.h"

#include <algorithm>

namespace Host {

using namespace ToolsAPI;

std::shared_ptr<INTAComponent> THostMainForm::FindComponent(const std::string &name) {
  for (const auto &component : FComponents)
    if (component->GetName() == name)
      return component;
  return nullptr;
}

void THostMainForm::Add(const std::shared_ptr<INTAComponent> &component) {
  Remove(component->GetName());
  FComponents.push_back(component);
}

void THostMainForm::Remove(const std::string &name) {
  std::erase_if(FComponents, [&](const auto &component) { return component->GetName() == name; });
}

} // namespace Host
