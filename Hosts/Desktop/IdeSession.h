// One session of quorvex-ide: the main loop on Qt's event loop, the IDE of Hosts/Common on it and published, the
// plug-in library loaded, the project opened and the main window around them; the IDE's message boxes are Qt's. The
// QApplication must exist first.
//
// Order of the end: the window goes first (it gives back the IDE's events and its menu items), then the editor's
// modules close while the plug-in still hears them, the loop drops what is queued on it (the plug-in's procedures,
// while its code is still loaded), then the plug-in, the IDE and last the loop.
#pragma once

#include "HostIde.h"
#include "IdeWindow.h"
#include "MessageBoxes.h"
#include "PluginLibrary.h"
#include "QtLoop.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <string>

namespace Desktop {

class TIdeSession {
public:
  // project may be empty (no project open). Raises EPluginError when the plug-in cannot be loaded, and the IDE's
  // error when the project cannot be read.
  TIdeSession(const std::string &project, const std::string &pluginPath);
  ~TIdeSession();
  TIdeSession(const TIdeSession &) = delete;
  TIdeSession &operator=(const TIdeSession &) = delete;

  TQtLoop &Loop() { return FLoop; }
  Host::THostIde &Ide() { return FIde; }
  TIdeWindow &Window() { return *FWindow; }

private:
  // The developer's key and mouse input in any window of the application, told to the system layer, whose last input
  // is the later of that and the desktop's own (the X11 screen-saver extension, where there is one).
  class TInputWatch : public QObject {
  public:
    explicit TInputWatch(TIdeSession &session) : FSession(session) {}
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    TIdeSession &FSession;
  };

  TMessageBoxes FBoxes{QStringLiteral("Quorvex IDE")}; // the IDE's message boxes: outlive it
  TQtLoop FLoop;
  Host::THostIde FIde;
  TInputWatch FInputWatch{*this};
  std::unique_ptr<Host::TPlugin> FPlugin;
  std::unique_ptr<TIdeWindow> FWindow;
};

} // namespace Desktop
