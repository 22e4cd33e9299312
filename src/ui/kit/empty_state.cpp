/*
 * Builds the empty-state box as a vertical stack: a painted icon badge, then a wrapped and centred
 * title, a wrapped muted message and the optional action. The compact flag picks each padding,
 * spacing, badge side and message style. The frame paints its own rounded, tinted background with
 * a divider-coloured border. IconBadge paints a primary-tint rounded square with the glyph drawn
 * inside it in the primary colour.
 */
#include "ui/kit/empty_state.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/rounded_panel.h"
#include "ui/kit/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// The icon on a rounded square of the primary tint.
class IconBadge : public QWidget {
public:
    IconBadge(QString iconName, int side, QWidget* parent) : QWidget(parent), m_iconName(std::move(iconName)) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(AppTheme::primaryTint));
        painter.drawRoundedRect(QRectF(rect()), AppTheme::cardRadius, AppTheme::cardRadius);
        // A quarter of the width on each side leaves the glyph half the badge: 28 px on the 56 px
        // badge, 20 px on the compact 40 px one.
        const qreal inset = width() * 0.25;
        paintMaterialIcon(painter, QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_iconName,
                          QColor::fromRgba(AppTheme::primary));
    }

private:
    QString m_iconName;
};

} // namespace

EmptyState::EmptyState(const QString& iconName, const QString& title, const QString& message, QWidget* action,
                       bool compact, QWidget* parent)
    : QFrame(parent), m_title(new QLabel(title)), m_message(new QLabel(message)) {
    setObjectName(QStringLiteral("emptyState"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    const int padding = compact ? 20 : 40;
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(compact ? 6 : 8);

    auto* badge = new IconBadge(iconName, compact ? 40 : 56, this);
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    layout->addSpacing(compact ? 6 : 12);

    m_title->setObjectName(QStringLiteral("emptyStateTitleLabel"));
    AppTheme::styleText(m_title, TextStyle::sectionTitle);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);

    m_message->setObjectName(QStringLiteral("emptyStateMessageLabel"));
    AppTheme::styleText(m_message, compact ? TextStyle::small : TextStyle::body, AppTheme::muted);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    // An empty message hides its label, so the layout spends no spacing on a blank line under the
    // title.
    m_message->setVisible(!message.isEmpty());

    // The action is placed in this layout, centred; without one, no trailing spacing is added.
    if (action != nullptr) {
        layout->addSpacing(compact ? 8 : 16);
        layout->addWidget(action, 0, Qt::AlignHCenter);
    }
}

void EmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedPanel(painter, QRectF(rect()), QColor::fromRgba(AppTheme::neutralTint),
                      QColor::fromRgba(AppTheme::divider), AppTheme::cardRadius);
}

} // namespace tallymed
