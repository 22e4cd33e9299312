/*
 * Draws icons as ligature text in the Material Icons font. paintMaterialIcon sizes the font to the
 * square's side and draws the name centred in it. The pixmap helper and the QIcon engine both
 * render through it, so glyphs are sized and coloured the same way on every path. The engine keeps
 * the name and two colours, uses the disabled colour in disabled mode, and draws afresh at each
 * requested size. hasMaterialIcon checks that the font is really installed and that the name
 * shapes into a single real glyph.
 */
#include "ui/kit/material_icon.h"

#include "ui/kit/theme.h"

#include <QFontInfo>
#include <QIconEngine>
#include <QPainter>
#include <QTextLayout>

namespace tallymed {

namespace {

class MaterialIconEngine : public QIconEngine {
public:
    MaterialIconEngine(QString name, QColor color, QColor disabledColor)
        : m_name(std::move(name)), m_color(std::move(color)), m_disabledColor(std::move(disabledColor)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        paintMaterialIcon(*painter, QRectF(rect), m_name, mode == QIcon::Disabled ? m_disabledColor : m_color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The buffer is size times scale in device pixels, but the device pixel ratio makes the
        // painter work in logical pixels, so the glyph is painted at the logical size.
        QPixmap pm(size * scale);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }

    QIconEngine* clone() const override { return new MaterialIconEngine(m_name, m_color, m_disabledColor); }

    QString key() const override { return QStringLiteral("tallymed.material"); }

private:
    QString m_name;
    QColor m_color;
    QColor m_disabledColor;
};

} // namespace

QFont materialIconFont(int pixelSize) {
    QFont f(QStringLiteral("Material Icons"));
    f.setPixelSize(qMax(1, pixelSize));
    // With font merging turned off, a glyph the icon font lacks cannot be drawn from a fallback
    // font instead.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

bool hasMaterialIcon(const QString& name) {
    const QFont f = materialIconFont(24);
    // QFontInfo reports the family actually matched, so any other family means the icon font is
    // not installed.
    if (QFontInfo(f).family() != QStringLiteral("Material Icons")) {
        return false;
    }
    QTextLayout layout(name, f);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    // A known ligature name shapes into one glyph, while an unknown name stays several glyphs;
    // glyph index 0 is the font's missing-glyph.
    return runs.size() == 1 && runs.front().glyphIndexes().size() == 1 && runs.front().glyphIndexes().front() != 0;
}

void paintMaterialIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0 || name.isEmpty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(materialIconFont(qRound(side)));
    painter.setPen(color);
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawText(square, Qt::AlignCenter | Qt::TextSingleLine, name);
    painter.restore();
}

QPixmap materialPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paintMaterialIcon(painter, QRectF(0, 0, size, size), name, color);
    return pm;
}

QIcon materialIcon(const QString& name, const QColor& color, const QColor& disabledColor) {
    const QColor disabled = disabledColor.isValid() ? disabledColor : QColor::fromRgba(AppTheme::hint);
    return QIcon(new MaterialIconEngine(name, color, disabled));
}

} // namespace tallymed
