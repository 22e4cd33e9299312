#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace tallymed {

// `text` wrapped at word boundaries (anywhere inside a word too long for a line) into at most
// `maxLines` lines of `width`; when more would be needed, the last line kept is cut with an
// ellipsis where `elide` says (at its end unless told otherwise).
QStringList clampedLines(const QString& text, const QFont& font, qreal width, int maxLines,
                         Qt::TextElideMode elide = Qt::ElideRight);

// A label of up to `maxLines` lines that cuts what does not fit with an ellipsis, and asks for
// the height of the lines it actually shows (a QLabel with word wrap can only grow).
class ClampedText : public QWidget {
    Q_OBJECT

public:
    ClampedText(const QString& text, const QFont& font, QRgb color, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // Where a text too long is cut; the end by default.
    void setElideMode(Qt::TextElideMode elide);
    // The lines as drawn at the current width.
    QStringList displayedLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QRgb m_color;
    int m_maxLines;
    Qt::TextElideMode m_elide = Qt::ElideRight;
};

} // namespace tallymed
