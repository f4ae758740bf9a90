/*
 * Measures the process's resident memory and supplies the program's main function.
 */
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

namespace Bench {

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  if (!(statm >> size >> resident))
    return 0;
  // statm counts pages: 1000 of 4096 bytes give 4096000.
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace Bench

BENCHMARK_MAIN();
