// The subcommands of quorvex. Each reads its own arguments (without the command's name), answers --help and
// returns the process's exit status; a usage error is thrown as Console::TUsageError after printing nothing.
#pragma once

#include <string>
#include <vector>

namespace Console {

// One line per command: its main and its usage text (printed with its usage errors and by --help).
int RunCommand(const std::vector<std::string> &args);
const char *RunCommandUsage();
int ServeCommand(const std::vector<std::string> &args);
const char *ServeCommandUsage();
int AtCommand(const std::vector<std::string> &args);
const char *AtCommandUsage();
int WatchCommand(const std::vector<std::string> &args);
const char *WatchCommandUsage();
int HistoryCommand(const std::vector<std::string> &args);
const char *HistoryCommandUsage();

} // namespace Console
