// The test engine as the rest of the plug-in sees it: gets the test project built and started through the IDE,
// watches its process, guards the IDE's compile, and carries the continuous-run triggers.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace Quorvex {

enum class TRunTrigger : std::uint8_t {
  AfterIdle = 0, // run when the developer is idle after a modification
  AfterSave = 1, // run shortly after a save
};

// A set of run triggers held in one byte (bit n = trigger n); stored as the setting "RunTriggers". Bits that name no
// trigger are kept as they are.
class TRunTriggers {
public:
  constexpr TRunTriggers() = default;
  constexpr TRunTriggers(std::initializer_list<TRunTrigger> triggers) {
    for (TRunTrigger t : triggers)
      Include(t);
  }
  static constexpr TRunTriggers FromByte(std::uint8_t bits) {
    TRunTriggers result;
    result.FBits = bits;
    return result;
  }
  constexpr std::uint8_t ToByte() const { return FBits; }
  constexpr bool Contains(TRunTrigger t) const { return (FBits & Bit(t)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TRunTriggers &Include(TRunTrigger t) {
    FBits = static_cast<std::uint8_t>(FBits | Bit(t));
    return *this;
  }
  constexpr TRunTriggers &Exclude(TRunTrigger t) {
    FBits = static_cast<std::uint8_t>(FBits & ~Bit(t));
    return *this;
  }
  friend constexpr bool operator==(TRunTriggers, TRunTriggers) = default;

private:
  static constexpr std::uint8_t Bit(TRunTrigger t) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(t)); }
  std::uint8_t FBits = 0;
};

// May be empty; tested before each call.
using TProjectNotifyEvent = std::function<void(const std::shared_ptr<ToolsAPI::IOTAProject> &project)>;
// How a test process ended. May be empty; tested before each call.
using TProcessEndEvent = std::function<void(const ToolsAPI::TOTAProcessEnd &end)>;

class IQuorvexEngine {
public:
  virtual ~IQuorvexEngine() = default;

  // The IDE finished compiling the test project (called queued on the main thread).
  virtual void AfterCompile(bool succeeded) = 0;
  // The project or an open source file was saved.
  virtual void Saved() = 0;
  // The IDE is about to compile `project`; setting `cancel` stops the compile.
  virtual void BeforeCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool &cancel) = 0;
  // A source editor buffer changed.
  virtual void Modified() = 0;

  // The test project the window currently serves (may be null).
  virtual std::shared_ptr<ToolsAPI::IOTAProject> GetProject() const = 0;
  virtual void SetProject(const std::shared_ptr<ToolsAPI::IOTAProject> &project) = 0;
  // Fired just before a run and after each successful compile of the test project.
  virtual TProjectNotifyEvent GetOnBeforeRun() const = 0;
  virtual void SetOnBeforeRun(TProjectNotifyEvent handler) = 0;
  // Fired on the main thread when a test process that the engine started itself (a continuous run) has ended. The
  // IDE tells of the processes its run actions start through the debugger services.
  virtual TProcessEndEvent GetOnProcessEnded() const = 0;
  virtual void SetOnProcessEnded(TProcessEndEvent handler) = 0;
  // Fired just before a run that a save triggered, before OnBeforeRun: the window chooses its tests then. An engine
  // that never runs after a save may leave these as they are.
  virtual TProjectNotifyEvent GetOnBeforeSaveRun() const { return {}; }
  virtual void SetOnBeforeSaveRun(TProjectNotifyEvent) {}
  // Name of the build configuration in which tests run (compared ignoring case; empty: keep the active one).
  virtual std::string GetConfiguration() const = 0;
  virtual void SetConfiguration(const std::string &name) = 0;
  // Milliseconds without user input before a continuous run.
  virtual std::int32_t GetIdleTime() const = 0;
  virtual void SetIdleTime(std::int32_t milliseconds) = 0;
  // Idle-triggered runs start the executable hidden.
  virtual bool GetRunSilent() const = 0;
  virtual void SetRunSilent(bool value) = 0;
  virtual TRunTriggers GetRunTriggers() const = 0;
  virtual void SetRunTriggers(TRunTriggers triggers) = 0;

  // The IDE's debugger has a current process.
  virtual bool IsDebugging() const = 0;
  // The project's target executable is running.
  virtual bool IsProjectRunning(const std::shared_ptr<ToolsAPI::IOTAProject> &project) const = 0;
  // Builds and starts the project's tests through the IDE's run action (with the debugger when `debug`). Does
  // nothing unless the project is a test project whose executable is not running.
  virtual void Run(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool debug) = 0;
};

} // namespace Quorvex
