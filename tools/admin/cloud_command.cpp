// tallymed-admin cloud status|push|pull|sync FILE and cloud join FILE EMAIL: the workstation's cloud
// link, checked and used from the command line with the cloud session stored in the file (after a
// sign-in in the program or a join), and a new workstation file made from a cloud pharmacy.
// The cloud client is the program's own (Qt network, asynchronous), so the command runs a small
// event loop until its one call ends.
#include "command.h"

#include "app/app_state.h"
#include "app/cloud/cloud_backend_error.h"
#include "app/cloud/cloud_pharmacy_selection_required.h"
#include "app/cloud/cloud_sync_exception.h"
#include "app/cloud/cloud_sync_service.h"
#include "app/cloud_config.h"
#include "core/db/app_database.h"
#include "core/util/durable_file.h"
#include "core/util/dates.h"
#include "core/util/errors.h"
#include "core/util/text.h"
#include "secret_input.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <filesystem>
#include <memory>
#include <ostream>

namespace tallymed::admin {
namespace {

// Qt needs an application object for its event loop; the admin tool makes one on first use.
void ensureApplication() {
    // The objects are static so that the application is made once and outlives this call. Qt also
    // requires argc and argv to stay valid for as long as the application exists.
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "tallymed-admin";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
}

// Runs the event loop until `finished` holds.
template <typename Finished>
void runUntil(Finished finished) {
    // Events are handled and `finished` is checked again after each pass. There is no overall
    // timeout, so a callback that never fires keeps the command waiting.
    QEventLoop loop;
    while (!finished()) {
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
}

// A blank stored value is treated exactly like an absent one, so callers only have to test
// has_value.
std::optional<std::string> setting(AppDatabase& db, const char* key) {
    auto value = db.getSetting(key);
    if (value && isBlank(*value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> revisionOf(AppDatabase& db) {
    const auto text = setting(db, "cloud_revision");
    if (!text) {
        return std::nullopt;
    }
    try {
        size_t used = 0;
        // The whole text must be the number: "12x" stops at used = 2, which does not equal its
        // length of 3, so it gives nullopt. Text that is not a number or overflows throws and also
        // gives nullopt.
        const std::int64_t n = std::stoll(*text, &used);
        return used == text->size() ? std::optional(n) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The text the workstation shows for a failed cloud call.
std::string friendlyCloudError(std::exception_ptr error) {
    // The exception is rethrown so it can be matched by its type. Sync and state errors keep their
    // own text, and any other failure gets a fixed workstation wording.
    try {
        std::rethrow_exception(error);
    } catch (const CloudSyncException& e) {
        return e.what();
    } catch (const StateError& e) {
        return e.what();
    } catch (const CloudBackendError& e) {
        // HTTP 409 from the backend is reported as the same conflict message the sync service
        // uses.
        if (e.statusCode() == 409) {
            return CloudSyncException::conflictMessage;
        }
        // Support staff need the backend's or the network's own words here.
        return std::string("Cloud sync could not complete from this workstation: ") + e.what();
    } catch (const std::exception& e) {
        // A plain exception is recognised as a conflict only by this phrase in its text.
        if (std::string(e.what()).find("Cloud snapshot conflict") != std::string::npos) {
            return CloudSyncException::conflictMessage;
        }
        return "Cloud sync could not complete from this workstation.";
    }
}

// Holds one opened file and a sync service for status, push and pull. The database, the service
// and the pharmacy id are set up once in the constructor and are then used by each call.
struct Workstation {
    std::unique_ptr<AppDatabase> db;
    CloudConfig config = CloudConfig::fromBuild();
    std::unique_ptr<CloudSyncService> service;
    std::string pharmacyId;

    explicit Workstation(const std::vector<std::string>& args, const std::string& name) {
        if (args.size() != 1) {
            throw UsageError{"cloud " + name + " takes exactly one FILE"};
        }
        const std::filesystem::path file = args[0];
        if (!std::filesystem::is_regular_file(file)) {
            throw std::runtime_error("No database file at " + pathToUtf8(file) + ".");
        }
        // Never a file that is not a Tallymed database or is from a newer one; an older one is
        // upgraded as the program would.
        db = AppDatabase::forFile(file, AppDatabase::OpenMode::upgrade);
        db->initialize();
        // The application object must exist before the Qt-based service is created and before any
        // event loop runs.
        ensureApplication();
        service = std::make_unique<CloudSyncService>(config);
        // The service starts from the stored token pair, with an empty string where none is
        // stored.
        service->useSessionTokens(setting(*db, "cloud_access_token").value_or(""),
                                  setting(*db, "cloud_refresh_token").value_or(""));
        const auto pharmacy = db->loadPharmacy();
        // The pharmacy comes from the cloud setting first, then from the local pharmacy record,
        // and is otherwise empty; push and pull refuse an empty id.
        pharmacyId = setting(*db, "cloud_pharmacy_id").value_or(pharmacy ? pharmacy->id : "");
    }

    // Refresh tokens rotate and the old one is spent: the pair the call ended with is written
    // back whether the call itself succeeded or not.
    void persistSessionTokens() {
        // Nothing is written unless the access token, the stored cloud user and the pharmacy id
        // are all non-blank.
        const std::string access = trim(service->currentAccessToken());
        const std::string user = trim(setting(*db, "cloud_user_id").value_or(""));
        if (access.empty() || user.empty() || trim(pharmacyId).empty()) {
            return;
        }
        const std::string refresh = trim(service->currentRefreshToken());
        db->transaction([&] {
            db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('cloud_access_token', ?)", {access});
            // An empty refresh token is not written, so it never replaces the stored one.
            if (!refresh.empty()) {
                db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('cloud_refresh_token', ?)",
                            {refresh});
            }
        });
    }

    void markSynced(const char* timeKey, const QDateTime& at, std::int64_t revision) {
        const std::string time = at.toString(Qt::ISODateWithMs).toStdString();
        // The time, the revision and the removal of the dirty mark are committed together, so the
        // file cannot show a new revision while still marked changed, or the reverse.
        db->transaction([&] {
            db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)", {std::string(timeKey), time});
            db->execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('cloud_revision', ?)",
                        {std::to_string(revision)});
            db->execute("DELETE FROM app_settings WHERE key = 'cloud_dirty_since'");
        });
    }
};

void printLink(Workstation& w, std::ostream& out) {
    // Everything here comes from the build configuration and the file's settings; no network call
    // is made.
    auto& db = *w.db;
    out << "Cloud URL: " << (w.config.url.empty() ? "(none)" : w.config.url) << "\n";
    out << "Project: " << (w.config.projectRef.empty() ? "(none)" : w.config.projectRef) << "\n";
    out << "Account: "
        << (setting(db, "cloud_access_token") ? "linked (user " + setting(db, "cloud_user_id").value_or("?") + ")"
                                              : std::string("not linked"))
        << "\n";
    out << "Pharmacy: " << (w.pharmacyId.empty() ? "(none)" : w.pharmacyId) << "\n";
    const auto revision = revisionOf(db);
    out << "Revision: " << (revision ? std::to_string(*revision) : std::string("(none)")) << "\n";
    out << "Last push: " << setting(db, "cloud_last_pushed_at").value_or("never") << "\n";
    out << "Last pull: " << setting(db, "cloud_last_pulled_at").value_or("never") << "\n";
    const auto dirty = setting(db, "cloud_dirty_since");
    out << "Local changes: " << (dirty ? "waiting since " + *dirty : std::string("none")) << "\n";
}

// The exchanges in use and, for the change exchanges, what waits and how far the pull came.
void printProtocol(AppDatabase& db, const std::string& protocol, std::ostream& out) {
    out << "Protocol: " << protocol << "\n";
    if (protocol == CloudSyncService::changesProtocol) {
        out << "Pending changes: " << db.pendingChangeCount() << "\n";
        out << "Last sequence: " << db.pulledChangeSeq() << "\n";
    }
}

int status(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    Workstation w(args, "status");
    printLink(w, out);
    std::optional<CloudStatus> result;
    // The callback stores the answer, and runUntil keeps the event loop turning until it arrives.
    w.service->checkStatus([&](CloudStatus s) { result = std::move(s); });
    runUntil([&] { return result.has_value(); });
    if (result->schemaVersion) {
        out << "Schema version: " << *result->schemaVersion << "\n";
    }
    // The cloud's answer when there is one, else what it last said to this file.
    std::string protocol = setting(*w.db, "cloud_sync_protocol").value_or(CloudSyncService::snapshotProtocol);
    if (!w.service->syncProtocol().empty()) {
        protocol = w.service->syncProtocol();
        w.db->saveCloudSyncProtocol(protocol);
    }
    printProtocol(*w.db, protocol, out);
    // The link details and the protocol are printed before a failed connection is thrown, so the
    // output still shows the stored state.
    if (result->state != CloudConnectionState::connected) {
        throw std::runtime_error(result->message);
    }
    out << result->message << "\n";
    return 0;
}

int push(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    Workstation w(args, "push");
    if (w.pharmacyId.empty()) {
        throw std::runtime_error("Complete setup before using Tallymed.");
    }
    bool finished = false;
    std::exception_ptr error;
    CloudPushResult result;
    // The base revision is sent with the snapshot; when none is stored, base is nullopt.
    const auto base = revisionOf(*w.db);
    const std::string device = setting(*w.db, "device_code").value_or("");
    // The first lambda streams the snapshot through the service's sink instead of building it
    // whole. The second lambda records the outcome and ends the wait.
    w.service->pushSnapshot(
        [&](const std::function<void(std::string_view)>& sink) {
            w.db->writeCloudSnapshot(sink, base, device, w.pharmacyId, "windows");
        },
        [&](std::exception_ptr e, CloudPushResult r) {
            error = e;
            result = std::move(r);
            finished = true;
        });
    runUntil([&] { return finished; });
    // Tokens are saved before the error is examined, because a failed call may still have rotated
    // them.
    w.persistSessionTokens();
    if (error) {
        throw std::runtime_error(friendlyCloudError(error));
    }
    // Only a call that raised no error updates the push time and revision and clears the dirty
    // mark. An answer that is not ok still returns exit 1.
    w.markSynced("cloud_last_pushed_at", result.syncedAt, result.revision);
    out << result.message << "\n";
    out << "Revision: " << result.revision << "\n";
    out << "Products: " << result.productCount() << ", sales: " << result.saleCount() << "\n";
    return result.ok ? 0 : 1;
}

int pull(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    Workstation w(args, "pull");
    if (w.pharmacyId.empty()) {
        throw std::runtime_error("Complete setup before using Tallymed.");
    }
    bool finished = false;
    std::exception_ptr error;
    CloudPullResult result;
    // The pull asks for this workstation's pharmacy, and the answer is checked against it before
    // anything is written.
    w.service->pullSnapshot(w.pharmacyId, [&](std::exception_ptr e, CloudPullResult r) {
        error = e;
        result = std::move(r);
        finished = true;
    });
    runUntil([&] { return finished; });
    w.persistSessionTokens();
    if (error) {
        throw std::runtime_error(friendlyCloudError(error));
    }
    // A snapshot for another pharmacy is refused before it can be merged or imported.
    if (result.pharmacyId != w.pharmacyId) {
        throw std::runtime_error("Cloud snapshot is for a different pharmacy.");
    }
    if (setting(*w.db, "cloud_dirty_since")) {
        // Work not yet pushed stays: the cloud's records are merged in and the file stays changed,
        // so that the next sync pushes both.
        w.db->mergeCloudAppendOnlySnapshotText(result.text());
        w.db->markCloudMerged(result.pulledAt.toString(Qt::ISODateWithMs).toStdString(), result.revision);
    } else {
        // With no local changes waiting, the snapshot is imported instead of merged, and the pull
        // time and revision are recorded as for a push.
        w.db->importCloudSnapshotText(result.text());
        w.markSynced("cloud_last_pulled_at", result.pulledAt, result.revision);
    }
    out << result.message << "\n";
    out << "Revision: " << result.revision << "\n";
    out << "Products: " << result.productCount << ", sales: " << result.saleCount << "\n";
    return result.ok ? 0 : 1;
}

// The controller over a workstation file, as the program runs it, with nobody signed in.
struct Controller {
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<AppState> state;

    // Made in this order: the application, the database, then the AppState over it. A build
    // without cloud details is refused only after the state has been initialized.
    explicit Controller(const std::filesystem::path& file) {
        ensureApplication();
        db = AppDatabase::forFile(file);
        state = std::make_unique<AppState>(*db, SystemClock::instance(), CloudConfig::fromBuild());
        state->initialize();
        if (!state->hasCloudConfig()) {
            throw std::runtime_error("Cloud connection details are not configured.");
        }
    }
};

int join(std::vector<std::string> args, std::istream& in, std::ostream& out) {
    // The device code defaults to T2. --pharmacy is passed on only when it was given, so an empty
    // ID given on purpose still counts as a choice.
    std::string deviceCode = "T2";
    std::string chosen;
    takeOption(args, "--device-code", deviceCode);
    const bool pharmacyGiven = takeOption(args, "--pharmacy", chosen);
    if (args.size() != 2) {
        throw UsageError{"cloud join takes FILE and EMAIL"};
    }
    const std::filesystem::path file = args[0];
    if (isBlank(deviceCode)) {
        throw std::runtime_error("The device code is required.");
    }
    // The password is read before the file is touched, so a failed read leaves no file behind.
    const std::string password = readSecretLine(in, "Cloud password: ");
    // Whether the file existed is noted before the Controller can create it, and the cleanup below
    // depends on that.
    const bool existed = std::filesystem::exists(file);
    std::exception_ptr error;
    std::optional<CloudPullResult> pulled;
    std::optional<Controller> c;
    // A failure while setting up, or one delivered by the join callback, ends up in `error`, and
    // both are handled the same way below.
    try {
        c.emplace(file);
        bool finished = false;
        // A line per page while the workspace comes down.
        std::optional<CloudProgress> shown;
        QObject::connect(c->state.get(), &AppState::changed, c->state.get(), [&] {
            const auto& progress = c->state->cloudProgress();
            // A progress line is printed only when there is progress, it differs from the last one
            // seen and it has a total above zero. `shown` is updated on every signal anyway.
            if (progress && progress != shown && progress->total > 0) {
                out << progress->label << " " << progress->done << " of " << progress->total << "\n";
                // Flushing makes each page line appear while the event loop is still waiting.
                out.flush();
            }
            shown = progress;
        });
        c->state->joinCloudWorkspace(deviceCode, trim(args[1]), password, false,
                                     pharmacyGiven ? std::optional(chosen) : std::nullopt,
                                     [&](std::exception_ptr e, std::optional<CloudPullResult> r) {
                                         error = e;
                                         pulled = std::move(r);
                                         finished = true;
                                     });
        runUntil([&] { return finished; });
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The controller and its database are released before their files are deleted.
        c.reset();
        // A file made for this join and left unusable goes again; an existing file is never removed.
        if (!existed) {
            std::error_code ignored;
            // Besides the file itself, SQLite's journal, WAL and shared-memory side files are
            // removed; each removal error is ignored.
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
                std::filesystem::remove(file.string() + suffix, ignored);
            }
        }
        try {
            // An account in several pharmacies gets a message listing each pharmacy's id, name and
            // role. Any other error leaves this catch and propagates unchanged.
            std::rethrow_exception(error);
        } catch (const CloudPharmacySelectionRequired& e) {
            std::string text = "This account belongs to several pharmacies; choose one with --pharmacy ID:";
            for (const auto& m : e.session().memberships) {
                text += "\n  " + m.pharmacyId + "  " + m.name + " (" + m.role + ")";
            }
            throw std::runtime_error(text);
        }
    }
    // Reaching here means the join reported no error, so the controller exists and `pulled` holds
    // the result.
    const AppState& state = *c->state;
    out << pulled->message << "\n";
    out << "Pharmacy: " << (state.pharmacy() ? state.pharmacy()->name + " (" + state.pharmacy()->id + ")" : "") << "\n";
    out << "Signed in as: " << (state.currentUser() ? state.currentUser()->username : std::string()) << "\n";
    out << "Device code: " << state.deviceCode() << "\n";
    // The change protocol shows pending changes and the last sequence instead of a snapshot
    // revision.
    if (state.cloudSyncProtocol() == CloudSyncService::changesProtocol) {
        printProtocol(*c->db, state.cloudSyncProtocol(), out);
    } else {
        out << "Revision: " << pulled->revision << "\n";
    }
    out << "Products: " << pulled->productCount << ", sales: " << pulled->saleCount << "\n";
    return 0;
}

int sync(const std::vector<std::string>& args, std::istream&, std::ostream& out) {
    if (args.size() != 1) {
        throw UsageError{"cloud sync takes exactly one FILE"};
    }
    if (!std::filesystem::is_regular_file(args[0])) {
        throw std::runtime_error("No database file at " + args[0] + ".");
    }
    Controller c(args[0]);
    AppState& state = *c.state;
    if (!state.setupComplete() || !state.pharmacy()) {
        throw std::runtime_error("Complete setup before using Tallymed.");
    }
    if (!state.cloudAccountLinked()) {
        throw std::runtime_error("Cloud account is not signed in.");
    }
    // A file with no changes waiting, no revision and no change exchange begun returns 0 without
    // contacting the cloud.
    if (!state.cloudDirtySince() && !state.cloudRevision() && !state.cloudChangesStarted()) {
        out << "Nothing to sync: no local changes and no cloud revision yet.\n";
        return 0;
    }
    std::optional<bool> ok;
    // A false argument means the round did not run to its end, and the state's status message
    // becomes the error.
    state.syncCloudRound([&](bool ranToItsEnd) { ok = ranToItsEnd; });
    runUntil([&] { return ok.has_value(); });
    if (!*ok) {
        throw std::runtime_error(state.cloudStatus().message);
    }
    out << state.cloudStatus().message << "\n";
    // Under snapshots the revision is shown. Under the change protocol, the pending count and last
    // sequence are printed after the local-changes line instead.
    const bool changes = state.cloudSyncProtocol() == CloudSyncService::changesProtocol;
    if (!changes) {
        out << "Revision: " << (state.cloudRevision() ? std::to_string(*state.cloudRevision()) : std::string("(none)"))
            << "\n";
    }
    out << "Local changes: "
        << (state.cloudDirtySince() ? "waiting since " + *state.cloudDirtySince() : std::string("none")) << "\n";
    if (changes) {
        printProtocol(*c.db, state.cloudSyncProtocol(), out);
    }
    return 0;
}

// The first argument picks the subcommand, and only the arguments after it are handed on.
int cloud(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    if (args.empty()) {
        throw UsageError{"cloud needs status, push, pull, sync or join"};
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "status") {
        return status(rest, in, out);
    }
    if (args[0] == "push") {
        return push(rest, in, out);
    }
    if (args[0] == "pull") {
        return pull(rest, in, out);
    }
    if (args[0] == "sync") {
        return sync(rest, in, out);
    }
    if (args[0] == "join") {
        return join(rest, in, out);
    }
    throw UsageError{"Unknown cloud command: " + args[0]};
}

const Registration registration{
    Command{"cloud", "cloud status|push|pull|sync FILE | cloud join FILE EMAIL [--device-code T2] [--pharmacy ID]",
            "the workstation's cloud link with the session stored in FILE: check it, push the snapshot, pull and "
            "replace the local data, or run one automatic sync (under the change exchanges: push the pending "
            "changes, pull and merge the others'; under snapshots: push; on a conflict merge the other "
            "workstations' sales and push again; pull when the cloud is newer); join makes FILE a new workstation "
            "of a cloud pharmacy (password from standard input), a line per page as it comes. Status and sync "
            "show the protocol, the pending changes and the last sequence. Exit 1 with the message on failure",
            cloud}};

} // namespace
} // namespace tallymed::admin
