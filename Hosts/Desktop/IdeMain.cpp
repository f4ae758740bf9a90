// quorvex-ide: the desktop IDE host. It loads the plug-in library like any IDE host, stands in for the IDE with the
// services of Hosts/Common (real project files, Free Pascal builds, the debugger, editor buffers over files) on Qt's
// event loop, and draws the plug-in's headless windows with the renderer.
//
//   quorvex-ide [--plugin LIB] [PROJECT]
#include "IdeSession.h"

#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <memory>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

const char *Usage = "usage: quorvex-ide [--plugin LIB] [PROJECT]\n"
                    "  PROJECT       a .dproj, .lpi or .groupproj to open\n"
                    "  --plugin LIB  the plug-in library (default: libQuorvex290.so beside the program)\n";

} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorvex-ide"));
  std::string project, plugin;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const std::string arg = args[i].toStdString();
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage;
      return 0;
    }
    if (arg == "--plugin" && i + 1 < args.size()) {
      plugin = args[++i].toStdString();
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "quorvex-ide: unknown option \"" << arg << "\"\n" << Usage;
      return 3;
    } else if (project.empty()) {
      project = arg;
    } else {
      std::cerr << "quorvex-ide: one project only (\"" << arg << "\" is a second)\n" << Usage;
      return 3;
    }
  }
  try {
    Desktop::TIdeSession session(project, plugin);
    // The splash screen shows what the plug-ins gave it while the window comes up.
    std::unique_ptr<QSplashScreen> splash;
    for (const Host::THostPluginInfo &entry : session.Ide().SplashBitmaps())
      if (const QImage image = Desktop::ImageOf(entry.Image); !image.isNull() && !splash) {
        splash = std::make_unique<QSplashScreen>(QPixmap::fromImage(image));
        splash->showMessage(QString::fromStdString(entry.Title), Qt::AlignBottom | Qt::AlignHCenter);
        splash->show();
        QApplication::processEvents();
      }
    session.Window().show();
    if (splash)
      splash->finish(&session.Window());
    return QApplication::exec();
  } catch (const std::exception &e) {
    std::cerr << "quorvex-ide: " << e.what() << "\n";
    return 3;
  }
}
