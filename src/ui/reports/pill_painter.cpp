/*
 * Keeps one off-screen StatusPill and rebuilds it only when the text, tone or icon differs from
 * the last call. A delegate painting many cells with the same pill therefore reuses one widget.
 * size and paint both go through prepare, so paint renders exactly the pill it measured.
 */
#include "ui/reports/pill_painter.h"

#include "ui/kit/status_pill.h"

#include <QPainter>

namespace tallymed {

PillPainter::PillPainter() = default;
PillPainter::~PillPainter() = default;

void PillPainter::prepare(const QString& text, StatusTone tone, const QString& icon) {
    // The null check catches the first call, before any pill exists.
    if (!m_pill || m_text != text || m_tone != tone || m_icon != icon) {
        m_text = text;
        m_tone = tone;
        m_icon = icon;
        m_pill = std::make_unique<StatusPill>(text, tone, icon);
        // WA_DontShowOnScreen keeps the pill off screen while render can still draw it.
        m_pill->setAttribute(Qt::WA_DontShowOnScreen);
        m_pill->resize(m_pill->sizeHint());
    }
}

QSize PillPainter::size(const QString& text, StatusTone tone, const QString& icon) {
    prepare(text, tone, icon);
    return m_pill->sizeHint();
}

int PillPainter::paint(QPainter& painter, int x, int centreY, const QString& text, StatusTone tone,
                       const QString& icon) {
    const QSize hint = size(text, tone, icon);
    painter.save();
    // Integer halving of the height: a 23 px pill centred on y 40 starts at y 29.
    painter.translate(x, centreY - hint.height() / 2);
    m_pill->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.restore();
    return hint.width();
}

} // namespace tallymed
