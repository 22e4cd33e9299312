#pragma once

#include "ui/kit/theme.h"

#include <QLabel>
#include <QString>

namespace tallymed {

// A label in one of the theme's text styles and colours, named for tests; `wordWrap` for text that
// may run over more than one line.
QLabel* makeLabel(const QString& text, TextStyle style, QRgb color, const QString& objectName, bool wordWrap = false);

} // namespace tallymed
