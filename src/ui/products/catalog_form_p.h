#pragma once

// Small pieces shared by the catalog drawers (product, supplier, stock receiving): field rows,
// group titles, switch rows, prompt boxes and the number and date checks of their fields.

#include <QAbstractButton>
#include <QFrame>
#include <QLineEdit>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tallymed {

struct DateTime;
class AppButton;
class AppLabeledField;

namespace catalogform {

inline const QString requiredMessage = QStringLiteral("Required");
inline const QString zeroOrMoreMessage = QStringLiteral("Enter 0 or more");
inline const QString dateFormatMessage = QStringLiteral("Use YYYY-MM-DD");
inline const QString quantityMessage = QStringLiteral("Enter a quantity above 0");

// The width of each of two fields side by side in a 640 drawer.
inline constexpr int halfFieldWidth = 276;

// Shows `message` under the field in the error colour and gives the field its red border; an
// empty message clears both and restores `helper` (the field's own helper text).
void setFieldError(AppLabeledField* box, const QString& message, const QString& helper = QString());

// A single-line input with a hint; `prefix` (such as "GHS ") is drawn inside the field before the
// text and the text starts after it.
QLineEdit* lineEdit(const QString& hint, const QString& objectName, const QString& prefix = QString(),
                    QWidget* parent = nullptr);

// A bold group heading and the column below it.
QVBoxLayout* addGroup(QVBoxLayout* body, const QString& title, const QString& objectName);
// Two fields side by side, 16 apart, at the left.
QHBoxLayout* pairRow(QWidget* left, QWidget* right);

// Reading the number and date fields (text trimmed first). Each gives nothing when the text is
// not acceptable: a decimal must be finite and 0 or more, a whole number must have no fraction.
std::optional<double> parseNonNegativeDecimal(const QString& text);
std::optional<std::int64_t> parseWholeNumber(const QString& text);
std::optional<DateTime> parseDate(const QString& text);

// An on/off switch drawn as a rounded track with a knob, in the theme's primary colour when on.
class SwitchToggle : public QAbstractButton {
    Q_OBJECT

public:
    explicit SwitchToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A label with a switch at the right end, on a bordered row; a click anywhere on the row toggles.
class SwitchRow : public QFrame {
    Q_OBJECT

public:
    SwitchRow(const QString& label, bool on, QWidget* parent = nullptr);
    SwitchToggle* toggle() const { return m_toggle; }
    bool isOn() const;
    QString label() const;
    void setLabel(const QString& label);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    SwitchToggle* m_toggle;
    QLabel* m_label;
};

// A tinted box with a short prompt and one small secondary button ("Add Supplier", "Add Product").
class PromptBox : public QFrame {
    Q_OBJECT

public:
    PromptBox(const QString& text, AppButton* button, QWidget* parent = nullptr);
    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text;
};

} // namespace catalogform
} // namespace tallymed
