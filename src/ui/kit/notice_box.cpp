/*
 * Draws a rounded, bordered box holding an icon beside word-wrapped text, coloured by its tone.
 * colorsFor maps a tone to fill, border, icon and text colours. applyTone sets the size-dependent
 * parts (margins, icon pixmap, text style) whenever the tone changes, while paintEvent looks up
 * the fill and border again on each paint. The constructor builds the layout before calling
 * applyTone, because applyTone reaches it through layout().
 */
#include "ui/kit/notice_box.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/rounded_panel.h"
#include "ui/kit/status_colors.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tallymed {

namespace {

struct NoticeColors {
    QColor fill;
    QColor border;
    QColor icon;
    QColor text;
};

// Highlight has no case of its own: it, and any value outside the listed ones, falls through to
// the primary-tint set after the switch.
NoticeColors colorsFor(NoticeBox::Tone tone) {
    switch (tone) {
    case NoticeBox::Tone::quiet:
        return {QColor::fromRgba(AppTheme::surface), QColor::fromRgba(AppTheme::divider),
                QColor::fromRgba(AppTheme::secondary), QColor::fromRgba(AppTheme::muted)};
    case NoticeBox::Tone::warning:
    case NoticeBox::Tone::danger: {
        const StatusColors c =
            StatusColors::forTone(tone == NoticeBox::Tone::warning ? StatusTone::warning : StatusTone::danger);
        return {c.background, c.border, c.foreground, QColor::fromRgba(AppTheme::ink)};
    }
    case NoticeBox::Tone::highlight:
        break;
    }
    return {QColor::fromRgba(AppTheme::primaryTint), QColor::fromRgba(AppTheme::divider),
            QColor::fromRgba(AppTheme::primary), QColor::fromRgba(AppTheme::ink)};
}

} // namespace

NoticeBox::NoticeBox(const QString& iconName, const QString& text, Tone tone, QWidget* parent)
    : QWidget(parent), m_tone(tone), m_radius(AppTheme::cardRadius), m_iconName(iconName), m_icon(new QLabel(this)),
      m_label(new QLabel(text, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(10);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    m_label->setWordWrap(true);
    layout->addWidget(m_label, 1);
    applyTone();
}

void NoticeBox::setTone(Tone tone) {
    // Nothing is re-applied for the same tone, which would only rebuild the same pixmap and style.
    if (tone != m_tone) {
        m_tone = tone;
        applyTone();
    }
}

void NoticeBox::setCornerRadius(int radius) {
    m_radius = radius;
    update();
}

void NoticeBox::setText(const QString& text) {
    m_label->setText(text);
}

void NoticeBox::applyTone() {
    const NoticeColors colors = colorsFor(m_tone);
    const bool quiet = m_tone == Tone::quiet;
    // Quiet boxes are tighter: an 18 px icon and 12/10 px margins, against a 20 px icon and 14/12
    // px margins for the other tones.
    const int iconSize = quiet ? 18 : 20;
    layout()->setContentsMargins(quiet ? 12 : 14, quiet ? 10 : 12, quiet ? 12 : 14, quiet ? 10 : 12);
    // The pixmap is rendered for the device pixel ratio the widget has at the time of the call.
    m_icon->setPixmap(materialPixmap(m_iconName, iconSize, colors.icon, devicePixelRatioF()));
    m_icon->setFixedSize(iconSize, iconSize);
    AppTheme::styleText(m_label, quiet ? TextStyle::small : TextStyle::body, colors.text.rgba());
    update();
}

void NoticeBox::paintEvent(QPaintEvent*) {
    const NoticeColors colors = colorsFor(m_tone);
    QPainter painter(this);
    paintRoundedPanel(painter, QRectF(rect()), colors.fill, colors.border, m_radius);
}

} // namespace tallymed
