#pragma once

#include <QWidget>

class QLabel;

namespace tallymed {

// What the window shows, for the rest of the process, when start-up failed: an error icon (42, in
// the danger colour), "Tallymed could not start" and the error's full description below it, all
// centred. It has no controls; the program must be restarted. The description can be selected,
// so it can be copied into a support request.
class StartupErrorScreen : public QWidget {
    Q_OBJECT

public:
    // An empty description shows "Unknown startup error.".
    explicit StartupErrorScreen(const QString& description, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_description;
};

} // namespace tallymed
