/*
 * Assembles a key-figure card inside a SurfacePanel: the tone-coloured icon square, the muted
 * label, the shrinking value, the caption and an optional extra widget. A trailing stretch keeps
 * the content at the top. IconSquare repaints its rounded panel and glyph from StatusColors for
 * the current tone. FittedValue works out its font from its current width on every paint, so new
 * values and resizes need no extra bookkeeping. valuePixelSize runs the same fitting as painting,
 * so it reports the size drawn at the current width.
 */
#include "ui/kit/kpi_card.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/rounded_panel.h"
#include "ui/kit/status_colors.h"
#include "ui/kit/tabular_text.h"
#include "ui/kit/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

class KpiCard::IconSquare : public QWidget {
public:
    IconSquare(QString iconName, StatusTone tone, QWidget* parent)
        : QWidget(parent), m_iconName(std::move(iconName)), m_tone(tone) {
        setFixedSize(36, 36);
    }
    void setTone(StatusTone tone) {
        m_tone = tone;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const StatusColors colors = StatusColors::forTone(m_tone);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintRoundedPanel(painter, QRectF(rect()), colors.background, colors.border, AppTheme::controlRadius);
        // An 8 px inset on the fixed 36 px square leaves a 20 px glyph.
        paintMaterialIcon(painter, QRectF(rect()).adjusted(8, 8, -8, -8), m_iconName, colors.foreground);
    }

private:
    QString m_iconName;
    StatusTone m_tone;
};

// The value in the key-figure style, scaled down step by step until it fits the width.
class KpiCard::FittedValue : public QWidget {
public:
    explicit FittedValue(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) {
        setObjectName(QStringLiteral("kpiValue"));
        // The Ignored horizontal policy lets the layout give the value any width, however long the
        // text, and the font shrinks to match instead of widening the card.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(AppTheme::lineHeight(TextStyle::keyFigure));
    }
    void setText(const QString& text) {
        m_text = text;
        setAccessibleName(text);
        update();
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override { return {120, AppTheme::lineHeight(TextStyle::keyFigure)}; }

    QFont fittedFont() const {
        QFont f = AppTheme::font(TextStyle::keyFigure);
        const int full = f.pixelSize();
        // Steps down one pixel at a time from the key-figure size to a floor of 12 px. If the text
        // still does not fit at 12, the loop ends and the 12 px font is used anyway.
        for (int size = full; size >= 12; --size) {
            f.setPixelSize(size);
            if (tabularTextWidth(f, m_text) <= width()) {
                return f;
            }
        }
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(fittedFont());
        painter.setPen(QColor::fromRgba(AppTheme::ink));
        drawTabularText(painter, QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

KpiCard::KpiCard(const QString& label, const QString& value, const QString& caption, const QString& iconName,
                 StatusTone tone, QWidget* extra, QWidget* parent)
    : SurfacePanel(20, parent), m_icon(new IconSquare(iconName, tone, this)), m_label(new QLabel(label)),
      m_value(new FittedValue(value, this)), m_caption(new QLabel(caption)) {
    setObjectName(QStringLiteral("kpiCard"));
    contentLayout()->setSpacing(4);
    contentLayout()->addWidget(m_icon, 0, Qt::AlignLeft);
    contentLayout()->addSpacing(10);

    m_label->setObjectName(QStringLiteral("kpiLabel"));
    AppTheme::styleText(m_label, TextStyle::body, AppTheme::muted);
    m_label->setWordWrap(true);
    contentLayout()->addWidget(m_label);
    contentLayout()->addWidget(m_value);

    m_caption->setObjectName(QStringLiteral("kpiCaptionLabel"));
    AppTheme::styleText(m_caption, TextStyle::small, AppTheme::muted);
    m_caption->setWordWrap(true);
    contentLayout()->addWidget(m_caption);
    // An empty caption hides its label so no spacing is spent on it; setCaption keeps the same
    // rule.
    m_caption->setVisible(!caption.isEmpty());

    if (extra != nullptr) {
        contentLayout()->addSpacing(8);
        contentLayout()->addWidget(extra);
    }
    contentLayout()->addStretch(1);
    // FittedValue's constructor sets no accessible name, so it is set here to match the initial
    // value.
    m_value->setAccessibleName(value);
}

void KpiCard::setValue(const QString& value) {
    m_value->setText(value);
}

QString KpiCard::value() const {
    return m_value->text();
}

void KpiCard::setCaption(const QString& caption) {
    m_caption->setText(caption);
    m_caption->setVisible(!caption.isEmpty());
}

void KpiCard::setTone(StatusTone tone) {
    m_icon->setTone(tone);
}

int KpiCard::valuePixelSize() const {
    return m_value->fittedFont().pixelSize();
}

} // namespace tallymed
