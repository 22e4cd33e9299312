#pragma once

#include "ui/kit/status_tone.h"

#include <QString>

#include <memory>

class QPainter;
class QSize;

namespace tallymed {

class StatusPill;

// Draws kit pills inside item delegates: one hidden StatusPill is set up and rendered per use,
// so rows look exactly like pills elsewhere without a widget per row.
class PillPainter {
public:
    PillPainter();
    ~PillPainter();
    PillPainter(const PillPainter&) = delete;
    PillPainter& operator=(const PillPainter&) = delete;

    QSize size(const QString& text, StatusTone tone, const QString& icon = QString());
    // Draws the pill with its left edge at `x`, vertically centred on `centreY`; returns its width.
    int paint(QPainter& painter, int x, int centreY, const QString& text, StatusTone tone,
              const QString& icon = QString());

private:
    void prepare(const QString& text, StatusTone tone, const QString& icon);

    std::unique_ptr<StatusPill> m_pill;
    QString m_text;
    StatusTone m_tone = StatusTone::neutral;
    QString m_icon;
};

} // namespace tallymed
