/*
 * Tests the store's local user accounts: password hashing against fixed vectors, sign-in with the
 * upgrade of legacy hashes, equal cost and auditing of refused sign-ins, per-username slowdown
 * after failures, Unicode-folded usernames, and the rules for creating, updating, listing and
 * resetting users. Each test builds a fresh SetUpStore and relies on its admin user, its pharmacy
 * and its adjustable clock. Results are read back both through the store's API and through raw SQL
 * on the users and audit_events tables. Between writes and sign-ins the tests move the store clock
 * on with tick or advance, so timestamps and delays are set by the test and not by real time.
 */
#include "fixtures/test_store.h"

#include "core/crypto/crypto.h"
#include "core/util/errors.h"

#include <gtest/gtest.h>

using namespace tallymed;
using namespace tallymed::test;

namespace {

// Reference values computed independently with Python's hashlib.
constexpr const char* saltOf0To15 = "AAECAwQFBgcICQoLDA0ODw==";

// Reads one column of one user row as text: strings as they are, 64-bit integers in decimal,
// anything else as "<null>". The column name is pasted into the SQL, so it must be a literal
// column name, and rows.front() requires the user to exist.
std::string column(AppDatabase& db, const std::string& userId, const std::string& name) {
    const auto rows = db.query("SELECT " + name + " AS v FROM users WHERE id = ?", {userId});
    const SqlValue& v = *rows.front().find("v");
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    return "<null>";
}

// Runs op and returns the message of a StateError it throws, or "<no error>" if it returns
// normally; any other exception goes on to fail the test.
std::string messageOf(const std::function<void()>& op) {
    try {
        op();
    } catch (const StateError& e) {
        return e.message();
    }
    return "<no error>";
}

} // namespace

// The derivations must match the fixed reference vectors; the non-ASCII passwords check that their
// UTF-8 bytes are hashed as given.
TEST(PasswordHashing, MatchesIndependentVectors) {
    EXPECT_EQ(AppDatabase::pbkdf2Sha256("secret1", saltOf0To15), "4QAwMDErky9T2ADTpsGQyBan/CZ/ayRTmSN1NmlIpto=");
    EXPECT_EQ(AppDatabase::pbkdf2Sha256("Paracétamol!", saltOf0To15), "kyvr9XCFtzX1RJHtDvq5K35D12qUdW5g6IO57OvGhNM=");
    EXPECT_EQ(AppDatabase::legacyHashPassword("secret1"),
              "5b11618c2e44027877d0cd0921ed166b9f176f50587fc91e7534dd2946db77d6");
    EXPECT_EQ(AppDatabase::legacyHashPassword("pässwörd"),
              "46970bef70aced8123f0d5d094717e2a5cd412041e03b26376049fe65b2834a4");

    // Two hashes of the same password must differ in both salt and hash, so each call draws a new
    // salt. The sizes are base64 lengths: 16 bytes give 4*ceil(16/3) = 24 characters and 32 bytes
    // give 4*ceil(32/3) = 44.
    const auto a = AppDatabase::hashPassword("secret1");
    const auto b = AppDatabase::hashPassword("secret1");
    EXPECT_NE(a.passwordSalt, b.passwordSalt);
    EXPECT_NE(a.passwordHash, b.passwordHash);
    EXPECT_EQ(a.passwordSalt.size(), 24u);
    EXPECT_EQ(a.passwordHash.size(), 44u);
    // Deriving again with the returned salt must give the stored hash, which ties hashPassword to
    // pbkdf2Sha256.
    EXPECT_EQ(AppDatabase::pbkdf2Sha256("secret1", a.passwordSalt), a.passwordHash);
    EXPECT_EQ(AppDatabase::pbkdf2Sha256("secret1", b.passwordSalt), b.passwordHash);
}

