#include "sales_csv_export.h"

#include "../db/app_database.h"
#include "../util/durable_file.h"
#include "../util/errors.h"
#include "../util/output_file.h"
#include "sales_csv.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tallymed {

namespace {

// Large enough that the per-page look-up is nothing, small enough for frequent progress.
constexpr std::int64_t exportPageSize = 2000;

} // namespace

bool exportSalesCsv(const std::filesystem::path& databaseFile, const std::string& pharmacyId,
                    const std::filesystem::path& destination,
                    const std::function<bool(std::int64_t written, std::int64_t total)>& progress) {
    // Never over the data it reads: the database or one of its logs, by any spelling.
    refuseDatabaseAsOutput(destination, databaseFile);
    refuseDatabaseAsOutput(destination);
    auto store = AppDatabase::forFile(databaseFile, AppDatabase::OpenMode::read);
    // The program's own open ran every check; this connection only reads.
    store->initialize(AppDatabase::OpenChecks::deferForeignKeyCheck);
    const std::int64_t total = store->countCompletedSales(pharmacyId);
    const auto cannotSave = [&](const std::system_error& e) {
        return StateError("Could not save " + pathToUtf8(destination.filename()) + ": " + e.code().message() + ".");
    };
    try {
        DurableFile file(uniqueSiblingPath(destination, "partial"));
        // Refunds are few beside the sales: read at once, they go out among the pages in their places.
        const std::vector<RefundSummary> refunds = store->listRefunds(pharmacyId);
        std::size_t nextRefund = 0;
        std::string text = salesCsvHeader(!refunds.empty());
        std::int64_t written = 0;
        std::vector<SaleSummary> page = store->listSales(pharmacyId, exportPageSize, 0);
        while (!page.empty()) {
            if (refunds.empty()) {
                appendSalesCsvRecords(text, page);
            } else {
                appendSalesAndRefundsCsvRecords(text, page, refunds, nextRefund, false);
            }
            file.write(text);
            text.clear();
            written += static_cast<std::int64_t>(page.size());
            if (!progress(written, std::max(total, written))) {
                return false; // the file removes itself
            }
            if (static_cast<std::int64_t>(page.size()) < exportPageSize) {
                break;
            }
            page = store->listSalesAfter(pharmacyId, page.back().id, exportPageSize);
        }
        appendSalesAndRefundsCsvRecords(text, {}, refunds, nextRefund, true);
        file.write(text);
        file.commit();
        try {
            replaceFile(file.path(), destination);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(file.path(), ignored);
            throw;
        }
    } catch (const std::filesystem::filesystem_error& e) {
        throw cannotSave(e);
    } catch (const std::system_error& e) {
        throw cannotSave(e);
    }
    return true;
}

} // namespace tallymed
