/*
 * Exercises the encrypted backup feature from the crypto primitives up to replacing the live
 * database. The BackupStore fixture builds a set-up pharmacy with one live product, one
 * soft-deleted product and one sale. Its backup helper writes a one-line JSON file holding the
 * key-derivation settings, the AES-GCM nonce and tag, the Base64 ciphertext of the database bytes,
 * and an unencrypted manifest. Tests read files back through testRestore, checkBackup and restore,
 * often after editing them as JSON or as raw text, and compare the exact error messages, folder
 * listings, temp-folder contents and audit_events rows. Restore tests throw from a replace-step
 * hook at named swap steps, and check that the old database stays open and that kept
 * "before-restore" copies are pruned.
 */
#include "core/backup/backup_file.h"
#include "core/backup/backup_service.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto.h"
#include "core/util/errors.h"
#include "fixtures/backup_fixture.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/legacy_schema.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

using namespace tallymed;
using namespace tallymed::test;
using ::testing::HasSubstr;

namespace {

// Shared by most tests; at 13 characters it clears the 8-character minimum that BackupPassphrase
// checks.
const std::string passphrase = "correct horse";

// Reads the whole file in binary mode, so the text can be compared byte for byte with earlier
// contents as well as parsed as JSON.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns what() of any std::exception thrown by f, or a sentinel when nothing is thrown, so an
// EXPECT_EQ against the expected message also fails when no error is raised; other exception types
// propagate.
template <class F> std::string messageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// COUNT(*) always yields exactly one row, so taking front() twice is sound; the count comes back
// as the int64 alternative of the row's value variant.
std::int64_t auditCount(AppDatabase& db, const std::string& eventType) {
    return std::get<std::int64_t>(
        db.query("SELECT COUNT(*) FROM audit_events WHERE event_type = ?", {eventType}).front().values().front());
}

// A set-up pharmacy with two products (one of them deleted), one sale, and a backup helper.
struct BackupStore : SetUpStore {
    // Tests check that its entries are empty after reads, restores and failures, to show that no
    // decrypted copy of the database remains.
    PrivateTempFolder temp;
    std::string productId;

    // The soft-deleted product is why the manifest later reports productCount 1 rather than 2, and
    // the single sale gives saleCount 1.
    BackupStore() {
        productId = addProduct(*this, "Paracetamol 500mg", 5.0);
        const auto removed = addProduct(*this, "Old Syrup", 2.0);
        db->execute("UPDATE products SET deleted_at = ? WHERE id = ?", {std::string("2025-03-05T09:00:00.000"), removed});
        insertSaleRow(*db, pharmacy.id, admin.id, "sale1", "HLP-T1-20250305-0001", "2025-03-05T09:01:00.000");
    }
    // A fresh service over the same open database on each call, so no state carries over between
    // calls.
    BackupService service() { return BackupService(*db); }
    BackupManifest backup(const std::filesystem::path& to, const std::string& pass = passphrase) {
        tick();
        return service().createBackup(admin, to, pass, pharmacy);
    }
};

} // namespace

// ---- Primitives ----

