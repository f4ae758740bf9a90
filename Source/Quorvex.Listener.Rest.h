// The HTTP listener the test process talks to: claims the first free port of the configured range, answers the
// protocol's requests, and writes its base URL into the client configuration file.
//
// Threads: construction, Start, ApplySettings, WriteClientSettings and destruction run on the main loop. Each
// connection is served on a thread of its own; it parses requests, posts their effects through the base's
// posting operations, and obtains GetOptions and GetSelectedTests by running them on the main loop and waiting
// for the result (a restart or the destructor releases that wait). Those questions wait for at most one of the
// events queued before them, not for every one (the base delivers one at a time). While the main loop is busy
// such a request waits, without a time-out of its own; other connections go on being served, and posts are
// answered at once, since they only queue, unless the base's backlog is full: then a post waits for room before
// it is answered, and its connection reads nothing more meanwhile. A restart or the destructor ends that wait
// too (503). The destructor stops accepting, closes every connection, idle keep-alive ones included, and joins
// every thread before it returns.
//
// Clients may write requests ahead of their answers; a connection handles them one after the other, in order. A
// client that dies so leaves its last requests in the socket, unread; DeliverQueued (the end of a test process)
// waits, bounded, for connections whose client has gone to read and post them before it delivers.
//
// Host names: a request is answered only when it is addressed (its Host header) to an IP address, "localhost",
// this computer's name or the configured host name (TAllowedHosts); any other name is answered 403, so that a web
// page whose own name was made to point at this computer (DNS rebinding) cannot read or post. Any origin may
// still ask: web projects post from a browser.
//
// What must outlive what: the main loop and the dialog service outlive the listener.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Quorvex.Listener.Base.h"

namespace Vcl {
class TDialogService;
} // namespace Vcl

namespace System {
class TNamedLock;
} // namespace System

namespace Quorvex {

// Bounds on what one connection may send and how long it may take.
struct TListenerLimits {
  std::size_t BodyLimit = std::size_t{256} * 1024 * 1024;          // larger bodies are answered 413
  std::uint32_t HeaderLimit = 64 * 1024;                           // request line and headers together; larger: 431
  std::chrono::milliseconds IdleTimeout{std::chrono::minutes(5)};  // keep-alive connection waiting for a request
  std::chrono::milliseconds ReadTimeout{std::chrono::minutes(1)};  // one request body, once its header has arrived
  std::chrono::milliseconds WriteTimeout{std::chrono::minutes(1)}; // one answer
  std::size_t BacklogLimit = DefaultBacklogLimit; // bytes posted and not yet delivered; beyond it posts wait
};

// One request as the connection read it, and its answer; the handling between them touches no socket.
struct TRestRequest {
  std::string Method; // as sent: "GET", "POST", ...
  std::string Target; // request target: origin form ("/tests?x=1") or absolute form
  std::string ContentType;
  std::string Body;
  std::string Host; // the Host header; empty when there is none
};

struct TRestResponse {
  unsigned Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers; // besides Content-Length and Connection
  std::string Body;
};

// What a request can reach.
class IRestEndpoints {
public:
  virtual ~IRestEndpoints() = default;
  virtual void PostResult(std::string_view Body) = 0;
  virtual void PostTestsStarted(std::int32_t TotalCount) = 0;
  virtual void PostTestsFinished() = 0;
  virtual void PostClear() = 0;
  virtual void PostOpenFile(const TRequestParams &Params) = 0;
  virtual TRunOptions GetOptions() = 0;
  virtual std::vector<std::string> GetSelectedTests() = 0;
};

// The names a request may address the listener by, as its Host header gives them (with or without a port,
// letters in any case): an IPv4 address, an IPv6 address in brackets, "localhost", the computer's name alone or
// followed by a domain ("buildhost", "BuildHost.corp.example"), and the configured host name. A request without
// a Host header, or with an empty one, passes: a browser always sends the name it reached the listener by.
class TAllowedHosts {
public:
  // ComputerFullName: the computer's name with its own domain, as the resolver gives it (may be empty).
  TAllowedHosts(std::string ComputerName, std::string HostName, std::string ComputerFullName = {})
      : FComputerName(std::move(ComputerName)), FHostName(std::move(HostName)),
        FComputerFullName(std::move(ComputerFullName)) {}
  bool Allows(std::string_view HostHeader) const;

private:
  std::string FComputerName;
  std::string FHostName;         // configured; may be empty
  std::string FComputerFullName; // may be empty
};

// The answer to one request. A request addressed to a host that Hosts does not allow is answered 403 and reaches
// no endpoint. An error raised by an endpoint (a results body that is not a JSON array, malformed parameters)
// becomes status 500 with the error's message as body; EListenerUnavailable becomes 503.
TRestResponse HandleRequest(const TRestRequest &Request, IRestEndpoints &Endpoints, const TAllowedHosts &Hosts);

// Parameters of a request: those of the query string, then, for a form-encoded body, those of the body.
// Percent escapes are decoded and "+" stands for a space; an invalid escape is kept as it was written.
TRequestParams RequestParams(const TRestRequest &Request);

// True when ContentType names application/x-www-form-urlencoded (any letter case, parameters ignored).
bool IsFormEncoded(std::string_view ContentType);

struct TRestListenerServices {
  Vcl::TMainLoop &MainLoop;     // not owned
  Vcl::TDialogService &Dialogs; // not owned
  TOpenSourceProc OpenSource;   // the "openfile" request's effect
  TListenerLimits Limits{};
};

class TRestServer;

class TQuorvexRestListener : public TQuorvexListenerBase {
public:
  // Loads the settings, takes their PortMin and PortMax (nothing else) and starts.
  TQuorvexRestListener(const TRestListenerServices &Services, std::weak_ptr<IQuorvexListenerDelegate> Delegate);
  // The same with settings the caller loaded.
  TQuorvexRestListener(const TRestListenerServices &Services, std::weak_ptr<IQuorvexListenerDelegate> Delegate,
                       const TQuorvexSettings &Settings);
  ~TQuorvexRestListener() override;

