#pragma once

#include "core/models/entities.h"

#include <QImage>
#include <QString>
#include <QWidget>

namespace tallymed {

// The path of a method's logo among the program's image assets, or empty when it has none: the
// stored `assetPath`, else the built-in path of the three wallets (older rows carry no path).
QString paymentMethodLogoPath(const PaymentMethodOption& method);

// Where an asset path ("assets/payment_methods/mtn_momo.png") is read at run time: the Qt
// resource compiled into the UI library (":/assets/payment_methods/mtn_momo.png").
QString paymentAssetResourcePath(const QString& assetPath);

// The short text of a fallback mark: "MTN", "TC" and "AT" for the three wallets, otherwise the
// first character of the trimmed display name in upper case, "?" when the name is blank.
QString paymentMarkText(const PaymentMethodOption& method);

// A payment method's mark, a square of `size` logical pixels (36 on payment tiles, 34 in the
// settings rows). With a readable logo: a white rounded square with a divider-coloured border
// and the logo inside it. Without a logo, or when the image cannot be read: the fallback mark, a
// rounded square in the method's brand colour with an icon (cash, card, bank transfer) or a
// short text. An unreadable logo falls back silently.
class PaymentMethodMark : public QWidget {
    Q_OBJECT

public:
    static constexpr int tileSize = 36;
    static constexpr int settingsSize = 34;

    PaymentMethodMark(const PaymentMethodOption& method, int size, QWidget* parent = nullptr);

    void setMethod(const PaymentMethodOption& method);
    const PaymentMethodOption& method() const { return m_method; }
    // True when the logo image is drawn, false when the fallback mark is.
    bool showsLogo() const { return !m_logo.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaymentMethodOption m_method;
    int m_size;
    QImage m_logo;
};

} // namespace tallymed
