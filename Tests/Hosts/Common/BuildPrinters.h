// Readable test failures for the build's values.
#pragma once

#include "ChildProcess.h"
#include "CompilerMessages.h"

#include <ostream>

namespace Host {

inline void PrintTo(const TCompilerMessage &m, std::ostream *os) {
  *os << KindText(m.Kind) << " " << m.FileName << "(" << m.Line << "," << m.Column << ") " << m.Text;
}
inline void PrintTo(const TProcessExit &exit, std::ostream *os) { *os << DescribeExit(exit); }

} // namespace Host
