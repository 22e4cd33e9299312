/*
 * Builds the full-width navigation sidebar and keeps its long texts fitted. The constructor lays
 * out a header, a SectionList whose choices are re-emitted as Sidebar::sectionChosen, and a footer
 * whose sign-out button emits signOutRequested. refresh copies the pharmacy and user names from
 * AppState into stored full strings. elidePharmacyName wraps the pharmacy name to two lines at a
 * fixed width, while elideUserName cuts the user name to the label's current width and is re-run
 * from that label's own resize events. makeShellIconButton is shared with the top bar.
 */
#include "ui/shell/sidebar.h"

#include "app/app_state.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/theme.h"
#include "ui/shell/sidebar_item.h"
#include "ui/shell/user_avatar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallymed {

QString elideToLines(const QString& text, const QFont& font, int width, int maxLines) {
    // A non-positive width or line count leaves the text whole rather than producing nothing.
    if (width <= 0 || maxLines <= 0) {
        return text;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // With maxLines 2, the first created line is kept trimmed. The second, reached when one
        // line is already stored, takes everything from its start onward and is cut with an
        // ellipsis at `width`, so no third line is created.
        if (lines.size() == maxLines - 1) {
            // The last allowed line takes the rest of the text, elided to fit.
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Trimming drops the white space a wrapped line keeps at its end.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

QToolButton* makeShellIconButton(const QString& iconName, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(materialIcon(iconName, QColor::fromRgba(AppTheme::muted)));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    // Tab focus only, so a mouse click does not move keyboard focus onto the button.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

Sidebar::Sidebar(QWidget* parent)
    : QFrame(parent), m_pharmacyName(new QLabel), m_items(new SectionList(false)), m_avatar(new UserAvatar(36)),
      m_userName(new QLabel), m_role(new QLabel),
      m_systemPill(new StatusPill(QStringLiteral("System ready"), StatusTone::neutral, QStringLiteral("check"))),
      m_signOut(makeShellIconButton(QStringLiteral("logout"), QStringLiteral("Sign out"), nullptr)) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(fullWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 20, 16, 16);
    layout->setSpacing(0);

    // Header.
    auto* brand = new QLabel(QStringLiteral("TALLYMED"));
    brand->setObjectName(QStringLiteral("brandLabel"));
    QFont brandFont = AppTheme::font(TextStyle::sectionTitle);
    brandFont.setWeight(QFont::Bold);
    brandFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    AppTheme::styleText(brand, TextStyle::sectionTitle, AppTheme::primary);
    brand->setFont(brandFont);
    layout->addWidget(brand);
    layout->addSpacing(6);

    m_pharmacyName->setObjectName(QStringLiteral("pharmacyNameLabel"));
    QFont nameFont = AppTheme::font(TextStyle::body);
    nameFont.setWeight(QFont::Medium);
    AppTheme::styleText(m_pharmacyName, TextStyle::body, AppTheme::ink);
    m_pharmacyName->setFont(nameFont);
    // The Ignored horizontal policy lets the layout, not the text length, set the label's width,
    // so a long name cannot widen the sidebar; elision then makes the text fit.
    m_pharmacyName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_pharmacyName);
    layout->addSpacing(10);

    auto* registerPill = new StatusPill(QStringLiteral("Register Ready"), StatusTone::neutral, QStringLiteral("check"));
    registerPill->setObjectName(QStringLiteral("registerReadyPill"));
    layout->addWidget(registerPill, 0, Qt::AlignLeft);
    layout->addSpacing(20);

    // Sections.
    layout->addWidget(m_items);
    // Signal-to-signal connection: a click on an item is re-emitted as the sidebar's own
    // sectionChosen.
    connect(m_items, &SectionList::sectionChosen, this, &Sidebar::sectionChosen);
    layout->addStretch(1);

    // Footer.
    auto* rule = new QFrame;
    rule->setObjectName(QStringLiteral("sidebarFooterRule"));
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::divider)));
    layout->addWidget(rule);
    layout->addSpacing(14);

    auto* userRow = new QHBoxLayout;
    userRow->setSpacing(10);
    userRow->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* who = new QVBoxLayout;
    who->setSpacing(0);
    m_userName->setObjectName(QStringLiteral("userNameLabel"));
    QFont userFont = AppTheme::font(TextStyle::body);
    userFont.setWeight(QFont::DemiBold);
    AppTheme::styleText(m_userName, TextStyle::body);
    m_userName->setFont(userFont);
    m_userName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label's width is known only after layout. Watching its Resize events (see eventFilter)
    // re-elides the user name whenever that width changes.
    m_userName->installEventFilter(this);
    m_role->setObjectName(QStringLiteral("roleLabel"));
    AppTheme::styleText(m_role, TextStyle::small, AppTheme::muted);
    m_role->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    who->addWidget(m_userName);
    who->addWidget(m_role);
    userRow->addLayout(who, 1);
    layout->addLayout(userRow);
    layout->addSpacing(12);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    m_systemPill->setObjectName(QStringLiteral("systemReadyPill"));
    statusRow->addWidget(m_systemPill, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    // The button was made without a parent in the initializer list; it takes the sidebar as parent
    // here before joining the status row.
    m_signOut->setParent(this);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    statusRow->addWidget(m_signOut, 0, Qt::AlignVCenter);
    layout->addLayout(statusRow);
    connect(m_signOut, &QToolButton::clicked, this, &Sidebar::signOutRequested);
}

