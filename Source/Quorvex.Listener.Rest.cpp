#include "Quorvex.Listener.Rest.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "Quorvex.Settings.h"
#include "System/Environment.h"
#include "System/IniFiles.h"
#include "System/NamedLock.h"
#include "System/SysUtils.h"
#include "Vcl/Classes.h"
#include "Vcl/Dialogs.h"

namespace Quorvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// Before a connection is closed after its last answer (an error, or a client that asked to close), what the client
// still sends is read and dropped for a short while, so that closing with unread data does not reset the
// connection before the answer arrives.
constexpr std::size_t LingerBytes = 1024 * 1024;
constexpr std::chrono::milliseconds LingerTime{1000};

// The programs the IDE starts (its compiler, a test process under its debugger) inherit no socket of ours: one that
// outlived the IDE would keep the port. Asio opens and accepts without close-on-exec.
void CloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// How long DeliverQueued waits at most for connections whose client went away to read what it left them.
constexpr std::chrono::milliseconds CatchUpTime{2000};

} // namespace

// ---- The socket side ----

class TRestServer {
public:
  // Binds the port on all local addresses and starts accepting; throws when the port cannot be bound.
  TRestServer(std::uint16_t port, const TListenerLimits &limits, IRestEndpoints &endpoints,
              const std::atomic<const TAllowedHosts *> &hosts);
  ~TRestServer();
  TRestServer(const TRestServer &) = delete;
  TRestServer &operator=(const TRestServer &) = delete;

  // Main thread. Returns once every connection whose client has closed or reset it has read and handled all that
  // the client wrote, or at the deadline (false); calls meanwhile between its looks, so that posts waiting for room
  // get it. A client that writes ahead of its answers and dies (a test process that aborts) leaves its last
  // requests unread in the socket: the kernel keeps what it received, a reset included.
  bool CatchUp(std::chrono::steady_clock::time_point deadline, const std::function<void()> &meanwhile);

private:
  class TConnection;

  void Accept();
  void Reap(TConnection *connection);
  void StopAll();

  const TListenerLimits FLimits;
  const std::chrono::milliseconds FTick;            // how often a connection looks at its deadline
  IRestEndpoints &FEndpoints;                       // not owned
  const std::atomic<const TAllowedHosts *> &FHosts; // not owned; never null while the server runs
  asio::io_context FAcceptContext;
  tcp::acceptor FAcceptor;
  asio::steady_timer FRetry;
  std::list<std::unique_ptr<TConnection>> FConnections; // acceptor thread only, until it is joined
  bool FStopping = false;                               // acceptor thread only
  std::thread FAcceptThread;
};

