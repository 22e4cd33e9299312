#pragma once

#include "ui/kit/status_tone.h"

#include <QFrame>

#include <exception>

class QLabel;

namespace tallymed {

// A toast message: a white box with a border in the tone's border colour, the tone's icon and the
// text (wrapped, at most 360 wide), in the top-right corner of the window, 20 px below the top and
// 24 px from the right edge. It removes itself exactly 3 seconds after it is shown and nothing
// else dismisses it; toasts shown in quick succession lie on top of one another, the newest on
// top. It lets mouse clicks through to the window.
class AppToast : public QFrame {
    Q_OBJECT

public:
    static constexpr int lifetimeMs = 3000;
    static constexpr int maxWidth = 360;
    static constexpr int topInset = 20;
    static constexpr int rightInset = 24;

    QString text() const;
    StatusTone tone() const { return m_tone; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend AppToast* showAppToast(QWidget* context, const QString& text, StatusTone tone);
    AppToast(QWidget* window, const QString& text, StatusTone tone);
    void place();

    StatusTone m_tone;
    QLabel* m_label;
};

// Shows a toast on the top-level window of `context` (the active window when `context` is null)
// and returns it; returns nullptr when there is no window to show it on.
AppToast* showAppToast(QWidget* context, const QString& text, StatusTone tone);
// showAppToast with the success tone.
AppToast* showSuccessSnack(QWidget* context, const QString& text);
// showAppToast with the danger tone and errorSnackText(error).
AppToast* showErrorSnack(QWidget* context, const std::exception& error);
AppToast* showErrorSnack(QWidget* context, const QString& errorText);

// The text an error toast shows for a failure: `userMessage` (core/util/errors.h), the same text
// the controller keeps as its `errorMessage`, so a panel's pill and its toast never disagree.
QString errorSnackText(const std::exception& error);
// The text an error toast shows for a text: the text with its first "Bad state: " removed.
QString errorSnackText(const QString& errorText);

} // namespace tallymed
