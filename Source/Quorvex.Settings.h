// The plug-in's persistent settings: one value record, kept in the current user's registry below the IDE's own key
// (IOTAServices::GetBaseRegistryKey + "\Quorvex"), so that every IDE version has its own copy.
//
// Nothing caches a record: every user loads a fresh one, and every saver writes all its fields. Main thread only.
#pragma once

#include "Quorvex.Engine.Intf.h"

#include <cstdint>
#include <string>

namespace System {
class TRegistry;
}

namespace Quorvex {

struct TQuorvexSettings {
  std::uint16_t PortMin = 0;
  std::uint16_t PortMax = 0;
  std::string HostName;      // empty: the computer's name
  std::uint8_t IdleTime = 0; // seconds
  bool RunSilent = false;
  bool HidePassed = false;
  bool HideSkipped = false;
  bool HideWarnings = false;
  TRunTriggers RunTriggers;
  bool ShowFilter = false;
  bool ShowProgress = false;
  std::string Configuration;
  std::int32_t DurationWidth = 0;
  std::int32_t TestRunningTimerInterval = 0; // read only: never written by the plug-in
  // A save-triggered run runs the tests that the saved files can affect (from the project's uses graph) first.
  // Off by default, so the plug-in runs as it always did unless the user asks.
  bool RunAffectedFirst = false;
  // After such a run passed, all tests run. On by default: with the first setting on, the affected tests are a
  // quick answer, not a replacement for the whole run; it means nothing while RunAffectedFirst is off.
  bool RunAllAfterAffected = true;

  friend bool operator==(const TQuorvexSettings &, const TQuorvexSettings &) = default;
};

// "\" + the IDE's base registry key + "\Quorvex"; raises System::ERegistryException when the IDE's services are not
// there.
std::string SettingsKey();

// Sets every field to its default, then takes every value stored in the registry. A stored value of the wrong type
// raises System::ERegistryException. Without the IDE's services the defaults stand.
void Load(TQuorvexSettings &settings);
// Stores the fields ("TestRunningTimerInterval" excepted) as one update: another process that saves at the same
// time writes its record entirely before or after this one. Registry errors raise System::ERegistryException.
void Save(const TQuorvexSettings &settings);

// The same on a given registry (its store), for hosts and tests that choose the store.
void Load(TQuorvexSettings &settings, System::TRegistry &registry);
void Save(const TQuorvexSettings &settings, System::TRegistry &registry);

} // namespace Quorvex
