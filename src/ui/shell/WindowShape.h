#pragma once

// The rounded corners of the frameless windows (the main window, the announcement and author
// dialogs). Drawn with see-through corners where the system composes windows (Windows, Wayland,
// X with a compositing manager); under X without one, see-through parts show black, so the
// corners are cut away by a mask instead. GUI thread.

class QWidget;

namespace WindowShape {

// Whether see-through parts of a window show what lies behind it.
bool translucency_shown();

// Gives the frameless `window` rounded corners of `radius` pixels: see-through when
// `translucent`, else cut out by a mask that follows its size (none while it is maximised or
// full screen).
void round_corners(QWidget *window, int radius, bool translucent = translucency_shown());

} // namespace WindowShape
