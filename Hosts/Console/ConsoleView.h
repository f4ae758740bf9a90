// The plain-text picture of a results frame: both trees (by type and by fixture), the status line and the
// progress, as a terminal host prints it.
#pragma once

#include <string>

namespace Quorvex {
class TTestResultsFrame;
}

namespace QuorvexServe {

struct TViewHeader {
  std::string BaseUrl;                   // where the listener is reached
  std::string IniName;                   // the client configuration file written
  std::size_t Received = 0;              // results received so far
  std::string Program = "quorvex-serve"; // the program that shows it, at the head of the picture
};

// The whole picture, lines ending in "\n". Hidden nodes are left out; every other node is shown expanded. Texts
// go through TerminalText: the only line breaks are the picture's own and those of a message, whose lines continue
// at its indent; no other control character reaches the terminal.
std::string RenderView(Quorvex::TTestResultsFrame &frame, const TViewHeader &header);

// The status line with the progress, one line without line end ("Running ... [#####     ] 5/9").
std::string RenderStatus(Quorvex::TTestResultsFrame &frame);

} // namespace QuorvexServe
