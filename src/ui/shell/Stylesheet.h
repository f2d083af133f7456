#pragma once

// The window's stylesheets as shipped under resources/stylesheet. GUI thread.

#include <QString>

// Text of resources/stylesheet/<filename>, or a notice text when the file is missing.
QString load_stylesheet(const QString &filename);
