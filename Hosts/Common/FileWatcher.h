// Files written in watched directories, seen through inotify and reported on the main loop.
//
// A worker thread reads the kernel's events and collects the paths of files written and closed, or renamed into
// place (as editors and System::WriteFileAtomically save), in a bounded set; the main loop gets one queued
// procedure per batch, which reports each path once, in the order first seen. Directories are watched one by one,
// not their subdirectories.
//
// Ownership: the owner joins the thread (Stop, or the destructor). The loop must outlive the watcher. A batch still
// queued when the watcher goes is dropped unreported.
#pragma once

#include "Vcl/Classes.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace Host {

class EFileWatchError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TFileWatcher {
public:
  static constexpr std::size_t DefaultMaxDirectories = 256;
  // Paths waiting for the main loop; more in one batch count as an overflow.
  static constexpr std::size_t MaxPendingPaths = 4096;

  using TChangeEvent = std::function<void(const std::string &path)>;
  using TOverflowEvent = std::function<void()>;

  // onChange hears "directory/name" of each file written; onOverflow (may be empty) that changes were lost, because
  // the kernel's queue or the batch overflowed: what changed is then unknown. Both run on the main loop. Raises
  // EFileWatchError when inotify or the thread cannot be set up.
  TFileWatcher(Vcl::TMainLoop &loop, TChangeEvent onChange, TOverflowEvent onOverflow = {},
               std::size_t maxDirectories = DefaultMaxDirectories);
  ~TFileWatcher();
  TFileWatcher(const TFileWatcher &) = delete;
  TFileWatcher &operator=(const TFileWatcher &) = delete;

  // Main thread. Watching a directory twice is watching it once; paths are reported under the name given here.
  // Raises EFileWatchError with the directory and the reason (no such directory, too many watched, the kernel's
  // limit).
  void Add(const std::string &directory);
  // Main thread. Nothing when the directory is not watched.
  void Remove(const std::string &directory);
  bool Watches(const std::string &directory) const;
  std::size_t DirectoryCount() const;

  // Ends the thread and joins it; no more batches are queued. Called again, nothing.
  void Stop();

private:
  struct TShared;
  void Run();

  Vcl::TMainLoop &FLoop; // not owned; outlives the watcher
  std::shared_ptr<TShared> FShared;
  std::size_t FMaxDirectories;
  int FInotify = -1;
  int FWake = -1;
  std::thread FThread;
};

} // namespace Host
