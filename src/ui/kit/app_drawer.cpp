#include "ui/kit/app_drawer.h"

#include "ui/kit/app_toast.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

namespace tallymed {

AppDrawer* AppDrawer::open(QWidget* context, QWidget* content, int maxWidth, Side side) {
    if (context == nullptr) {
        delete content;
        return nullptr;
    }
    return new AppDrawer(context->window(), content, maxWidth, side);
}

AppDrawer* AppDrawer::of(const QWidget* widget) {
    for (QObject* o = widget != nullptr ? widget->parent() : nullptr; o != nullptr; o = o->parent()) {
        if (auto* drawer = qobject_cast<AppDrawer*>(o)) {
            return drawer;
        }
    }
    return nullptr;
}

AppDrawer* AppDrawer::openOn(const QWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    const QList<AppDrawer*> drawers =
        widget->window()->findChildren<AppDrawer*>(QString(), Qt::FindDirectChildrenOnly);
    // Children are kept in stacking order after raise(), so the last open one is on top.
    for (auto it = drawers.crbegin(); it != drawers.crend(); ++it) {
        if (!(*it)->isClosing()) {
            return *it;
        }
    }
    return nullptr;
}

AppDrawer::AppDrawer(QWidget* window, QWidget* content, int maxWidth, Side side)
    : QWidget(window), m_content(content), m_maxWidth(maxWidth), m_side(side),
      m_fade(side == Side::right ? new QGraphicsOpacityEffect(this) : nullptr),
      m_animation(new QPropertyAnimation(this, "progress", this)) {
    m_opener = QApplication::focusWidget();
    setObjectName(side == Side::right ? QStringLiteral("appDrawer") : QStringLiteral("navigationDrawer"));
    setAttribute(Qt::WA_NoSystemBackground);
    content->setParent(this);
    if (m_fade != nullptr) {
        content->setGraphicsEffect(m_fade);
    }
    window->installEventFilter(this);
    // Shortcut and focus events of the window's other widgets must pass through here first.
    qApp->installEventFilter(this);

    setGeometry(window->rect());
    relayout();
    show();
    raise();
    content->show();
    // Toasts already on screen stay readable above the dim layer.
    for (AppToast* toast : window->findChildren<AppToast*>(QString(), Qt::FindDirectChildrenOnly)) {
        toast->raise();
    }
    content->setFocus(Qt::PopupFocusReason);
    // A panel that takes no focus itself (the navigation list) hands it to its first control, so
    // the keyboard reaches the items and Escape reaches the drawer.
    if (side == Side::left && content->focusPolicy() == Qt::NoFocus) {
        if (QWidget* next = content->nextInFocusChain(); next != nullptr && content->isAncestorOf(next)) {
            next->setFocus(Qt::PopupFocusReason);
        }
    }

    m_animation->setDuration(animationMs);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        // The opacity effect renders the content off-screen; drop it once fully shown.
        if (m_content != nullptr && m_progress >= 1.0) {
            m_content->setGraphicsEffect(nullptr);
            m_fade = nullptr;
        }
    });
    setProgress(0.0);
    m_animation->start();
}

QRect AppDrawer::panelGeometry() const {
    return m_content != nullptr ? m_content->geometry() : QRect();
}

void AppDrawer::setProgress(qreal progress) {
    m_progress = progress;
    if (m_fade != nullptr) {
        m_fade->setOpacity(progress);
    }
    relayout();
    update();
}

void AppDrawer::close(const QVariant& result) {
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_animation->stop();
    if (QWidget* window = parentWidget()) {
        window->removeEventFilter(this);
    }
    qApp->removeEventFilter(this);
    // Hiding would hand the focus to the next widget in the window's chain; it goes back to the
    // opener instead (or to the drawer below, when drawers are stacked).
    const QPointer<QWidget> opener = m_opener;
    hide();
    if (opener != nullptr && opener->isVisible() && opener->isEnabled() && opener->window() == window()) {
        opener->setFocus(Qt::PopupFocusReason);
    }
    emit closed(result);
    deleteLater();
}

void AppDrawer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor scrim = QColor::fromRgba(AppTheme::scrim);
    scrim.setAlphaF(scrim.alphaF() * m_progress);
    painter.fillRect(rect(), scrim);
}

void AppDrawer::mousePressEvent(QMouseEvent* event) {
    // Presses the content leaves unhandled bubble up here too; only the dimmed area closes.
    if (m_content != nullptr && !m_content->geometry().contains(event->position().toPoint())) {
        close();
    }
    event->accept();
}

void AppDrawer::keyPressEvent(QKeyEvent* event) {
    if (m_side == Side::left && event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool AppDrawer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        relayout();
    }
    if (m_closing || (event->type() != QEvent::Shortcut && event->type() != QEvent::FocusIn) ||
        openOn(parentWidget()) != this) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Shortcut) {
        // A QShortcut or QAction belongs to the widget it is parented to.
        if (isOutside(qobject_cast<QWidget*>(watched->parent()))) {
            return true;
        }
    } else if (isOutside(qobject_cast<QWidget*>(watched)) && m_content != nullptr) {
        // Deferred: moving focus while a focus change is being delivered confuses the widget.
        QTimer::singleShot(0, m_content, [content = m_content] {
            if (content != nullptr) {
                content->setFocus(Qt::PopupFocusReason);
            }
        });
    }
    return QWidget::eventFilter(watched, event);
}

bool AppDrawer::isOutside(const QWidget* widget) const {
    return widget != nullptr && widget->window() == parentWidget() && widget != this && !isAncestorOf(widget) &&
           qobject_cast<const AppToast*>(widget) == nullptr;
}

void AppDrawer::relayout() {
    if (m_content == nullptr) {
        return;
    }
    const int width = qMin(m_maxWidth, this->width());
    if (m_side == Side::left) {
        const int offset = qRound((1.0 - m_progress) * width);
        m_content->setGeometry(-offset, 0, width, height());
        return;
    }
    const int offset = qRound((1.0 - m_progress) * 0.08 * width);
    m_content->setGeometry(this->width() - width + offset, 0, width, height());
}

AppDrawer* showAppDrawer(QWidget* context, QWidget* content, int width) {
    return AppDrawer::open(context, content, width);
}

} // namespace tallymed
