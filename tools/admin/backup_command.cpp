// tallymed-admin backup create|test|restore: the encrypted backups of the program, for the
// pharmacy's IT person to schedule (a nightly backup) and to check or restore from a shell. The
// passphrase is the first line of standard input, never an argument, where other users of the
// machine could read it.
#include "command.h"
#include "secret_input.h"

#include "core/backup/backup_service.h"
#include "core/db/app_database.h"
#include "core/util/dates.h"
#include "core/util/durable_file.h"
#include "core/util/errors.h"
#include "core/util/output_file.h"

#include <cstdio>
#include <iostream>
#include <ostream>


namespace tallymed::admin {
namespace {

std::unique_ptr<AppDatabase> openExisting(const std::filesystem::path& file) {
    if (!std::filesystem::is_regular_file(file)) {
        throw std::runtime_error("No database file at " + pathToUtf8(file) + ".");
    }
    // An older file is upgraded, as the program would; anything that is not a Tallymed database,
    // or is from a newer one, is refused unchanged.
    auto store = AppDatabase::forFile(file, AppDatabase::OpenMode::upgrade);
    // The backup runs the full foreign-key check itself, on the very snapshot it writes; a second
    // pass on open would only double the wait.
    store->initialize(AppDatabase::OpenChecks::deferForeignKeyCheck);
    return store;
}

void printManifest(std::ostream& out, const BackupManifest& m) {
    out << "Pharmacy: " << m.pharmacyName << "\n"
        << "Schema version: " << m.schemaVersion << "\n"
        << "Created: " << formatTimestamp(m.createdAt) << "\n"
        << "Products: " << m.productCount << "\n"
        << "Sales: " << m.saleCount << "\n"
        << "Users: " << m.userCount << "\n"
        << "Checksum: " << m.checksum << "\n";
}

void printValidation(std::ostream& out, const BackupValidationResult& r) {
    printManifest(out, r.manifest);
    out << "Integrity: " << (r.integrityOk ? "ok" : "failed") << "\n"
        << "Foreign key issues: " << r.foreignKeyIssueCount << "\n";
}

int create(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    if (args.size() != 2) {
        throw UsageError{"backup create takes FILE and OUT"};
    }
    // Before the passphrase is asked for or the database opened: OUT must not be FILE or its log.
    refuseDatabaseAsOutput(pathFromUtf8(args[1]), pathFromUtf8(args[0]));
    const std::string passphrase = readSecretLine(in, "Backup passphrase: ");
    // Refused before the database is opened (opening may upgrade an older file).
    BackupService::requirePassphrase(passphrase);
    auto store = openExisting(pathFromUtf8(args[0]));
    const auto pharmacy = store->loadPharmacy();
    if (!pharmacy) {
        throw StateError("Complete setup before using Tallymed.");
    }
    BackupService service(*store);
    const std::filesystem::path destination = pathFromUtf8(args[1]);
    // Nobody is signed in at the command line: the audit event has no actor.
    const auto manifest = BackupService::writeBackup(service.takeSnapshot(passphrase, *pharmacy), destination, passphrase);
    service.recordBackupCreated(std::nullopt, destination, pharmacy->id);
    out << "Backup written: " << args[1] << "\n";
    printManifest(out, manifest);
    return 0;
}

int test(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    if (args.size() != 1) {
        throw UsageError{"backup test takes BACKUP"};
    }
    const std::filesystem::path backup = pathFromUtf8(args[0]);
    const std::string passphrase =
        BackupService::isDatabaseFile(backup) ? std::string() : readSecretLine(in, "Backup passphrase: ");
    const auto checked = BackupService::checkBackup(backup, passphrase);
    printValidation(out, checked.result);
    if (!checked.result.passes()) {
        throw StateError("Backup failed validation.");
    }
    out << "Result: valid backup\n";
    return 0;
}

int restore(std::vector<std::string> args, std::istream& in, std::ostream& out) {
    const bool confirmed = takeFlag(args, "--yes");
    if (args.size() != 2) {
        throw UsageError{"backup restore takes BACKUP and FILE"};
    }
    if (!confirmed) {
        throw StateError("Restoring replaces everything in " + args[1] + ". Add --yes to confirm.");
    }
    const std::filesystem::path backup = pathFromUtf8(args[0]);
    const std::filesystem::path file = pathFromUtf8(args[1]);
    // The database a restore kept of what it replaced is plain, like the live file: no passphrase.
    const std::string passphrase =
        BackupService::isDatabaseFile(backup) ? std::string() : readSecretLine(in, "Backup passphrase: ");
    // Decrypted and validated before the target is even opened: a refused backup changes nothing.
    auto checked = BackupService::checkBackup(backup, passphrase);
    if (!checked.result.passes()) {
        printValidation(std::cerr, checked.result);
        throw StateError("Backup did not pass restore validation.");
    }
    // A missing target is created, so a new workstation can start from a backup.
    auto store = AppDatabase::forFile(file);
    store->initialize();
    const auto outcome = BackupService(*store).replaceLiveDatabase(std::move(checked), backup);
    out << "Restored " << args[0] << " into " << args[1] << "\n";
    printValidation(out, outcome.result);
    out << "Replaced database kept as: " << pathToUtf8(outcome.replacedDatabase) << "\n";
    return 0;
}

int backup(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    if (args.empty()) {
        throw UsageError{"backup needs create, test or restore"};
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "create") {
        return create(rest, in, out);
    }
    if (args[0] == "test") {
        return test(rest, in, out);
    }
    if (args[0] == "restore") {
        return restore(rest, in, out);
    }
    throw UsageError{"unknown backup command: " + args[0]};
}

const Registration registration{
    Command{"backup", "backup create FILE OUT | backup test BACKUP | backup restore BACKUP FILE --yes",
            "Encrypted backups: create one of FILE at OUT, check one, or replace FILE with one. The passphrase "
            "is read from the first line of standard input. A restore keeps the database it replaced beside "
            "FILE as tallymed-before-restore-YYYYMMDD-HHMMSS.sqlite (the newest three); restoring that file "
            "(no passphrase) undoes the restore.",
            backup}};

} // namespace
} // namespace tallymed::admin
