/*
 * Runs the workbook import in steps: chooseFile shows the dialog, asks AppState for a preview and
 * swaps in a new preview panel; importRows sends the preview's valid inputs to
 * AppState::importProducts and closes with the count. refresh recomputes the picker, the error
 * notice and both buttons from m_preview, m_errorText and m_opening, and from AppState's busy
 * flag, which it follows through AppState::changed. m_opening marks a dialog in progress, so
 * busy() covers it as well.
 */
#include "ui/products/product_import_drawer.h"

#include "app/app_state.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/notice_box.h"
#include "ui/products/open_file_dialog.h"
#include "ui/products/product_import_drawer_p.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tallymed {

using namespace productimport;

ProductImportDrawer::ProductImportDrawer(AppState& state, OpenFileDialog& dialog, QWidget* parent)
    : AppDrawerFrame(QStringLiteral("Import Products"), QStringLiteral("Load catalog rows from a .xlsx workbook."),
                     parent),
      m_state(state), m_dialog(dialog), m_filePicker(new FilePickerPanel),
      m_error(new NoticeBox(QStringLiteral("error"), QString(), NoticeBox::Tone::danger)) {
    setObjectName(QStringLiteral("productImportDrawer"));
    addField(m_filePicker);
    m_error->setObjectName(QStringLiteral("importErrorMessage"));
    m_error->hide();
    addField(m_error);

    m_cancel = new AppButton(QStringLiteral("Cancel"), {}, AppButtonVariant::ghost);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_import = new AppButton(QString(), {}, AppButtonVariant::primary, AppButtonSize::md, QStringLiteral("upload"));
    m_import->setObjectName(QStringLiteral("importButton"));
    addFooterWidget(m_cancel);
    addFooterWidget(m_import);

    connect(&m_state, &AppState::changed, this, &ProductImportDrawer::refresh);
    refresh();
}

bool ProductImportDrawer::busy() const {
    // Counting m_opening keeps the buttons disabled while the file dialog is up.
    return m_state.busy() || m_opening;
}

void ProductImportDrawer::refresh() {
    const bool isBusy = busy();
    m_filePicker->showState(m_preview ? &*m_preview : nullptr, m_opening, isBusy, [this] { chooseFile(); });
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
    m_cancel->setAction(isBusy ? AppButton::Action() : AppButton::Action([this] {
        if (AppDrawer* drawer = AppDrawer::of(this)) {
            drawer->close();
        }
    }));
    // With no preview, or no valid rows, ready is 0 and the import button gets no action.
    const auto ready = m_preview ? static_cast<std::int64_t>(m_preview->validRows().size()) : 0;
    // "Importing..." appears only while AppState is busy, not while a file is being opened.
    m_import->setText(m_state.busy() ? QStringLiteral("Importing...")
                                     : QStringLiteral("Import %1").arg(countLabel(ready)));
    m_import->setAction(isBusy || ready == 0 ? AppButton::Action() : AppButton::Action([this] { importRows(); }));
}

void ProductImportDrawer::showPreview() {
    // Deleting null does nothing on the first preview; later previews replace the old panel rather
    // than stacking below it.
    delete m_previewPanel;
    m_previewPanel = new PreviewPanel(*m_preview);
    addField(m_previewPanel);
}

void ProductImportDrawer::chooseFile() {
    if (busy()) {
        return;
    }
    // Marked and refreshed before the dialog blocks, so the buttons read as disabled while it is
    // open, and the last error is cleared.
    m_opening = true;
    m_errorText.reset();
    refresh();
    QPointer<ProductImportDrawer> self(this);
    std::optional<OpenedFile> file;
    std::optional<QString> failure;
    try {
        file = m_dialog.open(this, QStringLiteral("Choose a product workbook"), QStringLiteral("xlsx"),
                             AppState::maxImportWorkbookBytes(), AppState::unreadableWorkbookMessage());
    } catch (const std::exception& e) {
        failure = errorSnackText(e); // the parser's messages as written
    }
    // The dialog runs its own event loop: the drawer may have been closed meanwhile.
    if (!self || (AppDrawer::of(this) && AppDrawer::of(this)->isClosing())) {
        return;
    }
    // A cancelled dialog leaves file and failure empty, so the preview stays as it was and the
    // error is cleared below.
    if (file && !failure) {
        try {
            // If the parse throws, m_preview is not assigned, so the last good preview and its
            // panel stay.
            m_preview = m_state.previewProductImport(file->bytes, file->fileName);
            showPreview();
        } catch (const std::exception& e) {
            failure = errorSnackText(e); // the parser's messages as written
        }
    }
    // Set last, so a new failure replaces the old message and a success or cancel clears it.
    m_errorText = failure;
    m_opening = false;
    refresh();
}

void ProductImportDrawer::importRows() {
    if (!m_preview || busy()) {
        return;
    }
    const std::vector<ProductInput> inputs = m_preview->validInputs();
    // Valid inputs could be empty even though refresh only offers this action when rows are ready,
    // so the method checks them itself.
    if (inputs.empty()) {
        return;
    }
    // Held before the drawer closes, so the success toast goes to the window after the close.
    QPointer<QWidget> window = this->window();
    std::int64_t count = 0;
    try {
        count = m_state.importProducts(inputs);
    } catch (const std::exception& e) {
        showErrorSnack(this, e);
        return;
    }
    if (AppDrawer* drawer = AppDrawer::of(this)) {
        // The count is sent as a qlonglong in the close result.
        drawer->close(QVariant::fromValue(static_cast<qlonglong>(count)));
    }
    // The button's label is title case; in the sentence of the toast the noun is not.
    showSuccessSnack(window, QStringLiteral("Imported %1.").arg(countLabel(count).toLower()));
}

AppDrawer* showProductImportDrawer(AppState& state, QWidget* context, OpenFileDialog* dialog) {
    // A null dialog means the shared system dialog.
    return showAppDrawer(context, new ProductImportDrawer(state, dialog ? *dialog : OpenFileDialog::system()),
                         ProductImportDrawer::drawerWidth);
}

} // namespace tallymed
