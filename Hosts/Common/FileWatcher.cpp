/*
 * Collects file changes from inotify on a worker thread and hands them to the main loop in
 * batches. Run reads the kernel's events and fills the pending paths in TShared under its lock;
 * the first entry of a batch queues one Deliver, which empties the set and then calls the
 * callbacks. Add and Remove keep two maps in step, directory to descriptor and back, because an
 * event names only its descriptor. Stop wakes the worker through an eventfd and must join it
 * before the descriptors are closed.
 */
#include "FileWatcher.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Host {

namespace {

// Written and closed (saved in place), or renamed into the directory (saved through a new file).
constexpr std::uint32_t WatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;

// ENOSPC has its own text because strerror would speak of a full device, while inotify means its
// limit on watches.
std::string Reason(int error) {
  switch (error) {
  case ENOSPC:
    return "the system's limit of inotify watches is reached";
  case ENOENT:
    return "no such directory";
  case ENOTDIR:
    return "not a directory";
  default:
    return std::strerror(error);
  }
}

std::string JoinName(const std::string &directory, const char *name) {
  if (!directory.empty() && directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

} // namespace

// Held by shared_ptr apart from the watcher, so that a queued batch can keep a weak reference and
// find out on the main loop whether the watcher still exists.
struct TFileWatcher::TShared {
  // The main thread's side: only the main loop touches these.
  TChangeEvent OnChange;
  TOverflowEvent OnOverflow;

  // Shared with the thread.
  std::mutex Lock;
  std::map<std::string, int> Watches;            // directory -> watch descriptor
  std::map<int, std::vector<std::string>> Names; // watch descriptor -> directories (one inode, several names)
  std::vector<std::string> Pending;              // paths of the next batch, in the order first seen
  std::unordered_set<std::string> PendingSet;    // the same, for lookups
  bool Overflow = false;
  // True from the moment a Deliver is queued until it takes the batch, so at most one waits in the
  // loop however many events arrive.
  bool BatchQueued = false;

  // Main loop: reports one batch.
  void Deliver() {
    // The batch is taken under the lock but reported after its release: the mutex is not
    // recursive, so a callback that calls Add or Remove would otherwise deadlock.
    std::vector<std::string> paths;
    bool overflow = false;
    {
      std::lock_guard lock(Lock);
      paths.swap(Pending);
      PendingSet.clear();
      overflow = std::exchange(Overflow, false);
      BatchQueued = false;
    }
    if (overflow && OnOverflow)
      OnOverflow();
    for (const auto &path : paths)
      if (OnChange)
        OnChange(path);
  }
};

TFileWatcher::TFileWatcher(Vcl::TMainLoop &loop, TChangeEvent onChange, TOverflowEvent onOverflow,
                           std::size_t maxDirectories)
    : FLoop(loop), FShared(std::make_shared<TShared>()), FMaxDirectories(maxDirectories) {
  FShared->OnChange = std::move(onChange);
  FShared->OnOverflow = std::move(onOverflow);
  FInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FInotify < 0)
    throw EFileWatchError("Cannot watch files: inotify: " + Reason(errno));
  FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FWake < 0) {
    // close may change errno, so it is saved first. A constructor that throws gets no destructor
    // call, hence the closing by hand.
    const int error = errno;
    close(FInotify);
    throw EFileWatchError("Cannot watch files: eventfd: " + Reason(error));
  }
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error &e) {
    close(FWake);
    close(FInotify);
    throw EFileWatchError(std::string("Cannot watch files: no thread: ") + e.what());
  }
}

TFileWatcher::~TFileWatcher() {
  Stop();
  close(FWake);
  close(FInotify);
}

void TFileWatcher::Stop() {
  if (!FThread.joinable())
    return;
  const std::uint64_t one = 1;
  // Nothing reads the eventfd, so it stays readable and the next poll returns even if the thread
  // was busy with events during this write.
  while (write(FWake, &one, sizeof one) < 0 && errno == EINTR) {
  }
  FThread.join();
}

void TFileWatcher::Add(const std::string &directory) {
  std::lock_guard lock(FShared->Lock);
  if (FShared->Watches.count(directory) != 0)
    return;
  if (FShared->Watches.size() >= FMaxDirectories)
    throw EFileWatchError("Cannot watch '" + directory + "': already " + std::to_string(FMaxDirectories) +
                          " directories are watched, the most there may be");
  // inotify returns the same descriptor for a second path to the same inode, so that name joins
  // the list in Names. The lock is held until both maps are filled, so Run cannot look up an early
  // event before its directory is known.
  const int wd = inotify_add_watch(FInotify, directory.c_str(), WatchedEvents);
  if (wd < 0)
    throw EFileWatchError("Cannot watch '" + directory + "': " + Reason(errno));
  FShared->Watches.emplace(directory, wd);
  FShared->Names[wd].push_back(directory);
}

void TFileWatcher::Remove(const std::string &directory) {
  std::lock_guard lock(FShared->Lock);
  const auto it = FShared->Watches.find(directory);
  if (it == FShared->Watches.end())
    return;
  const int wd = it->second;
  FShared->Watches.erase(it);
  auto &names = FShared->Names[wd];
  std::erase(names, directory);
  // The kernel's watch serves all names of the inode and may go only with the last of them.
  if (names.empty()) {
    FShared->Names.erase(wd);
    inotify_rm_watch(FInotify, wd);
  }
}

bool TFileWatcher::Watches(const std::string &directory) const {
  std::lock_guard lock(FShared->Lock);
  return FShared->Watches.count(directory) != 0;
}

std::size_t TFileWatcher::DirectoryCount() const {
  std::lock_guard lock(FShared->Lock);
  return FShared->Watches.size();
}

void TFileWatcher::Run() {
  alignas(inotify_event) char buffer[16384];
  pollfd fds[2] = {{FInotify, POLLIN, 0}, {FWake, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents != 0)
      return;
    const ssize_t count = read(FInotify, buffer, sizeof buffer);
    if (count <= 0)
      continue; // EAGAIN or EINTR: poll again
    bool queue = false;
    {
      std::lock_guard lock(FShared->Lock);
      for (ssize_t offset = 0; offset < count;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
        // len counts the name with its padding. The offset moves on before any continue below, or
        // the loop would stay on one event.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          FShared->Overflow = true;
        } else if (event->mask & IN_IGNORED) {
          // The directory went (or was removed from the watch): forget every name it had.
          if (const auto names = FShared->Names.find(event->wd); names != FShared->Names.end()) {
            for (const auto &name : names->second)
              FShared->Watches.erase(name);
            FShared->Names.erase(names);
          }
          continue;
        } else if (event->len > 0 && !(event->mask & IN_ISDIR)) {
          const auto names = FShared->Names.find(event->wd);
          if (names == FShared->Names.end())
            continue;
          for (const auto &directory : names->second) {
            std::string path = JoinName(directory, event->name);
            // Duplicates are skipped before the limit is tested, so a path already waiting does
            // not count as lost.
            if (FShared->PendingSet.count(path) != 0)
              continue;
            if (FShared->Pending.size() >= MaxPendingPaths) {
              FShared->Overflow = true;
              continue;
            }
            FShared->PendingSet.insert(path);
            FShared->Pending.push_back(std::move(path));
          }
        } else {
          continue;
        }
        if (!FShared->BatchQueued) {
          FShared->BatchQueued = true;
          queue = true;
        }
      }
    }
    if (queue)
      FLoop.Queue([weak = std::weak_ptr<TShared>(FShared)] {
        if (const auto shared = weak.lock())
          shared->Deliver();
      });
  }
}

} // namespace Host
