/*
 * Draws one row of the users list as a clickable QAbstractButton. Its layout holds an avatar, the
 * name, a detail line and pills, and each of these child widgets lets mouse events pass through,
 * so a click anywhere on the row reaches the tile. paintEvent draws the card itself, choosing
 * colours by the hover flag that enterEvent and leaveEvent keep, and adds an inner ring while the
 * tile has focus. userTileLetter supplies the avatar's letter.
 */
#include "ui/settings/user_tile.h"

#include "core/auth/permissions.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/theme.h"
#include "ui/shell/user_avatar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

QString userTileLetter(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("?");
    }
    // A character outside the basic plane takes two UTF-16 units; never cut it in half.
    const qsizetype units = trimmed.size() > 1 && trimmed.at(0).isHighSurrogate() ? 2 : 1;
    // Example: "  anna " trims to "anna" and gives "A". A name made of only a lone high surrogate
    // has size 1, so it takes one unit.
    return trimmed.left(units).toUpper();
}

UserTile::UserTile(const AppUser& user, bool isSignedInUser, QWidget* parent) : QAbstractButton(parent), m_user(user) {
    setObjectName(QStringLiteral("userTile"));
    setCursor(Qt::PointingHandCursor);
    const QString name = QString::fromStdString(user.name);
    setAccessibleName(name);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    auto* avatar = new UserAvatar(40);
    avatar->setText(userTileLetter(name), name);
    // With this flag set, presses on the avatar fall through to the tile and count as a tile
    // click.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(avatar);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_name = new QLabel(name);
    m_name->setObjectName(QStringLiteral("userNameLabel"));
    AppTheme::styleText(m_name, TextStyle::body);
    QFont bold = m_name->font();
    bold.setWeight(QFont::DemiBold);
    m_name->setFont(bold);
    // The detail line joins the username and the role preset's label with a middle dot.
    m_detail = new QLabel(QStringLiteral("%1 · %2").arg(QString::fromStdString(user.username),
                                                         QString::fromStdString(UserRolePreset::label(user.role))));
    m_detail->setObjectName(QStringLiteral("userDetailLabel"));
    AppTheme::styleText(m_detail, TextStyle::small, AppTheme::muted);
    for (QLabel* label : {m_name, m_detail}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->addWidget(label);
    }
    row->addLayout(text, 1);

    if (isSignedInUser) {
        m_you = new StatusPill(QStringLiteral("You"), StatusTone::neutral, QStringLiteral("check_circle"));
        m_you->setObjectName(QStringLiteral("youPill"));
        m_you->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_you);
    }
    m_status = new StatusPill(user.isActive ? QStringLiteral("Active") : QStringLiteral("Inactive"),
                              user.isActive ? StatusTone::success : StatusTone::neutral);
    m_status->setObjectName(QStringLiteral("activePill"));
    m_status->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_status);
}

QSize UserTile::sizeHint() const {
    // The height is the layout's hint, so the row is as tall as its avatar, labels and pills plus
    // 12 pixels of margin above and below.
    return {QAbstractButton::sizeHint().width(), layout()->sizeHint().height()};
}

void UserTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(m_hovered ? AppTheme::strongBorder : AppTheme::divider), 1));
    painter.setBrush(QColor::fromRgba(m_hovered ? AppTheme::background : AppTheme::surface));
    // The half-pixel inset puts the 1-pixel border on pixel centres, so it is neither blurred nor
    // clipped at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppTheme::cardRadius, AppTheme::cardRadius);
    if (hasFocus()) {
        // The focus ring is drawn 1 pixel inside the border with no fill, so it sits on top of the
        // hover or normal card.
        painter.setPen(QPen(QColor::fromRgba(AppTheme::secondary), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), AppTheme::cardRadius, AppTheme::cardRadius);
    }
}

void UserTile::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    // The hover look comes only from m_hovered in paintEvent, so each change needs an explicit
    // repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void UserTile::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tallymed
