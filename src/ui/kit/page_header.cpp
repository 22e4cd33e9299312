/*
 * Builds a header row: a vertical block of title and subtitle labels that takes the spare width,
 * with an optional trailing widget at the right. The labels are created without a parent and
 * adopted once their layouts are installed on the header. setTrailing swaps the trailing widget in
 * the same row, and setSubtitle keeps the subtitle hidden whenever its text is empty.
 */
#include "ui/kit/page_header.h"

#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tallymed {

PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title)), m_subtitle(new QLabel(subtitle)), m_row(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("pageHeader"));
    m_title->setObjectName(QStringLiteral("pageTitleLabel"));
    AppTheme::styleText(m_title, TextStyle::pageTitle);
    m_title->setWordWrap(true);
    m_subtitle->setObjectName(QStringLiteral("pageSubtitleLabel"));
    AppTheme::styleText(m_subtitle, TextStyle::body, AppTheme::muted);
    m_subtitle->setWordWrap(true);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(4);
    text->addWidget(m_title);
    text->addWidget(m_subtitle);

    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(16);
    m_row->addLayout(text, 1);
    // Only once the label has its parent: showing a parentless widget opens a window of its own.
    m_subtitle->setVisible(!subtitle.isEmpty());
    setTrailing(trailing);
}

void PageHeader::setTitle(const QString& title) {
    m_title->setText(title);
}

void PageHeader::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void PageHeader::setTrailing(QWidget* trailing) {
    // The old control is taken out of the row and deleted later, so a widget still handling an
    // event, such as a button whose click caused the swap, is not destroyed under it.
    if (m_trailing != nullptr) {
        m_row->removeWidget(m_trailing);
        m_trailing->deleteLater();
    }
    m_trailing = trailing;
    if (m_trailing != nullptr) {
        m_row->addWidget(m_trailing, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
}

} // namespace tallymed
