#pragma once

#include <QFrame>

class QVBoxLayout;

namespace tallymed {

// A white card with a 1 px border in the divider colour and 12 px rounded corners that fills the
// available width. The screen puts its content into contentLayout(), whose margins are the
// panel's inner spacing.
class SurfacePanel : public QFrame {
    Q_OBJECT

public:
    explicit SurfacePanel(int padding = 20, QWidget* parent = nullptr);

    // The vertical layout the content goes into.
    QVBoxLayout* contentLayout() const { return m_layout; }
    // Convenience: appends a widget to contentLayout().
    void addWidget(QWidget* widget, int stretch = 0);
    // Sets the inner spacing on all four sides.
    void setPadding(int padding);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
};

} // namespace tallymed
