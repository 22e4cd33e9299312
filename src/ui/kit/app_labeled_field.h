#pragma once

#include <QWidget>

class QLabel;

namespace tallymed {

// A form field with its label above it and an optional helper text below it. The label is the
// field's buddy (a mnemonic focuses the field) and names it for accessibility. With a fixed width
// (> 0) the whole block keeps that width; otherwise it stretches.
//
// The line under the field is always reserved, so a message appearing or going never moves the
// form under the pointer. A message shown there by a check (the field marked with the "error"
// property) goes as soon as the user edits the field, and the helper text comes back.
class AppLabeledField : public QWidget {
    Q_OBJECT

public:
    AppLabeledField(const QString& label, QWidget* field, const QString& helper = QString(), int fixedWidth = 0,
                    QWidget* parent = nullptr);

    QWidget* field() const { return m_field; }
    QLabel* label() const { return m_label; }
    void setHelper(const QString& helper);
    QLabel* helperLabel() const { return m_helper; }

private:
    void clearErrorOnEdit();

    QLabel* m_label;
    QWidget* m_field;
    QLabel* m_helper;
    QString m_helperText;
};

} // namespace tallymed