SidebarItem* Sidebar::itemFor(AppSection section) const { return m_items->itemFor(section); }

std::vector<AppSection> Sidebar::sections() const { return m_items->sections(); }

void Sidebar::setSections(const std::vector<AppSection>& sections, AppSection selected) {
    m_items->setSections(sections, selected);
}

void Sidebar::refresh(const AppState& state) {
    // Without a pharmacy record, a fixed fallback name is shown.
    const QString pharmacyName =
        state.pharmacy() ? QString::fromStdString(state.pharmacy()->name) : QStringLiteral("Harbor Lane Pharmacy");
    // The pharmacy name is re-elided only when it differs, since its wrap width never changes; the
    // user name below is redone on every call.
    if (pharmacyName != m_pharmacyNameText) {
        m_pharmacyNameText = pharmacyName;
        m_pharmacyName->setToolTip(pharmacyName);
        elidePharmacyName();
    }
    const auto& user = state.currentUser();
    const QString name = user ? QString::fromStdString(user->name) : QStringLiteral("Admin");
    m_userNameText = name;
    m_userName->setToolTip(name);
    elideUserName();
    m_role->setText(user ? QString::fromStdString(user->role) : QStringLiteral("admin"));
    m_avatar->setName(name);
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills the whole rect with the surface colour and does not call the QFrame painter, so no
    // frame line is drawn.
    painter.fillRect(rect(), QColor::fromRgba(AppTheme::surface));
}

void Sidebar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    elidePharmacyName();
}

bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    // Only Resize events of the user-name label are handled; every event still goes on to the base
    // filter, so nothing is swallowed.
    if (watched == m_userName && event->type() == QEvent::Resize) {
        elideUserName();
    }
    return QFrame::eventFilter(watched, event);
}

void Sidebar::elideUserName() {
    // A long name (a cloud account's e-mail address) ends in an ellipsis instead of being cut
    // mid-letter at the footer's edge; the tooltip keeps it whole.
    const int width = m_userName->width();
    // Before the first layout the width is 0 and the full text is set; the Resize filter re-elides
    // once a real width arrives.
    m_userName->setText(width > 0 ? m_userName->fontMetrics().elidedText(m_userNameText, Qt::ElideRight, width)
                                  : m_userNameText);
}

void Sidebar::elidePharmacyName() {
    // 240 minus the layout's 16-pixel margins on each side gives 208 pixels of text room, so the
    // name can be wrapped before the label has its own width.
    const int width = fullWidth - 32;
    m_pharmacyName->setText(elideToLines(m_pharmacyNameText, m_pharmacyName->font(), width, 2));
}

} // namespace tallymed
