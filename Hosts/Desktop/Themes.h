// The host's themes, "Light" and "Dark": what the IDE's theming services report (their style colours among it) and
// the Qt palette of the host's own widgets under each. The plug-in's windows take the palette's system colours and
// set their own over them when the theming services tell them the theme changed.
#pragma once

#include "HostIde.h"

#include <QPalette>

#include <string>
#include <vector>

namespace Desktop {

// Light first: the theme a session starts in.
std::vector<Host::THostTheme> HostThemes();
// The palette of a theme HostThemes names; the style's own for any other.
QPalette PaletteOf(const std::string &theme);

// The theme the developer chose last, kept in the host's registry; empty when none was kept. Errors of the registry
// raise.
std::string SavedTheme();
void SaveTheme(const std::string &theme);

} // namespace Desktop
