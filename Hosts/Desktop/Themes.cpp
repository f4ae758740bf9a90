/*
 * Keeps the name of the chosen theme in the registry and turns a theme name into colours, once as
 * a list of style colours and once as a Qt palette. SavedTheme reads the value that SaveTheme
 * wrote under the same key. The names in HostThemes and the comparison in PaletteOf must stay the
 * same text, since a theme is known by its name alone.
 */
#include "Themes.h"

#include "System/Registry.h"

#include <QApplication>
#include <QStyle>

namespace Desktop {

namespace {

constexpr const char *AppearanceKey = "\\Software\\Quorvex\\Desktop\\Appearance";
constexpr const char *ThemeValue = "Theme";

} // namespace

std::string SavedTheme() {
  System::TRegistry registry;
  // The type is checked before the read, so a missing value or one of another type counts as no
  // saved theme.
  if (!registry.OpenKey(AppearanceKey, false) || registry.GetDataType(ThemeValue) != System::TRegDataType::rdString)
    return {};
  return registry.ReadString(ThemeValue);
}

void SaveTheme(const std::string &theme) {
  System::TRegistry registry;
  registry.OpenKey(AppearanceKey, true);
  registry.WriteString(ThemeValue, theme);
}

std::vector<Host::THostTheme> HostThemes() {
  // 0x00BBGGRR, as the style services give colours.
  return {{"Light", {{"clGrayText", 0x00808080}, {"clWindow", 0x00FFFFFF}, {"clWindowText", 0x00000000}}},
          {"Dark", {{"clGrayText", 0x00A0A0A0}, {"clWindow", 0x002B2B2B}, {"clWindowText", 0x00F0F0F0}}}};
}

QPalette PaletteOf(const std::string &theme) {
  // The empty name SavedTheme gives when nothing was kept ends here too, as does "dark" in small
  // letters.
  if (theme != "Dark")
    return QApplication::style()->standardPalette();
  QPalette p;
  const QColor window(45, 45, 48), base(43, 43, 43), text(240, 240, 240), disabled(128, 128, 128);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Link, QColor(86, 156, 214));
  p.setColor(QPalette::Highlight, QColor(38, 79, 120));
  p.setColor(QPalette::HighlightedText, Qt::white);
  // Must follow the calls above: setColor without a group writes all the colour groups and would
  // overwrite these disabled greys.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

} // namespace Desktop
