#pragma once

#include <QLineEdit>

#include <functional>

class QLabel;
class QToolButton;

namespace tallymed {

// A single-line search field with a leading icon (a scanner mark when `scanner` is set, else a
// magnifier) and, while it holds text, a trailing close button with the tooltip and accessible
// name "Clear search". The change action runs on every edit by the user. The clear button is
// enabled only while the field is enabled and has a change action; it empties the field and runs
// the change action once with the empty text. Return/Enter (the keyboard's action key) emits
// searchSubmitted().
class AppSearchField : public QLineEdit {
    Q_OBJECT

public:
    using ChangeAction = std::function<void(const QString& text)>;

    explicit AppSearchField(const QString& hint, ChangeAction onChanged = {}, bool scanner = false, int height = 44,
                            QWidget* parent = nullptr);

    void setChangeAction(ChangeAction onChanged);
    // Takes the keyboard focus the first time the field is shown.
    void setAutofocus(bool autofocus);
    void setScanner(bool scanner);
    bool isScanner() const { return m_scanner; }
    QToolButton* clearButton() const { return m_clearButton; }

signals:
    // The user pressed the action key (Return/Enter) with this text.
    void searchSubmitted(const QString& text);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void clearSearch();
    void refreshClearButton();
    void refreshLeadingIcon();

    ChangeAction m_onChanged;
    bool m_scanner;
    int m_height;
    bool m_autofocus = false;
    bool m_shownOnce = false;
    QLabel* m_leadingIcon;
    QToolButton* m_clearButton;
};

} // namespace tallymed
