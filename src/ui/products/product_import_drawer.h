#pragma once

#include "core/importing/product_import_preview.h"
#include "ui/kit/app_drawer_frame.h"

#include <optional>

class QLabel;

namespace tallymed {

class AppButton;
class AppDrawer;
class AppState;
class NoticeBox;
class OpenFileDialog;

namespace productimport {
class FilePickerPanel;
class PreviewPanel;
} // namespace productimport

// The drawer that brings products in from a workbook: choose an .xlsx file, see which rows are
// ready and which need fixing, and add every ready row in one step through
// AppState::importProducts. A file that does not parse shows the parser's message in the drawer
// and leaves the last good preview in place; a cancelled choice changes nothing. While the
// controller is busy, or a file is being opened, its buttons are disabled.
class ProductImportDrawer : public AppDrawerFrame {
    Q_OBJECT

public:
    static constexpr int drawerWidth = 780;

    ProductImportDrawer(AppState& state, OpenFileDialog& dialog, QWidget* parent = nullptr);

    void chooseFile();
    void importRows();

    const std::optional<ProductImportPreview>& preview() const { return m_preview; }
    productimport::FilePickerPanel* filePicker() const { return m_filePicker; }
    NoticeBox* errorMessage() const { return m_error; }
    AppButton* importButton() const { return m_import; }
    AppButton* cancelButton() const { return m_cancel; }

private:
    void refresh();
    void showPreview();
    bool busy() const;

    AppState& m_state;
    OpenFileDialog& m_dialog;
    std::optional<ProductImportPreview> m_preview;
    std::optional<QString> m_errorText;
    bool m_opening = false;

    productimport::FilePickerPanel* m_filePicker;
    NoticeBox* m_error;
    productimport::PreviewPanel* m_previewPanel = nullptr;
    AppButton* m_cancel;
    AppButton* m_import;
};

// Opens the import drawer (780 wide) on the window of `context`, choosing files through `dialog`
// (the system dialog unless a test passes its own). Connect to the returned drawer's closed() to
// resume when it closes (its result is the number imported after an import).
AppDrawer* showProductImportDrawer(AppState& state, QWidget* context, OpenFileDialog* dialog = nullptr);

} // namespace tallymed
