/*
 * Builds the standard panel for a side drawer as one column: a header with a wrapping title, an
 * optional subtitle and a close button, then a divider, a vertically scrolling body, another
 * divider and a footer row. Callers fill it through addField and addFooterWidget, or through the
 * exposed layouts. The close buttons look up the enclosing AppDrawer only when clicked, so the
 * frame can be built before it is handed to AppDrawer::open. When the frame is not inside a
 * drawer, those clicks close nothing.
 */
#include "ui/kit/app_drawer_frame.h"

#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/divider.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallymed {

// The labels, button, scroll area and layouts start without a parent; adding them to the layouts
// below makes them children of this frame.
AppDrawerFrame::AppDrawerFrame(const QString& title, const QString& subtitle, QWidget* parent)
    : QFrame(parent), m_title(new QLabel(title)), m_subtitle(new QLabel(subtitle)), m_closeButton(new QToolButton),
      m_scroll(new QScrollArea), m_body(new QVBoxLayout), m_footer(new QHBoxLayout) {
    setObjectName(QStringLiteral("drawerFrame"));
    auto* outer = new QVBoxLayout(this);
    // One pixel on the left for the border line painted by paintEvent.
    outer->setContentsMargins(1, 0, 0, 0);
    outer->setSpacing(0);

    // The header margins are 24 px on the left, matching the body and footer, and 16 px on the
    // right, where the 36 px close button sits.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 20, 16, 16);
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title->setObjectName(QStringLiteral("drawerTitleLabel"));
    AppTheme::styleText(m_title, TextStyle::drawerTitle);
    m_title->setWordWrap(true);
    m_subtitle->setObjectName(QStringLiteral("drawerSubtitleLabel"));
    AppTheme::styleText(m_subtitle, TextStyle::body, AppTheme::muted);
    m_subtitle->setWordWrap(true);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    // The stretch factor of 1 gives all spare width to the titles, so long titles wrap beside the
    // close button instead of pushing it off.
    header->addLayout(titles, 1);
    m_closeButton->setObjectName(QStringLiteral("drawerCloseButton"));
    m_closeButton->setToolTip(QStringLiteral("Close"));
    m_closeButton->setAccessibleName(QStringLiteral("Close"));
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_closeButton->setFixedSize(36, 36);
    m_closeButton->setIconSize(QSize(20, 20));
    m_closeButton->setIcon(materialIcon(QStringLiteral("close"), QColor::fromRgba(AppTheme::muted)));
    header->addWidget(m_closeButton, 0, Qt::AlignTop);
    outer->addLayout(header);
    // Only once the label has its parent: showing a parentless widget opens a window of its own.
    m_subtitle->setVisible(!subtitle.isEmpty());
    outer->addWidget(new Divider);

    m_scroll->setObjectName(QStringLiteral("drawerBodyScrollArea"));
    // With a resizable widget and no horizontal scroll bar, the body always takes the viewport's
    // width, so fields fit that width instead of scrolling sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* bodyWidget = new QWidget;
    bodyWidget->setObjectName(QStringLiteral("drawerBodyWidget"));
    auto* bodyOuter = new QVBoxLayout(bodyWidget);
    bodyOuter->setContentsMargins(24, 20, 24, 24);
    bodyOuter->setSpacing(0);
    m_body->setSpacing(20);
    bodyOuter->addLayout(m_body);
    // This stretch sits below the fields, so a short body stays packed at the top rather than
    // spreading out to fill the viewport.
    bodyOuter->addStretch(1);
    m_scroll->setWidget(bodyWidget);
    outer->addWidget(m_scroll, 1);

    outer->addWidget(new Divider);
    m_footer->setContentsMargins(24, 16, 24, 16);
    m_footer->setSpacing(12);
    // Because the stretch comes first, every widget added later lands to its right, which
    // right-aligns the footer buttons.
    m_footer->addStretch(1);
    outer->addLayout(m_footer);

    // closeRequested is emitted before the drawer closes, so its listeners run while the drawer is
    // still open and not yet closing.
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        emit closeRequested();
        if (AppDrawer* drawer = AppDrawer::of(this)) {
            drawer->close();
        }
    });
}

void AppDrawerFrame::addField(QWidget* field) {
    m_body->addWidget(field);
}

void AppDrawerFrame::addFooterWidget(QWidget* widget) {
    m_footer->addWidget(widget);
}

// The button closes the drawer with an invalid QVariant as its result. Unlike the header's close
// button, it does not emit closeRequested.
AppButton* AppDrawerFrame::addCloseFooterButton(const QString& text, const QString& objectName) {
    auto* button = new AppButton(
        text,
        [this] {
            if (AppDrawer* drawer = AppDrawer::of(this)) {
                drawer->close();
            }
        },
        AppButtonVariant::ghost);
    button->setObjectName(objectName);
    addFooterWidget(button);
    return button;
}

void AppDrawerFrame::setTitle(const QString& title) {
    m_title->setText(title);
}

void AppDrawerFrame::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    // This uses the same rule as the constructor: an empty subtitle hides the label, so the title
    // has no empty line under it.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void AppDrawerFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(AppTheme::surface));
    // This 1 px line at x = 0 falls in the left margin that the outer layout keeps free, so no
    // child widget covers it.
    painter.fillRect(QRect(0, 0, 1, height()), QColor::fromRgba(AppTheme::divider));
}

} // namespace tallymed
