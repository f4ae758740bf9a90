// The messages of a Free Pascal compile, read from what fpc prints with -vew and -vb:
//
//     /home/dev/Tests/Calc.pas(12,4) Error: Identifier not found "Foo"
//     Tests.dpr(30) Fatal: There were 1 errors compiling module, stopping
//     Error: /usr/bin/ppcx64 returned an error exitcode
//
// Everything else fpc prints (its banner, "Compiling ...", "Linking ...") is no message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Host {

enum class TCompilerMessageKind { Hint, Note, Warning, Error, Fatal };

struct TCompilerMessage {
  TCompilerMessageKind Kind = TCompilerMessageKind::Error;
  std::string FileName; // full path; empty when the message names no file
  int Line = 0;         // 1-based; 0 when the message names no line
  int Column = 0;       // 1-based; 0 when the message names no column
  std::string Text;
  friend bool operator==(const TCompilerMessage &, const TCompilerMessage &) = default;
};

// "Hint", "Note", "Warning", "Error", "Fatal": the words fpc prints.
std::string_view KindText(TCompilerMessageKind kind);

// The message of one line of fpc's output, or nullopt when the line is none. A relative file name (fpc names the
// module being compiled that way in some messages) is taken relative to baseDirectory.
std::optional<TCompilerMessage> ParseCompilerMessage(std::string_view line, const std::string &baseDirectory);

} // namespace Host
