/*
 * Shows a transient notification card in the window's top-right corner. AppToast is a child frame
 * of the window that ignores the mouse. It re-places itself whenever the window is resized and
 * deletes itself when its single-shot timer runs out. showAppToast finds the window from a context
 * widget, or uses the active window when the context is null. The success and error helpers pick
 * the tone, and errorSnackText strips the first "Bad state: " from error text before it is shown.
 */
#include "ui/kit/app_toast.h"

#include "core/util/errors.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/status_colors.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace tallymed {

namespace {

constexpr int iconSide = 20;

// Paints the icon that StatusColors gives for the tone, in that tone's foreground colour.
class ToneIcon : public QWidget {
public:
    ToneIcon(StatusTone tone, QWidget* parent) : QWidget(parent), m_tone(tone) { setFixedSize(iconSide, iconSide); }

protected:
    void paintEvent(QPaintEvent*) override {
        const StatusColors colors = StatusColors::forTone(m_tone);
        QPainter painter(this);
        paintMaterialIcon(painter, QRectF(rect()), colors.iconName, colors.foreground);
    }

private:
    StatusTone m_tone;
};

} // namespace

AppToast::AppToast(QWidget* window, const QString& text, StatusTone tone)
    : QFrame(window), m_tone(tone), m_label(new QLabel(text)) {
    setObjectName(QStringLiteral("appToast"));
    // Clicks pass through to the widgets beneath, so a toast cannot block the window; it goes away
    // only through its timer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMaximumWidth(maxWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 16, 12);
    row->setSpacing(10);
    row->addWidget(new ToneIcon(tone, this), 0, Qt::AlignTop);
    m_label->setObjectName(QStringLiteral("toastLabel"));
    // Plain text makes characters such as "<" in an error message show as written instead of being
    // read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    AppTheme::styleText(m_label, TextStyle::body);
    row->addWidget(m_label, 1);
    setAccessibleName(text);

    // The toast watches the window's resizes through eventFilter so it stays in the corner.
    window->installEventFilter(this);
    place();
    show();
    raise();
    // The timer is the toast's child, so it is destroyed with the toast.
    auto* lifetime = new QTimer(this);
    lifetime->setObjectName(QStringLiteral("toastLifetimeTimer"));
    lifetime->setSingleShot(true);
    connect(lifetime, &QTimer::timeout, this, &QObject::deleteLater);
    lifetime->start(lifetimeMs);
}

QString AppToast::text() const {
    return m_label->text();
}

void AppToast::paintEvent(QPaintEvent*) {
    const StatusColors colors = StatusColors::forTone(m_tone);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft two-step shadow lifts the toast off the content beneath it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(AppTheme::shadow));
    // The shadow is the full rectangle moved down 2 px, while the card below stops 2.5 px short of
    // the bottom; the shadow shows only as a band under the card.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, 0), AppTheme::cardRadius, AppTheme::cardRadius);
    painter.setPen(QPen(colors.border, 1));
    painter.setBrush(QColor::fromRgba(AppTheme::surface));
    // The half-pixel insets place the 1 px border on whole pixels, so the antialiased border stays
    // sharp.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5), AppTheme::cardRadius,
                            AppTheme::cardRadius);
}

bool AppToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QFrame::eventFilter(watched, event);
}

void AppToast::place() {
    QWidget* window = parentWidget();
    // The space never drops below 120 px, so in a very narrow window the toast can reach past the
    // window's left edge.
    const int available = qMax(120, window->width() - 2 * rightInset);
    const int width = std::min({maxWidth, available, sizeHint().width()});
    // heightForWidth gives the height of the wrapped label at this width; it is used only when
    // positive, else sizeHint's height.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    // The 2 extra pixels hold the shadow band that paintEvent draws below the card.
    setGeometry(window->width() - rightInset - width, topInset, width, height + 2);
}

AppToast* showAppToast(QWidget* context, const QString& text, StatusTone tone) {
    // With no context and no active window, nothing is shown and nullptr is returned.
    QWidget* window = context != nullptr ? context->window() : QApplication::activeWindow();
    if (window == nullptr) {
        return nullptr;
    }
    return new AppToast(window, text, tone);
}

AppToast* showSuccessSnack(QWidget* context, const QString& text) {
    return showAppToast(context, text, StatusTone::success);
}

AppToast* showErrorSnack(QWidget* context, const std::exception& error) {
    return showAppToast(context, errorSnackText(error), StatusTone::danger);
}

AppToast* showErrorSnack(QWidget* context, const QString& errorText) {
    return showAppToast(context, errorSnackText(errorText), StatusTone::danger);
}

QString errorSnackText(const std::exception& error) { return QString::fromStdString(userMessage(error)); }

QString errorSnackText(const QString& errorText) {
    static const QString prefix = QStringLiteral("Bad state: ");
    QString text = errorText;
    // Only the first occurrence is removed, wherever it sits: "Error: Bad state: x" becomes
    // "Error: x".
    const qsizetype at = text.indexOf(prefix);
    if (at >= 0) {
        text.remove(at, prefix.size());
    }
    return text;
}

} // namespace tallymed
