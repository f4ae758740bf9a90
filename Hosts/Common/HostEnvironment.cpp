/*
 * Carries the host's side of what a plug-in asks about its surroundings: file events go out to the
 * registered notifiers, options sit in a map by name, and the registry key is built from the
 * host's name. THostServices ties these together and checks its parts at construction, so its
 * later calls use them without null checks. THostInput stands apart and shares one atomic tick
 * with the readers it hands out.
 */
#include "HostEnvironment.h"

#include <stdexcept>

namespace Host {

using namespace ToolsAPI;

void THostIdeNotifiers::FileNotification(TFileNotification code, const std::string &fileName, bool &cancel) {
  FNotifiers.ForEach([&](IOTAIDENotifier &notifier) { notifier.FileNotification(code, fileName, cancel); });
}

THostEnvironmentOptions::THostEnvironmentOptions() {
  FValues["LibraryPath"] = std::string();
  FValues["BrowsingPath"] = std::string();
  FValues["BackgroundCompilation"] = false;
  FValues["ShowCompilerProgress"] = false;
}

// Looks up with find because operator[] would add an entry for an unknown name and cannot be
// called on a const map.
TVariant THostEnvironmentOptions::GetOptionValue(const std::string &name) const {
  const auto it = FValues.find(name);
  return it == FValues.end() ? TVariant{} : it->second;
}

void THostEnvironmentOptions::SetOptionValue(const std::string &name, const TVariant &value) {
  // Keeps the spelling the name was first set with; a later write in other letter case is the same option.
  if (const auto it = FValues.find(name); it != FValues.end())
    it->second = value;
  else
    FValues.emplace(name, value);
}

std::string HostRegistryKey(std::string_view hostName) {
  if (hostName.empty())
    throw std::invalid_argument("The host name for the registry key is empty");
  if (hostName.find('\\') != std::string_view::npos)
    throw std::invalid_argument("The host name for the registry key must not hold a backslash: \"" +
                                std::string(hostName) + "\"");
  return "Software\\Quorvex\\" + std::string(hostName);
}

// The key is built in the initialiser list, so a bad host name raises before the null checks in
// the body run.
THostServices::THostServices(std::shared_ptr<IHostIdeNotifiers> notifiers, std::string_view hostName,
                             std::shared_ptr<THostEnvironmentOptions> environment)
    : FNotifiers(std::move(notifiers)), FRegistryKey(HostRegistryKey(hostName)), FEnvironment(std::move(environment)) {
  if (!FNotifiers || !FEnvironment)
    throw std::invalid_argument("THostServices needs a notifier hub and environment options");
}

int THostServices::AddNotifier(const std::shared_ptr<IOTAIDENotifier> &notifier) { return FNotifiers->Add(notifier); }

void THostServices::RemoveNotifier(int index) { FNotifiers->Remove(index); }

THostInput::THostInput(std::uint32_t startTick) : FLast(std::make_shared<std::atomic<std::uint32_t>>(startTick)) {}

// The closure holds its own reference to the tick, not to this object. Relaxed order is enough
// because the tick stands alone and publishes no other data.
Vcl::TSystemClock::TLastInputSource THostInput::Source() const {
  return [last = FLast] { return last->load(std::memory_order_relaxed); };
}

} // namespace Host
