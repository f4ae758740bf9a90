/*
 * Checks that TNamedLock gives one holder at a time per name, across processes, with each lock
 * backed by a file in a directory. Forked children play the other process and report back through
 * exit codes or a pipe. The remaining tests cover how a name becomes a file name, which
 * directories and links are refused, and how the default directory follows the XDG variables.
 */
#include "System/NamedLock.h"

#include "TempDir.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using System::ENamedLockError;
using System::TNamedLock;
using testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

class NamedLockTest : public testing::Test {
protected:
  SystemTests::TTempDir FDir;
  // The directory does not exist at the start of a test; TryAcquire is expected to create it.
  std::string FLocks = FDir / "locks";
};

// Exit code of a child that tries the lock: 0 taken, 1 refused as held, 2 error.
int TryInChild(const std::string &name, const std::string &dir) {
  // The child leaves through _exit, so it runs neither the parent's remaining tests nor the
  // fixture's clean-up. A lock it took is not released by a destructor but ends with the process.
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      _exit(TNamedLock::TryAcquire(name, dir) ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child that did not exit by itself, for example one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(NamedLockTest, AHeldNameIsRefusedHereAndInOtherProcessesUntilReleased) {
  auto held = TNamedLock::TryAcquire("QUORVEX:8102", FLocks);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Name(), "QUORVEX:8102");
  EXPECT_EQ(held->Path(), FLocks + "/QUORVEX:8102");
  // The second attempt comes from the process that already holds the lock. A per-process record
  // lock such as fcntl's would be granted here, so this pins down that the holder is the object,
  // not the process.
  EXPECT_FALSE(TNamedLock::TryAcquire("QUORVEX:8102", FLocks));
  EXPECT_EQ(TryInChild("QUORVEX:8102", FLocks), 1);

  auto other = TNamedLock::TryAcquire("QUORVEX:8103", FLocks);
  EXPECT_TRUE(other) << "another name is free";

  // The child goes first and its lock ends with it, so the parent can then take the name again.
  held.reset();
  EXPECT_EQ(TryInChild("QUORVEX:8102", FLocks), 0);
  EXPECT_TRUE(TNamedLock::TryAcquire("QUORVEX:8102", FLocks));
}

TEST_F(NamedLockTest, ALockDiesWithItsProcess) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    auto lock = TNamedLock::TryAcquire("QUORVEX:8110", FLocks);
    const char state = lock ? 'y' : 'n';
    // The byte is sent only after the attempt, so once the parent has read it the lock is known to
    // be held.
    if (write(ready[1], &state, 1) != 1)
      _exit(3);
    for (;;)
      pause();
  }
  // With the parent's copy of the write end closed, a child that dies early makes the read return
  // 0 instead of blocking for good.
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  ASSERT_EQ(state, 'y');
  EXPECT_FALSE(TNamedLock::TryAcquire("QUORVEX:8110", FLocks));
  // SIGKILL runs no destructor in the holder, so the release has to come from the system. The
  // waitpid that follows makes sure the process is gone before the lock is tried again.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(TNamedLock::TryAcquire("QUORVEX:8110", FLocks));
}

TEST_F(NamedLockTest, NamesBecomeFileNamesThatStayInTheDirectory) {
  struct TCase {
    const char *Name;
    const char *File;
  };
  // Bytes that are not kept become "%" and two uppercase hex digits, one group per byte, so the
  // two UTF-8 bytes of the accented letter give %C3%A9. "%" is escaped too, which keeps "a/b" and
  // "a%2Fb" from sharing a file.
  for (const TCase &c : {TCase{"QUORVEX:8102", "QUORVEX:8102"}, TCase{"a/b", "a%2Fb"}, TCase{"..", "%2E%2E"},
                         TCase{"../../etc/x", "%2E%2E%2F%2E%2E%2Fetc%2Fx"}, TCase{"50%", "50%25"},
                         TCase{"sp ace\n", "sp%20ace%0A"}, TCase{"caf\xC3\xA9", "caf%C3%A9"}}) {
    EXPECT_EQ(TNamedLock::FileNameFor(c.Name), c.File) << c.Name;
    auto lock = TNamedLock::TryAcquire(c.Name, FLocks);
    ASSERT_TRUE(lock) << c.Name;
    EXPECT_EQ(fs::path(lock->Path()).parent_path(), FLocks);
    EXPECT_TRUE(fs::is_regular_file(lock->Path()));
  }
  EXPECT_FALSE(fs::exists(FDir.Path() / "etc"));
  EXPECT_THROW(TNamedLock::TryAcquire("", FLocks), ENamedLockError);
  // 200 slashes turn into 600 characters, beyond the 255 bytes that common Linux file systems
  // allow for a name.
  EXPECT_THROW(TNamedLock::TryAcquire(std::string(200, '/'), FLocks), ENamedLockError);
}

