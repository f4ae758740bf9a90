// One request through the listener's request path: bytes are parsed as an HTTP request with the listener's
// limits, answered by the request handler over a real base listener, and what it queued is delivered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace FuzzListener {

// Returns the answer's status, or 0 when the bytes hold no complete request.
unsigned OneRequest(const std::uint8_t *data, std::size_t size);

} // namespace FuzzListener
