/*
 * Wraps the terminal, signal and output descriptors so that a main loop can poll them without
 * blocking on input. The free functions switch the terminal mode and move bytes, while the two
 * classes change state of the whole process or thread in their constructors and put it back when
 * they end. Captured output runs from the standard descriptors through a pipe into a pending
 * buffer, from which complete lines are taken.
 */
#include "WatchTerminal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Console {

namespace {

constexpr std::size_t MaxLine = 4096;

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void Fail(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

} // namespace

std::optional<termios> MakeRaw(int fd) {
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0)
    return std::nullopt;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  // A read returns as soon as one byte is there, with no timer between bytes.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0)
    Fail("cannot put the terminal into raw mode");
  return saved;
}

void RestoreTerminal(int fd, const std::optional<termios> &saved) {
  // TCSADRAIN lets output already written go out before the settings change.
  if (saved)
    tcsetattr(fd, TCSADRAIN, &*saved);
}

TTerminalSize TerminalSize(int fd) {
  winsize size{};
  // A reported count of zero is treated like a failed call, so neither dimension is ever 0.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return {};
  return {size.ws_row, size.ws_col};
}

void WriteAll(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // A full non-blocking descriptor gets up to a second to make room; if it makes none, the
      // rest of the text is dropped.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0)
        return;
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

std::optional<std::string> ReadNow(int fd, std::size_t maxBytes) {
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, 0);
  // An empty string means nothing for now, so the caller tries again later; nullopt means it
  // should stop reading.
  if (ready < 0)
    return errno == EINTR ? std::optional<std::string>(std::string()) : std::nullopt;
  if (ready == 0)
    return std::string();
  if (p.revents & POLLNVAL)
    return std::nullopt;
  std::string bytes(maxBytes, '\0');
  const ssize_t n = read(fd, bytes.data(), bytes.size());
  if (n == 0)
    return std::nullopt;
  if (n < 0)
    return errno == EINTR || errno == EAGAIN ? std::optional<std::string>(std::string()) : std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

// ---------------------------------------------------------------------------------------------------------------------

TSignalInput::TSignalInput() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Blocking comes before the descriptor is made, since an unblocked signal would still take its
  // default action. pthread_sigmask returns its error instead of setting errno, hence the copy for
  // Fail.
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, &FPrevious); error != 0) {
    errno = error;
    Fail("cannot block the signals that end the program");
  }
  FFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (FFd < 0) {
    const int error = errno;
    // The destructor does not run when the constructor throws, so the mask is put back here; errno
    // is kept across that call.
    pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
    errno = error;
    Fail("cannot take signals as input");
  }
}

TSignalInput::~TSignalInput() {
  // What arrived and was not taken ends here, not with the default action once the mask is back.
  while (Take() != 0) {
  }
  close(FFd);
  pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
}

int TSignalInput::Take() {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = read(FFd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info))
      return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR)
      continue;
    // The descriptor does not block, so having no signal waiting ends up here as well.
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------------------------------

TOutputCapture::TOutputCapture() {
  // Text buffered so far belongs to the real output and must leave before the descriptors are
  // switched.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  int fds[2] = {-1, -1};
  // The copies get numbers from 3 up, clear of the standard descriptors, and are closed in
  // programs started later.
  FScreen = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  FSavedError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (FScreen < 0 || FSavedError < 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    if (FScreen >= 0)
      close(FScreen);
    if (FSavedError >= 0)
      close(FSavedError);
    errno = error;
    Fail("cannot take over the standard output");
  }
  FRead = fds[0];
  // Programs started with our output inherit the write end (dup2 clears close-on-exec), so theirs comes here too.
  dup2(fds[1], STDOUT_FILENO);
  dup2(fds[1], STDERR_FILENO);
  // The two standard descriptors now hold the write end open, so this third one is not needed.
  close(fds[1]);
}

void TOutputCapture::Read() {
  // After Stop there is no pipe left, and TakeLines then finds nothing.
  if (FRead < 0)
    return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(FRead, buffer, sizeof buffer);
    if (n > 0) {
      FPending.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    return; // EAGAIN: nothing more now
  }
}

std::vector<std::string> TOutputCapture::TakeLines() {
  std::cout.flush();
  std::cerr.flush();
  Read();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = FPending.find('\n', start);
    if (end == std::string::npos) {
      // An unfinished tail waits for its line end until it reaches MaxLine: 5000 bytes without one
      // give a piece of 4096 and leave 904 pending.
      if (FPending.size() - start < MaxLine)
        break;
      lines.push_back(FPending.substr(start, MaxLine));
      start += MaxLine;
      continue;
    }
    lines.push_back(FPending.substr(start, end - start));
    start = end + 1;
  }
  FPending.erase(0, start);
  return lines;
}

std::string TOutputCapture::Stop() {
  if (FRead < 0)
    return {};
  // The flushes and the last Read come while both descriptors still lead to the pipe, so buffered
  // text is returned and does not land on the real output.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  Read();
  dup2(FScreen, STDOUT_FILENO);
  dup2(FSavedError, STDERR_FILENO);
  close(FScreen);
  close(FSavedError);
  close(FRead);
  // FRead at -1 marks the capture as ended, which makes a second call, such as the destructor's,
  // do nothing.
  FScreen = FSavedError = FRead = -1;
  return std::exchange(FPending, {});
}

} // namespace Console
