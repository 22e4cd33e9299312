#pragma once

#include "ui/kit/status_tone.h"

#include <QWidget>

namespace tallymed {

// A rounded badge in a tone's colours: the icon (the tone's default when none is given) and the
// text in bold small type on one line. The pill is at most 240 wide; text that does not fit is
// cut with an ellipsis (the full text is then the tooltip).
class StatusPill : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 240;

    StatusPill(const QString& text, StatusTone tone, const QString& iconName = QString(), QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setTone(StatusTone tone);
    StatusTone tone() const { return m_tone; }
    // The text as drawn at the current width (elided when it does not fit).
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString iconName() const;
    int textRoom(int width) const;
    void refresh();

    QString m_text;
    StatusTone m_tone;
    QString m_iconName;
};

} // namespace tallymed
