/*
 * Builds the full-window screen shown when start-up fails. It stacks an error icon, a title and
 * the description between two stretches, so the group sits centred in the window, and it paints
 * its own background.
 */
#include "ui/app/startup_error_screen.h"

#include "ui/kit/material_icon.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

namespace {

// The icon painted from the icon font at whatever pixel ratio the screen has.
class ErrorIcon : public QWidget {
public:
    // The fixed size is also the painted icon's size, since paintEvent fills the whole rectangle.
    explicit ErrorIcon(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("startupErrorIcon"));
        setFixedSize(42, 42);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn from the icon font into the widget's rectangle each paint, in the theme's error
        // colour.
        paintMaterialIcon(painter, QRectF(rect()), QStringLiteral("error"), QColor::fromRgba(AppTheme::error));
    }
};

} // namespace

StartupErrorScreen::StartupErrorScreen(const QString& description, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(QStringLiteral("Tallymed could not start"))),
      m_description(new QLabel(description.isEmpty() ? QStringLiteral("Unknown startup error.") : description)) {
    setObjectName(QStringLiteral("startupErrorScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(0);
    outer->addStretch(1);
    outer->addWidget(new ErrorIcon(this), 0, Qt::AlignHCenter);
    outer->addSpacing(16);
    m_title->setObjectName(QStringLiteral("startupErrorTitleLabel"));
    AppTheme::styleText(m_title, TextStyle::pageTitle);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    outer->addWidget(m_title);
    outer->addSpacing(8);
    m_description->setObjectName(QStringLiteral("startupErrorDescriptionLabel"));
    AppTheme::styleText(m_description, TextStyle::body, AppTheme::muted);
    m_description->setAlignment(Qt::AlignHCenter);
    m_description->setWordWrap(true);
    // Plain text, so an error message containing markup characters is shown literally.
    m_description->setTextFormat(Qt::PlainText);
    // Selectable by mouse only: it can be copied but not edited.
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Centred by stretches rather than by alignment: an aligned word-wrapped label gets the
    // height of one line and cuts long descriptions.
    m_description->setMaximumWidth(640);
    // Expanding lets the label take the row's width up to its 640-pixel maximum.
    m_description->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Stretch factors of 1, 100 and 1 give the description nearly all the width; the two equal
    // stretches share the rest, which keeps it centred.
    row->addWidget(m_description, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

void StartupErrorScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The screen fills its own background with the theme colour instead of relying on the
    // parent's.
    painter.fillRect(rect(), QColor::fromRgba(AppTheme::background));
}

} // namespace tallymed
