#pragma once

#include "app/common/controller_context.h"

#include "core/importing/product_import_preview.h"
#include "core/models/entities.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace tallymed {

// Product import from workbooks: reading a chosen workbook into a preview (read-only, no guard,
// no busy flag: nothing is written) and writing the preview's ready rows in one step.
class ProductImportController {
public:
    explicit ProductImportController(ControllerContext context) : m_ctx(context) {}

    // Largest workbook file a preview reads.
    static qint64 maxWorkbookBytes();
    // The message for a workbook that cannot be read at all.
    static QString unreadableMessage();
    // Parses the workbook. Throws a StateError with the parser's message (for example "Only
    // readable .xlsx workbooks can be imported.").
    static ProductImportPreview preview(const QByteArray& bytes, const QString& fileName);

    // Guards documented on AppState::importProducts.
    std::int64_t importProducts(const std::vector<ProductInput>& inputs);

private:
    ControllerContext m_ctx;
};

} // namespace tallymed
