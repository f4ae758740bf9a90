#include "System/Environment.h"
#include "System/SysUtils.h"

#include <netdb.h>

#include <atomic>
#include <climits>
#include <ctime>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>

#if QUORVEX_HAVE_X11
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dlfcn.h>
#endif

namespace System {

std::string GetComputerName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0')
    return buffer;
  struct utsname names {};
  if (uname(&names) == 0)
    return names.nodename;
  return {};
}

std::string GetComputerFullName() {
  const std::string name = GetComputerName();
  if (name.empty())
    return {};
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  addrinfo *found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
    return {};
  std::string full = found->ai_canonname ? found->ai_canonname : "";
  freeaddrinfo(found);
  // Only a name that extends ours by a domain: an alias the resolver prefers is not this computer's name.
  if (full.size() <= name.size() + 1 || full[name.size()] != '.' || !SameText(full.substr(0, name.size()), name))
    return {};
  return full;
}

std::uint64_t GetTickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(GetTickCount64()); }

namespace {

// The screen-saver extension is loaded at run time, so the layer works (and links) on machines without X11 and
// in sessions without a display; the display connection is opened once and kept.
class TDesktopIdle {
public:
  static TDesktopIdle &Instance() {
    static TDesktopIdle instance;
    return instance;
  }

  // Milliseconds since the last input on the display, or false when no display answers.
  bool IdleMilliseconds(std::uint32_t &idle) {
#if QUORVEX_HAVE_X11
    std::lock_guard lock(FMutex);
    if (!FDisplay || FBroken.load())
      return false;
    if (!FQueryInfo(FDisplay, FRoot, FInfo))
      return false;
    idle = static_cast<std::uint32_t>(FInfo->idle);
    return true;
#else
    (void)idle;
    return false;
#endif
  }

  bool Available() {
#if QUORVEX_HAVE_X11
    std::lock_guard lock(FMutex);
    return FDisplay && !FBroken.load();
#else
    return false;
#endif
  }

private:
#if QUORVEX_HAVE_X11
  using TOpenDisplay = Display *(*)(const char *);
  using TDefaultRootWindow = Window (*)(Display *);
  using TSetExitHandler = void (*)(Display *, XIOErrorExitHandler, void *);
  using TSetIOErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);
  using TQueryExtension = Bool (*)(Display *, int *, int *);
  using TAllocInfo = XScreenSaverInfo *(*)();
  using TQueryInfo = Status (*)(Display *, Drawable, XScreenSaverInfo *);

  TDesktopIdle() {
    const char *display = getenv("DISPLAY");
    if (!display || !*display)
      return;
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void *xss = x11 ? dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!xss)
      return;
    auto openDisplay = reinterpret_cast<TOpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto rootWindow = reinterpret_cast<TDefaultRootWindow>(dlsym(x11, "XDefaultRootWindow"));
    // A lost X server makes Xlib print, call the I/O error handler and then the display's exit handler, both of
    // which end the process by default. Ours return for our display, which is then left alone; other displays of
    // the process keep the handler they had. A libX11 without per-display exit handlers is not used.
    auto setExitHandler = reinterpret_cast<TSetExitHandler>(dlsym(x11, "XSetIOErrorExitHandler"));
    auto setIOErrorHandler = reinterpret_cast<TSetIOErrorHandler>(dlsym(x11, "XSetIOErrorHandler"));
    auto queryExtension = reinterpret_cast<TQueryExtension>(dlsym(xss, "XScreenSaverQueryExtension"));
    auto allocInfo = reinterpret_cast<TAllocInfo>(dlsym(xss, "XScreenSaverAllocInfo"));
    FQueryInfo = reinterpret_cast<TQueryInfo>(dlsym(xss, "XScreenSaverQueryInfo"));
    if (!openDisplay || !rootWindow || !setExitHandler || !setIOErrorHandler || !queryExtension || !allocInfo ||
        !FQueryInfo)
      return;
    Display *connection = openDisplay(display);
    if (!connection)
      return;
    setExitHandler(connection, &TDesktopIdle::ConnectionLost, this);
    OurDisplay = connection;
    PreviousIOErrorHandler = setIOErrorHandler(&TDesktopIdle::IOError);
    int eventBase = 0, errorBase = 0;
    FInfo = allocInfo();
    if (!FInfo || !queryExtension(connection, &eventBase, &errorBase))
      return; // the connection stays open but unused; this happens once per process
    FRoot = rootWindow(connection);
    FDisplay = connection;
  }

  static void ConnectionLost(Display *, void *self) { static_cast<TDesktopIdle *>(self)->FBroken = true; }
  static int IOError(Display *display) {
    if (display == OurDisplay.load())
      return 0;
    return PreviousIOErrorHandler ? PreviousIOErrorHandler(display) : 0;
  }

  static inline std::atomic<Display *> OurDisplay{nullptr};
  static inline XIOErrorHandler PreviousIOErrorHandler = nullptr;

  std::mutex FMutex;
  Display *FDisplay = nullptr; // kept for the life of the process
  Window FRoot = 0;
  XScreenSaverInfo *FInfo = nullptr;
  TQueryInfo FQueryInfo = nullptr;
  std::atomic<bool> FBroken{false};
#else
  TDesktopIdle() = default;
#endif
};

// The tick of the last input a host reported; until then the tick at which the program started.
std::atomic<std::uint32_t> HostInputTick{GetTickCount()};

} // namespace

std::uint32_t GetLastInputTick() {
  const std::uint32_t now = GetTickCount();
  const std::uint32_t host = HostInputTick.load();
  std::uint32_t idle = 0;
  if (!TDesktopIdle::Instance().IdleMilliseconds(idle))
    return host;
  const std::uint32_t desktop = now - idle;
  // Both are ticks at or before now; the nearer one to now is the later input (wrap-around safe).
  return static_cast<std::uint32_t>(now - desktop) <= static_cast<std::uint32_t>(now - host) ? desktop : host;
}

void SetLastInputTick(std::uint32_t tick) { HostInputTick.store(tick); }

bool HasDesktopIdleSource() { return TDesktopIdle::Instance().Available(); }

} // namespace System
