// Replacing a file's whole content so that a reader or a crash sees the old or the new file, never a mix, and so
// that nothing planted in the directory (a link under a guessed name) is written through.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace System {

class EFileWriteError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Creates a new file exclusively under a random name beside fileName (without following links), writes text, syncs
// it and renames it over fileName. The new file keeps the old one's permission bits, or gets what the kernel gives a
// new file there. A link at fileName itself is followed (its target is replaced). Errors raise EFileWriteError
// "Cannot write <what> '<fileName>': <reason>"; the directory must exist.
void WriteFileAtomically(const std::string &fileName, std::string_view text, std::string_view what = "file");

} // namespace System
