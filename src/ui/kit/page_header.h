#pragma once

#include <QWidget>

class QLabel;
class QHBoxLayout;

namespace tallymed {

// The heading of a section: the title in the page-title style, the subtitle in muted body text
// below it (hidden when empty) and an optional trailing control (usually a row of buttons) at
// the right, vertically centred on the text block.
class PageHeader : public QWidget {
    Q_OBJECT

public:
    explicit PageHeader(const QString& title, const QString& subtitle = QString(), QWidget* trailing = nullptr,
                        QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    // Replaces the trailing control (the header takes ownership; nullptr removes it).
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return m_trailing; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    QWidget* m_trailing = nullptr;
    QHBoxLayout* m_row;
};

} // namespace tallymed
