// The plug-in's pictures, drawn as SVG files compiled into the host (Images/, resource prefix ":/images"). An image
// list names a role per index; a role's picture is the file of that name, or of the role it shares a drawing with
// (a filter button shows the picture of the results it lets through, a running row a frame of the progress
// animation). Icons are Qt's SVG icons: drawn afresh at every size and device pixel ratio asked for, so they stay
// crisp at 16 x 16 and on high-density screens.
//
// Threads: the Qt GUI thread only (icons are made on demand).
#pragma once

#include "Renderer.h"

#include <QIcon>

#include <string_view>
#include <vector>

namespace Desktop {

class TSvgImageSource final : public TImageSource {
public:
  QIcon Icon(const Vcl::TImageList &list, int index) const override;
  std::vector<QIcon> Animation(std::string_view name) const override;

  // The picture of a role (or of a bitmap the plug-in names, such as "QuorvexLogo"); null when none is drawn.
  static QIcon IconOf(std::string_view role);
  // The resource path of a role's picture, or empty when none is drawn.
  static QString PathOf(std::string_view role);
};

} // namespace Desktop
