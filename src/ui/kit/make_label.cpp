/*
 * Returns a new, unparented QLabel, named and styled from the theme; the caller takes ownership.
 */
#include "ui/kit/make_label.h"

namespace tallymed {

QLabel* makeLabel(const QString& text, TextStyle style, QRgb color, const QString& objectName, bool wordWrap) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    AppTheme::styleText(label, style, color);
    label->setWordWrap(wordWrap);
    return label;
}

} // namespace tallymed