TEST(PasswordHashing, ConstantTimeEquals) {
    EXPECT_TRUE(AppDatabase::constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(AppDatabase::constantTimeEquals("", ""));
    EXPECT_FALSE(AppDatabase::constantTimeEquals("abc", "abd"));
    // The four-byte "abc\0" differs from "abc" only in length, so the comparison must not stop at
    // a NUL; a shorter second argument is unequal too.
    EXPECT_FALSE(AppDatabase::constantTimeEquals("abc", std::string("abc\0", 4)));
    EXPECT_FALSE(AppDatabase::constantTimeEquals("abc", "ab"));
}

TEST(LocalSignIn, LegacyUserMovesToTheCurrentSchemeAtFirstSignIn) {
    SetUpStore store;
    auto& db = *store.db;
    const auto clerk = store.addUser("kofi", "cashier");
    // Turns the user into a version-1 row, with an unsalted legacy hash and no salt, which is the
    // state the upgrade starts from.
    db.execute("UPDATE users SET password_hash = ?, password_salt = NULL, password_hash_version = 1 WHERE id = ?",
               {AppDatabase::legacyHashPassword("oldpass"), clerk.id});

    // The password comes first and the username second; the username is trimmed and case-folded,
    // so "  KOFI " finds kofi.
    const auto signedIn = db.authenticateUser("oldpass", "  KOFI ");
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->id, clerk.id);
    // A successful legacy sign-in rewrites the row to version 2 with a new 24-character salt and a
    // 44-character hash, and sets last_login_at to the store clock's current time.
    EXPECT_EQ(column(db, clerk.id, "password_hash_version"), "2");
    EXPECT_EQ(column(db, clerk.id, "password_salt").size(), 24u);
    EXPECT_EQ(column(db, clerk.id, "password_hash").size(), 44u);
    EXPECT_EQ(column(db, clerk.id, "last_login_at"), formatTimestamp(store.clock.now()));
    store.tick();
    // The same password must still work, now checked against the upgraded version-2 hash.
    EXPECT_TRUE(db.authenticateUser("oldpass", "kofi"));
    // The legacy sign-in and the upgraded one each add one auth.sign_in event, so the count is
    // two.
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM audit_events WHERE event_type = 'auth.sign_in' AND actor_id = ? AND "
                       "details = 'Local user signed in'",
                       {clerk.id})
                  .front()
                  .values()
                  .front(),
              SqlValue{std::int64_t{2}});
}

TEST(LocalSignIn, RefusalsLookAlikeCostOneDerivationAndAreAuditedWithoutThePassword) {
    SetUpStore store;
    auto& db = *store.db;
    // Each account set up here fails for a different reason: inactive, empty salt, no hash, or a
    // legacy hash whose password will be typed wrong.
    const auto inactive = store.addUser("esi", "viewer");
    db.execute("UPDATE users SET is_active = 0 WHERE id = ?", {inactive.id});
    const auto emptySalt = store.addUser("yaw", "viewer");
    db.execute("UPDATE users SET password_salt = '' WHERE id = ?", {emptySalt.id});
    const auto noHash = store.addUser("abena", "viewer");
    db.execute("UPDATE users SET password_hash = NULL WHERE id = ?", {noHash.id});
    const auto legacy = store.addUser("kojo", "viewer");
    db.execute("UPDATE users SET password_hash = ?, password_salt = NULL, password_hash_version = 1 WHERE id = ?",
               {AppDatabase::legacyHashPassword("oldpass"), legacy.id});

    struct Attempt {
        const char* username;
        const char* password;
        std::optional<std::string> actorId; // the account named, when it exists
    };
    // The last attempt is the right password in other letter case, so passwords are compared
    // exactly while usernames are not.
    const Attempt attempts[] = {
        {"admin", "wrong-password", store.admin.id},
        {"nobody", "secret1", std::nullopt},
        {"esi", "password1", std::nullopt}, // an inactive account is refused like an unknown name
        {"yaw", "password1", emptySalt.id},
        {"abena", "password1", noHash.id},
        {"kojo", "wrong-legacy", legacy.id},
        {"admin", "SECRET1", store.admin.id},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.username);
        // pbkdf2CallCount is a running total, so the difference counts the derivations made by
        // this one attempt.
        const auto derivations = crypto::pbkdf2CallCount();
        EXPECT_EQ(db.authenticateUser(a.password, a.username), std::nullopt);
        // The same work whether or not the name exists, so the answer's time tells nothing.
        EXPECT_EQ(crypto::pbkdf2CallCount() - derivations, 1u);
        // The newest failure event, by rowid, must name the typed username and carry the account
        // as actor when one matched; the inactive account gets no actor, like an unknown name.
        const auto event = db.query("SELECT actor_id, details FROM audit_events WHERE event_type = "
                                    "'auth.sign_in_failed' ORDER BY rowid DESC LIMIT 1");
        ASSERT_EQ(event.size(), 1u);
        EXPECT_EQ(*event.front().find("details"), SqlValue{"Failed sign-in for " + std::string(a.username)});
        EXPECT_EQ(*event.front().find("actor_id"), a.actorId ? SqlValue{*a.actorId} : SqlValue{});
        store.tick();
    }
    const auto derivations = crypto::pbkdf2CallCount();
    // A successful sign-in also costs exactly one derivation, the same as each refusal.
    EXPECT_TRUE(db.authenticateUser(SetUpStore::adminPassword, " ADMIN "));
    EXPECT_EQ(crypto::pbkdf2CallCount() - derivations, 1u);
    // No audit detail may contain any password that was tried: the patterns cover "password1",
    // "secret1", and the "wrong" that begins both wrong passwords.
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM audit_events WHERE details LIKE '%password1%' OR details LIKE '%secret1%' "
                       "OR details LIKE '%wrong%'")
                  .front()
                  .values()
                  .front(),
              SqlValue{std::int64_t{0}});
}

