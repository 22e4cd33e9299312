/*
 * Builds the bar above the section screen and keeps its title fitted. The constructor creates the
 * title label, a centred search field whose edits and submissions surface as TopBar signals, and a
 * row of icons on the right. setTitle stores the full title, and elideTitle cuts it to the fixed
 * title width again on each resize.
 */
#include "ui/shell/top_bar.h"

#include "ui/kit/app_search_field.h"
#include "ui/kit/theme.h"
#include "ui/shell/connectivity_pill.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/user_avatar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace tallymed {

TopBar::TopBar(QWidget* parent)
    : QWidget(parent), m_title(new QLabel),
      m_search(new AppSearchField(QStringLiteral("Search products, batches, sales..."), {}, false, 40)),
      m_connectivity(new ConnectivityPill),
      m_notifications(
          makeShellIconButton(QStringLiteral("notifications_none"), QStringLiteral("Notifications"), nullptr)),
      m_avatar(new UserAvatar(32)),
      m_signOut(makeShellIconButton(QStringLiteral("logout"), QStringLiteral("Sign out"), nullptr)) {
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(barHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 0, 16, 0);
    layout->setSpacing(8);

    m_title->setObjectName(QStringLiteral("topBarTitleLabel"));
    AppTheme::styleText(m_title, TextStyle::sectionTitle);
    // The fixed width keeps the title column the same for every section, so the search field does
    // not shift when the title changes.
    m_title->setFixedWidth(titleWidth);
    layout->addWidget(m_title);

    // Equal stretches on both sides keep the field centred in the room between title and icons.
    layout->addStretch(1);
    m_search->setObjectName(QStringLiteral("shellSearchField"));
    m_search->setMaximumWidth(searchMaxWidth);
    m_search->setMinimumWidth(160);
    m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each edit of the field is re-emitted as searchTextChanged; submission goes through
    // searchSubmitted below.
    m_search->setChangeAction([this](const QString& text) { emit searchTextChanged(text); });
    connect(m_search, &AppSearchField::searchSubmitted, this, &TopBar::searchSubmitted);
    // Stretch 4 against the two stretches of 1 gives the field most of the spare room, capped at
    // 520 px and never below 160 px.
    layout->addWidget(m_search, 4);
    layout->addStretch(1);

    layout->addWidget(m_connectivity, 0, Qt::AlignVCenter);
    layout->addSpacing(4);
    m_notifications->setParent(this);
    m_notifications->setObjectName(QStringLiteral("notificationsButton"));
    layout->addWidget(m_notifications, 0, Qt::AlignVCenter);
    layout->addSpacing(4);
    layout->addWidget(m_avatar, 0, Qt::AlignVCenter);
    m_signOut->setParent(this);
    m_signOut->setObjectName(QStringLiteral("topBarSignOutButton"));
    layout->addWidget(m_signOut, 0, Qt::AlignVCenter);
    connect(m_signOut, &QToolButton::clicked, this, &TopBar::signOutRequested);
}

void TopBar::setTitle(const QString& title) {
    m_titleText = title;
    m_title->setToolTip(title);
    elideTitle();
}

// Only the avatar shows the user; the top bar has no name label.
void TopBar::setUserName(const QString& name) {
    m_avatar->setName(name);
}

void TopBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(AppTheme::surface));
}

void TopBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideTitle();
}

void TopBar::elideTitle() {
    // The title is always cut to the constant 190 rather than to the label's width; the fixed
    // width makes the two equal.
    m_title->setText(QFontMetrics(m_title->font()).elidedText(m_titleText, Qt::ElideRight, titleWidth));
}

} // namespace tallymed
