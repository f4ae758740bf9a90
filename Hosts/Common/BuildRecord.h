// What a project's unit output directory holds, and whether a build of it is needed at all.
//
// fpc recompiles a unit when its source is newer than the compiled unit, but not when only the defines or the
// search path changed; and it always links again. So the host keeps, in the unit output directory, the command the
// units there were compiled with and whether the last build with it succeeded:
//   - another command (or no record): every unit is compiled again (-B);
//   - the same command, last build succeeded, and the executable newer than the project file and every source
//     (.pas .pp .inc .dpr .lpr) in the project's directory, the main source's and the search path's directories
//     (not their subdirectories): nothing to build;
//   - otherwise fpc builds what changed.
#pragma once

#include "FpcCommand.h"

#include <string>
#include <vector>

namespace Host {

enum class TUnitsState {
  Unknown,    // no record, or units of another command: build all
  Mixed,      // a build of this command that compiled all units again was cut short: build all again
  Consistent, // every unit there comes from this command, the last build of it failed
  Built,      // the last build of this command succeeded
};

// The state of the unit output directory for `command` (the compiler and its arguments without -B).
TUnitsState ReadUnitsState(const TBuildInputs &inputs, const std::vector<std::string> &command);
// Records it; the directory must exist. Raises System::EFileWriteError.
void WriteUnitsState(const TBuildInputs &inputs, const std::vector<std::string> &command, TUnitsState state);

// Whether the target exists and is newer than every source listed above. At most 20 000 directory entries are
// looked at; a project with more is always built.
bool IsTargetNewerThanSources(const TBuildInputs &inputs);

} // namespace Host
