/*
 * Gives frames and forms a starting size and hides forms.
 */
#include "Vcl/Forms.h"

namespace Vcl {

TFrame::TFrame() { SetBounds(0, 0, 320, 240); }

TForm::TForm() {
  SetBounds(0, 0, 640, 480);
  SetVisible(false);
}

} // namespace Vcl
