#pragma once

#include "core/importing/product_import_preview.h"

#include <QFrame>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QStandardItemModel;

namespace tallymed {

class AppButton;
class StatusPill;
class TablePanel;

namespace productimport {

// The file row of the import drawer: an upload icon, the file name (or "No workbook selected"),
// the sheet (or the supported type) and the choose/change button at the right.
class FilePickerPanel : public QFrame {
    Q_OBJECT

public:
    explicit FilePickerPanel(QWidget* parent = nullptr);
    // `preview` may be null (nothing chosen yet).
    void showState(const ProductImportPreview* preview, bool opening, bool busy, const std::function<void()>& choose);
    QLabel* fileNameLabel() const { return m_fileName; }
    QLabel* sheetLabel() const { return m_sheet; }
    AppButton* chooseButton() const { return m_choose; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_fileName;
    QLabel* m_sheet;
    AppButton* m_choose;
};

// Everything below the file row for one preview: the summary pills, the rows needing fixes and
// the rows ready to import (or the box saying none is ready).
class PreviewPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int shownIssueRows = 8;
    static constexpr int shownReadyRows = 10;

    explicit PreviewPanel(const ProductImportPreview& preview, QWidget* parent = nullptr);

private:
    QWidget* summary(const ProductImportPreview& preview);
    QWidget* rowsWithIssues(const std::vector<ProductImportRow>& rows);
    QWidget* readyRows(const std::vector<ProductImportRow>& rows);
};

// "1 Product" for one, "{n} Products" otherwise.
QString countLabel(std::int64_t count);

} // namespace productimport
} // namespace tallymed
