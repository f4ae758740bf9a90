// One input through the results frame: the bytes are a short program of frame operations followed by a
// results body. The body is read as the listener reads it; the program then enters, resets, finishes, clears,
// filters, hides, checks, sorts and regroups, and after every step both trees must keep their invariants.
//
// Layout of an input: byte 0 is the number n of operation bytes, bytes 1..n the operations, the rest the body
// (a body that does not read is an empty batch). Each operation byte b does operation b % 10 with argument
// b / 10 (0..25), as listed in FuzzFrame.cpp; one of them makes the paths deeper, so that a small input can
// reach a deep tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FuzzFrame {

// Every broken invariant, with the step that broke it; empty when all held.
std::vector<std::string> OneInput(const std::uint8_t *data, std::size_t size);

} // namespace FuzzFrame
