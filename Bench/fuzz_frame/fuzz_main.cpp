/*
 * Runs each libFuzzer input through OneInput, prints the broken invariants to stderr and aborts,
 * which the fuzzer records as a crash.
 */
#include "FuzzFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto problems = FuzzFrame::OneInput(data, size);
  for (const auto &p : problems)
    std::fprintf(stderr, "%s\n", p.c_str());
  if (!problems.empty())
    std::abort();
  return 0;
}
