#include "ui/pos/scan_key_router.h"

#include "ui/kit/app_drawer.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace tallymed {

namespace {

bool takesText(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        return !line->isReadOnly();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->isEditable();
    }
    return qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr || qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

bool isEnter(const QKeyEvent* key) {
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// A character a scanner can type: printable, no blank, no shortcut modifier.
bool isCodeCharacter(const QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    const QString text = key->text();
    return text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace();
}

} // namespace

ScanKeyRouter::ScanKeyRouter(QWidget* scope, QLineEdit* scanField)
    : QObject(scope), m_scope(scope), m_scanField(scanField) {
    qApp->installEventFilter(this);
}

bool ScanKeyRouter::inScope(QWidget* target) const {
    if (m_scope == nullptr || m_scanField == nullptr || !m_scope->isVisible() || target == m_scanField) {
        return false;
    }
    // A dialog, a pop-up or a drawer in front of the register has the keyboard to itself.
    if (target->window() != m_scope->window() || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr) {
        return false;
    }
    return AppDrawer::of(target) == nullptr && AppDrawer::openOn(target) == nullptr;
}

bool ScanKeyRouter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
        return false;
    }
    auto* target = static_cast<QWidget*>(watched);
    if (!inScope(target)) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool quick = m_sinceLastKey.isValid() && m_sinceLastKey.elapsed() <= scannerKeyGapMs;
    m_sinceLastKey.start();

    if (!takesText(target)) {
        if (!isCodeCharacter(key)) {
            return false;
        }
        // The first character moves the focus to the scan field and starts over there; the rest of
        // the code and its Enter then go to the field by themselves.
        const bool arriving = QApplication::focusWidget() != m_scanField;
        m_scanField->setFocus(Qt::OtherFocusReason);
        if (arriving) {
            m_scanField->selectAll();
        }
        m_scanField->insert(key->text());
        return true;
    }

    auto* field = qobject_cast<QLineEdit*>(target);
    if (field == nullptr) {
        return false;
    }
    if (isCodeCharacter(key)) {
        if (!quick || m_runField != field) {
            m_runField = field;
            m_runTextBefore = field->text();
            m_run.clear();
        }
        m_run += key->text();
        return false;
    }
    if (isEnter(key) && quick && m_runField == field && m_run.size() >= minimumCodeLength) {
        const QString code = m_run;
        m_run.clear();
        m_runField = nullptr;
        field->setText(m_runTextBefore);
        submitToScanField(code);
        return true;
    }
    m_run.clear();
    m_runField = nullptr;
    return false;
}

void ScanKeyRouter::submitToScanField(const QString& code) {
    m_scanField->setFocus(Qt::OtherFocusReason);
    m_scanField->selectAll();
    // Inserted as typed text, so the list follows the code as it would for a scan into the field.
    m_scanField->insert(code);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(m_scanField, &enter);
}

} // namespace tallymed