// A connection is served with blocking reads and writes on its own thread: a request costs one receive and one
// send, nothing more. The socket's receive and send time-outs are one tick, so a blocked read or write wakes that
// often to look at the phase's deadline; a stop shuts the socket down, which wakes it at once.
class TRestServer::TConnection {
public:
  TConnection(TRestServer &server, int fd) : FServer(server), FFd(fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto tick = std::chrono::duration_cast<std::chrono::microseconds>(server.FTick).count();
    const timeval tv{static_cast<time_t>(tick / 1000000), static_cast<suseconds_t>(tick % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  // Owner side (the acceptor thread, or the server's destructor once that thread has ended), after Join.
  ~TConnection() {
    Join();
    ::close(FFd);
  }
  TConnection(const TConnection &) = delete;
  TConnection &operator=(const TConnection &) = delete;

  void Begin() {
    FThread = std::thread([this] { Run(); });
  }
  // Owner side: the connection's thread returns from whatever read or write it waits in. The descriptor stays
  // open until the owner destroys the connection, so this never reaches another socket. A request that has been
  // read is answered first: its effect may already be queued (a "tests/finished" that makes the host stop), and
  // the client must not see the connection die before the answer. Waits for the main loop are released by the
  // listener before the server stops, so that answer is bounded by the write time-out.
  void Stop() {
    if (FState.exchange(TState::Stopping) == TState::Idle)
      ::shutdown(FFd, SHUT_RDWR);
  }
  void Join() {
    if (FThread.joinable())
      FThread.join();
  }
  // Acceptor thread. The client has closed or reset the connection, as far as this side has seen.
  bool ClientGone() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(FFd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state != TCP_ESTABLISHED;
  }
  // Set once the connection has handled everything it will; shared, so that it can be looked at after the end.
  std::shared_ptr<const std::atomic<bool>> Served() const { return FServed; }

  // The stream Beast reads from and writes to.
  class TStream {
  public:
    explicit TStream(TConnection &c) : FC(c) {}
    template <class Buffers> std::size_t read_some(const Buffers &buffers, beast::error_code &ec) {
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::mutable_buffer b = *it;
        if (b.size() > 0)
          return FC.Receive(b.data(), b.size(), ec);
      }
      ec = {};
      return 0;
    }
    template <class Buffers> std::size_t read_some(const Buffers &buffers) {
      beast::error_code ec;
      const std::size_t n = read_some(buffers, ec);
      if (ec)
        throw beast::system_error(ec);
      return n;
    }
    template <class Buffers> std::size_t write_some(const Buffers &buffers, beast::error_code &ec) {
      std::array<iovec, 16> parts;
      std::size_t count = 0;
      for (auto it = asio::buffer_sequence_begin(buffers);
           it != asio::buffer_sequence_end(buffers) && count < parts.size(); ++it) {
        const asio::const_buffer b = *it;
        if (b.size() > 0)
          parts[count++] = iovec{const_cast<void *>(b.data()), b.size()};
      }
      return FC.Send(parts.data(), count, ec);
    }
    template <class Buffers> std::size_t write_some(const Buffers &buffers) {
      beast::error_code ec;
      const std::size_t n = write_some(buffers, ec);
      if (ec)
        throw beast::system_error(ec);
      return n;
    }

  private:
    TConnection &FC;
  };

private:
  using TClock = std::chrono::steady_clock;
  friend class TStream;

  void Run() {
    try {
      Serve();
    } catch (...) {
      // Nothing may leave the thread; the connection just ends.
    }
    FServed->store(true);
    ::shutdown(FFd, SHUT_RDWR);
    asio::post(FServer.FAcceptContext, [server = &FServer, self = this] { server->Reap(self); });
  }

  void Deadline(std::chrono::milliseconds timeout) { FDeadline = TClock::now() + timeout; }

  // After a failed receive or send: true to try again (interrupted, or one tick passed and the deadline has not);
  // otherwise the error is set.
  bool Retry(int error, beast::error_code &ec) const {
    const bool tick = error == EAGAIN || error == EWOULDBLOCK;
    if (error == EINTR || (tick && TClock::now() < FDeadline))
      return true;
    ec = tick ? beast::error_code(beast::error::timeout) : beast::error_code(error, boost::system::system_category());
    return false;
  }

  std::size_t Receive(void *data, std::size_t size, beast::error_code &ec) {
    for (;;) {
      const ssize_t n = ::recv(FFd, data, size, 0);
      if (n > 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (Retry(errno, ec))
        continue;
      return 0;
    }
  }

  std::size_t Send(iovec *parts, std::size_t count, beast::error_code &ec) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    for (;;) {
      const ssize_t n = ::sendmsg(FFd, &message, MSG_NOSIGNAL);
      if (n >= 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (Retry(errno, ec))
        continue;
      return 0;
    }
  }

  void Serve() {
    const TListenerLimits &limits = FServer.FLimits;
    TStream stream(*this);
    beast::flat_buffer buffer;
    bool clientGone = false; // an answer could not be written
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(limits.HeaderLimit);
      parser.body_limit(limits.BodyLimit);
      beast::error_code ec;
      Deadline(limits.IdleTimeout);
      http::read_header(stream, buffer, parser, ec);
      if (!ec && !parser.is_done()) {
        if (System::SameText(parser.get()[http::field::expect], "100-continue")) {
          static constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";
          Deadline(limits.WriteTimeout);
          asio::write(stream, asio::buffer(Continue.data(), Continue.size()), ec);
          if (ec)
            return;
        }
        Deadline(limits.ReadTimeout);
        http::read(stream, buffer, parser, ec);
      }
      if (ec)
        return ReadFailed(stream, ec);

      http::request<http::string_body> request = parser.release();
      TRestRequest r;
      r.Method = std::string(request.method_string());
      r.Target = std::string(request.target());
      r.Host = std::string(request[http::field::host]);
      r.ContentType = std::string(request[http::field::content_type]);
      r.Body = std::move(request.body());
      const bool keepAlive = request.keep_alive();
      TState idle = TState::Idle;
      if (!FState.compare_exchange_strong(idle, TState::Answering))
        return; // stopping: nothing of this request has been handled
      const TRestResponse answer = HandleRequest(r, FServer.FEndpoints, *FServer.FHosts.load());
      // A client that wrote ahead of its answers and went away (a test process that died) still has its requests
      // here: they are handled to the end of what it sent, unanswered.
      beast::error_code written;
      if (!clientGone)
        written = Write(stream, answer, request.version(), keepAlive);
      TState answering = TState::Answering;
      if (!FState.compare_exchange_strong(answering, TState::Idle))
        return; // a stop came while answering; the answer is out, the connection ends now
      if (written == asio::error::broken_pipe || written == asio::error::connection_reset)
        clientGone = true;
      else if (written)
        return; // the client reads nothing (a time-out)
      if (!keepAlive)
        return Linger();
    }
  }

  void ReadFailed(TStream &stream, beast::error_code ec) {
    TRestResponse answer;
    if (ec == http::error::body_limit)
      answer = ErrorAnswer(413, "Request body too large: this listener accepts at most " +
                                    std::to_string(FServer.FLimits.BodyLimit) + " bytes");
    else if (ec == http::error::header_limit)
      answer = ErrorAnswer(431, "Request header too large: this listener accepts at most " +
                                    std::to_string(FServer.FLimits.HeaderLimit) + " bytes of request line and headers");
    else if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
             ec == beast::error::timeout || ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
      return; // the client went away, or stayed silent past the deadline: there is nobody to answer
    else
      answer = ErrorAnswer(400, "Malformed request: " + ec.message());
    if (!Write(stream, answer, 11, false))
      Linger();
  }

  static TRestResponse ErrorAnswer(unsigned status, std::string message) {
    TRestResponse r;
    r.Status = status;
    r.Headers.emplace_back("Content-Type", "text/plain; charset=UTF-8");
    r.Body = std::move(message);
    return r;
  }

  beast::error_code Write(TStream &stream, const TRestResponse &answer, unsigned version, bool keepAlive) {
    http::response<http::string_body> response;
    response.version(version);
    response.result(answer.Status);
    for (const auto &[name, value] : answer.Headers)
      response.set(name, value);
    response.body() = answer.Body;
    response.keep_alive(keepAlive);
    response.prepare_payload();
    beast::error_code ec;
    Deadline(FServer.FLimits.WriteTimeout);
    http::write(stream, response, ec);
    return ec;
  }

  void Linger() {
    ::shutdown(FFd, SHUT_WR);
    Deadline(LingerTime);
    std::array<char, 4096> drop;
    std::size_t dropped = 0;
    beast::error_code ec;
    while (!ec && dropped < LingerBytes)
      dropped += Receive(drop.data(), drop.size(), ec);
  }

  TRestServer &FServer; // not owned
  const int FFd;        // owned; closed by the destructor
  TClock::time_point FDeadline{};
  // Idle: reading or waiting for a request; Answering: handling a request and writing its answer.
  enum class TState { Idle, Answering, Stopping };
  std::atomic<TState> FState{TState::Idle};
  const std::shared_ptr<std::atomic<bool>> FServed = std::make_shared<std::atomic<bool>>(false);
  std::thread FThread;
};

TRestServer::TRestServer(std::uint16_t port, const TListenerLimits &limits, IRestEndpoints &endpoints,
                         const std::atomic<const TAllowedHosts *> &hosts)
    : FLimits(limits), FTick(std::clamp(std::min({limits.IdleTimeout, limits.ReadTimeout, limits.WriteTimeout}) / 4,
                                        std::chrono::milliseconds(5), std::chrono::milliseconds(1000))),
      FEndpoints(endpoints), FHosts(hosts), FAcceptor(FAcceptContext), FRetry(FAcceptContext) {
  // All local addresses: IPv6 and IPv4 on one socket where the system has IPv6, IPv4 alone otherwise.
  beast::error_code ec;
  FAcceptor.open(tcp::v6(), ec);
  if (!ec) {
    FAcceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      FAcceptor.close();
    } else {
      FAcceptor.set_option(asio::socket_base::reuse_address(true));
      FAcceptor.bind(tcp::endpoint(tcp::v6(), port));
    }
  }
  if (!FAcceptor.is_open()) {
    FAcceptor.open(tcp::v4());
    FAcceptor.set_option(asio::socket_base::reuse_address(true));
    FAcceptor.bind(tcp::endpoint(tcp::v4(), port));
  }
  CloseOnExec(FAcceptor.native_handle());
  FAcceptor.listen(asio::socket_base::max_listen_connections);
  Accept();
  FAcceptThread = std::thread([this] {
    try {
      FAcceptContext.run();
    } catch (...) {
    }
  });
}

TRestServer::~TRestServer() {
  asio::post(FAcceptContext, [this] { StopAll(); });
  FAcceptThread.join();
  // The acceptor thread has ended: the list is ours now.
  for (auto &c : FConnections)
    c->Stop();
  FConnections.clear(); // joins every thread
}

void TRestServer::Accept() {
  FAcceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (FStopping)
      return;
    if (!ec) {
      beast::error_code released;
      const int fd = socket.release(released);
      if (!released) {
        CloseOnExec(fd);
        FConnections.push_back(std::make_unique<TConnection>(*this, fd));
        FConnections.back()->Begin();
      }
      return Accept();
    }
    if (ec == asio::error::operation_aborted)
      return;
    // Other accept errors (out of descriptors, a connection reset while queued) pass: accept again shortly,
    // without spinning on an error that repeats at once.
    FRetry.expires_after(std::chrono::milliseconds(50));
    FRetry.async_wait([this](beast::error_code ec) {
      if (!ec && !FStopping)
        Accept();
    });
  });
}

