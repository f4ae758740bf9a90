// An image list as roles by index: the pictures themselves belong to the view, which maps each role to one.
#pragma once

#include "Vcl/Classes.h"

#include <string>
#include <vector>

namespace Vcl {

class TImageList : public TComponent {
public:
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetSize(int width, int height);

  // Appends an image playing role and returns its index.
  int Add(std::string role);
  // Index of the first image playing role (exact text), or -1.
  int IndexOf(std::string_view role) const;
  // Throws std::out_of_range for an index that is not there.
  const std::string &Role(int index) const;
  int Count() const { return static_cast<int>(FRoles.size()); }
  void Clear();

private:
  int FWidth = 16, FHeight = 16;
  std::vector<std::string> FRoles;
};

} // namespace Vcl
