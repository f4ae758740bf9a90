#include "GdbRunner.h"

#include "System/SysUtils.h"

#include <csignal>
#include <cstdio>
#include <random>

namespace Host {

namespace {

constexpr int MaxStops = 16;
constexpr int BacktraceFrames = 200;
constexpr std::size_t MaxBacktrace = 64 * 1024;
constexpr std::size_t MaxStartup = 16 * 1024;

void AppendBounded(std::string &text, std::string_view line, std::size_t limit) {
  if (text.size() >= limit)
    return;
  text.append(line.substr(0, limit - text.size()));
  if (text.size() < limit)
    text += '\n';
}

} // namespace

std::string NewGdbNonce() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

std::string GdbScript(const std::string &nonce) {
  std::string script;
  const auto line = [&script](const std::string &text) { script += text + "\n"; };
  // A marker line; with a value, printf's "%d" of it.
  const auto mark = [&](const std::string &indent, const std::string &what, const std::string &value = {}) {
    line(indent + "printf \"@@quorvex-" + nonce + ":" + what + (value.empty() ? "\\n\"" : " %d\\n\", " + value));
  };
  const std::string alive = "$_isvoid($_exitcode) && $_isvoid($_exitsignal)";
  // The language is fixed: in a Pascal frame "=" would compare instead of assign. The program starts without a
  // shell; starti stops it at its first instruction, so that its process id is known before it runs.
  for (const char *setting :
       {"language c", "confirm off", "pagination off", "width 0", "height 0", "startup-with-shell off"})
    line(std::string("set ") + setting);
  mark("", "startup");
  line("starti");
  // Its first line is "process <pid>" (or that word in gdb's language).
  mark("", "pid");
  line("info proc");
  mark("", "running");
  line("set $quorvex_stops = 0");
  line("continue");
  line("while " + alive + " && $quorvex_stops < " + std::to_string(MaxStops));
  mark("  ", "backtrace");
  line("  backtrace " + std::to_string(BacktraceFrames));
  mark("  ", "running");
  line("  set $quorvex_stops = $quorvex_stops + 1");
  line("  continue");
  line("end");
  line("if " + alive);
  line("  kill");
  mark("  ", "ended-by-debugger");
  line("end");
  line("if !$_isvoid($_exitcode)");
  mark("  ", "exited", "$_exitcode");
  line("end");
  line("if !$_isvoid($_exitsignal)");
  mark("  ", "signal", "$_exitsignal");
  line("end");
  return script;
}

std::vector<std::string> GdbArguments(const std::string &scriptFile, const std::string &exe) {
  // No start-up files of the developer's: a setting there (pagination, a hook) would change what the run prints.
  return {"-nx", "-q", "-batch", "-x", scriptFile, exe};
}

TGdbOutputReader::TGdbOutputReader(std::string nonce, std::size_t headLimit, std::size_t tailLimit)
    : FMarker("@@quorvex-" + nonce + ":"), FOutput(headLimit, tailLimit) {}

std::optional<int> TGdbOutputReader::Feed(std::string_view chunk) {
  FLines.Feed(chunk, [this](std::string_view line, bool complete) { Line(line, complete); });
  if (FProcessId && !FProcessIdReported) {
    FProcessIdReported = true;
    return FProcessId;
  }
  return std::nullopt;
}

void TGdbOutputReader::Finish() {
  FLines.Finish([this](std::string_view line, bool complete) { Line(line, complete); });
}

void TGdbOutputReader::Line(std::string_view line, bool complete) {
  const std::size_t at = complete ? line.find(FMarker) : std::string_view::npos;
  if (at == std::string_view::npos) {
    switch (FSection) {
    case TSection::Pid: {
      // The first line after the marker ends with the process id.
      FSection = TSection::Startup;
      const std::string_view trimmed = System::Trim(line);
      if (const auto pid = System::TryParseInt<int>(trimmed.substr(trimmed.rfind(' ') + 1)); pid && *pid > 0)
        FProcessId = pid;
      [[fallthrough]];
    }
    case TSection::Startup:
      AppendBounded(FStartup, line, MaxStartup);
      return;
    case TSection::Backtrace:
      AppendBounded(FBacktrace, line, MaxBacktrace);
      break;
    case TSection::Output:
      break;
    }
    FOutput.Append(line);
    if (complete)
      FOutput.Append("\n");
    return;
  }
  // The program may have printed part of a line before gdb's marker.
  if (at > 0 && FSection != TSection::Startup && FSection != TSection::Pid) {
    FOutput.Append(line.substr(0, at));
    FOutput.Append("\n");
  }
  const std::string_view what = line.substr(at + FMarker.size());
  if (what == "startup") {
    FSection = TSection::Startup;
  } else if (what == "pid") {
    FSection = TSection::Pid;
  } else if (what == "running") {
    FSection = TSection::Output;
  } else if (what == "backtrace") {
    FSection = TSection::Backtrace;
    FBacktrace.clear();
  } else if (what == "ended-by-debugger") {
    FEndedByDebugger = true;
    FExit = TProcessExit{TProcessExit::TKind::Signaled, 0, SIGKILL};
  } else if (what.starts_with("exited ")) {
    if (const auto code = System::TryParseInt<int>(what.substr(7)))
      FExit = TProcessExit{TProcessExit::TKind::Exited, *code, 0};
  } else if (what.starts_with("signal ")) {
    if (const auto signal = System::TryParseInt<int>(what.substr(7)))
      FExit = TProcessExit{TProcessExit::TKind::Signaled, 0, *signal};
  }
}

} // namespace Host
