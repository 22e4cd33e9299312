/*
 * Shows plain, mouse-selectable text in the theme's mono style; setColor falls back to the ink
 * colour when given an invalid colour, which is the constructor's default.
 */
#include "ui/kit/mono_text.h"

#include "ui/kit/theme.h"

namespace tallymed {

MonoText::MonoText(const QString& text, const QColor& color, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("monoText"));
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setColor(color);
}

void MonoText::setColor(const QColor& color) {
    AppTheme::styleText(this, TextStyle::mono, color.isValid() ? color.rgba() : AppTheme::ink);
}

} // namespace tallymed