TEST_F(NamedLockTest, UnsafeDirectoriesAndPlantedLinksAreRefused) {
  fs::create_directories(FLocks);
  // One mode lets everybody write, one only the group and one only others. They are set with chmod
  // because the umask would strip bits from a mode given at creation.
  for (mode_t mode : {0777, 0720, 0702}) {
    ASSERT_EQ(chmod(FLocks.c_str(), mode), 0);
    try {
      TNamedLock::TryAcquire("QUORVEX:8102", FLocks);
      ADD_FAILURE() << "mode " << std::oct << mode << " accepted";
    } catch (const ENamedLockError &e) {
      EXPECT_THAT(e.what(), HasSubstr("writable by other users"));
      EXPECT_THAT(e.what(), HasSubstr(FLocks));
    }
  }
  // The mode is made acceptable again, so the refusals below can only come from the links.
  ASSERT_EQ(chmod(FLocks.c_str(), 0700), 0);

  const std::string linked = FDir / "linked";
  fs::create_directory_symlink(FLocks, linked);
  EXPECT_THROW(TNamedLock::TryAcquire("QUORVEX:8102", linked), ENamedLockError);

  const std::string victim = FDir / "victim";
  // The link points to a file that does not exist. Opening it for creation through the link would
  // make that file, which the last check would reveal.
  fs::create_symlink(victim, FLocks + "/QUORVEX:8104");
  EXPECT_THROW(TNamedLock::TryAcquire("QUORVEX:8104", FLocks), ENamedLockError);
  EXPECT_FALSE(fs::exists(victim));
}

TEST_F(NamedLockTest, TheDefaultDirectoryIsTheRuntimeDirectoryElseThePrivateCache) {
  // The values are copied into strings because a later setenv may invalidate the pointers getenv
  // returned.
  const char *oldRuntime = getenv("XDG_RUNTIME_DIR"), *oldCache = getenv("XDG_CACHE_HOME");
  const std::string savedRuntime = oldRuntime ? oldRuntime : "", savedCache = oldCache ? oldCache : "";

  fs::create_directories(FDir.Path() / "run");
  chmod((FDir / "run").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", (FDir / "run").c_str(), 1);
  EXPECT_EQ(TNamedLock::DefaultDirectory(), FDir / "run/quorvex");
  EXPECT_TRUE(TNamedLock::TryAcquire("QUORVEX:8102"));

  // An empty or relative runtime directory counts as not set, so the choice falls to the cache
  // directory.
  for (const char *runtime : {"", "relative"}) {
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("XDG_CACHE_HOME", (FDir / "cache").c_str(), 1);
    EXPECT_EQ(TNamedLock::DefaultDirectory(), FDir / "cache/quorvex/locks");
  }
  // Nothing below "cache" exists yet: acquiring has to create the whole path, with the last
  // directory closed to everyone but the owner.
  auto lock = TNamedLock::TryAcquire("QUORVEX:8102");
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->Path(), FDir / "cache/quorvex/locks/QUORVEX:8102");
  struct stat info {};
  ASSERT_EQ(stat((FDir / "cache/quorvex/locks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A variable that was not set before is removed, not left as an empty string.
  oldRuntime ? setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
  oldCache ? setenv("XDG_CACHE_HOME", savedCache.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
}

} // namespace
