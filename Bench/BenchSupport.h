// Helpers shared by the benchmarks.
#pragma once

#include <cstddef>

namespace Bench {

// Resident set size of this process in bytes (from /proc/self/statm), 0 when unknown.
std::size_t ResidentBytes();

} // namespace Bench