  // Gives up the current port, then listens on the first port of the range whose lock "QUORVEX:<port>" is free
  // and that can be bound; shows "Quorvex listener could not be started." when there is none.
  void Start(const TListenerLog &Log) override;
  // Takes the port range (restarting when the current port lies outside it) and the host name (the computer's
  // name when empty); requests addressed to that name are answered from now on.
  void ApplySettings(const TQuorvexSettings &Settings) override;
  // [Config] BaseUrl = "http://<host>:<port>" while listening; the key is deleted otherwise.
  void WriteClientSettings(const IOTAProjectPtr &Project, System::TCustomIniFile &Ini) override;
  // First lets every connection whose client has gone read and post what the client left in it (waiting at most
  // two seconds), then delivers: a test process that wrote ahead of its answers and died is heard to the end.
  void DeliverQueued() override;

  bool Active() const noexcept;
  // The port listened on, or the last port tried when not listening (0 when none was).
  std::uint16_t Port() const noexcept { return FPort; }
  std::uint16_t PortMin() const noexcept { return FPortMin; }
  std::uint16_t PortMax() const noexcept { return FPortMax; }
  const std::string &HostName() const noexcept { return FHostName; }

private:
  class TEndpoints;

  // Releases waiting connections, closes the server and joins its threads, then gives up the port's lock.
  void Stop();
  // Requests are checked against hosts from now on.
  void AllowHosts(TAllowedHosts hosts);

  Vcl::TDialogService &FDialogs; // not owned
  const TListenerLimits FLimits;
  const std::string FComputerName;
  const std::string FComputerFullName;
  std::unique_ptr<TEndpoints> FEndpoints; // owned; used by the connection threads
  // Owned. The last is the rule in force; those it replaced stay until no connection thread can be reading them
  // (the server's next stop).
  std::vector<std::unique_ptr<const TAllowedHosts>> FHostRules;
  std::atomic<const TAllowedHosts *> FAllowedHosts{nullptr}; // the last of FHostRules; read by connection threads
  std::unique_ptr<TRestServer> FServer;                      // owned; present while listening
  std::unique_ptr<System::TNamedLock> FLock;                 // owned; held while listening
  std::uint16_t FPort = 0;
  std::uint16_t FPortMin = 0;
  std::uint16_t FPortMax = 0;
  std::string FHostName;
};

} // namespace Quorvex
