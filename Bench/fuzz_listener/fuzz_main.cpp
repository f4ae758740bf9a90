/*
 * Hands each libFuzzer input to OneRequest and ignores the returned status.
 */
#include <cstddef>
#include <cstdint>

#include "FuzzListener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzListener::OneRequest(data, size);
  return 0;
}
