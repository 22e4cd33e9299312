#pragma once

#include "core/importing/product_import_preview.h"

#include <QByteArray>
#include <QString>

namespace tallymed {

// The import's read-only step for the screens: a chosen workbook's bytes to a preview. Writing
// the ready rows is AppState::importProducts (guards, busy wrapper, reload).
class ProductImportController {
public:
    // Largest workbook the drawer reads.
    static qint64 maxWorkbookBytes();
    // Parses the workbook. Throws a StateError with the parser's message (for example "Only
    // readable .xlsx workbooks can be imported.").
    static ProductImportPreview preview(const QByteArray& bytes, const QString& fileName);
};

} // namespace tallymed
