#pragma once

// <QObject> before the core headers: moc cannot read <compare> unless Qt's headers came first.
#include <QFuture>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tallymed {

// The CSV export of the sales history, run on a worker thread with a read-only connection of its
// own (see exportSalesCsv): with years of sales the window keeps drawing, shows how far the
// export got and can stop it. One export at a time.
class SalesExportController : public QObject {
    Q_OBJECT

public:
    using Progress = std::function<void(std::int64_t written, std::int64_t total)>;
    // Called once on the UI thread: a null error and `completed` when the file is written, a null
    // error and not `completed` when it was cancelled (no file under the chosen name), or the failure.
    using Completion = std::function<void(std::exception_ptr error, bool completed)>;

    explicit SalesExportController(QObject* parent = nullptr);
    // Cancels a running export and waits for the worker: its partial file goes with it.
    ~SalesExportController() override;

    // Starts the export; `progress` is called on the UI thread after each page.
    void start(std::filesystem::path databaseFile, std::string pharmacyId, std::filesystem::path destination,
               Progress progress, Completion done);
    // Asks a running export to stop after its current page; its completion says it was cancelled.
    void cancel();
    bool running() const { return m_running; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    QFuture<void> m_worker;
    bool m_running = false;
};

} // namespace tallymed
