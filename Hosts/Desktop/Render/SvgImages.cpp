/*
 * Maps a role name to a resource path and the path to an icon; a role with no picture, or no file
 * behind it, ends as a null icon.
 */
#include "SvgImages.h"

#include "PictureNames.h"
#include "Vcl/ImgList.h"

#include <QFile>

#include <array>
#include <string>

namespace Desktop {

namespace {

constexpr int ProgressFrames = 12;

} // namespace

QString TSvgImageSource::PathOf(std::string_view role) {
  const std::string_view picture = Host::PictureOf(role);
  if (picture.empty())
    return {};
  const QString path = QStringLiteral(":/images/%1.svg").arg(QString::fromUtf8(picture.data(), picture.size()));
  // QIcon does not count as null when its file is missing, so the check here is what makes
  // isNull() meaningful to callers.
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
  // Frames are numbered from 1, Progress1 to Progress12; an undrawn one stays in the list as a
  // null icon.
  for (int i = 1; i <= ProgressFrames; ++i)
    frames.push_back(IconOf("Progress" + std::to_string(i)));
  return frames;
}

} // namespace Desktop
