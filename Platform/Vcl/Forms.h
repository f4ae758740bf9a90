// Frames and forms: the containers a window is built of. Main thread only.
#pragma once

#include "Vcl/Controls.h"

#include <string>

namespace Vcl {

// A reusable group of controls placed inside a form.
class TFrame : public TWinControl {
public:
  TFrame();
};

// A top-level window; it starts hidden, as windows do until shown. Close hides it, as a tool window does.
class TForm : public TWinControl {
public:
  TForm();
  const std::string &Caption() const { return FCaption; }
  void SetCaption(std::string caption) { SetProperty(FCaption, std::move(caption), "Caption"); }
  bool KeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool v) { SetProperty(FKeyPreview, v, "KeyPreview"); }
  void SetClientSize(int width, int height) { SetBounds(Left(), Top(), width, height); }
  void Close() { Hide(); }

private:
  std::string FCaption;
  bool FKeyPreview = false;
};

} // namespace Vcl
