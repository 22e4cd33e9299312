/*
 * Drives the backup subcommand of the built tallymed-admin through the shell, putting the
 * passphrase on its standard input and reading standard output and error back from files. One test
 * creates, tests and restores a backup into another workstation's database, then restores the copy
 * of the replaced database that the tool kept, undoing the restore. The other test runs refusal
 * cases and checks that none of them changes the database or the backup, or creates a file.
 * runBackup writes its three files into the given TempDir, so each run overwrites the previous
 * run's captured text.
 */
#include "fixtures/backup_fixture.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/test_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

using namespace tallymed;
using namespace tallymed::test;
using ::testing::HasSubstr;

namespace {

// exitCode stays −1 when the shell did not exit normally.
struct Run {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// POSIX shell single quoting: each ' becomes '\'' so that it's turns into 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The real tallymed-admin, `input` on standard input, standard output and error kept apart.
Run runBackup(const TempDir& dir, const std::vector<std::string>& args, const std::string& input) {
    // Truncated each time, so an empty input really gives an empty standard input.
    std::ofstream(dir / "stdin.txt", std::ios::binary | std::ios::trunc) << input;
    std::string cmd = quote(TALLYMED_ADMIN_PATH) + " backup";
    for (const auto& a : args) {
        cmd += " " + quote(a);
    }
    cmd += " < " + quote((dir / "stdin.txt").string()) + " > " + quote((dir / "stdout.txt").string()) + " 2> " +
           quote((dir / "stderr.txt").string());
    const int status = std::system(cmd.c_str());
    Run r;
    // WEXITSTATUS is only valid after a normal exit; a process killed by a signal reports −1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = fileText(dir / "stdout.txt");
    r.err = fileText(dir / "stderr.txt");
    return r;
}

} // namespace

TEST(BackupCommand, CreatesTestsAndRestoresWithThePassphraseFromStandardInput) {
    SetUpStore store;
    addProduct(store, "Paracetamol 500mg", 5.0);
    store.db->close();
    const auto db = store.filePath().string();
    const auto backup = (store.dir / "nightly.tmdbackup").string();
    // Spaces are part of the passphrase; only the line break goes.
    const std::string pass = "  night shift  ";

    // The line break after the passphrase is the only character that gets removed.
    const auto created = runBackup(store.dir, {"create", db, backup}, pass + "\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_THAT(created.out, HasSubstr("Pharmacy: Harbor Lane Pharmacy\n"));
    EXPECT_THAT(created.out, HasSubstr("Products: 1\n"));
    EXPECT_THAT(created.out, ::testing::ContainsRegex("Checksum: [0-9a-f]{64}"));
    // Neither stream may echo any part of the passphrase.
    EXPECT_THAT(created.out + created.err, ::testing::Not(HasSubstr("night shift")));

    // A CRLF line ending is stripped as well, so the same passphrase is accepted.
    const auto tested = runBackup(store.dir, {"test", backup}, pass + "\r\n");
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    EXPECT_THAT(tested.out, HasSubstr("Integrity: ok\nForeign key issues: 0\nResult: valid backup\n"));

    // Restore into a workstation that has something else: everything is replaced.
    const auto other = store.dir / "other" / "tallymed.sqlite";
    std::filesystem::create_directories(other.parent_path());
    {
        // Scoped so the handle is closed before the restore replaces the file.
        auto target = AppDatabase::forFile(other);
        target->initialize();
        target->completeSetup(AdminSetupInput{"Kofi", "kofi", "password9"}, "K2",
                              PharmacySetupInput{"Kumasi Central", "", "", "", "", "", ""});
    }
    // --yes is required to replace the target; the refusal test shows the restore stopping without
    // it.
    const auto restored = runBackup(store.dir, {"restore", backup, other.string(), "--yes"}, pass + "\n");
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    // The replaced database is kept beside the target and named; restoring it (no passphrase)
    // puts Kumasi Central back.
    const std::string keptPrefix = "Replaced database kept as: " + (other.parent_path() / "tallymed-before-restore-").string();
    ASSERT_THAT(restored.out, HasSubstr(keptPrefix));
    // The kept path runs from after the label to the end of that output line.
    const auto keptStart = restored.out.find(keptPrefix) + std::string("Replaced database kept as: ").size();
    const std::string kept = restored.out.substr(keptStart, restored.out.find('\n', keptStart) - keptStart);
    EXPECT_TRUE(std::filesystem::is_regular_file(kept)) << kept;
    {
        auto target = AppDatabase::forFile(other);
        target->initialize();
        EXPECT_EQ(target->loadPharmacy()->name, "Harbor Lane Pharmacy");
        // The restored database records its own restore as exactly one audit event.
        EXPECT_EQ(target->query("SELECT id FROM audit_events WHERE event_type = 'backup.restore'").size(), 1u);
    }
    // The kept copy is a plain database, so restoring it needs no passphrase and empty input is
    // enough.
    const auto undone = runBackup(store.dir, {"restore", kept, other.string(), "--yes"}, "");
    ASSERT_EQ(undone.exitCode, 0) << undone.err;
    auto target = AppDatabase::forFile(other);
    target->initialize();
    EXPECT_EQ(target->loadPharmacy()->name, "Kumasi Central");

    store.open();
    // The create run audits into the source database with no actor, as the tool acts without a
    // signed-in user.
    const auto events = store.db->query("SELECT actor_id, details FROM audit_events WHERE event_type = 'backup.create'");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events.front().isNull("actor_id"));
}

TEST(BackupCommand, RefusalsExitOneWithTheMessageAndChangeNothing) {
    SetUpStore store;
    store.db->close();
    const auto db = store.filePath();
    const auto backup = store.dir / "kept.tmdbackup";
    // A real backup made with "good passphrase", the target of the test and restore cases.
    ASSERT_EQ(runBackup(store.dir, {"create", db.string(), backup.string()}, "good passphrase\n").exitCode, 0);
    // A file with the backup extension but a different format field, which must be recognised as
    // foreign.
    std::ofstream(store.dir / "notes.tmdbackup") << "{\"format\":\"something.else\"}";
    const std::string dbBefore = fileText(db);
    const std::string backupBefore = fileText(backup);

    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    // "short" has 5 characters and empty input has none, both below the minimum of 8. The last
    // case adds a trailing space, which is kept and so makes the passphrase wrong, and its absent
    // target must stay absent.
    const std::vector<Case> cases = {
        {{"create", db.string(), (store.dir / "new.tmdbackup").string()}, "short\n",
         "Backup passphrase must be at least 8 characters."},
        {{"create", db.string(), (store.dir / "new.tmdbackup").string()}, "",
         "Backup passphrase must be at least 8 characters."},
        {{"test", backup.string()}, "wrong passphrase\n", "The passphrase is wrong or the backup file has been changed."},
        {{"test", (store.dir / "notes.tmdbackup").string()}, "good passphrase\n", "This is not a Tallymed backup file."},
        {{"restore", backup.string(), db.string()}, "good passphrase\n", "Add --yes to confirm."},
        {{"restore", backup.string(), db.string(), "--yes"}, "wrong passphrase\n",
         "The passphrase is wrong or the backup file has been changed."},
        {{"restore", backup.string(), (store.dir / "absent.sqlite").string(), "--yes"}, "good passphrase \n",
         "The passphrase is wrong or the backup file has been changed."},
    };
    for (const auto& c : cases) {
        const auto r = runBackup(store.dir, c.args, c.input);
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.input;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args[0] << " " << c.input;
    }
    // After all seven refusals, both files must be unchanged byte for byte.
    EXPECT_EQ(fileText(db), dbBefore);
    EXPECT_EQ(fileText(backup), backupBefore);
    EXPECT_FALSE(std::filesystem::exists(store.dir / "new.tmdbackup"));
    EXPECT_FALSE(std::filesystem::exists(store.dir / "absent.sqlite"));
}
