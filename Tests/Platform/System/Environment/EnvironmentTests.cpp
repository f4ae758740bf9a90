#include "System/Environment.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The host-fed path is under test: before the first call, point the display at one nobody serves, so the
// screen-saver library is loaded and its connection fails as on a machine without a desktop.
const bool NoDisplay = [] { return setenv("DISPLAY", ":987", 1) == 0; }();

TEST(Environment, ComputerNameIsTheHostName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(System::GetComputerName(), host);
  EXPECT_FALSE(System::GetComputerName().empty());
}

TEST(Environment, TickCountIsTheLow32BitsOfTheMonotonicMilliseconds) {
  const std::uint64_t before = System::GetTickCount64();
  const std::uint32_t tick = System::GetTickCount();
  const std::uint64_t after = System::GetTickCount64();
  EXPECT_LE(before, after);
  EXPECT_LE(static_cast<std::uint32_t>(tick - static_cast<std::uint32_t>(before)),
            static_cast<std::uint32_t>(after - before));
}

TEST(Environment, WithoutADisplayTheLastInputIsWhatTheHostReported) {
  ASSERT_TRUE(NoDisplay);
  EXPECT_FALSE(System::HasDesktopIdleSource());
  // Before any report: the tick at start, moments ago (not in the future, which would wrap to a huge idle time).
  const std::uint32_t now = System::GetTickCount();
  EXPECT_LT(static_cast<std::uint32_t>(now - System::GetLastInputTick()), 60000u);
  for (std::uint32_t tick : {now - 5000u, 0xFFFFFFF0u, 7u}) {
    System::SetLastInputTick(tick);
    EXPECT_EQ(System::GetLastInputTick(), tick);
  }
}

} // namespace