TEST(AesGcm, MatchesTheStandardVectorsAndRefusesAnyChange) {
    // AES-256 GCM vectors with a zero key and nonce (the cipher's published test cases 13 and 14).
    const crypto::Bytes key(32, 0);
    const crypto::Bytes nonce(12, 0);
    crypto::Bytes data(16, 0);
    const auto tag = crypto::AesGcm::encryptInPlace(key, nonce, data.data(), data.size());
    EXPECT_EQ(crypto::hexEncode(data), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(crypto::hexEncode(crypto::Bytes(tag.begin(), tag.end())), "d0d1c8a799996bf0265b98b5d48ab919");
    // Zero-length input still produces an authentication tag, which the test checks against its
    // own vector.
    const auto emptyTag = crypto::AesGcm::encryptInPlace(key, nonce, nullptr, 0);
    EXPECT_EQ(crypto::hexEncode(crypto::Bytes(emptyTag.begin(), emptyTag.end())), "530f8afbc74536b9a963b4f1c4cb738b");

    crypto::Bytes copy = data;
    EXPECT_TRUE(crypto::AesGcm::decryptInPlace(key, nonce, crypto::Bytes(tag.begin(), tag.end()), copy.data(),
                                               copy.size()));
    EXPECT_EQ(copy, crypto::Bytes(16, 0));
    copy = data;
    // Flipping one bit of the ciphertext must make the tag check fail.
    copy[3] ^= 1;
    EXPECT_FALSE(crypto::AesGcm::decryptInPlace(key, nonce, crypto::Bytes(tag.begin(), tag.end()), copy.data(),
                                                copy.size()));
    EXPECT_EQ(copy, crypto::Bytes(16, 0)) << "unauthenticated plaintext must be wiped";
}

// ---- The file format ----

TEST(BackupFormat, WritesTheFixedLayoutThatDecryptsWithThePrimitivesAlone) {
    BackupStore store;
    const auto file = store.dir / "harbor.tmdbackup";
    // 250000 microseconds appears in the manifest as ".250": createdAt is written to millisecond
    // precision.
    store.setNow(DateTime{2025, 3, 5, 9, 30, 15, 250000});
    const BackupManifest manifest = store.service().createBackup(store.admin, file, passphrase, store.pharmacy);
    const std::string text = fileText(file);

    const auto json = nlohmann::ordered_json::parse(text);
    // Re-dumping the parsed ordered JSON reproduces the file exactly, which proves the file is
    // compact JSON with keys in written order.
    EXPECT_EQ(json.dump(), text) << "no spaces or line breaks, keys in written order";
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) {
        keys.push_back(k);
    }
    EXPECT_THAT(keys, ::testing::ElementsAre("format", "version", "cipher", "kdf", "iterations", "salt", "nonce",
                                             "mac", "ciphertext", "manifest"));
    const std::string salt = json["salt"], nonce = json["nonce"], mac = json["mac"];
    EXPECT_THAT(text, ::testing::StartsWith(R"({"format":"tallymed.local.backup","version":1,"cipher":"aes-gcm-256",)"
                                            R"("kdf":"pbkdf2-hmac-sha256","iterations":180000,"salt":")" +
                                            salt + R"(","nonce":")" + nonce + R"(","mac":")" + mac +
                                            R"(","ciphertext":")"));
    // Base64 lengths give the raw sizes: 24 characters are 16 bytes of salt, 16 characters are a
    // 12-byte nonce, and 24 characters are a 16-byte tag.
    EXPECT_EQ(salt.size(), 24u);
    EXPECT_EQ(nonce.size(), 16u);
    EXPECT_EQ(mac.size(), 24u);
    // The counts follow from the fixture: the deleted product is left out, and the admin is the
    // only user.
    EXPECT_THAT(text, ::testing::EndsWith(R"(","manifest":{"pharmacyName":"Harbor Lane Pharmacy","schemaVersion":6,)"
                                          R"("createdAt":"2025-03-05T09:30:15.250","productCount":1,"saleCount":1,)"
                                          R"("userCount":1,"checksum":")" +
                                          manifest.checksum + R"("}})"));
    EXPECT_THAT(manifest.checksum, ::testing::MatchesRegex("[0-9a-f]{64}"));

    // Decrypt with PBKDF2 and AES-GCM directly: the plain bytes are the database, as long as the
    // ciphertext, and their SHA-256 is the manifest's checksum.
    auto plain = *crypto::base64Decode(json["ciphertext"].get<std::string>());
    // 180000 iterations and a 32-byte key for AES-256, the same values the file's header states.
    const auto key = crypto::pbkdf2Sha256(crypto::toBytes(passphrase), *crypto::base64Decode(salt), 180000, 32);
    ASSERT_TRUE(crypto::AesGcm::decryptInPlace(key, *crypto::base64Decode(nonce), *crypto::base64Decode(mac),
                                               plain.data(), plain.size()));
    EXPECT_EQ(crypto::hexEncode(crypto::sha256(plain)), manifest.checksum);
    const auto copy = store.dir / "plain.sqlite";
    // The plaintext is written out so that SQLite can open it, which proves the encrypted payload
    // is a complete database file.
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()),
                                                static_cast<std::streamsize>(plain.size()));
    SQLite::Database db(copy.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT name FROM products WHERE deleted_at IS NULL").getString(), "Paracetamol 500mg");

    // Exactly one backup.create event, carrying the file name, the admin as actor and the
    // pharmacy.
    EXPECT_EQ(auditCount(*store.db, "backup.create"), 1);
    const auto details = store.db->query("SELECT details, actor_id, pharmacy_id FROM audit_events WHERE event_type = "
                                         "'backup.create'");
    EXPECT_EQ(std::get<std::string>(details.front().values()[0]), "Created encrypted backup harbor.tmdbackup");
    EXPECT_EQ(std::get<std::string>(details.front().values()[1]), store.admin.id);
    EXPECT_EQ(std::get<std::string>(details.front().values()[2]), store.pharmacy.id);
}

// One snapshot written twice: every write draws a fresh salt and nonce, so the key, ciphertext and
// tag all differ, while the checksum of the same plaintext stays equal.
TEST(BackupFormat, TwoBackupsOfOneDatabaseShareOnlyTheChecksum) {
    BackupStore store;
    auto service = store.service();
    const auto snapshot = service.takeSnapshot(passphrase, store.pharmacy);
    const auto a = store.dir / "a.tmdbackup";
    const auto b = store.dir / "b.tmdbackup";
    const auto manifestA = BackupService::writeBackup(snapshot, a, passphrase);
    const auto manifestB = BackupService::writeBackup(snapshot, b, passphrase);
    EXPECT_EQ(manifestA.checksum, manifestB.checksum);
    const auto ja = nlohmann::ordered_json::parse(fileText(a));
    const auto jb = nlohmann::ordered_json::parse(fileText(b));
    for (const char* key : {"salt", "nonce", "mac", "ciphertext"}) {
        EXPECT_NE(ja[key], jb[key]) << key;
    }
    // The manifest is identical, createdAt included, because both writes take it from the same
    // snapshot.
    EXPECT_EQ(ja["manifest"], jb["manifest"]);
}

// ---- Passphrases ----

TEST(BackupPassphrase, NeedsEightCharactersAndIsUsedExactlyAsTyped) {
    BackupStore store;
    const auto file = store.dir / "p.tmdbackup";
    const std::string tooShort = "Backup passphrase must be at least 8 characters.";

    // Seven characters is one short of the minimum.
    EXPECT_EQ(messageOf([&] { store.backup(file, "1234567"); }), tooShort);
    // The length check happens before the destination is touched; the folder still holds only the
    // live database file.
    EXPECT_FALSE(std::filesystem::exists(file)) << "refused before the destination is created";
    EXPECT_EQ(folderEntries(store.dir.path()), std::vector<std::string>{AppDatabase::fileName});
    // Refused before the backup file is read: a missing file would otherwise be the complaint.
    EXPECT_EQ(messageOf([&] { store.service().testRestore(store.dir / "missing.tmdbackup", "1234567"); }), tooShort);
    // Characters, not bytes: seven accented letters are still seven.
    EXPECT_EQ(messageOf([&] { store.backup(file, "ééééééé"); }), tooShort);

    store.backup(file, "12345678");
    EXPECT_TRUE(store.service().testRestore(file, "12345678").passes());

    // Overwrites the same path; leading and trailing spaces are part of the passphrase and are not
    // trimmed.
    store.backup(file, "  spaced out  ");
    EXPECT_TRUE(store.service().testRestore(file, "  spaced out  ").passes());
    // The trimmed passphrase derives a different key, so the failure reads the same as a tampered
    // file.
    EXPECT_EQ(messageOf([&] { store.service().testRestore(file, "spaced out"); }),
              "The passphrase is wrong or the backup file has been changed.");
}

