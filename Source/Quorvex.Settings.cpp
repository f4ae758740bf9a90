/*
 * Fills a settings record from the registry and writes it back. Both directions take the key from
 * SettingsKey and do their registry work inside AsOneUpdate, which cancels the update when a step
 * throws. The one-argument overloads build a registry and hand on to the two-argument ones.
 * Without the IDE's services, loading yields the defaults while saving raises.
 */
#include "Quorvex.Settings.h"

#include "System/Registry.h"
#include "System/ScopeGuard.h"
#include "ToolsAPI/ToolsAPI.h"

namespace Quorvex {

namespace {

// Fields not set here keep their member initialisers, so RunAllAfterAffected starts out true.
TQuorvexSettings Defaults() {
  TQuorvexSettings s;
  s.PortMin = 8102;
  s.PortMax = 8112;
  s.IdleTime = 2;
  s.Configuration = "Test";
  s.TestRunningTimerInterval = 1000;
  return s;
}

// Narrow fields keep the low-order bits of the stored 32-bit integer.
template <class T> T LowBits(std::int32_t value) { return static_cast<T>(static_cast<std::uint32_t>(value)); }

} // namespace

std::string SettingsKey() {
  const auto services = ToolsAPI::GetService<ToolsAPI::IOTAServices>();
  if (!services)
    throw System::ERegistryException("The IDE's services are not available: no registry key for the settings");
  std::string base = services->GetBaseRegistryKey();
  if (!base.empty() && base.front() != '\\')
    base.insert(base.begin(), '\\');
  while (!base.empty() && base.back() == '\\')
    base.pop_back();
  return base + "\\Quorvex";
}

void Load(TQuorvexSettings &settings) {
  settings = Defaults();
  if (!ToolsAPI::GetService<ToolsAPI::IOTAServices>())
    return;
  System::TRegistry registry;
  Load(settings, registry);
}

void Save(const TQuorvexSettings &settings) {
  System::TRegistry registry;
  Save(settings, registry);
}

namespace {

// Runs body as one registry update: all of its writes or none, and reads of one state.
template <class F> void AsOneUpdate(System::TRegistry &registry, F &&body) {
  registry.BeginUpdate();
  System::TScopeGuard cancel([&registry] { registry.CancelUpdate(); });
  body();
  // Dismissed before EndUpdate, so the guard cancels only when body throws; an exception from
  // EndUpdate itself is not followed by CancelUpdate.
  cancel.Dismiss();
  registry.EndUpdate();
}

void LoadFromKey(TQuorvexSettings &settings, System::TRegistry &registry) {
  if (!registry.OpenKey(SettingsKey(), false))
    return;
  // Filled apart from the caller's record: when a read throws, settings still holds the defaults
  // set by Load, not a mixture. A value missing from the key keeps its default.
  TQuorvexSettings s = Defaults();
  // The value had a singular name once.
  if (registry.ValueExists("RunTrigger")) {
    // Must come before RunTriggers is read below, so that the carried-over value counts in this
    // load. It replaces a RunTriggers already there; the old value is then deleted, or it would
    // overwrite later saves.
    registry.WriteInteger("RunTriggers", registry.ReadInteger("RunTrigger"));
    registry.DeleteValue("RunTrigger");
  }
  // The field's own type picks the width: a stored 65537 read into the 16-bit PortMin becomes 1,
  // and 258 read into the 8-bit IdleTime becomes 2.
  const auto integer = [&](const char *name, auto &field) {
    if (registry.ValueExists(name))
      field = LowBits<std::remove_reference_t<decltype(field)>>(registry.ReadInteger(name));
  };
  const auto boolean = [&](const char *name, bool &field) {
    if (registry.ValueExists(name))
      field = registry.ReadBool(name);
  };
  const auto text = [&](const char *name, std::string &field) {
    if (registry.ValueExists(name))
      field = registry.ReadString(name);
  };
  integer("PortMin", s.PortMin);
  integer("PortMax", s.PortMax);
  text("HostName", s.HostName);
  integer("IdleTime", s.IdleTime);
  boolean("RunSilent", s.RunSilent);
  boolean("HidePassed", s.HidePassed);
  boolean("HideSkipped", s.HideSkipped);
  boolean("HideWarnings", s.HideWarnings);
  if (registry.ValueExists("RunTriggers"))
    s.RunTriggers = TRunTriggers::FromByte(LowBits<std::uint8_t>(registry.ReadInteger("RunTriggers")));
  boolean("ShowFilter", s.ShowFilter);
  boolean("ShowProgress", s.ShowProgress);
  text("Configuration", s.Configuration);
  integer("DurationWidth", s.DurationWidth);
  integer("TestRunningTimerInterval", s.TestRunningTimerInterval);
  boolean("RunAffectedFirst", s.RunAffectedFirst);
  boolean("RunAllAfterAffected", s.RunAllAfterAffected);
  settings = s;
}

void SaveToKey(const TQuorvexSettings &settings, System::TRegistry &registry, const std::string &key) {
  registry.OpenKey(key, true);
  registry.WriteInteger("PortMin", settings.PortMin);
  registry.WriteInteger("PortMax", settings.PortMax);
  // An empty name is stored as no value at all, which loads as the empty default.
  if (!settings.HostName.empty())
    registry.WriteString("HostName", settings.HostName);
  else
    registry.DeleteValue("HostName");
  registry.WriteInteger("IdleTime", settings.IdleTime);
  registry.WriteBool("RunSilent", settings.RunSilent);
  registry.WriteBool("HidePassed", settings.HidePassed);
  registry.WriteBool("HideSkipped", settings.HideSkipped);
  registry.WriteBool("HideWarnings", settings.HideWarnings);
  registry.WriteInteger("RunTriggers", settings.RunTriggers.ToByte());
  registry.WriteBool("ShowFilter", settings.ShowFilter);
  registry.WriteBool("ShowProgress", settings.ShowProgress);
  // Written even when empty, since a missing value would load as "Test".
  registry.WriteString("Configuration", settings.Configuration);
  registry.WriteInteger("DurationWidth", settings.DurationWidth);
  registry.WriteBool("RunAffectedFirst", settings.RunAffectedFirst);
  registry.WriteBool("RunAllAfterAffected", settings.RunAllAfterAffected);
}

} // namespace

void Load(TQuorvexSettings &settings, System::TRegistry &registry) {
  settings = Defaults();
  if (!ToolsAPI::GetService<ToolsAPI::IOTAServices>())
    return;
  AsOneUpdate(registry, [&] { LoadFromKey(settings, registry); });
}

void Save(const TQuorvexSettings &settings, System::TRegistry &registry) {
  // Worked out before the update begins, so missing services raise with no update open.
  const std::string key = SettingsKey();
  AsOneUpdate(registry, [&] { SaveToKey(settings, registry, key); });
}

} // namespace Quorvex
