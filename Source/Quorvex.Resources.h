// The plug-in's pictures that go to the IDE itself: the View menu item's icon and the bitmap "QuorvexLogo" of the
// About box and the splash screen. They are drawn here, as 32-bit ARGB pixels, so the library carries no files.
#pragma once

#include <string_view>

#include "ToolsAPI/ToolsAPI.h"

namespace Quorvex {

// Image 0 of the explorer window's image list as an icon: 16 x 16.
ToolsAPI::TOTAImage ExplorerIcon();

// A new handle on the bitmap resource of that name, or null when the library has none by that name.
ToolsAPI::TOTABitmap LoadBitmapResource(std::string_view name);

} // namespace Quorvex