TEST(LocalSignIn, RepeatedFailuresAreSlowedDownButNeverLockTheAccountForGood) {
    // Expected delay in seconds after n failures in a row: none up to 2, then 2^(n-3) from 3 on,
    // so 10 gives 128 and 11 gives 256; from 12 on it is capped at 300, even at 100000.
    const std::vector<std::pair<int, int>> delays = {{0, 0},  {2, 0},  {3, 1},   {4, 2},   {5, 4},
                                                     {10, 128}, {11, 256}, {12, 300}, {50, 300}, {100000, 300}};
    for (const auto& [failures, seconds] : delays) {
        EXPECT_EQ(AppDatabase::signInDelayAfter(failures).count(), seconds) << failures;
    }

    SetUpStore store;
    auto& db = *store.db;
    // kofi is a second account, used to show that guesses at admin do not slow it down.
    store.addUser("kofi", "cashier");
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(db.authenticateUser("guess" + std::to_string(i), "admin"), std::nullopt);
        // wait is the delay for the failure count just reached; it is first nonzero at i == 2, the
        // third failure.
        const auto wait = AppDatabase::signInDelayAfter(i + 1);
        if (wait.count() > 0) {
            // Even the right password is not checked while the delay runs.
            const auto derivations = crypto::pbkdf2CallCount();
            try {
                // While the delay runs, even the right password throws before any derivation, so
                // the counter must not move; the message says "second" only when the wait is 1.
                db.authenticateUser(SetUpStore::adminPassword, "ADMIN");
                ADD_FAILURE() << "not slowed";
            } catch (const StateError& e) {
                EXPECT_EQ(e.message(), "Too many failed sign-ins for this username. Wait " +
                                           std::to_string(wait.count()) + (wait.count() == 1 ? " second" : " seconds") +
                                           " and try again.");
            }
            EXPECT_EQ(crypto::pbkdf2CallCount(), derivations);
        }
        // Checked after six failed guesses at admin, while admin is already being slowed.
        if (i == 5) {
            // Another account is not held up by someone guessing at this one.
            EXPECT_TRUE(db.authenticateUser("password1", "kofi"));
        }
        // Advancing the clock by exactly the delay lets the next guess be checked; a zero wait
        // changes nothing.
        store.clock.advance(wait);
    }
    // Every guess waited out its delay and was checked, so there are 50 failure events; the slowed
    // attempts, which threw, add none.
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM audit_events WHERE event_type = 'auth.sign_in_failed'")
                  .front()
                  .values()
                  .front(),
              SqlValue{std::int64_t{50}});

    // After the longest delay the right password signs in, and the count starts again.
    EXPECT_EQ(AppDatabase::signInDelayAfter(50), AppDatabase::maximumSignInDelay);
    // The clock has passed the fiftieth delay, so the right password signs in and the failure
    // count goes back to zero.
    ASSERT_TRUE(db.authenticateUser(SetUpStore::adminPassword, "admin"));
    EXPECT_EQ(db.authenticateUser("guess", "admin"), std::nullopt);
    // After the reset, one failure gives signInDelayAfter(1), which is zero, so the next right
    // password is checked at once.
    EXPECT_TRUE(db.authenticateUser(SetUpStore::adminPassword, "admin")) << "one failure is not slowed";
}