// ---- Reading files back ----

TEST(BackupRead, RefusesFilesThatAreNotBackups) {
    BackupStore store;
    const auto file = store.dir / "other.tmdbackup";
    // An array, another format string, no format at all, non-JSON bytes and an empty file all get
    // the same single message.
    for (const std::string content : {R"([1,2,3])", R"({"format":"tallymed.cloud.snapshot","version":1})",
                                      R"({"version":1})", "PK\x03\x04 not json", ""}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(messageOf([&] { store.service().testRestore(file, passphrase); }),
                  "This is not a Tallymed backup file.")
            << content;
    }
    // Rejected files are refused before anything is decrypted into the temp folder.
    EXPECT_THAT(store.temp.entries(), ::testing::IsEmpty());
}

// Shows which parts of the file are authenticated: edits to the salt, nonce, tag or ciphertext
// fail decryption, while manifest fields and header settings are not covered by the tag.
TEST(BackupRead, EditedFilesAreCaughtWhereTheFormatProtectsThem) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::ordered_json&)> edit;
        std::string failure; // empty: the test restore passes
    };
    const std::string authentication = "The passphrase is wrong or the backup file has been changed.";
    const auto flipFirst = [](nlohmann::ordered_json& j, const char* key) {
        auto bytes = *crypto::base64Decode(j[key].get<std::string>());
        bytes[0] ^= 0x01;
        j[key] = crypto::base64Encode(bytes);
    };
    // The passing "iterations" and "cipher and kdf" cases show that the reader ignores those
    // header values: deriving with 1000 iterations would give a different key and fail
    // authentication.
    const std::vector<Case> cases = {
        {"checksum edited", [](auto& j) { j["manifest"]["checksum"] = std::string(64, 'a'); },
         "Backup checksum verification failed."},
        {"productCount edited", [](auto& j) { j["manifest"]["productCount"] = 999; }, ""},
        {"iterations edited", [](auto& j) { j["iterations"] = 1000; }, ""},
        {"cipher and kdf edited", [](auto& j) { j["cipher"] = "none"; j["kdf"] = "md5"; j["version"] = 9; }, ""},
        {"ciphertext edited", [&](auto& j) { flipFirst(j, "ciphertext"); }, authentication},
        {"nonce edited", [&](auto& j) { flipFirst(j, "nonce"); }, authentication},
        {"mac edited", [&](auto& j) { flipFirst(j, "mac"); }, authentication},
        {"salt edited", [&](auto& j) { flipFirst(j, "salt"); }, authentication},
        {"nonce not Base64", [](auto& j) { j["nonce"] = "@@@@"; }, "The backup file is damaged: \"nonce\" is not valid."},
        {"mac missing", [](auto& j) { j.erase("mac"); }, "The backup file is damaged: \"mac\" is missing."},
        {"userCount a text", [](auto& j) { j["manifest"]["userCount"] = "1"; },
         "The backup manifest has no valid \"userCount\" entry."},
        {"createdAt not a date", [](auto& j) { j["manifest"]["createdAt"] = "yesterday"; },
         "The backup manifest has no valid \"createdAt\" entry."},
        {"manifest missing", [](auto& j) { j.erase("manifest"); }, "The backup has no manifest."},
    };
    BackupStore store;
    const auto original = store.dir / "original.tmdbackup";
    store.backup(original);
    // Every case starts from a fresh copy of the original, so edits never pile up across cases.
    for (const auto& c : cases) {
        const auto file = store.dir / "edited.tmdbackup";
        std::filesystem::copy_file(original, file, std::filesystem::copy_options::overwrite_existing);
        editBackupFile(file, c.edit);
        if (c.failure.empty()) {
            const auto result = store.service().testRestore(file, passphrase);
            EXPECT_TRUE(result.passes()) << c.name;
            // An edited count is reported as written, since the manifest is read without
            // verification.
            if (std::string(c.name) == "productCount edited") {
                EXPECT_EQ(result.manifest.productCount, 999) << "shown as given";
            }
        } else {
            EXPECT_EQ(messageOf([&] { store.service().testRestore(file, passphrase); }), c.failure) << c.name;
        }
    }
    EXPECT_THAT(store.temp.entries(), ::testing::IsEmpty()) << "no temporary folder left on any path";
}

// saleCount 41.9 is read as 41, and a createdAt of "…59.999" becomes 999000 microseconds.
TEST(BackupRead, CountsAreCutTowardZeroAndTheCreationTimeIsKept) {
    BackupStore store;
    const auto file = store.dir / "counts.tmdbackup";
    store.backup(file);
    editBackupFile(file, [](auto& j) {
        j["manifest"]["saleCount"] = 41.9;
        j["manifest"]["createdAt"] = "2024-12-31T23:59:59.999";
    });
    const auto result = store.service().testRestore(file, passphrase);
    EXPECT_EQ(result.manifest.saleCount, 41);
    EXPECT_EQ(result.manifest.createdAt, (DateTime{2024, 12, 31, 23, 59, 59, 999000}));
    // The counts that were not edited keep the values written at backup time.
    EXPECT_EQ(result.manifest.productCount, 1) << "the deleted product is not counted";
    EXPECT_EQ(result.manifest.userCount, 1);
}

// ---- Validation and restore ----

