#include "SvgImages.h"

#include "Vcl/ImgList.h"

#include <QFile>

#include <array>
#include <string>

namespace Desktop {

namespace {

// Roles that show another role's drawing.
struct TAlias {
  std::string_view Role, Picture;
};
constexpr std::array Aliases{
    TAlias{"ShowWarnings", "Warning"}, TAlias{"ShowPassed", "Passed"},    TAlias{"ShowSkipped", "Skipped"},
    TAlias{"Running1", "Progress1"},   TAlias{"Running2", "Progress2"},   TAlias{"Running3", "Progress3"},
    TAlias{"Running4", "Progress4"},   TAlias{"Running5", "Progress5"},   TAlias{"Running6", "Progress6"},
    TAlias{"Running7", "Progress7"},   TAlias{"Running8", "Progress8"},   TAlias{"Running9", "Progress9"},
    TAlias{"Running10", "Progress10"}, TAlias{"Running11", "Progress11"}, TAlias{"Running12", "Progress12"},
};

constexpr int ProgressFrames = 12;

} // namespace

QString TSvgImageSource::PathOf(std::string_view role) {
  std::string_view picture = role;
  for (const TAlias &a : Aliases)
    if (a.Role == role)
      picture = a.Picture;
  if (picture.empty())
    return {};
  const QString path = QStringLiteral(":/images/%1.svg").arg(QString::fromUtf8(picture.data(), picture.size()));
  return QFile::exists(path) ? path : QString();
}

QIcon TSvgImageSource::IconOf(std::string_view role) {
  const QString path = PathOf(role);
  return path.isEmpty() ? QIcon() : QIcon(path);
}

QIcon TSvgImageSource::Icon(const Vcl::TImageList &list, int index) const {
  if (index < 0 || index >= list.Count())
    return {};
  return IconOf(list.Role(index));
}

std::vector<QIcon> TSvgImageSource::Animation(std::string_view name) const {
  std::vector<QIcon> frames;
  if (name != "progress")
    return frames;
  for (int i = 1; i <= ProgressFrames; ++i)
    frames.push_back(IconOf("Progress" + std::to_string(i)));
  return frames;
}

} // namespace Desktop
