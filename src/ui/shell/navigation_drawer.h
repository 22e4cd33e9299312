#pragma once

#include <QPointer>
#include <QWidget>

class QPropertyAnimation;

namespace tallymed {

// The navigation drawer of narrow windows: it covers the window, dims it with the scrim colour
// and slides the panel (the full sidebar) in from the left edge at full height. A click on the
// dimmed area or Escape closes it. It deletes itself (and the panel) after emitting closed().
class NavigationDrawer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)

public:
    static constexpr int animationMs = 200;

    // Opens `panel` (the drawer takes ownership) on the top-level window of `context`.
    static NavigationDrawer* open(QWidget* context, QWidget* panel);

    void close();
    bool isClosing() const { return m_closing; }
    QWidget* panel() const { return m_panel; }
    QRect panelGeometry() const;

    qreal progress() const { return m_progress; }
    void setProgress(qreal progress);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NavigationDrawer(QWidget* window, QWidget* panel);
    void relayout();

    QPointer<QWidget> m_panel;
    qreal m_progress = 0;
    bool m_closing = false;
    QPropertyAnimation* m_animation;
};

} // namespace tallymed