namespace {

// A database file whose sale points at a cashier that does not exist; the store itself would
// refuse to back it up, so its bytes are sealed through the service's writing step directly.
std::filesystem::path writeDanglingForeignKeyBackup(BackupStore& store, const std::string& name) {
    // Builds the broken copy outside the live database, so the store itself stays sound.
    const auto dbFile = store.dir / "dangling.sqlite";
    // The newest commits sit in the write-ahead log until a checkpoint folds them into the file.
    store.db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy_file(store.filePath(), dbFile);
    {
        SQLite::Database raw(dbFile.string(), SQLite::OPEN_READWRITE);
        // Foreign keys are off on this separate connection, so pointing every sale at a missing
        // cashier is accepted.
        raw.exec("PRAGMA foreign_keys = OFF");
        raw.exec("UPDATE sales SET cashier_id = 'nobody'");
    }
    // Only pharmacyName is set in the manifest; the other fields keep their defaults, which this
    // test does not check.
    BackupService::Snapshot snapshot;
    {
        std::ifstream in(dbFile, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        snapshot.bytes.assign(bytes.begin(), bytes.end());
    }
    snapshot.manifest.pharmacyName = store.pharmacy.name;
    const auto file = store.dir / name;
    BackupService::writeBackup(snapshot, file, passphrase);
    return file;
}

// Live products sorted by name, so whole lists can be compared regardless of insert order.
std::vector<std::string> productNames(AppDatabase& db) {
    std::vector<std::string> names;
    for (const auto& row : db.query("SELECT name FROM products WHERE deleted_at IS NULL ORDER BY name")) {
        names.push_back(std::get<std::string>(row.values().front()));
    }
    return names;
}

} // namespace

// The integrity check passes, but one foreign-key issue is enough to make passes() false.
TEST(BackupRestore, AForeignKeyViolationFailsValidationAndIsNeverRestored) {
    BackupStore store;
    const auto file = writeDanglingForeignKeyBackup(store, "dangling.tmdbackup");

    const auto result = store.service().testRestore(file, passphrase);
    EXPECT_TRUE(result.integrityOk);
    EXPECT_EQ(result.foreignKeyIssueCount, 1);
    EXPECT_FALSE(result.passes());

    const auto before = fileText(store.filePath());
    // restore refuses before swapping: the live file's bytes are unchanged, the database stays
    // open and no restore event is written.
    EXPECT_EQ(messageOf([&] { store.service().restore(file, passphrase); }), "Backup did not pass restore validation.");
    EXPECT_TRUE(store.db->isOpen());
    EXPECT_EQ(fileText(store.filePath()), before) << "the live database is not touched";
    EXPECT_EQ(auditCount(*store.db, "backup.restore"), 0);
    EXPECT_THAT(store.temp.entries(), ::testing::IsEmpty());
}

// A second store with its own pharmacy, admin and product shows that restore replaces everything,
// not just the rows of matching ids.
TEST(BackupRestore, AnotherPharmacysBackupReplacesEverything) {
    BackupStore harbor;
    const auto file = harbor.dir / "harbor-night.tmdbackup";
    harbor.backup(file);

    TestStore other;
    other.setNow(DateTime{2025, 6, 1, 10, 0, 0});
    other.open().completeSetup(AdminSetupInput{"Kofi Boateng", "kofi", "password9"}, "K2",
                               PharmacySetupInput{"Kumasi Central", "", "", "", "", "", ""});
    insertProductRow(*other.db, other.db->loadPharmacy()->id, "Kumasi Only Cream");
    // The temp folder is created before the restore so the test can check afterwards that the
    // decrypted copy was removed.
    PrivateTempFolder temp;

    const auto result = BackupService(*other.db).restore(file, passphrase);
    EXPECT_TRUE(result.passes());
    EXPECT_EQ(result.manifest.pharmacyName, "Harbor Lane Pharmacy");

    ASSERT_TRUE(other.db->isOpen());
    EXPECT_EQ(other.db->loadPharmacy()->id, harbor.pharmacy.id);
    EXPECT_EQ(productNames(*other.db), std::vector<std::string>{"Paracetamol 500mg"});
    // Logins come from the backup: the backup's admin works and the other store's admin no longer
    // exists.
    EXPECT_TRUE(other.db->authenticateUser(SetUpStore::adminPassword, "admin").has_value());
    EXPECT_FALSE(other.db->authenticateUser("password9", "kofi").has_value());
    // Settings such as the device code also come from the backup.
    EXPECT_EQ(other.db->getSetting("device_code"), "T1");

    const auto events = other.db->query(
        "SELECT details, actor_id, pharmacy_id FROM audit_events WHERE event_type = 'backup.restore'");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<std::string>(events.front().values()[0]), "Restored encrypted backup harbor-night.tmdbackup");
    // The restore event has no actor_id, and its pharmacy_id is the restored pharmacy's.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(events.front().values()[1])) << "no actor";
    EXPECT_EQ(std::get<std::string>(events.front().values()[2]), harbor.pharmacy.id);

    EXPECT_THAT(temp.entries(), ::testing::IsEmpty()) << "no restore.sqlite left behind";
    // The replaced database is kept under a name built from the store clock: 2025-06-01 10:00:00
    // gives "20250601-100000".
    EXPECT_EQ(folderEntries(other.dir.path()),
              (std::vector<std::string>{"tallymed-before-restore-20250601-100000.sqlite", AppDatabase::fileName}));
}

