#pragma once

#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace tallymed {

// A circular progress indicator: an arc turning on a faint track.
class ProgressRing : public QWidget {
    Q_OBJECT

public:
    ProgressRing(int diameter, int stroke, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_stroke;
    QVariantAnimation* m_spin;
};

// What the window shows while the store opens: a centred column, 240 wide, with a progress ring
// (34 by 34, stroke 3), a gap of 16 and "Starting Tallymed...". It reports its first paint on a
// visible window, so start-up work can wait until the splash is on screen.
class StartupSplash : public QWidget {
    Q_OBJECT

public:
    explicit StartupSplash(QWidget* parent = nullptr);
    QLabel* messageLabel() const { return m_message; }

signals:
    void firstPainted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message;
    bool m_painted = false;
};

} // namespace tallymed
