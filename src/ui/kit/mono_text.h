#pragma once

#include <QColor>
#include <QLabel>

namespace tallymed {

// Text in the monospaced style (JetBrains Mono 13/500), for SKUs, barcodes, batch numbers and
// receipt numbers. The colour defaults to the ink colour; the text can be selected with the mouse
// so codes can be copied.
class MonoText : public QLabel {
    Q_OBJECT

public:
    explicit MonoText(const QString& text, const QColor& color = QColor(), QWidget* parent = nullptr);

    void setColor(const QColor& color);
};

} // namespace tallymed
