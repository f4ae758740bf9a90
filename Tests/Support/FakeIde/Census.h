// Every kind of registration a plug-in can make in the in-memory IDE, counted, so that a test compares the IDE
// before the plug-in, while it runs and after it is gone.
#pragma once

#include <cstddef>

#include "FakeIde.h"

namespace FakeIde {

struct TCensus {
  std::size_t ViewItems, Icons, Bindings, Keys, IdeNotifiers, DebuggerNotifiers, AboutEntries, SplashBitmaps, Pages,
      Creators, ThemingNotifiers, FileSystems, DesktopFields;
  friend bool operator==(const TCensus &, const TCensus &) = default;
};

// The View menu is the main menu's "ViewsMenu"; counts 0 items when there is none.
inline TCensus TakeCensus(const TFakeIde &ide) {
  std::size_t viewItems = 0;
  for (int i = 0; i < ide.Native->MainMenu->GetCount(); ++i)
    if (auto item = ide.Native->MainMenu->GetItem(i); item->GetName() == "ViewsMenu") {
      viewItems = static_cast<std::size_t>(item->GetCount());
      break;
    }
  return {viewItems,
          ide.Native->ImageList->Images.size(),
          ide.Keyboard->Bindings.Count(),
          ide.Keyboard->Keys.size(),
          ide.Services->Notifiers.Count(),
          ide.Debugger->Notifiers.Count(),
          ide.AboutBox->Entries.Count(),
          ide.SplashScreen->Entries.size(),
          ide.OptionsServices->Pages.size(),
          ide.ProjectManager->Creators.Count(),
          ide.Theming->Notifiers.Count(),
          ide.Modules->FileSystems.Count(),
          ide.Desktop->Fields.size()};
}

} // namespace FakeIde
