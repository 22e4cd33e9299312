#pragma once

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tallymed {

// The standard content of a side drawer: a full-height white panel with a thin left border; a
// header with the title, the subtitle and a close button (tooltip "Close"); a divider; the body,
// a column of fields scrolling vertically; a divider; the footer, a row of buttons at the right.
// The close button emits closeRequested() and, when the frame is shown in an AppDrawer, closes
// that drawer with no result.
class AppButton;

class AppDrawerFrame : public QFrame {
    Q_OBJECT

public:
    explicit AppDrawerFrame(const QString& title, const QString& subtitle = QString(), QWidget* parent = nullptr);

    // The column the fields go into (20 px apart).
    QVBoxLayout* bodyLayout() const { return m_body; }
    void addField(QWidget* field);
    // The row of footer buttons; it starts with a stretch so buttons sit at the right.
    QHBoxLayout* footerLayout() const { return m_footer; }
    void addFooterWidget(QWidget* widget);
    // A ghost footer button reading `text` that closes the drawer the frame is shown in, as the
    // header's close button does ("Cancel", "Close").
    AppButton* addCloseFooterButton(const QString& text, const QString& objectName);
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QToolButton* closeButton() const { return m_closeButton; }
    QScrollArea* bodyScrollArea() const { return m_scroll; }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    QToolButton* m_closeButton;
    QScrollArea* m_scroll;
    QVBoxLayout* m_body;
    QHBoxLayout* m_footer;
};

} // namespace tallymed
