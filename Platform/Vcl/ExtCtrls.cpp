/*
 * Gives a new panel or image its starting size.
 */
#include "Vcl/ExtCtrls.h"

namespace Vcl {

TPanel::TPanel() { SetBounds(0, 0, 185, 41); }

TImage::TImage() { SetBounds(0, 0, 105, 105); }

} // namespace Vcl