// A restore is a way back, not a dead end: the database it replaced stays beside the live file,
// for its owner only, and restoring that file (no passphrase) brings back what was sold since.
TEST(BackupRestore, KeepsTheReplacedDatabaseAndRestoringItUndoesTheRestore) {
    BackupStore store;
    const auto file = store.dir / "morning.tmdbackup";
    store.backup(file);
    insertProductRow(*store.db, store.pharmacy.id, "Sold Since The Backup");
    const auto withLaterWork = productNames(*store.db);
    // This time becomes the kept copy's name, "20250305-183005".
    store.setNow(DateTime{2025, 3, 5, 18, 30, 5});

    // A swap that fails keeps nothing: everything is as it was.
    store.db->setReplaceStepHook([](const std::string& step) {
        if (step == "reopened") {
            throw std::runtime_error("injected fault");
        }
    });
    // checkBackup decrypts and validates; replaceLiveDatabase then performs the swap.
    EXPECT_EQ(messageOf([&] { store.service().replaceLiveDatabase(BackupService::checkBackup(file, passphrase), file); }),
              "injected fault");
    store.db->setReplaceStepHook(nullptr);
    EXPECT_EQ(productNames(*store.db), withLaterWork);
    // After the failed swap no kept copy is left beside the live file.
    EXPECT_EQ(folderEntries(store.dir.path()), (std::vector<std::string>{"morning.tmdbackup", AppDatabase::fileName}));

    const auto outcome = store.service().replaceLiveDatabase(BackupService::checkBackup(file, passphrase), file);
    const auto kept = store.dir / "tallymed-before-restore-20250305-183005.sqlite";
    EXPECT_EQ(outcome.replacedDatabase, kept);
    EXPECT_EQ(productNames(*store.db), std::vector<std::string>{"Paracetamol 500mg"});
    ASSERT_TRUE(std::filesystem::is_regular_file(kept));
    using std::filesystem::perms;
    // The kept copy is readable and writable by its owner only (0600).
    EXPECT_EQ(std::filesystem::status(kept).permissions() & perms::all, perms::owner_read | perms::owner_write);

    // A kept copy is a plain SQLite file, so it is checked with an empty passphrase; productCount
    // 2 counts Paracetamol and the later product, leaving out the deleted one.
    const auto checked = BackupService::checkBackup(kept, "");
    EXPECT_TRUE(checked.result.passes());
    EXPECT_EQ(checked.result.manifest.pharmacyName, "Harbor Lane Pharmacy");
    EXPECT_EQ(checked.result.manifest.productCount, 2);

    store.tick();
    // A new minute gives the second kept copy its own name, "20250305-183100".
    store.setNow(DateTime{2025, 3, 5, 18, 31, 0});
    const auto undone = store.service().replaceLiveDatabase(BackupService::checkBackup(kept, ""), kept);
    EXPECT_EQ(productNames(*store.db), withLaterWork);
    // The first restore's event was in the database that the undo replaced, so the single event
    // counted is the undo's own.
    EXPECT_EQ(auditCount(*store.db, "backup.restore"), 1) << "the kept file has no restore event of its own";
    EXPECT_EQ(undone.replacedDatabase, store.dir / "tallymed-before-restore-20250305-183100.sqlite");
}

// Only the newest three kept databases stay; a second restore within one second gets a name of
// its own; files that only look alike are never touched.
TEST(BackupRestore, KeepsOnlyTheNewestThreeReplacedDatabases) {
    BackupStore store;
    const auto file = store.dir / "night.tmdbackup";
    store.backup(file);
    // Decoys whose names only resemble kept copies; pruning must leave them alone.
    std::ofstream(store.dir / "tallymed-before-restore-notes.sqlite") << "mine";
    std::ofstream(store.dir / "tallymed-before-restore-19990101-000000.sqlite.bak") << "mine too";
    // Sets the clock, restores, and returns only the kept copy's file name.
    const auto restoreAt = [&](const DateTime& at) {
        store.setNow(at);
        return store.service().replaceLiveDatabase(BackupService::checkBackup(file, passphrase), file)
            .replacedDatabase.filename()
            .string();
    };
    EXPECT_EQ(restoreAt({2025, 3, 6, 9, 0, 0}), "tallymed-before-restore-20250306-090000.sqlite");
    // A second restore in the same second gets a "-2" suffix instead of overwriting the first
    // copy.
    EXPECT_EQ(restoreAt({2025, 3, 6, 9, 0, 0}), "tallymed-before-restore-20250306-090000-2.sqlite");
    EXPECT_EQ(restoreAt({2025, 3, 7, 9, 0, 0}), "tallymed-before-restore-20250307-090000.sqlite");
    EXPECT_EQ(restoreAt({2025, 3, 8, 9, 0, 0}), "tallymed-before-restore-20250308-090000.sqlite");
    // After four restores only three kept copies remain: the first "20250306-090000" copy was
    // pruned.
    EXPECT_EQ(folderEntries(store.dir.path()),
              (std::vector<std::string>{"night.tmdbackup", "tallymed-before-restore-19990101-000000.sqlite.bak",
                                        "tallymed-before-restore-20250306-090000-2.sqlite",
                                        "tallymed-before-restore-20250307-090000.sqlite",
                                        "tallymed-before-restore-20250308-090000.sqlite",
                                        "tallymed-before-restore-notes.sqlite", AppDatabase::fileName}));

    // A clock set back does not cost the copy just made: it stays, the oldest other one goes.
    EXPECT_EQ(restoreAt({2025, 3, 1, 9, 0, 0}), "tallymed-before-restore-20250301-090000.sqlite");
    // The new copy "20250301" is the oldest by name, yet it stays; "20250306-090000-2" is removed
    // instead.
    EXPECT_EQ(folderEntries(store.dir.path()),
              (std::vector<std::string>{"night.tmdbackup", "tallymed-before-restore-19990101-000000.sqlite.bak",
                                        "tallymed-before-restore-20250301-090000.sqlite",
                                        "tallymed-before-restore-20250307-090000.sqlite",
                                        "tallymed-before-restore-20250308-090000.sqlite",
                                        "tallymed-before-restore-notes.sqlite", AppDatabase::fileName}));
}

