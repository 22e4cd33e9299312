/*
 * Builds the form drawer for adding a supplier and saves the supplier through AppState. The
 * constructor lays out name, phone, email and address fields, an error pill and Cancel/Save
 * buttons. It ties refresh to AppState::changed so the buttons and the pill follow the
 * controller's busy flag and error message. save validates the required name, calls addSupplier,
 * then closes the drawer and shows a success snack; showSupplierForm opens a new drawer.
 */
#include "ui/suppliers/supplier_drawer.h"

#include "app/app_state.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/status_pill.h"
#include "ui/products/catalog_form_p.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tallymed {

using namespace catalogform;

SupplierDrawer::SupplierDrawer(AppState& state, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Add Supplier"), QStringLiteral("Keep purchasing contacts close to stock receiving."),
                     parent),
      m_state(state) {
    setObjectName(QStringLiteral("supplierDrawer"));
    m_name = lineEdit(QStringLiteral("Supplier name"), QStringLiteral("supplierNameField"));
    m_nameBox = new AppLabeledField(QStringLiteral("Supplier name *"), m_name);
    // The drawer focuses its content when it opens and when focus strays; the name field takes it.
    setFocusProxy(m_name);
    addField(m_nameBox);

    m_phone = lineEdit(QStringLiteral("024 000 0000"), QStringLiteral("phoneField"));
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    addField(new AppLabeledField(QStringLiteral("Phone"), m_phone));

    m_email = lineEdit(QStringLiteral("orders@supplier.com"), QStringLiteral("emailField"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    addField(new AppLabeledField(QStringLiteral("Email"), m_email));

    m_address = new QPlainTextEdit;
    m_address->setObjectName(QStringLiteral("addressField"));
    m_address->setPlaceholderText(QStringLiteral("Business address"));
    m_address->setTabChangesFocus(true);
    // Three lines of body text plus the field's padding and border.
    m_address->setFixedHeight(QFontMetrics(m_address->font()).lineSpacing() * 3 + 24);
    addField(new AppLabeledField(QStringLiteral("Address"), m_address));

    m_errorPill = new StatusPill(QString(), StatusTone::danger, QStringLiteral("error"));
    m_errorPill->setObjectName(QStringLiteral("errorPill"));
    bodyLayout()->addWidget(m_errorPill, 0, Qt::AlignLeft);

    m_cancel = new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::ghost);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new AppButton(QStringLiteral("Save Supplier"), {}, AppButtonVariant::primary, AppButtonSize::md,
                           QStringLiteral("save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    addFooterWidget(m_cancel);
    addFooterWidget(m_save);

    // Enter in the name field saves directly, taking the same path as the Save button.
    connect(m_name, &QLineEdit::returnPressed, this, &SupplierDrawer::save);
    connect(&m_state, &AppState::changed, this, &SupplierDrawer::refresh);
    refresh();
}

void SupplierDrawer::showEvent(QShowEvent* event) {
    AppDrawerFrame::showEvent(event);
    // Focus is given only on the first show, so a later show does not pull focus back to the name.
    if (!m_focused) {
        m_focused = true;
        m_name->setFocus(Qt::OtherFocusReason);
    }
}

void SupplierDrawer::refresh() {
    const bool busy = m_state.busy();
    m_save->setText(busy ? QStringLiteral("Saving...") : QStringLiteral("Save Supplier"));
    // While busy, both buttons get an empty action, so a click during a save neither saves again
    // nor closes the drawer.
    m_save->setAction(busy ? AppButton::Action() : AppButton::Action([this] { save(); }));
    m_cancel->setAction(busy ? AppButton::Action() : AppButton::Action([this] { closeDrawer(); }));
    const auto& error = m_state.errorMessage();
    m_errorPill->setText(error ? QString::fromStdString(*error) : QString());
    // The pill is hidden whenever the controller has no error, so an empty pill never shows.
    m_errorPill->setVisible(error.has_value());
}

bool SupplierDrawer::validate() {
    // A name of only spaces counts as empty and sets the required message on the name field; a
    // filled name clears that message.
    const bool filled = !m_name->text().trimmed().isEmpty();
    setFieldError(m_nameBox, filled ? QString() : requiredMessage);
    return filled;
}

void SupplierDrawer::closeDrawer() {
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close();
    }
}

void SupplierDrawer::save() {
    // The busy check also covers Enter in the name field, which does not go through the button's
    // emptied action.
    if (m_state.busy() || !validate()) {
        return;
    }
    const SupplierInput input{m_name->text().toStdString(), m_phone->text().toStdString(),
                              m_email->text().toStdString(), m_address->toPlainText().toStdString()};
    // The window is taken before the drawer closes so the success snack still has a target; the
    // QPointer turns null if that window is destroyed.
    QPointer<QWidget> window = this->window();
    try {
        m_state.addSupplier(input);
    } catch (const std::exception& e) {
        // On failure the drawer stays open with the typed values, and the error is shown as a
        // snack.
        showErrorSnack(this, e);
        return;
    }
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        drawer->close(true);
    }
    showSuccessSnack(window, QStringLiteral("Supplier saved."));
}

AppDrawer* showSupplierForm(AppState& state, QWidget* context) {
    return showAppDrawer(context, new SupplierDrawer(state), SupplierDrawer::drawerWidth);
}

} // namespace tallymed
