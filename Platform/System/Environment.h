// The machine and the user's session: computer name, tick count and the time of the last user input.
#pragma once

#include <cstdint>
#include <string>

namespace System {

// The host name as the operating system reports it.
std::string GetComputerName();
// The computer's fully qualified name as the resolver gives it ("buildhost.corp.example"); empty when the resolver
// knows no more than the bare name (or nothing). Asks the resolver: call it seldom.
std::string GetComputerFullName();

// Milliseconds of the monotonic clock; the 32-bit form wraps at 2^32 as a tick count does.
std::uint32_t GetTickCount();
std::uint64_t GetTickCount64();

// Tick of the user's last input anywhere on the desktop: the more recent of what the X11 screen-saver
// extension reports (when a display can be reached) and the last tick a host fed through SetLastInputTick.
// With neither, the tick of the first call. Safe from any thread.
std::uint32_t GetLastInputTick();
// Hosts that see the user's input themselves (a terminal host, tests) report it here.
void SetLastInputTick(std::uint32_t tick);
// True when the desktop's idle time comes from the X11 screen-saver extension.
bool HasDesktopIdleSource();

} // namespace System
