// The plug-in's pictures are named by the roles its image lists give each index; a host draws one picture per name.
// Some roles show another role's drawing: a filter button the picture of the results it lets through, a running
// row a frame of the progress animation.
#pragma once

#include <array>
#include <string_view>

namespace Host {

// The name of the picture that shows role (the role itself unless it shares another's drawing).
constexpr std::string_view PictureOf(std::string_view role) {
  struct TAlias {
    std::string_view Role, Picture;
  };
  constexpr std::array aliases{
      TAlias{"ShowWarnings", "Warning"}, TAlias{"ShowPassed", "Passed"},    TAlias{"ShowSkipped", "Skipped"},
      TAlias{"Running1", "Progress1"},   TAlias{"Running2", "Progress2"},   TAlias{"Running3", "Progress3"},
      TAlias{"Running4", "Progress4"},   TAlias{"Running5", "Progress5"},   TAlias{"Running6", "Progress6"},
      TAlias{"Running7", "Progress7"},   TAlias{"Running8", "Progress8"},   TAlias{"Running9", "Progress9"},
      TAlias{"Running10", "Progress10"}, TAlias{"Running11", "Progress11"}, TAlias{"Running12", "Progress12"},
  };
  for (const TAlias &alias : aliases)
    if (alias.Role == role)
      return alias.Picture;
  return role;
}

} // namespace Host