// Once the restored file is live, a failing later step (here the audit insert, refused by the
// restored database itself as a full disk would refuse it) does not pretend nothing happened:
// the restored database stays live, the replaced one is kept, and the failure says so.
TEST(BackupRestore, AFailureAfterTheSwapKeepsTheRestoredDatabaseAndSaysSo) {
    // The trigger exists while the backup is taken, so it is inside the backup; dropping it
    // afterwards means only the restored database refuses the restore event.
    BackupStore store;
    store.db->execute("CREATE TRIGGER full_disk BEFORE INSERT ON audit_events WHEN NEW.event_type = 'backup.restore' "
                      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    const auto file = store.dir / "trap.tmdbackup";
    store.backup(file);
    store.db->execute("DROP TRIGGER full_disk");
    // This product is missing after the restore, which shows that the restored database is the one
    // that is live.
    insertProductRow(*store.db, store.pharmacy.id, "Sold Since The Backup");

    try {
        store.service().restore(file, passphrase);
        ADD_FAILURE() << "restored without a failure";
    } catch (const RestoredWithFailure& e) {
        EXPECT_THAT(e.what(), HasSubstr("Backup restored, but the restore could not be recorded"));
        EXPECT_THAT(e.what(), HasSubstr("database or disk is full"));
        EXPECT_THAT(e.what(), HasSubstr(e.outcome().replacedDatabase.filename().string()));
        EXPECT_TRUE(std::filesystem::is_regular_file(e.outcome().replacedDatabase));
    }
    ASSERT_TRUE(store.db->isOpen());
    EXPECT_EQ(productNames(*store.db), std::vector<std::string>{"Paracetamol 500mg"});
}

// A schema-version-2 database is sealed directly into a backup; after the restore the store
// reopens it and migrates it to user_version 6.
TEST(BackupRestore, AnOlderSchemaIsUpgradedWhenTheStoreReopens) {
    BackupStore store;
    const auto legacyFile = store.dir / "legacy.sqlite";
    writeLegacyDatabase(legacyFile, 2,
                        "INSERT INTO pharmacies VALUES ('ph-old', 'Old Town', NULL, NULL, NULL, NULL, NULL, 'OT', "
                        "'2024-01-01T08:00:00.000', '2024-01-01T08:00:00.000');");
    BackupService::Snapshot snapshot;
    const std::string bytes = fileText(legacyFile);
    snapshot.bytes.assign(bytes.begin(), bytes.end());
    snapshot.manifest.pharmacyName = "Old Town";
    snapshot.manifest.schemaVersion = 2;
    const auto file = store.dir / "legacy.tmdbackup";
    BackupService::writeBackup(snapshot, file, passphrase);

    store.service().restore(file, passphrase);
    EXPECT_EQ(std::get<std::int64_t>(store.db->query("PRAGMA user_version").front().values().front()), 6);
    EXPECT_EQ(store.db->loadPharmacy()->name, "Old Town");
    EXPECT_EQ(auditCount(*store.db, "backup.restore"), 1) << "the audit table came with the upgrade";
}

// The checks run on the copy being written, in either journal mode, and stop the backup with their
// own message before any file is made.
TEST(BackupSnapshot, AnUnsoundDatabaseIsNeverBackedUp) {
    // Each mode gets a fresh store, so the two runs do not affect each other.
    for (const char* mode : {"DELETE", "WAL"}) {
        BackupStore store;
        store.db->query(std::string("PRAGMA journal_mode = ") + mode);
        // With foreign keys off, the live database accepts an audit row pointing at a pharmacy
        // that does not exist.
        store.db->execute("PRAGMA foreign_keys = OFF");
        store.db->execute("INSERT INTO audit_events (id, pharmacy_id, event_type, created_at) VALUES ('e', "
                          "'nowhere', 'x', '2025-01-01T00:00:00.000')");
        const auto file = store.dir / "unsound.tmdbackup";
        // The message names the offending table, and no file is created.
        EXPECT_EQ(messageOf([&] { store.backup(file); }),
                  "Database foreign key check failed: rows in audit_events refer to rows that do not exist.")
            << mode;
        EXPECT_FALSE(std::filesystem::exists(file)) << mode;
    }
}

TEST(BackupSnapshot, HoldsCommittedChangesStillInTheWriteAheadLog) {
    BackupStore store;
    store.db->query("PRAGMA journal_mode = WAL");
    // Turning off automatic checkpoints keeps the new product in the -wal file.
    store.db->query("PRAGMA wal_autocheckpoint = 0");
    addProduct(store, "Amoxicillin 250mg", 8.0);
    ASSERT_GT(std::filesystem::file_size(store.filePath().string() + "-wal"), 0u)
        << "the change must be in the log, not yet in the database file";

    // The copy is checked as a rollback-journal database but keeps its own header.
    const auto bytes = store.db->backupSnapshot();
    // Offsets 18 and 19 of a SQLite header hold the file's write and read format versions; 2 in
    // both means the copy still marks itself as WAL.
    ASSERT_GT(bytes.size(), 19u);
    EXPECT_EQ(std::make_pair(bytes[18], bytes[19]), std::make_pair(std::uint8_t{2}, std::uint8_t{2}));

    const auto file = store.dir / "wal.tmdbackup";
    store.backup(file);
    TestStore other;
    other.open();
    PrivateTempFolder temp;
    // Restoring into another store shows that the snapshot contains the product that was only in
    // the log.
    BackupService(*other.db).restore(file, passphrase);
    EXPECT_EQ(productNames(*other.db), (std::vector<std::string>{"Amoxicillin 250mg", "Paracetamol 500mg"}));
}

// ---- Replacing the live file ----

TEST(ReplaceDatabaseFile, AFailureAtAnyStepLeavesTheOldDatabaseOpenAndWhole) {
    BackupStore store;
    const auto file = store.dir / "good.tmdbackup";
    store.backup(file);
    const auto checked = [&] { return BackupService::checkBackup(file, passphrase); };
    insertProductRow(*store.db, store.pharmacy.id, "Added After The Backup");
    const auto expected = productNames(*store.db);

    // A fault at each swap step in turn; after every one the old database must be open, unchanged
    // and alone in the folder.
    for (const std::string failingStep : {"copied", "closed", "swapped", "reopened"}) {
        store.db->setReplaceStepHook([&](const std::string& step) {
            if (step == failingStep) {
                throw std::runtime_error("injected fault at " + step);
            }
        });
        // Each attempt gets a fresh checkBackup result for the decrypted file it replaces from.
        auto restored = checked();
        EXPECT_EQ(messageOf([&] { store.db->replaceDatabaseFile(restored.restored.file()); }),
                  "injected fault at " + failingStep);
        ASSERT_TRUE(store.db->isOpen()) << failingStep;
        EXPECT_EQ(productNames(*store.db), expected) << failingStep;
        EXPECT_EQ(folderEntries(store.dir.path()),
                  (std::vector<std::string>{"good.tmdbackup", AppDatabase::fileName}))
            << "nothing left beside the live file after a failure at " << failingStep;
    }
    store.db->setReplaceStepHook(nullptr);
    // A store that can still write afterwards is the proof that it is really working.
    insertProductRow(*store.db, store.pharmacy.id, "Written After The Failures");
}

TEST(ReplaceDatabaseFile, AFileThatCannotBeOpenedPutsTheOldOneBack) {
    BackupStore store;
    const auto before = productNames(*store.db);
    const auto garbage = store.dir / "garbage.sqlite";
    // 8192 bytes of 'x' is not a SQLite database.
    std::ofstream(garbage, std::ios::binary) << std::string(8192, 'x');
    const auto dangling = store.dir / "fk.sqlite";
    store.db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy_file(store.filePath(), dangling);
    {
        SQLite::Database raw(dangling.string(), SQLite::OPEN_READWRITE);
        // This raw connection does not enable foreign keys, so the dangling cashier reference is
        // accepted.
        raw.exec("UPDATE sales SET cashier_id = 'nobody'");
    }
    // An unreadable file, a file that fails foreign-key checks, and a missing file must all throw
    // and leave the old database in place.
    for (const auto& source : {garbage, dangling, store.dir / "missing.sqlite"}) {
        EXPECT_THROW(store.db->replaceDatabaseFile(source), std::exception) << source;
        ASSERT_TRUE(store.db->isOpen()) << source;
        EXPECT_EQ(productNames(*store.db), before) << source;
    }
    // The source files stay where they were, and no kept copy is made.
    EXPECT_EQ(folderEntries(store.dir.path()),
              (std::vector<std::string>{"fk.sqlite", "garbage.sqlite", AppDatabase::fileName}));
}

// ---- A failed write keeps the earlier backup ----

namespace {

// Limits the size of files this process may write (as a full disk would), for the guard's life.
// Works for root too, unlike a read-only folder.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored so that writing past the limit fails the write rather than ending the
    // process; only the soft limit is changed.
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores the limit first and the signal handler second, the reverse of the set-up order.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

TEST(BackupWrite, AFailedWriteLeavesTheEarlierBackupAtThatPathIntact) {
    BackupStore store;
    const auto file = store.dir / "nightly.tmdbackup";
    store.backup(file);
    const std::string earlier = fileText(file);
    const auto events = auditCount(*store.db, "backup.create");

    std::string failure;
    {
        // 4096 bytes is far below the size of a backup, so the write fails partway.
        FileSizeLimit limit(4096);
        failure = messageOf([&] { store.backup(file); });
    }
    EXPECT_THAT(failure, HasSubstr("Could not write the backup file nightly.tmdbackup"));
    // The earlier backup is byte-for-byte unchanged and still passes a test restore.
    EXPECT_EQ(fileText(file), earlier);
    EXPECT_EQ(folderEntries(store.dir.path()), (std::vector<std::string>{"nightly.tmdbackup", AppDatabase::fileName}))
        << "no partial file left";
    EXPECT_EQ(auditCount(*store.db, "backup.create"), events) << "a failed backup is not recorded";
    EXPECT_TRUE(store.service().testRestore(file, passphrase).passes());
}

// ---- Streaming ----

namespace {

// About 8 MB of incompressible audit rows: a database of several of the stream's slices, and not
// a whole number of them.
void addBulk(BackupStore& store) {
    // 2000 rows, each with 4000 hex characters from hex(randomblob(2000)), give about 8,000,000
    // bytes, inserted in one transaction.
    store.db->transaction([&] {
        for (int i = 0; i < 2000; ++i) {
            store.db->execute("INSERT INTO audit_events (id, pharmacy_id, event_type, details, created_at) VALUES "
                              "(?, ?, 'bulk', hex(randomblob(2000)), '2025-03-05T09:00:00.000')",
                              {"bulk-" + std::to_string(i), store.pharmacy.id});
        }
    });
}

// The ciphertext's text in a backup file: where it starts and how long it is.
std::pair<std::size_t, std::size_t> ciphertextSpan(const std::string& text) {
    // Finds the first unescaped "ciphertext" key. The value ends at the next quote, and Base64
    // never contains a quote.
    const std::string key = R"("ciphertext":")";
    const std::size_t start = text.find(key) + key.size();
    return {start, text.find('"', start) - start};
}

} // namespace

TEST(BackupStreaming, ALargeDatabaseReadsTheSameAsTheOneCallFormatBothWays) {
    BackupStore store;
    addBulk(store);
    const auto file = store.dir / "large.tmdbackup";
    const BackupManifest manifest = store.backup(file);

    // Written in slices, read in one piece with the primitives alone, as older Tallymed reads.
    const auto json = nlohmann::ordered_json::parse(fileText(file));
    auto plain = *crypto::base64Decode(json["ciphertext"].get<std::string>());
    // A check that the payload really covers several slices.
    ASSERT_GT(plain.size(), 7'000'000u);
    const auto key = crypto::pbkdf2Sha256(crypto::toBytes(passphrase),
                                          *crypto::base64Decode(json["salt"].get<std::string>()), 180000, 32);
    ASSERT_TRUE(crypto::AesGcm::decryptInPlace(key, *crypto::base64Decode(json["nonce"].get<std::string>()),
                                               *crypto::base64Decode(json["mac"].get<std::string>()), plain.data(),
                                               plain.size()));
    EXPECT_EQ(crypto::hexEncode(crypto::sha256(plain)), manifest.checksum);

    // Written in one piece as older Tallymed wrote, read and restored in slices.
    const crypto::Bytes salt = crypto::secureRandom(16);
    const crypto::Bytes nonce = crypto::secureRandom(12);
    const auto oldKey = crypto::pbkdf2Sha256(crypto::toBytes(passphrase), salt, 180000, 32);
    auto ciphertext = plain;
    const auto tag = crypto::AesGcm::encryptInPlace(oldKey, nonce, ciphertext.data(), ciphertext.size());
    nlohmann::ordered_json old = nlohmann::ordered_json::object();
    // Copies the header fields unchanged; salt, nonce, tag and ciphertext are replaced by the
    // one-call encryption.
    for (const char* k : {"format", "version", "cipher", "kdf", "iterations"}) {
        old[k] = json[k];
    }
    old["salt"] = crypto::base64Encode(salt);
    old["nonce"] = crypto::base64Encode(nonce);
    old["mac"] = crypto::base64Encode(tag.data(), tag.size());
    old["ciphertext"] = crypto::base64Encode(ciphertext);
    old["manifest"] = json["manifest"];
    const auto oldFile = store.dir / "old.tmdbackup";
    std::ofstream(oldFile, std::ios::binary) << old.dump();

    TestStore other;
    other.open();
    PrivateTempFolder temp;
    const auto result = BackupService(*other.db).restore(oldFile, passphrase);
    EXPECT_TRUE(result.passes());
    EXPECT_EQ(result.manifest.checksum, manifest.checksum);
    // All 2000 bulk rows survive the sliced decryption and restore.
    EXPECT_EQ(auditCount(*other.db, "bulk"), 2000);
    EXPECT_THAT(temp.entries(), ::testing::IsEmpty()) << "the decrypted copy goes with the restore";
}

TEST(BackupStreaming, AChangeDeepInALargeCiphertextIsCaughtAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(std::string& text, std::size_t start, std::size_t length)> edit;
        std::string failure;
    };
    const std::string authentication = "The passphrase is wrong or the backup file has been changed.";
    const std::string notValid = "The backup file is damaged: \"ciphertext\" is not valid.";
    const std::vector<Case> cases = {
        {"a letter changed near the end",
         [](std::string& t, std::size_t start, std::size_t length) {
             // Toggles between 'A' and 'B', so the character always changes and stays valid
             // Base64.
             char& c = t[start + length - 100];
             c = c == 'A' ? 'B' : 'A';
         },
         authentication},
        {"padding in the middle",
         [](std::string& t, std::size_t start, std::size_t) { t[start + 4 * 1024 * 1024 - 1] = '='; }, notValid},
        {"a character outside the alphabet in the middle",
         [](std::string& t, std::size_t start, std::size_t length) { t[start + length / 2] = '*'; }, notValid},
        {"the last four characters cut off",
         [](std::string& t, std::size_t start, std::size_t length) { t.erase(start + length - 4, 4); },
         authentication},
    };
    BackupStore store;
    addBulk(store);
    const auto original = store.dir / "original.tmdbackup";
    store.backup(original);
    const std::string text = fileText(original);
    const auto [start, length] = ciphertextSpan(text);
    // More than 8 MiB of text, so the middle edits fall deep inside the stream.
    ASSERT_GT(length, 8u * 1024 * 1024);
    for (const auto& c : cases) {
        std::string edited = text;
        c.edit(edited, start, length);
        const auto file = store.dir / "edited.tmdbackup";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;
        EXPECT_EQ(messageOf([&] { store.service().testRestore(file, passphrase); }), c.failure) << c.name;
        // Each failure, even one found late in the stream, must remove the decrypted bytes written
        // so far.
        EXPECT_THAT(store.temp.entries(), ::testing::IsEmpty()) << c.name << ": no decrypted bytes left behind";
    }
}

