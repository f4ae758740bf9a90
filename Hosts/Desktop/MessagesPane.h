// The compiler's messages of the last build (THostBuild's OnCompiled), one row each: kind, file, line, column and
// text, in fpc's order; a build that could not be made shows its reason. Double-clicking a message with a file
// opens it at its line (OnOpen).
//
// Threads: the GUI thread only.
#pragma once

#include "HostBuild.h"

#include <QTreeWidget>

#include <functional>
#include <string>

namespace Desktop {

class TMessagesPane final : public QTreeWidget {
public:
  explicit TMessagesPane(QWidget *parent = nullptr);

  // Shows the build's messages instead of the last ones.
  void ShowBuild(const Host::TCompileResult &result);

  // A message was double-clicked: its file (full path), line and column (1-based; 0 when it names none).
  std::function<void(const std::string &fileName, int line, int column)> OnOpen;

  enum TColumn { colKind, colFile, colLine, colColumn, colText };
};

} // namespace Desktop
