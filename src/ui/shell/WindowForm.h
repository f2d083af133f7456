#pragma once

// The generated form of the window: the frame and every page's widgets, by the object names
// the pages use. Pages name it WindowForm, so they depend on the form, never on the window.

#include "ui_MainWindow.h"

using WindowForm = Ui_MainWindow;
