/*
 * Runs the console's terminal handling against real descriptors: a pseudo-terminal, a pipe, the
 * process's own stdout and stderr, and signals raised in the process itself. The code under test
 * changes state that outlives a call, such as termios settings, redirected descriptors and the
 * signal mask, so the tests note that state first and compare it afterwards. The capture and
 * signal objects work by scope: their inner blocks end before the final checks, because the
 * destructor is part of what is tested.
 */
#include "WatchTerminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Console;
using testing::ElementsAre;

namespace {

// The far side of a pseudo-terminal, as a terminal program's input.
struct TPty {
  TPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt have succeeded; if a step fails,
    // slave stays -1 and the test's first assertion stops it.
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~TPty() {
    if (slave >= 0)
      close(slave);
    if (master >= 0)
      close(master);
  }
  int master = -1, slave = -1;
};

TEST(WatchTerminal, RawModeTakesKeysOneByOneWithoutEchoOrSignalsAndComesBackExactly) {
  TPty pty;
  ASSERT_GE(pty.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  const auto saved = MakeRaw(pty.slave);
  ASSERT_TRUE(saved.has_value());
  termios raw{};
  ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u) << "Enter arrives as CR";
  EXPECT_NE(raw.c_oflag & OPOST, 0u) << "output is processed as before";
  // A key and Ctrl+C reach the program as bytes, at once.
  ASSERT_EQ(write(pty.master, "a\x03\r", 3), 3);
  std::string read;
  // ReadNow may hand over fewer than the three bytes, so the loop collects the pieces and waits up
  // to five seconds for each.
  for (int i = 0; i < 3 && read.size() < 3; ++i) {
    pollfd ready{pty.slave, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    const auto bytes = ReadNow(pty.slave);
    ASSERT_TRUE(bytes.has_value());
    read += *bytes;
  }
  EXPECT_EQ(read, "a\x03\r");

  RestoreTerminal(pty.slave, saved);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST(WatchTerminal, NoTerminalIsLeftAsItIs) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(MakeRaw(fds[0]).has_value());
  EXPECT_EQ(TerminalSize(fds[0]), TTerminalSize{});
  // Keys from a pipe: nothing yet, then what was written, then the end.
  EXPECT_EQ(ReadNow(fds[0]), std::optional<std::string>(""));
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  EXPECT_EQ(ReadNow(fds[0]), std::optional<std::string>("q"));
  // Closing the last write end turns "nothing yet" (an empty string) into "the end" (nullopt).
  close(fds[1]);
  EXPECT_EQ(ReadNow(fds[0]), std::nullopt);
  close(fds[0]);
}

// Descriptor numbers stay the same when output is redirected; the inode tells which file is really
// behind them.
ino_t Inode(int fd) {
  struct stat s {};
  fstat(fd, &s);
  return s.st_ino;
}

TEST(WatchTerminal, OutputOfOthersIsTakenInLinesAndTheOutputComesBack) {
  const ino_t out = Inode(STDOUT_FILENO), err = Inode(STDERR_FILENO);
  std::string left;
  {
    TOutputCapture capture;
    EXPECT_EQ(Inode(capture.Screen()), out) << "the picture still reaches the real output";
    std::cout << "a message box" << std::endl;
    std::cerr << "quorvex: an error\nhalf a li";
    // Completes the line begun on std::cerr: both streams feed one capture, in the order of
    // writing.
    ASSERT_EQ(write(STDOUT_FILENO, "ne\n", 3), 3);
    EXPECT_THAT(capture.TakeLines(), ElementsAre("a message box", "quorvex: an error", "half a line"));
    EXPECT_THAT(capture.TakeLines(), ElementsAre());
    // A writer is never held up by a reader that is busy elsewhere: what does not fit is refused.
    const std::string flood(1 << 20, 'x');
    // The write returns a short count or -1; the signed cast lets -1 count as less.
    EXPECT_LT(write(STDERR_FILENO, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    capture.TakeLines();
    std::cerr << "not a whole line";
    left = capture.Stop();
    EXPECT_EQ(capture.Stop(), "");
  }
  EXPECT_EQ(left, "not a whole line");
  EXPECT_EQ(Inode(STDOUT_FILENO), out);
  EXPECT_EQ(Inode(STDERR_FILENO), err);
  EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK, 0) << "the real output blocks as before";
}

TEST(WatchTerminal, SignalsThatEndTheProgramArriveAsInput) {
  {
    TSignalInput signals;
    EXPECT_EQ(signals.Take(), 0);
    // Without the signal input this would end the test process.
    raise(SIGTERM);
    EXPECT_EQ(signals.Take(), SIGTERM);
    EXPECT_EQ(signals.Take(), 0);
    raise(SIGINT); // not taken: it ends with the input, not with the process
  }
  sigset_t mask;
  // With a null set the call only reads the mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGINT)) << "the mask is back as it was";
}

} // namespace
