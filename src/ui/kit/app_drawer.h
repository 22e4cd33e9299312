#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tallymed {

// A modal side drawer over a window. It covers the whole window: the content sits at the right
// edge at full height, as wide as its maximum width (the whole window when the window is
// narrower), and the rest of the window is dimmed with black at 24 % opacity. A click on the
// dimmed area closes the drawer with no result; clicks on the content never do. It slides in from
// the right (starting 8 % of its width away) while fading in, on an ease-out cubic curve.
//
// While open it is modal for the keyboard too: shortcuts of widgets outside the drawer do not fire
// and focus that lands outside it is sent back to the content.
//
// Opening returns at once; the opener waits for closed(). The drawer deletes itself (and its
// content) after emitting closed().
//
// Closing gives the keyboard focus back to the widget that held it when the drawer opened (the
// button that opened it, say), so it never falls to whatever comes next in the window, such as
// "Sign out".
//
// A drawer on the left edge (the navigation drawer of narrow windows) slides in by its full width
// without fading, and Escape closes it.
class AppDrawer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)

public:
    enum class Side { right, left };

    // Duration of the slide-and-fade in, in milliseconds.
    static constexpr int animationMs = 220;

    // Opens `content` (the drawer takes ownership) on the top-level window of `context`. Returns
    // nullptr, and deletes the content, only when `context` is null.
    static AppDrawer* open(QWidget* context, QWidget* content, int maxWidth, Side side = Side::right);
    // The drawer that shows `widget`, or nullptr when it is not inside one.
    static AppDrawer* of(const QWidget* widget);
    // The topmost open drawer on the top-level window of `widget`, or nullptr.
    static AppDrawer* openOn(const QWidget* widget);

    // Closes the drawer with `result` (an invalid QVariant means "no result"). Emits closed()
    // exactly once; later calls do nothing.
    void close(const QVariant& result = QVariant());
    bool isClosing() const { return m_closing; }
    QWidget* content() const { return m_content; }
    // The content's geometry in the drawer's (= the window's) coordinates, once laid out.
    QRect panelGeometry() const;

    qreal progress() const { return m_progress; }
    void setProgress(qreal progress);

signals:
    // The drawer closed; `result` is what close() was given.
    void closed(const QVariant& result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppDrawer(QWidget* window, QWidget* content, int maxWidth, Side side);
    void relayout();
    bool isOutside(const QWidget* widget) const;

    QPointer<QWidget> m_content;
    QPointer<QWidget> m_opener;
    int m_maxWidth;
    Side m_side;
    qreal m_progress = 0;
    bool m_closing = false;
    QGraphicsOpacityEffect* m_fade;
    QPropertyAnimation* m_animation;
};

// Opens `content` as a side drawer on the window of `context` with the given maximum width; see
// AppDrawer. Connect to the returned drawer's closed() to resume when it closes.
AppDrawer* showAppDrawer(QWidget* context, QWidget* content, int width);

} // namespace tallymed