TEST(BackupRead, AcceptsAnyValidJsonLayoutOfTheSameContent) {
    BackupStore store;
    // In the file this name is escaped, but a reader that scanned the raw text for keys could
    // still be misled by it; the reader must parse real JSON.
    store.db->execute("UPDATE pharmacies SET name = ?", {std::string(R"(Harbor "x","ciphertext":"AAAA" Lane)")});
    store.pharmacy = *store.db->loadPharmacy();
    const auto original = store.dir / "original.tmdbackup";
    store.backup(original);
    const std::string text = fileText(original);
    const auto json = nlohmann::ordered_json::parse(text);

    // Indented, keys in another order, and the ciphertext with escaped slashes, as other JSON
    // writers may leave it.
    nlohmann::ordered_json reordered = nlohmann::ordered_json::object();
    reordered["manifest"] = json["manifest"];
    for (const auto& [k, v] : json.items()) {
        if (k != "manifest") {
            reordered[k] = v;
        }
    }
    std::string escaped;
    for (const char c : text) {
        // Base64 can contain '/', and JSON lets a writer escape it as "\/"; the reader must accept
        // both forms.
        escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    }
    // Indented JSON, a manifest placed first, and escaped slashes must each pass and give back the
    // exact pharmacy name.
    for (const std::string& variant : {json.dump(2), reordered.dump(), escaped}) {
        const auto file = store.dir / "variant.tmdbackup";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << variant;
        const auto result = store.service().testRestore(file, passphrase);
        EXPECT_TRUE(result.passes());
        EXPECT_EQ(result.manifest.pharmacyName, R"(Harbor "x","ciphertext":"AAAA" Lane)");
    }
}
