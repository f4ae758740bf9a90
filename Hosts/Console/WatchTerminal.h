// What quorvex watch needs of the terminal and the process around it: raw key input, the screen to itself while it
// runs, the signals that end it taken as input, and the writes of others kept off its picture.
//
// Everything here is polled from the main loop (poll with no wait); no thread reads a descriptor.
#pragma once

#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <termios.h>
#include <vector>

namespace Console {

// Raw input on a terminal: no echo, no line editing, no signal keys (Ctrl+C arrives as a byte), CR kept as CR. Output
// processing stays on. Returns the settings before, for RestoreTerminal; nullopt when fd is no terminal (nothing
// changed then).
std::optional<termios> MakeRaw(int fd);
// Puts the settings back (nothing for nullopt).
void RestoreTerminal(int fd, const std::optional<termios> &saved);

// The terminal's size in rows and columns; 24 x 80 when it does not say.
struct TTerminalSize {
  std::size_t Rows = 24, Columns = 80;
  friend bool operator==(const TTerminalSize &, const TTerminalSize &) = default;
};
TTerminalSize TerminalSize(int fd);

// Writes all of text, retrying after interruptions; a terminal that went away is not an error here.
void WriteAll(int fd, const std::string &text);

// What is there to read on fd now, at most maxBytes, without waiting; nullopt at the end of the input (or on an error
// other than an interruption).
std::optional<std::string> ReadNow(int fd, std::size_t maxBytes = 4096);

// SIGINT, SIGTERM and SIGHUP blocked in the calling thread, and so in every thread it starts afterwards, and taken
// from a signal descriptor instead. Make it before any other thread starts. Programs that the host starts get their
// own signal mask (Hosts/Common resets it).
class TSignalInput {
public:
  TSignalInput();
  ~TSignalInput();
  TSignalInput(const TSignalInput &) = delete;
  TSignalInput &operator=(const TSignalInput &) = delete;
  // A signal that arrived, or 0.
  int Take();

private:
  sigset_t FPrevious;
  int FFd = -1;
};

// While a program draws on the whole screen, whatever else writes to standard output or error (a message box of the
// host, a program started with the terminal as its output) would scribble over the picture. This moves both onto a
// pipe that the program reads (TakeLines) and keeps a descriptor of the real output for the picture (Screen). Stop,
// or the destructor, puts both back. The pipe does not block its writers: what does not fit while nobody reads it
// is lost.
class TOutputCapture {
public:
  TOutputCapture();
  ~TOutputCapture() { Stop(); }
  TOutputCapture(const TOutputCapture &) = delete;
  TOutputCapture &operator=(const TOutputCapture &) = delete;

  int Screen() const { return FScreen; }
  // The complete lines written since the last call, without their line ends (a line longer than 4 KiB comes in
  // pieces).
  std::vector<std::string> TakeLines();
  // Standard output and error back where they were; returns what was written and not yet taken. Called again: "".
  std::string Stop();

private:
  void Read();

  int FScreen = -1;
  int FSavedError = -1;
  int FRead = -1;
  std::string FPending;
};

} // namespace Console
