// The bindings of the renderer, made by the class of the control alone.
#pragma once

#include "Renderer.h"

#include "Vcl/Graphics.h"

#include <QColor>

#include <memory>

namespace Desktop {

// The binding of a standard control (labels, edits, buttons, panels, toolbars, ...); a plain container for any other
// control.
std::unique_ptr<TBinding> MakeControlBinding(TRenderer &renderer, Vcl::TControl &control, QWidget *parent);
// The binding of a tree control, or nullptr when control is none.
std::unique_ptr<TBinding> MakeTreeBinding(TRenderer &renderer, Vcl::TControl &control, QWidget *parent);

// An invalid colour for system colours and clNone/clDefault: the widget keeps its palette's.
QColor QColorOf(Vcl::TColor color);

} // namespace Desktop