void TRestServer::Reap(TConnection *connection) {
  if (FStopping)
    return;
  for (auto it = FConnections.begin(); it != FConnections.end(); ++it)
    if (it->get() == connection) {
      FConnections.erase(it); // joins the thread, which has finished, and closes the socket
      return;
    }
}

bool TRestServer::CatchUp(std::chrono::steady_clock::time_point deadline, const std::function<void()> &meanwhile) {
  // The connections are the acceptor thread's: it names those to wait for.
  struct TCatchUp {
    std::vector<std::shared_ptr<const std::atomic<bool>>> Waited; // written before Listed
    std::atomic<bool> Listed{false};
  };
  const auto state = std::make_shared<TCatchUp>();
  asio::post(FAcceptContext, [this, state] {
    for (const auto &c : FConnections)
      if (!c->Served()->load() && c->ClientGone())
        state->Waited.push_back(c->Served());
    state->Listed = true;
  });
  for (;;) {
    if (state->Listed && std::ranges::all_of(state->Waited, [](const auto &served) { return served->load(); }))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    meanwhile();
    // Usually over within one look: the connection reads what is already in its socket. No condition to wait on,
    // so a short nap; this happens once per test process, and only while a connection is behind.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void TRestServer::StopAll() {
  FStopping = true;
  beast::error_code ec;
  FAcceptor.close(ec);
  FRetry.cancel();
  for (auto &c : FConnections)
    c->Stop();
  FAcceptContext.stop();
}

// ---- What a request reaches ----

class TQuorvexRestListener::TEndpoints final : public IRestEndpoints {
public:
  explicit TEndpoints(TQuorvexRestListener &owner) : FOwner(owner), FGate(std::make_shared<TGate>()) {}

  void PostResult(std::string_view body) override { FOwner.PostResult(body); }
  void PostTestsStarted(std::int32_t totalCount) override { FOwner.PostTestsStarted(totalCount); }
  void PostTestsFinished() override { FOwner.PostTestsFinished(); }
  void PostClear() override { FOwner.PostClear(); }
  void PostOpenFile(const TRequestParams &params) override { FOwner.PostOpenFile(params); }
  TRunOptions GetOptions() override {
    return Ask<TRunOptions>([](IQuorvexListenerDelegate &d) { return d.GetOptions(); });
  }
  std::vector<std::string> GetSelectedTests() override {
    return Ask<std::vector<std::string>>([](IQuorvexListenerDelegate &d) { return d.GetSelectedTests(); });
  }

  // Main thread. Wakes every connection waiting for an answer and refuses later questions.
  void Release() {
    {
      std::lock_guard lock(FGate->Lock);
      FGate->Released = true;
    }
    FGate->Changed.notify_all();
  }
  // Main thread, while no connection thread runs: questions are answered again.
  void Reopen() { FGate = std::make_shared<TGate>(); }

private:
  struct TGate {
    std::mutex Lock; // guards Released and the slots' fields
    std::condition_variable Changed;
    bool Released = false;
  };
  template <class T> struct TSlot {
    std::optional<T> Value;
    std::exception_ptr Error;
    bool Done = false;
    bool Dropped = false; // the main loop destroyed the question without running it
  };
  // Travels with the queued question. However the main loop disposes of it, run or dropped unrun (a loop that
  // has shut down drops what is queued), the asker is woken.
  template <class T> struct TQuestion {
    TQuestion(std::shared_ptr<TGate> gate, std::shared_ptr<TSlot<T>> slot)
        : Gate(std::move(gate)), Slot(std::move(slot)) {}
    TQuestion(const TQuestion &) = delete;
    TQuestion &operator=(const TQuestion &) = delete;
    std::shared_ptr<TGate> Gate;
    std::shared_ptr<TSlot<T>> Slot;
    ~TQuestion() {
      {
        std::lock_guard lock(Gate->Lock);
        if (!Slot->Done)
          Slot->Done = Slot->Dropped = true;
      }
      Gate->Changed.notify_all();
    }
  };

  // Runs read on the main loop and waits for its result: the window's state is only ever read on its own thread.
  template <class T, class F> T Ask(F read) {
    const std::shared_ptr<TGate> gate = FGate;
    const auto slot = std::make_shared<TSlot<T>>();
    {
      std::lock_guard lock(gate->Lock);
      if (gate->Released)
        throw EListenerUnavailable("Quorvex listener is stopping");
    }
    auto question = std::make_shared<TQuestion<T>>(gate, slot);
    FOwner.MainLoop().Queue([question = std::move(question), delegate = FOwner.Delegate(), read] {
      TGate &g = *question->Gate;
      {
        // Released happens on this thread too: a question whose asker gave up is never put to the window.
        std::lock_guard lock(g.Lock);
        if (g.Released)
          return;
      }
      std::optional<T> value;
      std::exception_ptr error;
      if (const auto d = delegate.lock()) {
        try {
          value = read(*d);
        } catch (...) {
          error = std::current_exception();
        }
      }
      {
        std::lock_guard lock(g.Lock);
        question->Slot->Value = std::move(value);
        question->Slot->Error = error;
        question->Slot->Done = true;
      }
      g.Changed.notify_all();
    });
    std::unique_lock lock(gate->Lock);
    gate->Changed.wait(lock, [&] { return slot->Done || gate->Released; });
    if (!slot->Done || gate->Released)
      throw EListenerUnavailable("Quorvex listener is stopping");
    if (slot->Dropped)
      throw EListenerUnavailable("The IDE's main loop is not running");
    if (slot->Error)
      std::rethrow_exception(slot->Error);
    if (!slot->Value)
      throw EListenerUnavailable("The Quorvex window is gone");
    return std::move(*slot->Value);
  }

  TQuorvexRestListener &FOwner; // not owned; owns this
  std::shared_ptr<TGate> FGate; // replaced only while no connection thread runs
};

// ---- The listener ----

TQuorvexRestListener::TQuorvexRestListener(const TRestListenerServices &services,
                                           std::weak_ptr<IQuorvexListenerDelegate> delegate,
                                           const TQuorvexSettings &settings)
    : TQuorvexListenerBase(services.MainLoop, std::move(delegate), services.OpenSource, services.Limits.BacklogLimit),
      FDialogs(services.Dialogs), FLimits(services.Limits), FComputerName(System::GetComputerName()),
      FComputerFullName(System::GetComputerFullName()), FEndpoints(std::make_unique<TEndpoints>(*this)),
      FPortMin(settings.PortMin), FPortMax(settings.PortMax) {
  AllowHosts(TAllowedHosts(FComputerName, {}, FComputerFullName));
  Start({});
}

namespace {
TQuorvexSettings LoadedSettings() {
  TQuorvexSettings settings;
  Load(settings);
  return settings;
}
} // namespace

TQuorvexRestListener::TQuorvexRestListener(const TRestListenerServices &services,
                                           std::weak_ptr<IQuorvexListenerDelegate> delegate)
    : TQuorvexRestListener(services, std::move(delegate), LoadedSettings()) {}

TQuorvexRestListener::~TQuorvexRestListener() { Stop(); }

bool TQuorvexRestListener::Active() const noexcept { return FServer != nullptr; }

void TQuorvexRestListener::DeliverQueued() {
  if (FServer)
    FServer->CatchUp(std::chrono::steady_clock::now() + CatchUpTime, [this] { TQuorvexListenerBase::DeliverQueued(); });
  TQuorvexListenerBase::DeliverQueued();
}

void TQuorvexRestListener::Stop() {
  FEndpoints->Release();
  ReleaseWaits();
  FServer.reset();
  FLock.reset();
  // No connection thread runs: only the rule in force is kept.
  FHostRules.erase(FHostRules.begin(), FHostRules.end() - 1);
}

void TQuorvexRestListener::AllowHosts(TAllowedHosts hosts) {
  FHostRules.push_back(std::make_unique<const TAllowedHosts>(std::move(hosts)));
  FAllowedHosts = FHostRules.back().get();
}

void TQuorvexRestListener::Start(const TListenerLog &log) {
  Stop();
  // Port 0 would let the system choose, which no client configuration could name: it is never tried.
  for (unsigned port = std::max<unsigned>(FPortMin, 1); FPortMin <= FPortMax && port <= FPortMax; ++port) {
    FPort = static_cast<std::uint16_t>(port);
    try {
      auto lock = System::TNamedLock::TryAcquire("QUORVEX:" + std::to_string(port));
      if (!lock)
        continue; // another instance has claimed this port
      FEndpoints->Reopen();
      ReopenWaits();
      FServer = std::make_unique<TRestServer>(FPort, FLimits, *FEndpoints, FAllowedHosts);
      FLock = std::move(lock);
    } catch (const std::exception &) {
      continue; // the port is in use by another program, or the lock could not be made
    }
    if (log)
      log("Listening on port: " + std::to_string(port));
    break;
  }
  if (!Active())
    FDialogs.MessageDlg("Quorvex listener could not be started.", Vcl::TMsgDlgType::mtError, {Vcl::TMsgDlgBtn::mbOK});
}

void TQuorvexRestListener::ApplySettings(const TQuorvexSettings &settings) {
  FPortMin = settings.PortMin;
  FPortMax = settings.PortMax;
  if (!Active() || FPort < FPortMin || FPort > FPortMax)
    Start({});
  FHostName = settings.HostName.empty() ? System::GetComputerName() : settings.HostName;
  AllowHosts(TAllowedHosts(FComputerName, settings.HostName, FComputerFullName));
}

void TQuorvexRestListener::WriteClientSettings(const IOTAProjectPtr &, System::TCustomIniFile &ini) {
  if (Active())
    ini.WriteString("Config", "BaseUrl", "http://" + FHostName + ":" + std::to_string(FPort));
  else
    ini.DeleteKey("Config", "BaseUrl");
}

} // namespace Quorvex
