/*
 * Draws a payment method's mark. setMethod resolves a logo path, either the stored asset path or a
 * built-in wallet path, and loads the image through a process-wide cache. paintEvent then either
 * fits that image into a bordered rounded square or hands off to FallbackPaymentMark. The fallback
 * fills the square with the brand colour and adds a Material icon or the short text from
 * paymentMarkText. The choice rests only on whether m_logo is null, so a path that does not load
 * behaves like no path at all.
 */
#include "ui/pos/payment_method_mark.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace tallymed {

namespace {

// Both looks use this radius, so logo squares and fallback squares have matching corners.
constexpr qreal cornerRadius = 8;

// Logos are read once per process: tiles are rebuilt on every redraw of the payment panel, and a
// missing image is remembered as a null image so the look-up is not repeated either.
QImage loadLogo(const QString& assetPath) {
    // A function-local static is built on the first call and lives until the process ends. It is
    // keyed by the asset path, not the resource path.
    static QHash<QString, QImage> cache;
    const auto found = cache.constFind(assetPath);
    if (found != cache.constEnd()) {
        return *found;
    }
    QImage image(paymentAssetResourcePath(assetPath));
    cache.insert(assetPath, image);
    return image;
}

QString firstCharacter(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // Grapheme boundaries keep a letter with combining marks, or an emoji sequence, whole. Only
    // when no boundary past 0 is found does the code fall back to one UTF-16 unit.
    return end > 0 ? text.left(end) : text.left(1);
}

// The square shown when a method has no usable logo.
struct FallbackPaymentMark {
    // This is a reference, so the struct must not outlive the method it was built from; paintEvent
    // uses it only as a temporary.
    const PaymentMethodOption& method;

    void paint(QPainter& painter, const QRectF& square) const {
        QPainterPath shape;
        shape.addRoundedRect(square, cornerRadius, cornerRadius);
        // fillPath fills without an outline, unlike the bordered logo look.
        painter.fillPath(shape, QColor::fromRgba(method.brandColor));

        // The yellow of MTN needs dark ink; every other brand colour is dark enough for white.
        const QColor content = QColor::fromRgba(method.code == "mtn_momo" ? AppTheme::ink : AppTheme::surface);
        const QString icon = iconName();
        if (!icon.isEmpty()) {
            // The icon is a square of 58 % of the side, centred: a 36 px mark gives about 20.9 px.
            const qreal side = square.width() * 0.58;
            const QRectF iconRect(square.center().x() - side / 2, square.center().y() - side / 2, side, side);
            paintMaterialIcon(painter, iconRect, icon, content);
            return;
        }
        QFont font = AppTheme::font(TextStyle::body);
        font.setWeight(QFont::ExtraBold);
        // Both named sizes, 36 and 34, get 12 px text; only marks below 32 px drop to 10 px.
        font.setPixelSize(square.width() >= 32 ? 12 : 10);
        painter.save();
        // Clipping to the rounded shape keeps a wide text such as "MTN" inside the corners.
        painter.setClipPath(shape);
        painter.setFont(font);
        painter.setPen(content);
        painter.drawText(square, Qt::AlignCenter | Qt::TextSingleLine, paymentMarkText(method));
        painter.restore();
    }

    QString iconName() const {
        if (method.code == "cash") {
            return QStringLiteral("payments");
        }
        if (method.code == "card") {
            return QStringLiteral("credit_card");
        }
        if (method.code == "bank_transfer") {
            return QStringLiteral("account_balance");
        }
        // An empty name tells paint to draw text instead of an icon.
        return QString();
    }
};

} // namespace

QString paymentMethodLogoPath(const PaymentMethodOption& method) {
    // A non-empty stored path wins. A path that is present but empty falls through to the built-in
    // wallet paths.
    if (method.assetPath && !method.assetPath->empty()) {
        return QString::fromStdString(*method.assetPath);
    }
    if (method.code == "mtn_momo") {
        return QStringLiteral("assets/payment_methods/mtn_momo.png");
    }
    if (method.code == "telecel_cash") {
        return QStringLiteral("assets/payment_methods/telecel_cash.png");
    }
    if (method.code == "at_money") {
        return QStringLiteral("assets/payment_methods/at_money.png");
    }
    return QString();
}

QString paymentAssetResourcePath(const QString& assetPath) {
    QString path = assetPath;
    // Leading slashes are stripped so "/assets/x.png" and "assets/x.png" both become
    // ":/assets/x.png", never "://assets/x.png".
    while (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    return QStringLiteral(":/") + path;
}

QString paymentMarkText(const PaymentMethodOption& method) {
    if (method.code == "mtn_momo") {
        return QStringLiteral("MTN");
    }
    if (method.code == "telecel_cash") {
        return QStringLiteral("TC");
    }
    if (method.code == "at_money") {
        return QStringLiteral("AT");
    }
    const QString name = QString::fromStdString(method.displayName).trimmed();
    // For example, the display name " visa card " gives "V".
    return name.isEmpty() ? QStringLiteral("?") : firstCharacter(name).toUpper();
}

PaymentMethodMark::PaymentMethodMark(const PaymentMethodOption& method, int size, QWidget* parent)
    : QWidget(parent), m_size(size) {
    setObjectName(QStringLiteral("paymentMethodMark"));
    setFixedSize(size, size);
    // Going through setMethod sets the logo and the accessible name before the first paint.
    setMethod(method);
}

void PaymentMethodMark::setMethod(const PaymentMethodOption& method) {
    m_method = method;
    const QString logoPath = paymentMethodLogoPath(method);
    // An empty path skips the cache, so no entry is stored under an empty key.
    m_logo = logoPath.isEmpty() ? QImage() : loadLogo(logoPath);
    setAccessibleName(QString::fromStdString(method.displayName));
    update();
}

void PaymentMethodMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, m_size, m_size);
    if (m_logo.isNull()) {
        FallbackPaymentMark{m_method}.paint(painter, square);
        return;
    }
    painter.setPen(QPen(QColor::fromRgba(AppTheme::divider), 1));
    painter.setBrush(QColor::fromRgba(AppTheme::surface));
    painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);

    // A 36 px tile with a 6 px margin leaves a 24 x 24 room for the logo; marks below 32 px use 4
    // px.
    const qreal margin = m_size >= 32 ? 6 : 4;
    const QRectF room = square.adjusted(margin, margin, -margin, -margin);
    // For example, a 200 x 100 logo scaled into 24 x 24 becomes 24 x 12. Centred, it leaves 6 px
    // above and below inside the room.
    QSizeF fitted = QSizeF(m_logo.size()).scaled(room.size(), Qt::KeepAspectRatio);
    const QRectF target(room.center().x() - fitted.width() / 2, room.center().y() - fitted.height() / 2,
                        fitted.width(), fitted.height());
    // The SmoothPixmapTransform hint set above makes this downscale smooth instead of
    // nearest-pixel.
    painter.drawImage(target, m_logo);
}

} // namespace tallymed
