// Common base of listeners: keeps the delegate and hands every event a transport receives over to the main loop.
//
// What must outlive what: the main loop outlives the listener. The delegate does not have to: it is held weakly,
// and a delivery still queued when the listener or the delegate is gone is dropped, never delivered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvex.Listener.Intf.h"

namespace Vcl {
class TMainLoop;
} // namespace Vcl

namespace Quorvex {

// Parsed request parameters, name=value pairs in the order they came. Names compare ignoring case.
using TRequestParams = std::vector<std::pair<std::string, std::string>>;

// The first value of Name in Params; empty when there is none.
std::string ParamValue(const TRequestParams &Params, std::string_view Name);
// The first value of Name as a whole number (optional sign, decimal digits, 32 bits); Default when the parameter
// is missing or not such a number.
std::int32_t ParamInt(const TRequestParams &Params, std::string_view Name, std::int32_t Default);

// Opens a unit or file in the IDE at a line and column (the window binds it to OpenTestSource with empty class
// and method names). Runs on the main loop; it reports its own errors.
using TOpenSourceProc = std::function<void(const std::string &UnitOrFile, std::int32_t Line, std::int32_t Column)>;

class TQuorvexListenerBase : public IQuorvexListener {
public:
  TQuorvexListenerBase(Vcl::TMainLoop &MainLoop, std::weak_ptr<IQuorvexListenerDelegate> Delegate,
                       TOpenSourceProc OpenSource = {});
  // Deliveries still waiting in the main loop's queue are dropped from here on.
  ~TQuorvexListenerBase() override;

  TQuorvexListenerBase(const TQuorvexListenerBase &) = delete;
  TQuorvexListenerBase &operator=(const TQuorvexListenerBase &) = delete;

  // The base does nothing in all five.
  void Start(const TListenerLog &Log) override;
  void WriteClientSettings(const IOTAProjectPtr &Project, System::TCustomIniFile &Ini) override;
  void ClientSettingsChanged(const IOTAProjectPtr &Project, const std::string &FileName) override;
  void ProjectChanged(const IOTAProjectPtr &Project) override;
  void ApplySettings(const TQuorvexSettings &Settings) override;

  // Posting operations for transports, callable from any thread. Each queues one delegate call on the main loop
  // and returns without waiting; calls posted one after another from one thread are delivered in that order.

  // Parses Body as a JSON array of results on the calling thread (throws ETestResultError and queues nothing when
  // it is not one), then queues AddResults with the records.
  void PostResult(std::string_view Body);
  void PostTestsStarted(std::int32_t TotalCount);
  void PostTestsFinished();
  void PostClear();
  // "filename" as text, "linenumber" and "column" as numbers (1 when missing or not a number); queues the source
  // opener when the file name is not empty, otherwise does nothing.
  void PostOpenFile(const TRequestParams &Params);

protected:
  Vcl::TMainLoop &MainLoop() const noexcept { return FMainLoop; }
  const std::weak_ptr<IQuorvexListenerDelegate> &Delegate() const noexcept { return FDelegate; }

private:
  // Shared with queued deliveries, which hold it weakly: it dies with the listener.
  struct TDeliveryState {
    std::weak_ptr<IQuorvexListenerDelegate> Delegate;
    TOpenSourceProc OpenSource;
  };

  void Deliver(std::function<void(IQuorvexListenerDelegate &)> Call);

  Vcl::TMainLoop &FMainLoop;                               // not owned
  const std::weak_ptr<IQuorvexListenerDelegate> FDelegate; // not owned; set at construction, never changed
  const std::shared_ptr<TDeliveryState> FDeliveryState;    // owned
};

} // namespace Quorvex
