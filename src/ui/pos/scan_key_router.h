#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class QLineEdit;
class QWidget;

namespace tallymed {

// Makes sure a barcode scanner's code reaches the register's scan field whatever has the keyboard
// focus in the register's window. A scanner is a keyboard that types a code faster than a person
// can, then Enter; it types into whatever has the focus, and a card, a chip or a button there
// used to eat the Enter (adding another product) or drop the digits.
//
// While `scope` is shown and no dialog or drawer is in front of it:
// - a character typed at anything that does not take text (a card, a chip, a tile, a button, the
//   navigation) goes to the scan field instead, replacing what the field held, and the focus
//   stays there for the rest of the code and its Enter;
// - a field that takes text (the cash, the discount, a quantity, the top bar's search) keeps what
//   a person types, but a run of at least `minimumCodeLength` characters typed faster than
//   `scannerKeyGapMs` apart and ended by Enter is a scan: the field gets its text back and the code
//   is submitted to the scan field.
// Space and Enter typed by a person keep their usual meaning (Space and Enter on a card add it).
class ScanKeyRouter : public QObject {
    Q_OBJECT

public:
    // Keyboard-wedge scanners type a character every few milliseconds; a person needs well over
    // this between two keys.
    static constexpr qint64 scannerKeyGapMs = 50;
    static constexpr int minimumCodeLength = 4;

    ScanKeyRouter(QWidget* scope, QLineEdit* scanField);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inScope(QWidget* target) const;
    void submitToScanField(const QString& code);

    QPointer<QWidget> m_scope;
    QPointer<QLineEdit> m_scanField;
    // The run of quick characters typed into a field other than the scan field.
    QPointer<QLineEdit> m_runField;
    QString m_runTextBefore;
    QString m_run;
    QElapsedTimer m_sinceLastKey;
};

} // namespace tallymed
