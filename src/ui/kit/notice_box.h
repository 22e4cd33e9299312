#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tallymed {

// A box with an icon beside wrapping text, on a rounded panel with a thin border. Its tone sets the
// colours:
// - highlight: the primary tint, the icon in the primary colour, body text - the register's hint
//   that nothing can be sold yet, the payment panel's notice that no method may be taken;
// - quiet: the surface colour, the icon in the secondary colour, small muted text - side notes in
//   forms;
// - warning / danger: the status colours of that name - a failed scan, an expired batch.
class NoticeBox : public QWidget {
    Q_OBJECT

public:
    enum class Tone { highlight, quiet, warning, danger };

    NoticeBox(const QString& iconName, const QString& text, Tone tone = Tone::highlight, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    Tone tone() const { return m_tone; }
    void setTone(Tone tone);
    void setCornerRadius(int radius);
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTone();

    Tone m_tone;
    int m_radius;
    QString m_iconName;
    QLabel* m_icon;
    QLabel* m_label;
};

} // namespace tallymed
