/*
 * Opens the panel in an overlay on the context's top-level window and slides it in by animating
 * the "progress" property from 0 to 1 over animationMs with an OutCubic curve. Each progress value
 * moves the panel through relayout and repaints the scrim, whose alpha is scaled by progress. An
 * event filter on the window keeps the overlay the window's size. close runs once: it removes the
 * filter, hides the overlay, emits closed and schedules deletion.
 */
#include "ui/shell/navigation_drawer.h"

#include "ui/kit/theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace tallymed {

NavigationDrawer* NavigationDrawer::open(QWidget* context, QWidget* panel) {
    if (context == nullptr) {
        // With no window to show on, the panel handed over is deleted here so it is not leaked,
        // and the caller gets nullptr.
        delete panel;
        return nullptr;
    }
    return new NavigationDrawer(context->window(), panel);
}

NavigationDrawer::NavigationDrawer(QWidget* window, QWidget* panel)
    : QWidget(window), m_panel(panel), m_animation(new QPropertyAnimation(this, "progress", this)) {
    setObjectName(QStringLiteral("navigationDrawer"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    panel->setParent(this);
    window->installEventFilter(this);
    setGeometry(window->rect());
    relayout();
    show();
    raise();
    panel->show();
    // Focus goes into the panel so the keyboard reaches the items and Escape reaches the drawer.
    panel->setFocus(Qt::PopupFocusReason);
    // The next widget in the chain is taken only if it lies inside the panel, so focus lands on
    // the panel's first focusable child and does not leave the drawer.
    if (QWidget* next = panel->nextInFocusChain(); next != nullptr && panel->isAncestorOf(next)) {
        next->setFocus(Qt::PopupFocusReason);
    }

    m_animation->setDuration(animationMs);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Places the panel fully off the left edge before the first animation frame.
    setProgress(0.0);
    m_animation->start();
}

QRect NavigationDrawer::panelGeometry() const {
    return m_panel != nullptr ? m_panel->geometry() : QRect();
}

void NavigationDrawer::setProgress(qreal progress) {
    m_progress = progress;
    relayout();
    update();
}

void NavigationDrawer::close() {
    // Escape, a click on the scrim and the caller can all reach close; later calls return here, so
    // closed is emitted only once.
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_animation->stop();
    if (QWidget* window = parentWidget()) {
        window->removeEventFilter(this);
    }
    hide();
    emit closed();
    deleteLater();
}

void NavigationDrawer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor scrim = QColor::fromRgba(AppTheme::scrim);
    scrim.setAlphaF(scrim.alphaF() * m_progress);
    painter.fillRect(rect(), scrim);
}

void NavigationDrawer::mousePressEvent(QMouseEvent* event) {
    // A click inside the panel does not close the drawer; the event is accepted either way so it
    // does not reach the window beneath.
    if (m_panel != nullptr && !m_panel->geometry().contains(event->position().toPoint())) {
        close();
    }
    event->accept();
}

void NavigationDrawer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool NavigationDrawer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void NavigationDrawer::relayout() {
    if (m_panel == nullptr) {
        return;
    }
    // For example, with a panel maximum of 280 in a 600-wide window the width is 280; at progress
    // 0.5 the offset is 140 and the panel sits at x -140, reaching x 0 at 1.
    const int width = qMin(m_panel->maximumWidth(), this->width());
    const int offset = qRound((1.0 - m_progress) * width);
    m_panel->setGeometry(-offset, 0, width, height());
}

} // namespace tallymed
