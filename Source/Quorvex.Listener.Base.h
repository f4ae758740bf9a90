// Common base of listeners: keeps the delegate and hands every event a transport receives over to the main loop.
//
// Deliveries: the five posting operations share one queue of the listener's own (first in, first out), and the
// main loop holds at most one procedure of this listener at a time, which delivers the oldest event and queues
// itself again while more wait. So whatever else is put to the main loop (the REST listener's questions for
// "options" and "tests") waits for one delivery, not for the whole backlog.
//
// Back-pressure: what is queued and not yet delivered is counted by its size (the records' AllocatedSize and
// the delivery's own). A posting operation that would take the backlog over its bound waits until the main
// loop has taken enough (a batch larger than the bound is let in when nothing else is queued), so a transport
// that posts before it reads on stops reading, and the sender is slowed by TCP; nothing is dropped.
// ReleaseWaits ends such waits (a listener that stops), ReopenWaits lets posts wait again.
//
// DeliverQueued is the one exception to one delivery per turn: it delivers the whole backlog at once, for the end of
// a test process, which must come after everything the process sent.
//
// What must outlive what: the main loop outlives the listener. The delegate does not have to: it is held weakly,
// and a delivery still queued when the listener or the delegate is gone is dropped, never delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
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

// The listener cannot take the event or answer the question: it is stopping, or the window or the main loop is
// gone. The REST listener answers it 503.
class EListenerUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Bytes of events posted and not yet delivered beyond which posting waits.
inline constexpr std::size_t DefaultBacklogLimit = std::size_t{256} * 1024 * 1024;

class TQuorvexListenerBase : public IQuorvexListener {
public:
  TQuorvexListenerBase(Vcl::TMainLoop &MainLoop, std::weak_ptr<IQuorvexListenerDelegate> Delegate,
                       TOpenSourceProc OpenSource = {}, std::size_t BacklogLimit = DefaultBacklogLimit);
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
  // Main thread. Delivers everything posted before the call, oldest first, before it returns; what is posted
  // meanwhile may come along or wait for its turn of the main loop. An error raised by the window passes to the caller,
  // and what was not yet delivered keeps its place for the main loop.
  void DeliverQueued() override;

  // Posting operations for transports, callable from any thread. Each queues one delegate call for the main loop
  // and returns without waiting for it; it waits only for room while the backlog is over its bound (never on the
  // main loop's thread), and throws EListenerUnavailable, queueing nothing, when it would wait after
  // ReleaseWaits. Calls posted one after another from one thread are delivered in that order.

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

  // Any thread. Posts waiting for room, now or later, fail instead; posts that find room still queue (a request
  // answered during a restart is delivered).
  void ReleaseWaits() noexcept;
  // Posts wait for room again.
  void ReopenWaits() noexcept;

private:
  struct TDelivery;
  struct TDeliveryState;

  // Queues call for the main loop, counting bytes (the payload's size) against the bound.
  void Deliver(std::function<void(const TDeliveryState &)> Call, std::size_t Bytes);

  Vcl::TMainLoop &FMainLoop;                               // not owned
  const std::weak_ptr<IQuorvexListenerDelegate> FDelegate; // not owned; set at construction, never changed
  // Owned; the main loop's procedure holds it weakly, so what is still queued dies with the listener.
  const std::shared_ptr<TDeliveryState> FDeliveryState;
  // Gives freed memory back to the system after a large backlog, off the main loop; joined by the destructor.
  std::jthread FTrimmer;
};

} // namespace Quorvex
