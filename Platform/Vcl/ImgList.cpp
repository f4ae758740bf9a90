/*
 * Keeps an ordered list of image roles, in which a role's position is its image index, and
 * announces changes.
 */
#include "Vcl/ImgList.h"

#include <algorithm>
#include <stdexcept>

namespace Vcl {

void TImageList::SetSize(int width, int height) {
  if (width == FWidth && height == FHeight)
    return;
  FWidth = width;
  FHeight = height;
  Changed("Size");
}

int TImageList::Add(std::string role) {
  FRoles.push_back(std::move(role));
  Changed("Images");
  return Count() - 1;
}

// Searches from the front, so the first of several equal roles wins; -1 means not found, and Role
// throws on it.
int TImageList::IndexOf(std::string_view role) const {
  const auto it = std::find(FRoles.begin(), FRoles.end(), role);
  return it == FRoles.end() ? -1 : static_cast<int>(it - FRoles.begin());
}

const std::string &TImageList::Role(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("TImageList " + Name() + ": no image " + std::to_string(index) + " (the list holds " +
                            std::to_string(Count()) + ")");
  return FRoles[static_cast<std::size_t>(index)];
}

void TImageList::Clear() {
  // Clearing an empty list announces nothing.
  if (FRoles.empty())
    return;
  FRoles.clear();
  Changed("Images");
}

} // namespace Vcl
