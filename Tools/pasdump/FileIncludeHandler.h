// Include files from disk: the including file's directory first, then the given directories.
// Names are matched ignoring case and with "\" read as "/", as sources written on Windows expect;
// a name without extension also tries ".inc", ".pp" and ".pas".
#pragma once

#include <string>
#include <vector>

#include "DelphiAST/PasSyntaxTreeBuilder.h"

class TFileIncludeHandler : public DelphiAST::IIncludeHandler {
public:
  explicit TFileIncludeHandler(std::vector<std::string> searchPath) : FSearchPath(std::move(searchPath)) {}
  bool GetIncludeFileContent(const std::string &parentFileName, const std::string &includeName, std::string &content,
                             std::string &fileName) override;

private:
  std::vector<std::string> FSearchPath;
};

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string &path, std::string &content);
