/*
 * Connects the import screen to the workbook parser and the database. preview passes the raw bytes
 * and the file name to ProductImportParser and writes nothing. importProducts checks the pharmacy
 * and the import permission, writes every input in one database call inside the runner's
 * operation, and after commit marks the cloud copy dirty and reloads the workspace.
 */
#include "app/importing/product_import_controller.h"

#include "core/auth/permissions.h"
#include "core/importing/product_import_parser.h"
#include "core/importing/workbook_file.h"

namespace tallymed {

qint64 ProductImportController::maxWorkbookBytes() {
    return static_cast<qint64>(maxWorkbookFileBytes);
}

QString ProductImportController::unreadableMessage() {
    return QString::fromUtf8(ProductImportParser::unreadableMessage);
}

ProductImportPreview ProductImportController::preview(const QByteArray& bytes, const QString& fileName) {
    // The size is passed explicitly, so zero bytes inside the .xlsx archive stay in the string
    // instead of ending it early.
    return ProductImportParser().parseXlsx(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                           fileName.toStdString());
}

std::int64_t ProductImportController::importProducts(const std::vector<ProductInput>& inputs) {
    // An empty list returns 0 before any guard, so it succeeds even with no pharmacy or no import
    // permission.
    if (inputs.empty()) {
        return 0;
    }
    const std::string pharmacyId = m_ctx.runner.requirePharmacyId();
    m_ctx.runner.requirePermission(AppPermission::productsImport);
    return m_ctx.runner.run([&] {
        const std::int64_t count = m_ctx.database.importProducts(inputs, pharmacyId);
        m_ctx.runner.afterCommit([&] {
            m_ctx.host.markCloudDirty();
            // Thousands of new rows: one full reload is cheaper than placing each in the lists.
            m_ctx.host.refreshWorkspace();
        });
        return count;
    });
}

} // namespace tallymed
