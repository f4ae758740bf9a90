// The two interfaces between the explorer window and its listeners, and the run options a listener hands on.
//
// Ownership: the window owns its listeners (through IQuorvexListener references); a listener holds the window
// as its delegate through a std::weak_ptr and never keeps it alive. A window that is not itself owned by a
// shared_ptr hands out a weak_ptr from a non-owning token member, so every weak reference expires with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quorvex.TestResult.h"

namespace ToolsAPI {
class IOTAProject;
} // namespace ToolsAPI

namespace System {
class TCustomIniFile;
} // namespace System

namespace Quorvex {

struct TQuorvexSettings;

// Answer to the test process's "options" request.
struct TRunOptions {
  bool ExecuteTests = true; // false for one discovery run: the process only reports which tests exist
  bool ShowProgress = false;

  friend bool operator==(const TRunOptions &, const TRunOptions &) = default;
};

// Progress reporting of Start; may be empty.
using TListenerLog = std::function<void(const std::string &text)>;

using IOTAProjectPtr = std::shared_ptr<ToolsAPI::IOTAProject>;

// The IDE-side end of a channel through which a running test process reports. Every operation is called on the
// main thread.
class IQuorvexListener {
public:
  virtual ~IQuorvexListener() = default;

  // (Re)starts listening; reports progress through Log when it is given.
  virtual void Start(const TListenerLog &Log) = 0;
  // Writes the keys the test process needs to reach this listener into the open client configuration file.
  virtual void WriteClientSettings(const IOTAProjectPtr &Project, System::TCustomIniFile &Ini) = 0;
  // The client configuration file changed, or the project's platform/configuration differs from the last call.
  virtual void ClientSettingsChanged(const IOTAProjectPtr &Project, const std::string &FileName) = 0;
  // The window's current project changed (Project may be empty).
  virtual void ProjectChanged(const IOTAProjectPtr &Project) = 0;
  // Takes over the settings that concern the listener.
  virtual void ApplySettings(const TQuorvexSettings &Settings) = 0;
  // Hands the window, now, every event received before this call and not yet handed over, in the order received.
  // Called when the test process has ended: its posts were answered as soon as they were queued, so the last of
  // them may still wait for the main loop, and they come before the end of the process that sent them.
  virtual void DeliverQueued() = 0;
};

// Implemented by the explorer window. Listeners call it on the main thread only.
class IQuorvexListenerDelegate {
public:
  virtual ~IQuorvexListenerDelegate() = default;

  virtual void AddResults(const TTestResults &Results) = 0;
  virtual void ClearResults() = 0;
  virtual void SetProject(const IOTAProjectPtr &Project) = 0;
  virtual void ApplySettings(const TQuorvexSettings &Settings) = 0;
  virtual void TestsStarted(std::int32_t TotalCount) = 0;
  virtual void TestsFinished() = 0;
  // The window resets its ExecuteTests after answering, so a false value is seen by one request only.
  virtual TRunOptions GetOptions() = 0;
  // Full names (TTestResult::FullName) of the tests the process is to run; empty means all.
  virtual std::vector<std::string> GetSelectedTests() = 0;
};

using IQuorvexListenerPtr = std::shared_ptr<IQuorvexListener>;
using IQuorvexListenerDelegatePtr = std::shared_ptr<IQuorvexListenerDelegate>;

} // namespace Quorvex
