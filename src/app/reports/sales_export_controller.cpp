/*
 * Runs the sales CSV export on a QtConcurrent thread and carries its progress and outcome back to
 * this object's thread through queued calls. start gives each run a fresh shared cancel flag,
 * which the worker polls in its page callback. cancel only sets that flag, while the destructor
 * sets it and then blocks until the worker ends.
 */
#include "sales_export_controller.h"

#include "core/receipts/sales_csv_export.h"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

namespace tallymed {

SalesExportController::SalesExportController(QObject* parent) : QObject(parent) {}

SalesExportController::~SalesExportController() {
    cancel();
    m_worker.waitForFinished();
}

void SalesExportController::cancel() {
    if (m_cancelled) {
        *m_cancelled = true;
    }
}

void SalesExportController::start(std::filesystem::path databaseFile, std::string pharmacyId,
                                  std::filesystem::path destination, Progress progress, Completion done) {
    // Each run gets a new flag, and the worker holds its own shared copy, so a later start cannot
    // clear a cancel meant for an earlier run.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    m_running = true;
    // What the worker posts back runs on this object's thread, and is dropped with the object.
    m_worker = QtConcurrent::run([this, cancelled = m_cancelled, databaseFile = std::move(databaseFile),
                                  pharmacyId = std::move(pharmacyId), destination = std::move(destination),
                                  progress = std::move(progress), done = std::move(done)] {
        std::exception_ptr error;
        bool completed = false;
        try {
            completed = exportSalesCsv(databaseFile, pharmacyId, destination,
                                       [&](std::int64_t written, std::int64_t total) {
                                           if (*cancelled) {
                                               return false;
                                           }
                                           QMetaObject::invokeMethod(
                                               this, [progress, written, total] { progress(written, total); },
                                               Qt::QueuedConnection);
                                           return !*cancelled;
                                       });
        } catch (...) {
            // Any exception is caught here and handed to the completion on the object's thread, so
            // none escapes the worker thread.
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, done, error, completed] {
                m_running = false;
                done(error, completed);
            },
            Qt::QueuedConnection);
    });
}

} // namespace tallymed
