#pragma once

#include <QFont>
#include <QLabel>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

namespace tallymed {

// Breaks `text` into lines of at most `width` pixels in `font` (at word boundaries, inside a
// word only when it is longer than a line) and keeps at most `maxLines` of them, the last one
// cut with an ellipsis when text is left over.
QStringList clampTextLines(const QString& text, const QFont& font, qreal width, int maxLines);

// The receipt paper's scroll area: as tall as the whole paper when there is room, and down to a
// few lines of it (scrolling) when the preview is given less.
class PaperScrollArea : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int minimumPaperHeight = 160;

    explicit PaperScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// A word-wrapped text line of the receipt paper. QLabel's own size hints lay a wrapped text out at
// several trial widths; the paper has a fixed width, so one measure of the text is enough and the
// layout asks `heightForWidth` for the real height.
class PaperLabel : public QLabel {
    Q_OBJECT

public:
    // The text is given once, here: the measure is kept until the font changes.
    explicit PaperLabel(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    qreal naturalWidth() const;

    mutable qreal m_naturalWidth = -1;
};

// One two-column row of the on-screen receipt: the label at the left, the value right-aligned.
// Each side keeps its natural width when both fit; otherwise the shorter side keeps its own and
// the other wraps in the remaining room. The value may take up to `valueMaxLines` lines, the
// label two; text beyond that is cut with an ellipsis. Plain rows are monospaced 12 medium,
// strong rows 14 extra-bold.
class ReceiptRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 8;

    ReceiptRow(const QString& label, const QString& value, bool strong = false, int valueMaxLines = 2,
               QWidget* parent = nullptr);

    QString label() const { return m_label; }
    QString value() const { return m_value; }
    bool isStrong() const { return m_strong; }
    // The lines as drawn at the row's current width.
    QStringList labelLines() const;
    QStringList valueLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout {
        QStringList label;
        QStringList value;
        qreal labelWidth = 0;
    };
    // Layout passes and the paint ask for the same width several times; the text measuring is
    // the costly part, so the last answer is kept.
    const Layout& layoutFor(int width) const;
    int lineHeight() const;

    QString m_label;
    QString m_value;
    bool m_strong;
    int m_valueMaxLines;
    mutable int m_layoutWidth = -1;
    mutable qreal m_labelAdvance = -1;
    mutable qreal m_valueAdvance = -1;
    mutable Layout m_layout;
};

} // namespace tallymed