TEST(LocalUsers, UsernamesMatchWithOneUnicodeCaseFoldingEverywhere) {
    SetUpStore store;
    auto& db = *store.db;
    const auto& ph = store.pharmacy.id;
    const auto input = [](const std::string& username) {
        return UserInput{"Staff", username, std::string("password1"), "cashier",
                         UserRolePreset::permissionsFor("cashier"), true};
    };
    // Both usernames begin with a non-ASCII capital that has a lowercase form: a precomposed
    // accented Latin letter, and Ɔ.
    const auto emile = db.createUser(store.admin.id, input("Émile"), ph);
    store.tick();
    const auto osei = db.createUser(store.admin.id, input("Ɔsei"), ph);
    store.tick();

    struct Case {
        std::string typed;
        std::string userId;
    };
    // Each typed form must sign in to the right account and must also be refused as a duplicate
    // when creating: exact, lower case, upper case, the accent as a separate combining mark, and
    // padded with spaces. So composed and decomposed forms count as equal.
    const std::vector<Case> cases = {
        {"Émile", emile.id}, {"émile", emile.id}, {"ÉMILE", emile.id},
        {"E\u0301mile", emile.id}, // the accent typed as a combining mark
        {"Ɔsei", osei.id},   {"ɔsei", osei.id},   {" ƆSEI ", osei.id},
    };
    for (const auto& c : cases) {
        const auto user = db.authenticateUser("password1", c.typed);
        ASSERT_TRUE(user) << c.typed;
        EXPECT_EQ(user->id, c.userId) << c.typed;
        store.tick();
        EXPECT_EQ(messageOf([&] { db.createUser(store.admin.id, input(c.typed), ph); }),
                  "A user with this username already exists.")
            << c.typed;
    }
    // Renaming osei to a folded copy of emile's username is refused; emile itself may take the new
    // casing, and the stored username then becomes the new spelling.
    EXPECT_EQ(messageOf([&] { db.updateUser(store.admin.id, input("émile"), ph, osei.id); }),
              "A user with this username already exists.");
    EXPECT_EQ(db.updateUser(store.admin.id, input("émile"), ph, emile.id).username, "émile");
    store.tick();
    // resetPassword finds the user by username with the same folding and returns that user.
    EXPECT_EQ(db.resetPassword("ÉMILE", "brand-new-pass").id, emile.id);
    store.tick();
    EXPECT_EQ(db.resetPassword("ɔsei", "brand-new-pass").id, osei.id);
}

