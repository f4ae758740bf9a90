// Text that came from outside (test names, messages, file names, error messages) made safe to print on a
// terminal: every control character shows as a visible escape, so nothing a test process or a web page sends
// can move the cursor, retitle the window, change colours or ring the bell. The record it came from is left as it
// is; only what is printed is escaped. Every terminal write of the host goes through it.
#pragma once

#include <string>
#include <string_view>

namespace QuorvexServe {

// "\n", "\r" and "\t" for line feed, carriage return and tab; "\xHH" (two lower-case hex digits) for every other
// C0 control, for DEL and for each byte that is not part of well-formed UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF included); "\u0080" to "\u009f" for the C1 controls. Everything else, backslashes
// too, is kept as it is.
std::string TerminalText(std::string_view text);

} // namespace QuorvexServe
