#include "app/importing/product_import_controller.h"

#include "core/importing/product_import_parser.h"
#include "core/importing/workbook_file.h"

namespace tallymed {

qint64 ProductImportController::maxWorkbookBytes() {
    return static_cast<qint64>(maxWorkbookFileBytes);
}

ProductImportPreview ProductImportController::preview(const QByteArray& bytes, const QString& fileName) {
    return ProductImportParser().parseXlsx(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                           fileName.toStdString());
}

} // namespace tallymed