TEST(LocalUsers, CreateAndUpdateRules) {
    SetUpStore store;
    auto& db = *store.db;
    const auto& ph = store.pharmacy.id;
    // Builds a UserInput whose name is padded with spaces, with an optional password and a role
    // whose preset permissions it copies.
    auto input = [](const char* username, std::optional<std::string> password, const char* role = "cashier") {
        return UserInput{"  Kofi Boateng ", username, std::move(password), role, UserRolePreset::permissionsFor(role),
                         true};
    };

    // "Admin" clashes with the fixture's admin through case folding. A password under six
    // characters and a missing password on create get the same message.
    EXPECT_EQ(messageOf([&] { db.createUser(store.admin.id, input("Admin", "password1"), ph); }),
              "A user with this username already exists.");
    EXPECT_EQ(messageOf([&] { db.createUser(store.admin.id, input("kofi", "12345"), ph); }),
              "Enter a password with at least 6 characters.");
    EXPECT_EQ(messageOf([&] { db.createUser(store.admin.id, input("kofi", std::nullopt), ph); }),
              "Enter a password with at least 6 characters.");

    // The username and name are stored trimmed, but the six-blank password is kept as is and
    // counts as six characters.
    const auto created = db.createUser(store.admin.id, input(" kofi ", "      "), ph);
    EXPECT_EQ(created.username, "kofi");
    EXPECT_EQ(created.name, "Kofi Boateng");
    EXPECT_EQ(created.permissions, UserRolePreset::permissionsFor("cashier"));
    EXPECT_TRUE(db.authenticateUser("      ", "kofi")) << "six blanks are a valid password";
    store.tick();
    // The create event's detail records the stored username and the role.
    EXPECT_EQ(db.query("SELECT details FROM audit_events WHERE event_type = 'users.create'").front().values().front(),
              SqlValue{std::string("Created kofi as cashier")});

    // Updating the user itself with its own name is fine; taking another's is not.
    auto change = input("KOFI", "   ", "manager");
    // Explicit permissions replace the role preset, and exactly these are stored.
    change.permissions = {"reports.view"};
    change.isActive = false;
    const auto updated = db.updateUser(store.admin.id, change, ph, created.id);
    EXPECT_EQ(updated.username, "KOFI");
    EXPECT_EQ(updated.permissions, PermissionSet{"reports.view"});
    EXPECT_FALSE(updated.isActive);
    // loadUserById returns nothing for an inactive user.
    EXPECT_EQ(db.loadUserById(created.id), std::nullopt) << "inactive users are not loaded";
    store.tick();
    // Makes the user active again, with username kofi and no new password.
    db.updateUser(store.admin.id, input("kofi", std::nullopt), ph, created.id);
    store.tick();
    EXPECT_TRUE(db.authenticateUser("      ", "kofi")) << "a blank new password leaves the old one";
    store.tick();

    EXPECT_EQ(messageOf([&] { db.updateUser(store.admin.id, input("admin", std::nullopt), ph, created.id); }),
              "A user with this username already exists.");
    EXPECT_EQ(messageOf([&] { db.updateUser(store.admin.id, input("kofi", "abc"), ph, created.id); }),
              "Enter a password with at least 6 characters.");
    // An update of an id that does not exist must fail without writing an audit event.
    const auto eventsBefore = db.query("SELECT COUNT(*) FROM audit_events").front().values().front();
    EXPECT_EQ(messageOf([&] { db.updateUser(store.admin.id, input("ghost", std::nullopt), ph, "missing-id"); }),
              "User not found.");
    EXPECT_EQ(db.query("SELECT COUNT(*) FROM audit_events").front().values().front(), eventsBefore);

    // A real new password replaces the old one, and the latest users.update detail names the
    // current username.
    db.updateUser(store.admin.id, input("kofi", "newpass1"), ph, created.id);
    store.tick();
    EXPECT_TRUE(db.authenticateUser("newpass1", "kofi"));
    EXPECT_EQ(db.query("SELECT details FROM audit_events WHERE event_type = 'users.update' ORDER BY created_at DESC "
                       "LIMIT 1")
                  .front()
                  .values()
                  .front(),
              SqlValue{std::string("Updated kofi")});
}

TEST(LocalUsers, ListOrdersByNameWithoutCase) {
    SetUpStore store;
    auto& db = *store.db;
    const PermissionSet none;
    // Each username is the name plus "1", so all three are distinct; the permission set is empty.
    for (const char* name : {"zed", "Bea", "abe"}) {
        db.createUser(store.admin.id, UserInput{name, std::string(name) + "1", std::string("password1"), "viewer", none,
                                                true},
                      store.pharmacy.id);
        store.tick();
    }
    std::vector<std::string> names;
    for (const auto& u : db.listUsers(store.pharmacy.id)) {
        names.push_back(u.name);
    }
    // Sorted without regard to case, with the fixture's "Ama Mensah" between "abe" and "Bea"; a
    // plain byte order would put "Bea" and "Ama Mensah" before "abe".
    EXPECT_EQ(names, (std::vector<std::string>{"abe", "Ama Mensah", "Bea", "zed"}));
}

TEST(LocalUsers, AdminToolPasswordReset) {
    SetUpStore store;
    auto& db = *store.db;
    // resetPassword takes no acting user; the username is trimmed and case-folded like everywhere
    // else.
    db.resetPassword(" ADMIN", "brand-new-pass");
    store.tick();
    EXPECT_FALSE(db.authenticateUser(SetUpStore::adminPassword, "admin"));
    EXPECT_TRUE(db.authenticateUser("brand-new-pass", "admin"));
    const auto event = db.query("SELECT actor_id, details FROM audit_events WHERE event_type = 'users.update'");
    ASSERT_EQ(event.size(), 1u);
    // With no acting user, the single users.update event has a null actor.
    EXPECT_TRUE(event.front().isNull("actor_id"));
    EXPECT_EQ(*event.front().find("details"), SqlValue{std::string("Updated admin")});
    // An unknown username gives "User not found.", and a short password gets the same message as
    // on create.
    EXPECT_EQ(messageOf([&] { db.resetPassword("nobody", "brand-new-pass"); }), "User not found.");
    EXPECT_EQ(messageOf([&] { db.resetPassword("admin", "short"); }), "Enter a password with at least 6 characters.");
}
