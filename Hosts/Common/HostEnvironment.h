// What a host tells the plug-in about its surroundings: the IDE notifiers and the file notifications they hear, the
// environment options, the registry key the settings live under, and the time of the user's last input.
//
// Main thread only, except THostInput, whose reader any thread may call.
#pragma once

#include "HostNotifierList.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"

#include <System/SysUtils.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Host {

// The IDE notifiers of a host and the file notifications they hear. Kept to what the editor side needs; the
// compile events live with the build side's hub.
class IHostIdeNotifiers {
public:
  virtual ~IHostIdeNotifiers() = default;
  virtual int Add(const std::shared_ptr<ToolsAPI::IOTAIDENotifier> &notifier) = 0;
  virtual void Remove(int index) = 0;
  // Every notifier hears the code and the file; any of them may set cancel (it is not reset between them).
  virtual void FileNotification(ToolsAPI::TFileNotification code, const std::string &fileName, bool &cancel) = 0;
};

class THostIdeNotifiers final : public IHostIdeNotifiers {
public:
  int Add(const std::shared_ptr<ToolsAPI::IOTAIDENotifier> &notifier) override { return FNotifiers.Add(notifier); }
  // An index that is not held is ignored.
  void Remove(int index) override { FNotifiers.Remove(index); }
  void FileNotification(ToolsAPI::TFileNotification code, const std::string &fileName, bool &cancel) override;

  std::size_t Count() const { return FNotifiers.Count(); }
  // Lets go of every notifier without calling it, for a host that goes after its plug-in.
  void Clear() { FNotifiers.Clear(); }

private:
  TNotifierList<ToolsAPI::IOTAIDENotifier> FNotifiers;
};

// The environment options, by name ignoring case. A new object knows "LibraryPath" and "BrowsingPath" (empty
// texts) and "BackgroundCompilation" and "ShowCompilerProgress" (false); the host sets them, and the plug-in may too.
class THostEnvironmentOptions final : public ToolsAPI::IOTAEnvironmentOptions {
public:
  THostEnvironmentOptions();
  // Empty for a name that was never set.
  ToolsAPI::TVariant GetOptionValue(const std::string &name) const override;
  void SetOptionValue(const std::string &name, const ToolsAPI::TVariant &value) override;

private:
  std::map<std::string, ToolsAPI::TVariant, System::TextLess> FValues;
};

// "Software\Quorvex\<HostName>": where a host keeps what the plug-in stores below the IDE's key. Raises
// std::invalid_argument for an empty name or one with a backslash (it would name another key).
std::string HostRegistryKey(std::string_view hostName);

// IOTAServices of a host: IDE notifiers through the hub, the host's registry key, its environment options.
class THostServices final : public ToolsAPI::IOTAServices {
public:
  // hostName as for HostRegistryKey.
  THostServices(std::shared_ptr<IHostIdeNotifiers> notifiers, std::string_view hostName,
                std::shared_ptr<THostEnvironmentOptions> environment = std::make_shared<THostEnvironmentOptions>());

  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTAIDENotifier> &notifier) override;
  void RemoveNotifier(int index) override;
  std::string GetBaseRegistryKey() const override { return FRegistryKey; }
  std::shared_ptr<ToolsAPI::IOTAEnvironmentOptions> GetEnvironmentOptions() const override { return FEnvironment; }

  const std::shared_ptr<THostEnvironmentOptions> &Environment() const { return FEnvironment; }
  const std::shared_ptr<IHostIdeNotifiers> &Notifiers() const { return FNotifiers; }

private:
  std::shared_ptr<IHostIdeNotifiers> FNotifiers;
  std::string FRegistryKey;
  std::shared_ptr<THostEnvironmentOptions> FEnvironment;
};

// The user's last input as a host sees it (a terminal host: key presses, and edits of files made in another
// program). Ticks are on the scale of the main loop's clock. Hand Source() to the loop's clock
// (Vcl::TAsioLoop(input.Source())) so the plug-in's idle trigger measures from what the host reports.
class THostInput {
public:
  // No input yet counts as input at startTick, so a host that just started does not look idle for ages.
  explicit THostInput(std::uint32_t startTick);

  void NoteInput(std::uint32_t tick) { FLast->store(tick, std::memory_order_relaxed); }
  std::uint32_t LastInputTick() const { return FLast->load(std::memory_order_relaxed); }
  // Reads the last input; any thread, and it keeps working after this object is gone.
  Vcl::TSystemClock::TLastInputSource Source() const;

private:
  std::shared_ptr<std::atomic<std::uint32_t>> FLast;
};

} // namespace Host
