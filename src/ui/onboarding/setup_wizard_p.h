#pragma once

// The setup wizard's private parts: the side rail, the step panels and a wrapping row layout.

#include <QLabel>
#include <QLayout>
#include <QList>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tallymed {

class AppLabeledField;
class CloudProgressRow;

// A bold 16 px heading above a group of fields.
class GroupTitle : public QLabel {
public:
    explicit GroupTitle(const QString& text, QWidget* parent = nullptr);
};

// One entry of the side rail: an icon for its state and the step's label.
class RailStep : public QWidget {
    Q_OBJECT

public:
    enum class State { done, current, upcoming };

    RailStep(const QString& label, State state, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    State state() const { return m_state; }
    void setState(State state);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    State m_state;
};

// The wizard's side rail: the brand, the list of steps with their states and a note at the foot.
class SetupRail : public QWidget {
    Q_OBJECT

public:
    explicit SetupRail(QWidget* parent = nullptr);

    // Shows `labels` as the steps: those before `current` done, `current` current, the rest to
    // come.
    void setSteps(const QStringList& labels, int current);
    QList<RailStep*> steps() const { return m_steps; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_stepList;
    QList<RailStep*> m_steps;
};

// The common frame of a step: the title, the line under it and the body below.
class StepPanel : public QWidget {
public:
    StepPanel(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    // The column the step's content goes into.
    QVBoxLayout* body() const { return m_body; }
    // Where the keyboard focus goes when the step is shown; null for the wizard's primary button.
    virtual QWidget* firstField() const { return nullptr; }

protected:
    // A labelled single-line field; `fixedWidth` 0 stretches it.
    static AppLabeledField* addLineField(QLayout* layout, const QString& label, QLineEdit* edit,
                                         const QString& objectName, const QString& hint, int fixedWidth = 0);

private:
    QVBoxLayout* m_body;
};

// Step 0: no fields.
class WelcomeStep : public StepPanel {
public:
    explicit WelcomeStep(QWidget* parent = nullptr);
};

// Step 1: the business identity and the compliance numbers.
class PharmacyStep : public StepPanel {
public:
    explicit PharmacyStep(QWidget* parent = nullptr);
    QWidget* firstField() const override;
    // Marks the fields against the rules and returns true when all pass.
    bool validate();

    QLineEdit* name;
    QPlainTextEdit* address;
    QLineEdit* phone;
    QLineEdit* tin;
    QLineEdit* vatNumber;
    QLineEdit* license;

private:
    AppLabeledField* m_nameBox;
};

// Step 2: the first administrator.
class AdminStep : public StepPanel {
public:
    explicit AdminStep(QWidget* parent = nullptr);
    QWidget* firstField() const override;
    bool validate();

    QLineEdit* fullName;
    QLineEdit* username;
    QLineEdit* password;
    QLineEdit* confirmPassword;

private:
    AppLabeledField* m_fullNameBox;
    AppLabeledField* m_usernameBox;
    AppLabeledField* m_passwordBox;
    AppLabeledField* m_confirmBox;
};

// Step 3: the device code and receipt prefix that make up receipt numbers.
class ReceiptStep : public StepPanel {
public:
    explicit ReceiptStep(QWidget* parent = nullptr);
    QWidget* firstField() const override;
    bool validate();

    QLineEdit* deviceCode;
    QLineEdit* receiptPrefix;
    QLineEdit* currency;

private:
    AppLabeledField* m_deviceCodeBox;
    AppLabeledField* m_prefixBox;
};

// Cloud mode: the cloud account that takes the whole workspace from the cloud, and the device
// code this register's receipts will carry.
class CloudJoinStep : public StepPanel {
public:
    explicit CloudJoinStep(QWidget* parent = nullptr);
    QWidget* firstField() const override;
    // Every field is required: a value that is blank after trimming (the password included) is
    // refused with "Required", so a device code of spaces never reaches the store.
    bool validate();

    QLineEdit* email;
    QLineEdit* password;
    QLineEdit* deviceCode;
    // The join's progress while the workspace comes down in pages.
    CloudProgressRow* progress;

private:
    AppLabeledField* m_emailBox;
    AppLabeledField* m_passwordBox;
    AppLabeledField* m_deviceCodeBox;
};

} // namespace tallymed
