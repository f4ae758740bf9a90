#include "IdeSession.h"

#include "Themes.h"

#include "System/Environment.h"
#include "System/SysUtils.h"

#include <QApplication>
#include <QEvent>

#include <iostream>

namespace Desktop {

bool TIdeSession::TInputWatch::eventFilter(QObject *, QEvent *event) {
  switch (event->type()) {
  case QEvent::KeyPress:
  case QEvent::MouseButtonPress:
  case QEvent::MouseMove:
  case QEvent::Wheel:
    System::SetLastInputTick(static_cast<std::uint32_t>(FSession.FLoop.Clock().GetTickCount()));
    break;
  default:
    break;
  }
  return false;
}

TIdeSession::TIdeSession(const std::string &project, const std::string &pluginPath)
    : FIde(
          "Desktop", [](const std::string &message) { std::cerr << "quorvex-ide: " << message << "\n"; }, FLoop,
          [this] { FLoop.Shutdown(); }) {
  System::SetLastInputTick(static_cast<std::uint32_t>(FLoop.Clock().GetTickCount()));
  FIde.SetDialogs(&FBoxes);
  qApp->installEventFilter(&FInputWatch);
  FLoop.OnException = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception &e) {
      std::cerr << "quorvex-ide: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "quorvex-ide: an unknown exception left a procedure of the main loop\n";
    }
  };
  // Themed before the plug-in loads: it asks as it starts. The theme chosen last, if it is still one of the host's.
  FIde.EnableThemes(HostThemes());
  try {
    FIde.SetActiveTheme(SavedTheme());
  } catch (const std::exception &e) {
    std::cerr << "quorvex-ide: the theme chosen last could not be read: " << e.what() << "\n";
  }
  qApp->setPalette(PaletteOf(FIde.ActiveTheme()));
  FIde.Publish();
  FPlugin = std::make_unique<Host::TPlugin>(Host::FindPlugin(pluginPath));
  if (!project.empty())
    FIde.OpenProject(project);
  FWindow = std::make_unique<TIdeWindow>(FIde);
}

TIdeSession::~TIdeSession() {
  qApp->removeEventFilter(&FInputWatch);
  FWindow.reset();
  FIde.Editor().CloseAll();
  // What the plug-in still has queued is its code: it goes while the library is loaded, and whatever the plug-in
  // queues while it ends is dropped at once.
  FLoop.Shutdown();
  FPlugin.reset();
}

} // namespace Desktop
