/*
 * Tests the AppState controller against a real store file: start-up routing, the foreign-key check
 * that runs behind the login screen, sign-in and sign-out, permission guards, the operation
 * wrapper, user and payment-method edits, setup, day rollover, and cloud fields read from
 * settings. Each test builds a store fixture and constructs AppState on that store's database and
 * clock. It then calls initialize and drives the public methods, using AppStateTestPeer to reach
 * private steps. ChangeRecorder logs the busy flag at every changed() signal, so tests can check
 * how many notifications fired and whether each came while busy or idle.
 */
#include "app/app_state.h"

#include "core/util/errors.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tallymed {

// Reaches the controller's private steps that have no public caller yet.
struct AppStateTestPeer {
    // Packs the two flags into LoadSetupOptions by position, so preserveSignedInUser must come
    // first and signInFirstUser second, matching the struct's field order.
    static void loadSetupState(AppState& state, bool preserveSignedInUser, bool signInFirstUser) {
        state.loadSetupState(AppState::LoadSetupOptions{preserveSignedInUser, signInFirstUser});
    }
    // Forwards any callable to the private operation wrapper and returns its result. A test can
    // then watch the busy flag and notifications around an arbitrary action.
    template <class Action> static auto run(AppState& state, Action&& action) {
        return state.run(std::forward<Action>(action));
    }
};

namespace {

using test::signInAndWait;

using test::SetUpStore;
using test::TestStore;

// The one text every rejected sign-in reports, whether the password, the username or the account's
// active state was at fault; tests compare it verbatim.
const char* const invalidCredentials = "Invalid username or password.";
// The text the wrapper puts in errorMessage for any failure that is not a StateError, as
// WrapperTurnsOtherFailuresIntoTheGenericText checks.
const char* const genericFailure = "Something went wrong while saving. Please check the form and try again.";

// Records the busy flag at every `changed()` so a test sees what listeners saw.
struct ChangeRecorder {
    // The lambda captures state by reference, so a recorder must not outlive the controller it
    // watches.
    explicit ChangeRecorder(AppState& state) {
        // Binding the lambda to the member context object ends the connection when the recorder is
        // destroyed, so a recorder made inside a loop body records only that iteration.
        QObject::connect(&state, &AppState::changed, &context,
                         [this, &state] { busyAtChange.push_back(state.busy()); });
    }
    // Receiver object whose lifetime bounds the signal connection made in the constructor.
    QObject context;
    // One entry per changed() emission, in order; {true, false} means a wrapped operation
    // announced busy and then idle.
    std::vector<bool> busyAtChange;
};

// Turns a captured exception into a comparable string. Null gives "<no error>", a StateError gives
// its message() without the "Bad state: " prefix that fullDescription adds, and any other
// std::exception gives "<other error> " followed by what().
std::string messageOf(std::exception_ptr error) {
    if (!error) {
        return "<no error>";
    }
    try {
        std::rethrow_exception(error);
    } catch (const StateError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("<other error> ") + e.what();
    }
}

// Runs the action and returns messageOf its exception, or "<no error>" if it returned normally.
// Catching everything lets a wrong exception type show up as a mismatched expectation instead of
// aborting the test.
std::string stateErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return messageOf(std::current_exception());
    }
    return "<no error>";
}

// Builds an edit form mirroring a stored user's name, username, role, permissions and active flag,
// with no password (nullopt).
UserInput inputFrom(const AppUser& user) {
    return UserInput{user.name, user.username, std::nullopt, user.role, user.permissions, user.isActive};
}

// Keeps list order, so comparing the result also checks the order in which methods are listed.
std::vector<std::string> codesOf(const std::vector<PaymentMethodOption>& methods) {
    std::vector<std::string> codes;
    for (const auto& m : methods) {
        codes.push_back(m.code);
    }
    return codes;
}

// Reads the single COUNT(*) row. std::get throws unless the value comes back as int64. The guard
// test compares this count before and after to prove nothing was audited.
std::int64_t auditCount(AppDatabase& db) {
    return std::get<std::int64_t>(db.query("SELECT COUNT(*) AS n FROM audit_events").front().values().front());
}

// ---- Start-up and routing ----

TEST(AppStateStartup, FreshMachineRoutesToSetupWithDefaultDeviceCode) {
    TestStore store;
    AppState state(*store.db, store.clock, CloudConfig{});
    // Attached before initialize so its notification is caught; the expected {false} means
    // initialize notifies exactly once and never goes busy.
    ChangeRecorder changes(state);
    EXPECT_EQ(state.route(), TopLevelRoute::splash);

    state.initialize();

    EXPECT_TRUE(state.isReady());
    EXPECT_FALSE(state.startupError());
    EXPECT_FALSE(state.setupComplete());
    EXPECT_FALSE(state.pharmacy());
    // No device code is stored on a fresh machine, so the default "T1" is reported.
    EXPECT_EQ(state.deviceCode(), "T1");
    EXPECT_EQ(state.route(), TopLevelRoute::setup);
    EXPECT_EQ(changes.busyAtChange, std::vector<bool>{false});
    // initialize creates the database file even though it only routes to setup.
    EXPECT_TRUE(std::filesystem::exists(store.filePath()));
}

TEST(AppStateStartup, SetupFlagWithoutPharmacyRoutesToSetup) {
    TestStore store;
    // The flag alone is not enough: with no pharmacy row, setupComplete() reports true but the
    // route stays at setup.
    store.open().execute("INSERT INTO app_settings (key, value) VALUES ('setup_completed', 'true')");
    AppState state(*store.db, store.clock, CloudConfig{});
    state.initialize();
    EXPECT_TRUE(state.setupComplete());
    EXPECT_EQ(state.route(), TopLevelRoute::setup);
}

TEST(AppStateStartup, SetUpWorkspaceRoutesToLoginAndNobodyIsSignedIn) {
    SetUpStore store;
    // A missing device code falls back to the default.
    store.db->execute("DELETE FROM app_settings WHERE key = 'device_code'");
    AppState state(*store.db, store.clock, CloudConfig{});
    state.initialize();
    EXPECT_EQ(state.route(), TopLevelRoute::login);
    EXPECT_FALSE(state.currentUser());
    EXPECT_EQ(state.pharmacy()->name, "Harbor Lane Pharmacy");
    EXPECT_EQ(state.deviceCode(), "T1");
    // The user list stays empty until someone signs in.
    EXPECT_TRUE(state.users().empty());
}

// Waits for the foreign-key check `initialize` left running behind the screens, then delivers
// what it posted to the controller.
void finishForeignKeyCheck(AppState& state) {
    // Polls the event loop in 5 ms slices for up to 30 seconds, so the result the background check
    // posts can arrive. The last processEvents delivers anything posted just as the running flag
    // dropped.
    QElapsedTimer timer;
    timer.start();
    while (state.foreignKeyCheckRunning() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_FALSE(state.foreignKeyCheckRunning()) << "the foreign-key check never finished";
    QCoreApplication::processEvents();
}

TEST(AppStateStartup, SoundFileStaysOpenAfterTheForeignKeyCheckBehindTheLogin) {
    SetUpStore store;
    // Closed so that initialize performs the open itself.
    store.db->close();
    AppState state(*store.db, store.clock, CloudConfig{});
    ChangeRecorder changes(state);
    state.initialize();
    EXPECT_EQ(state.route(), TopLevelRoute::login);

    finishForeignKeyCheck(state);
    EXPECT_TRUE(state.isReady());
    EXPECT_FALSE(state.startupError());
    EXPECT_EQ(state.route(), TopLevelRoute::login);
    EXPECT_TRUE(store.db->isOpen());
    // Exactly one notification: a check that finds nothing posts no further change.
    EXPECT_EQ(changes.busyAtChange.size(), 1u);
}

TEST(AppStateStartup, BrokenForeignKeyFoundBehindTheLoginShowsTheErrorScreenText) {
    SetUpStore store;
    // Turning enforcement off lets the orphan row, whose pharmacy_id matches no pharmacy, be
    // written, giving the check a real violation to find.
    store.db->execute("PRAGMA foreign_keys = OFF");
    store.db->execute("INSERT INTO users (id, pharmacy_id, name, username, created_at, updated_at) "
                      "VALUES ('orphan', 'no-such-pharmacy', 'Orphan', 'orphan', '2025-03-05T09:07:00.000', "
                      "'2025-03-05T09:07:00.000')");
    store.db->close();

    AppState state(*store.db, store.clock, CloudConfig{});
    ChangeRecorder changes(state);
    // The expected text names the offending table and the file path and ends with recovery advice.
    // It is built before initialize because only the path varies.
    const std::string message = "Database foreign key check failed: rows in users refer to rows that do not exist (" +
                                store.filePath().string() +
                                "). Restore a backup, or have the file repaired, then try again.";
    // Opening does not wait for the check: the login screen comes first.
    state.initialize();
    EXPECT_TRUE(state.isReady());
    EXPECT_EQ(state.route(), TopLevelRoute::login);

    finishForeignKeyCheck(state);
    EXPECT_FALSE(state.isReady());
    // The error screen shows the words of the check on open, without a programmer's "Bad state: ".
    EXPECT_EQ(state.startupError(), std::optional<std::string>(message));
    EXPECT_EQ(state.route(), TopLevelRoute::error);
    // Refused: nothing more is read or written through the store.
    EXPECT_FALSE(store.db->isOpen());
    // Two idle notifications: one from initialize, one when the failed check's result arrives.
    EXPECT_EQ(changes.busyAtChange, (std::vector<bool>{false, false}));
    // The store's own open, as the admin tool makes it, still runs the check in full.
    EXPECT_EQ(stateErrorOf([&] { store.db->initialize(); }), message);
}

// ---- A controller over a set-up workspace ----

class AppStateTest : public ::testing::Test {
protected:
    // Every fixture test starts with the controller initialized over a set-up workspace: login
    // route, nobody signed in.
    void SetUp() override { state.initialize(); }

    // Audit ids come from the frozen test clock, so every write moves it on first.
    void signInAs(const std::string& username, const std::string& password) {
        store.tick();
        // signInAndWait returns an exception_ptr; null means the sign-in succeeded.
        const auto error = signInAndWait(state, username, password);
        ASSERT_FALSE(error) << messageOf(error);
        ASSERT_TRUE(state.currentUser());
    }
    void signInAsAdmin() { signInAs("admin", SetUpStore::adminPassword); }

    SetUpStore store;
    // Declared after store, so store's database and clock already exist when this member is built.
    // Members initialize in declaration order, so swapping the two would hand AppState an
    // unconstructed store.
    AppState state{*store.db, store.clock, CloudConfig{}};
};

TEST_F(AppStateTest, SignInLoadsTheWorkspaceAndRoutesToTheShell) {
    ChangeRecorder changes(state);
    signInAsAdmin();

    EXPECT_EQ(state.currentUser()->id, store.admin.id);
    EXPECT_EQ(state.route(), TopLevelRoute::shell);
    EXPECT_FALSE(state.busy());
    EXPECT_FALSE(state.errorMessage());
    EXPECT_EQ(state.users().size(), 1u);
    // All six methods in their stored order, listed regardless of which are enabled.
    EXPECT_EQ(codesOf(state.paymentMethods()),
              (std::vector<std::string>{"cash", "mtn_momo", "telecel_cash", "at_money", "card", "bank_transfer"}));
    // {true, false}: sign-in runs through the wrapper, so listeners see it go busy and then idle.
    EXPECT_EQ(changes.busyAtChange, (std::vector<bool>{true, false}));
    // Signing in is not a business change: the cloud copy stays clean.
    EXPECT_FALSE(state.cloudDirtySince());
}

TEST_F(AppStateTest, SignInFailuresKeepEveryoneSignedOut) {
    // The account is created and then deactivated directly through the store, bypassing the
    // controller's guards, so the "gone" case exercises an inactive login.
    auto inactive = store.addUser("gone", "cashier");
    store.db->updateUser(
        store.admin.id,
        UserInput{inactive.name, inactive.username, std::nullopt, inactive.role, inactive.permissions, false},
        store.pharmacy.id, inactive.id);
    struct Case {
        std::string username;
        std::string password;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"admin", "wrong-password", invalidCredentials},
        {"nobody", SetUpStore::adminPassword, invalidCredentials},
        {"gone", "password1", invalidCredentials},
        // Without cloud settings an e-mail-style name is a local username like any other.
        {"ama@example.com", "whatever1", invalidCredentials},
    };
    // A fresh recorder per case keeps the busy pattern per attempt. Every kind of failure must
    // show the same message, so the login screen never reveals which part was wrong.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username);
        ChangeRecorder changes(state);
        const auto error = signInAndWait(state, c.username, c.password);
        EXPECT_EQ(messageOf(error), c.message);
        EXPECT_EQ(state.errorMessage(), std::optional<std::string>(c.message));
        EXPECT_FALSE(state.busy());
        EXPECT_FALSE(state.currentUser());
        EXPECT_EQ(state.route(), TopLevelRoute::login);
        EXPECT_EQ(changes.busyAtChange, (std::vector<bool>{true, false}));
    }
}

TEST_F(AppStateTest, SignOutEmptiesTheListsAndTheLastErrorButKeepsThePharmacy) {
    signInAsAdmin();
    ASSERT_FALSE(state.users().empty());
    // A rejected duplicate username leaves a last error set, so the test can show that sign-out
    // clears it.
    EXPECT_THROW(state.createUser(UserInput{"Dup", "admin", std::string("password1"), "cashier",
                                            UserRolePreset::permissionsFor("cashier"), true}),
                 StateError);
    ChangeRecorder changes(state);

    state.signOut();

    EXPECT_FALSE(state.currentUser());
    EXPECT_TRUE(state.users().empty());
    EXPECT_TRUE(state.paymentMethods().empty());
    EXPECT_TRUE(state.products().empty());
    EXPECT_TRUE(state.availablePaymentMethods().empty());
    EXPECT_EQ(state.pharmacy()->id, store.pharmacy.id);
    EXPECT_TRUE(state.setupComplete());
    // The next person at the login screen does not see the last one's failure.
    EXPECT_FALSE(state.errorMessage());
    EXPECT_EQ(state.route(), TopLevelRoute::login);
    // After sign-out, every single-permission check fails, and so does hasAnyPermission over the
    // full set.
    for (const auto& key : AppPermission::all()) {
        EXPECT_FALSE(state.hasPermission(key)) << key;
    }
    EXPECT_FALSE(state.hasAnyPermission(AppPermission::all()));
    // Sign-out notifies once and never goes busy.
    EXPECT_EQ(changes.busyAtChange, std::vector<bool>{false});
}

TEST_F(AppStateTest, GuardsRefuseBeforeTheWrapperAndChangeNothing) {
    const AppUser cashier = store.addUser("cashier", "cashier");
    auto ownInput = inputFrom(store.admin);
    // The administrator's own form minus the restore permission, which the self-edit rule must
    // refuse.
    ownInput.permissions.erase(AppPermission::backupRestore);
    const std::vector<PaymentMethodUpdate> noUpdates;
    // A profile edit that, if it got through, would change the pharmacy name; the final assertion
    // checks the name is unchanged.
    const PharmacySettingsInput settings{"New Name", "", "", "", "", "", "", "T9"};
    const UserInput newUser{"New", "newuser", std::string("password1"), "cashier", {}, true};

    struct Case {
        const char* name;
        std::function<void()> action;
        std::string message;
    };
    // Each group runs with a different session: nobody signed in, a cashier, the administrator.
    const std::vector<Case> signedOut = {
        {"createUser", [&] { state.createUser(newUser); }, "Create an admin user before using Tallymed."},
        {"updatePaymentMethods", [&] { state.updatePaymentMethods(noUpdates); },
         "Create an admin user before using Tallymed."},
        {"updateSettings", [&] { state.updateSettings(settings); },
         "You do not have permission to edit pharmacy profile."},
    };
    const std::vector<Case> asCashier = {
        {"createUser", [&] { state.createUser(newUser); },
         "You do not have permission to manage users and permissions."},
        {"updateUser", [&] { state.updateUser(cashier.id, inputFrom(cashier)); },
         "You do not have permission to manage users and permissions."},
        {"updatePaymentMethods", [&] { state.updatePaymentMethods(noUpdates); },
         "You do not have permission to manage payment methods."},
        {"updateSettings", [&] { state.updateSettings(settings); },
         "You do not have permission to edit pharmacy profile."},
        {"reopenWalkthrough", [&] { state.reopenWalkthrough(); }, "You do not have permission to view settings."},
    };
    const std::vector<Case> asAdmin = {
        {"updateUser self", [&] { state.updateUser(store.admin.id, ownInput); },
         "You cannot remove your own user-management or restore access."},
    };

    // For each group, check sets a known last error with a failed sign-in. Every case must then
    // throw its exact guard text with no notification, no busy state, an untouched last error and
    // no new audit rows. Together these show the guards refuse before the wrapper starts.
    auto check = [&](const std::vector<Case>& cases) {
        // A failed sign-in leaves a known last error that the guards must not touch.
        store.tick();
        // The return value is ignored; the next line verifies the outcome through errorMessage
        // instead.
        signInAndWait(state, "nobody", "nothing1");
        ASSERT_EQ(state.errorMessage(), std::optional<std::string>(invalidCredentials));
        const auto auditBefore = auditCount(*store.db);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ChangeRecorder changes(state);
            EXPECT_EQ(stateErrorOf(c.action), c.message);
            EXPECT_TRUE(changes.busyAtChange.empty());
            EXPECT_FALSE(state.busy());
            EXPECT_EQ(state.errorMessage(), std::optional<std::string>(invalidCredentials));
        }
        EXPECT_EQ(auditCount(*store.db), auditBefore);
    };
    // Groups run in sequence: nobody signed in, then a cashier, then, after signing out, the
    // administrator.
    check(signedOut);
    signInAs("cashier", "password1");
    check(asCashier);
    state.signOut();
    signInAsAdmin();
    check(asAdmin);
    // The stored administrator permissions and pharmacy name are unchanged, showing the refused
    // calls wrote nothing.
    EXPECT_EQ(store.db->loadUserById(store.admin.id)->permissions, store.admin.permissions);
    EXPECT_EQ(store.db->loadPharmacy()->name, "Harbor Lane Pharmacy");
}

// With nothing set up, the setup guard answers before any permission guard. Every action gets the
// same text, even with empty inputs and a nonexistent user id, and no last error is recorded.
TEST(AppStateGuards, NothingSetUpAsksForSetupFirst) {
    TestStore store;
    AppState state(*store.db, store.clock, CloudConfig{});
    state.initialize();
    const std::vector<std::function<void()>> actions = {
        [&] { state.updateSettings(PharmacySettingsInput{}); },
        [&] { state.createUser(UserInput{}); },
        [&] { state.updateUser("x", UserInput{}); },
        [&] { state.updatePaymentMethods({}); },
    };
    for (const auto& action : actions) {
        EXPECT_EQ(stateErrorOf(action), "Complete setup before using Tallymed.");
    }
    EXPECT_FALSE(state.errorMessage());
}

TEST_F(AppStateTest, WrapperKeepsTheStoreMessageWithoutPrefix) {
    signInAsAdmin();
    ChangeRecorder changes(state);
    try {
        // " ADMIN ", with spaces and capitals, is expected to clash with the existing "admin"
        // username.
        state.createUser(UserInput{"Twin", " ADMIN ", std::string("password1"), "cashier", {}, true});
        FAIL() << "a taken username was accepted";
    } catch (const StateError& e) {
        // fullDescription carries the "Bad state: " prefix, while errorMessage below holds only
        // the store's words.
        EXPECT_EQ(e.fullDescription(), "Bad state: A user with this username already exists.");
    }
    EXPECT_EQ(state.errorMessage(), std::optional<std::string>("A user with this username already exists."));
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(changes.busyAtChange, (std::vector<bool>{true, false}));

    // The next wrapped operation starts by clearing the last error.
    state.finishWalkthrough();
    EXPECT_FALSE(state.errorMessage());
}

TEST_F(AppStateTest, WrapperTurnsOtherFailuresIntoTheGenericText) {
    signInAsAdmin();
    store.addUser("broken", "cashier");
    // Corrupts one user's permissions JSON so that any reload of the user list throws FormatError.
    store.db->execute("UPDATE users SET permissions_json = '{not json' WHERE username = 'broken'");
    const auto usersBefore = state.users();

    // The walkthrough flag is no business write; its reload is part of the operation.
    EXPECT_THROW(state.finishWalkthrough(), FormatError);
    // The FormatError itself still propagates; only the stored last error is replaced by the
    // generic text.
    EXPECT_EQ(state.errorMessage(), std::optional<std::string>(genericFailure));
    EXPECT_FALSE(state.busy());
    // When the reload fails, the on-screen list keeps its previous value.
    EXPECT_EQ(state.users(), usersBefore);

    // A user written and committed is reported as done although the reload after it fails: a
    // failure would have the administrator create the account a second time.
    store.tick();
    EXPECT_NO_THROW(state.createUser(UserInput{"Kofi", "kofi", std::string("password1"), "cashier", {}, true}));
    EXPECT_FALSE(state.errorMessage());
    // The notice goes to reloadFailure, not errorMessage, because the write itself succeeded.
    EXPECT_EQ(state.reloadFailure(),
              std::optional<std::string>(
                  "Saved. The lists on screen could not be refreshed; they will catch up at the next change."));
    EXPECT_EQ(store.db->query("SELECT id FROM users WHERE username = 'kofi'").size(), 1u);
    // The new user is in the database but not in the on-screen list, since the reload failed.
    EXPECT_EQ(state.users(), usersBefore);
}

TEST_F(AppStateTest, WrapperReturnsTheValueAfterNotifying) {
    ChangeRecorder changes(state);
    // Inside the wrapped action busy() is true; the value is returned only after both
    // notifications.
    const int value = AppStateTestPeer::run(state, [&] {
        EXPECT_TRUE(state.busy());
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(changes.busyAtChange, (std::vector<bool>{true, false}));
}

TEST_F(AppStateTest, SelfEditRuleProtectsOnlyOneself) {
    signInAsAdmin();
    // A second administrator receives each change that is refused on oneself, to show the rule
    // targets only one's own account.
    const AppUser otherAdmin = store.addUser("admin2", "admin");
    struct Case {
        const char* name;
        std::function<void(UserInput&)> change;
    };
    const std::vector<Case> cases = {
        {"untick backup.restore", [](UserInput& in) { in.permissions.erase(AppPermission::backupRestore); }},
        {"untick settings.manageUsers",
         [](UserInput& in) { in.permissions.erase(AppPermission::settingsManageUsers); }},
        {"deactivate", [](UserInput& in) { in.isActive = false; }},
        {"become manager",
         [](UserInput& in) {
             in.role = "manager";
             in.permissions = UserRolePreset::permissionsFor("manager");
         }},
    };
    // Each change is refused on one's own account and accepted on the other administrator. The
    // other administrator is then restored from the original record, so the next case starts from
    // an active admin.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.tick();
        UserInput own = inputFrom(*state.currentUser());
        c.change(own);
        EXPECT_EQ(stateErrorOf([&] { state.updateUser(store.admin.id, own); }),
                  "You cannot remove your own user-management or restore access.");

        UserInput other = inputFrom(otherAdmin);
        c.change(other);
        EXPECT_NO_THROW(state.updateUser(otherAdmin.id, other));
        store.tick();
        const auto stored = store.db->query("SELECT is_active, role FROM users WHERE id = ?", {otherAdmin.id});
        // is_active is stored as an integer: 0 after the deactivate case, 1 for the other changes.
        EXPECT_EQ(std::get<std::int64_t>(*stored.front().find("is_active")), other.isActive ? 1 : 0);
        // Put the other administrator back for the next case.
        state.updateUser(otherAdmin.id, inputFrom(otherAdmin));
    }
    // The refused self-edits left the signed-in user identical to the stored row.
    EXPECT_EQ(*state.currentUser(), *store.db->loadUserById(store.admin.id));

    // A change of oneself that keeps the protected keys applies at once.
    UserInput own = inputFrom(*state.currentUser());
    own.name = "Ama K. Mensah";
    store.tick();
    // posDiscount is not one of the protected keys, so dropping it is allowed and the session
    // loses the permission at once.
    own.permissions.erase(AppPermission::posDiscount);
    state.updateUser(store.admin.id, own);
    EXPECT_EQ(state.currentUser()->name, "Ama K. Mensah");
    EXPECT_FALSE(state.hasPermission(AppPermission::posDiscount));
    // A user edit is a business change, so the cloud copy becomes dirty.
    EXPECT_TRUE(state.cloudDirtySince());
}

TEST_F(AppStateTest, AvailablePaymentMethodsFollowPermissionsAndSwitches) {
    // Created directly through the store with only the sell permission and two payment-acceptance
    // permissions.
    store.db->createUser(store.admin.id,
                         UserInput{"Esi", "esi", std::string("password1"), "cashier",
                                   PermissionSet{AppPermission::posSell, AppPermission::paymentsAcceptCash,
                                                 AppPermission::paymentsAcceptMtnMomo},
                                   true},
                         store.pharmacy.id);
    signInAs("esi", "password1");
    // Available methods are enabled ones the user may accept: cash and mtn_momo. paymentMethods
    // still lists all six.
    EXPECT_EQ(codesOf(state.availablePaymentMethods()), (std::vector<std::string>{"cash", "mtn_momo"}));
    EXPECT_EQ(state.paymentMethods().size(), 6u);
    state.signOut();

    signInAsAdmin();
    std::vector<PaymentMethodUpdate> updates;
    for (const auto& m : state.paymentMethods()) {
        // Copies every method unchanged except that mtn_momo's enabled flag becomes false.
        updates.push_back(PaymentMethodUpdate{m.code, m.code != "mtn_momo", m.requiresReference, m.sortOrder});
    }
    store.tick();
    state.updatePaymentMethods(updates);
    // Index 1 is mtn_momo, by the list order checked in the sign-in test.
    EXPECT_FALSE(state.paymentMethods()[1].enabled);
    EXPECT_TRUE(state.cloudDirtySince());
    // The administrator, holding every acceptance permission, sees all five methods still enabled.
    EXPECT_EQ(codesOf(state.availablePaymentMethods()),
              (std::vector<std::string>{"cash", "telecel_cash", "at_money", "card", "bank_transfer"}));
    state.signOut();

    signInAs("esi", "password1");
    // Both a permission and an enabled switch are needed, so only cash remains for this cashier.
    EXPECT_EQ(codesOf(state.availablePaymentMethods()), std::vector<std::string>{"cash"});
}

TEST(AppStateSetup, CompleteSetupSignsTheAdministratorIn) {
    TestStore store;
    AppState state(*store.db, store.clock, CloudConfig{});
    state.initialize();
    ChangeRecorder changes(state);

    // The device code " T2 " is stored trimmed, as "T2".
    state.completeSetup(AdminSetupInput{"Kwame Boateng", "kwame", "secret1"}, " T2 ",
                        PharmacySetupInput{"Ridge Road Chemist", "", "", "", "", "", ""});

    EXPECT_EQ(state.route(), TopLevelRoute::shell);
    EXPECT_EQ(state.currentUser()->username, "kwame");
    EXPECT_EQ(state.pharmacy()->name, "Ridge Road Chemist");
    EXPECT_EQ(state.deviceCode(), "T2");
    EXPECT_EQ(state.paymentMethods().size(), 6u);
    EXPECT_EQ(state.users().size(), 1u);
    // Setup is a business write, so cloudDirtySince is the clock's current time, formatted.
    EXPECT_EQ(state.cloudDirtySince(), std::optional<std::string>(formatTimestamp(store.clock.now())));
    EXPECT_EQ(changes.busyAtChange, (std::vector<bool>{true, false}));
}

TEST(AppStateSetup, SetupSignsInTheAdministratorItCreatedNotTheFirstStoredUser) {
    // A file left by an interrupted join: a pharmacy and an inactive user, but setup never
    // finished, so the wizard shows.
    TestStore store;
    // Raw rows: an inactive user under a pharmacy, with no setup flag, so initialize routes to
    // setup.
    store.open();
    const std::string t = "2025-03-01T08:00:00.000";
    store.db->execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('p0', 'Old', ?, ?)", {t, t});
    store.db->execute("INSERT INTO users (id, pharmacy_id, name, username, is_active, created_at, updated_at) "
                      "VALUES ('u0', 'p0', 'Old User', 'old', 0, ?, ?)",
                      {t, t});
    store.db->close();
    AppState state(*store.db, store.clock, CloudConfig{});
    state.initialize();
    ASSERT_EQ(state.route(), TopLevelRoute::setup);

    state.completeSetup(AdminSetupInput{"Kwame Boateng", "kwame", "secret1"}, "T1",
                        PharmacySetupInput{"Ridge Road Chemist", "", "", "", "", "", ""});

    // The inactive leftover is the first stored user; signing it in would be wrong, so the created
    // administrator must be the one signed in.
    ASSERT_TRUE(state.currentUser());
    EXPECT_EQ(state.currentUser()->username, "kwame");
    EXPECT_TRUE(state.currentUser()->isActive);
}

TEST(AppStateSetup, FirstAdministratorNeedsSixCharactersLikeEveryone) {
    TestStore store;
    AppState state(*store.db, store.clock, CloudConfig{});
    state.initialize();
    // A one-character password fails the six-character rule, and the route stays at setup.
    EXPECT_EQ(stateErrorOf([&] {
                  state.completeSetup(AdminSetupInput{"Kwame Boateng", "kwame", "x"}, "T1",
                                      PharmacySetupInput{"Ridge Road Chemist", "", "", "", "", "", ""});
              }),
              "Enter a password with at least 6 characters.");
    EXPECT_EQ(state.route(), TopLevelRoute::setup);
    // Validation fails before any write, so no pharmacy row exists.
    EXPECT_FALSE(store.db->loadPharmacy()) << "nothing written";
}

TEST_F(AppStateTest, ANewLocalDayReloadsWhatDependsOnTheDate) {
    // Today is 5 March; a batch expires today and a sale was made this morning.
    const std::string productId = test::insertProductRow(*store.db, store.pharmacy.id, "Amoxicillin 500mg");
    test::insertBatchRow(*store.db, store.pharmacy.id,
                         test::BatchRow{.id = "b1", .productId = productId, .quantity = 5, .expiryDate = "2025-03-05"});
    store.tick();
    store.db->completeSale(store.admin, "T1", {test::cartLine(productId, "Amoxicillin 500mg", 1, 1)},
                           test::cashPayment(1), store.pharmacy, store.pharmacy.id);
    signInAsAdmin();
    ASSERT_EQ(state.todaySales().size(), 1u);
    ASSERT_EQ(state.expiringSoon().size(), 1u);
    ChangeRecorder changes(state);

    // One second before midnight is still the same local day, so nothing reloads.
    store.setNow(DateTime{2025, 3, 5, 23, 59, 59});
    state.refreshIfNewDay();
    EXPECT_TRUE(changes.busyAtChange.empty()) << "the same day reloads nothing";

    // Just after midnight the day has changed: one idle notification, and every date-dependent
    // list is recomputed.
    store.setNow(DateTime{2025, 3, 6, 0, 0, 30});
    state.refreshIfNewDay();
    EXPECT_EQ(changes.busyAtChange, std::vector<bool>{false});
    EXPECT_TRUE(state.todaySales().empty());
    EXPECT_TRUE(state.expiringSoon().empty()) << "the batch expired at midnight";
    EXPECT_EQ(state.dashboardMetrics().todaySalesCount, 0);
    // The product's only batch expired at midnight, leaving nothing on hand.
    EXPECT_EQ(state.products().front().onHand, 0) << "an expired batch is not sellable";

    state.signOut();
    store.setNow(DateTime{2025, 3, 7, 0, 0, 30});
    state.refreshIfNewDay();
    // With nobody signed in, a new day reloads nothing, so the count stays at two: the earlier
    // reload and the sign-out.
    EXPECT_EQ(changes.busyAtChange.size(), 2u) << "only sign-out notified: nobody is signed in";
}

TEST_F(AppStateTest, UpdateSettingsReloadsTheSetupStateAndKeepsTheFirstDirtyTime) {
    signInAsAdmin();
    // The last field sets the device code, which the reload then reports as "T4".
    state.updateSettings(PharmacySettingsInput{"Harbor Lane Chemist", "", "", "", "", "", "", "T4"});
    const auto firstChange = state.cloudDirtySince();
    ASSERT_TRUE(firstChange);
    EXPECT_EQ(state.pharmacy()->name, "Harbor Lane Chemist");
    EXPECT_EQ(state.deviceCode(), "T4");
    EXPECT_EQ(state.currentUser()->id, store.admin.id);

    // Five minutes later the walkthrough is finished and reopened. Neither is a business write, so
    // cloudDirtySince keeps the time of the first change.
    store.clock.advance(std::chrono::minutes(5));
    state.finishWalkthrough();
    EXPECT_TRUE(store.db->isWalkthroughComplete());
    state.reopenWalkthrough();
    EXPECT_FALSE(store.db->isWalkthroughComplete());
    EXPECT_EQ(state.cloudDirtySince(), firstChange);
}

TEST_F(AppStateTest, SetupReloadDropsASignedInUserWhoWasDeactivated) {
    const AppUser manager = store.addUser("manager", "manager");
    signInAs("manager", "password1");
    UserInput deactivated = inputFrom(manager);
    deactivated.isActive = false;
    // Deactivated directly through the store, so the controller learns of it only at its next
    // setup reload.
    store.db->updateUser(store.admin.id, deactivated, store.pharmacy.id, manager.id);

    // The settings save reloads the setup state, which finds the signed-in manager inactive and
    // signs them out.
    state.updateSettings(PharmacySettingsInput{"Harbor Lane Pharmacy", "", "", "", "", "", "", "T1"});

    EXPECT_FALSE(state.currentUser());
    EXPECT_EQ(state.route(), TopLevelRoute::login);
}

TEST_F(AppStateTest, WorkspaceReloadWithNobodySignedInKeepsTheLists) {
    signInAsAdmin();
    ASSERT_EQ(state.users().size(), 1u);
    store.addUser("later", "viewer");

    // The reload a backup restore does: everyone signed out, lists left as they were.
    AppStateTestPeer::loadSetupState(state, false, false);
    EXPECT_FALSE(state.currentUser());
    // A workspace refresh with nobody signed in leaves the lists as they were, so the later user
    // is not added.
    state.refreshWorkspace();
    EXPECT_EQ(state.users().size(), 1u);

    // The reload a cloud pull does: the first user is signed in when nobody is.
    AppStateTestPeer::loadSetupState(state, true, true);
    EXPECT_EQ(state.currentUser()->id, store.admin.id);
    EXPECT_EQ(state.users().size(), 2u);
}

TEST_F(AppStateTest, CloudFieldsComeFromTheSettings) {
    // A whitespace-only access token, a numeric revision and a user id, read at the next setup
    // load.
    store.db->execute("INSERT INTO app_settings (key, value) VALUES ('cloud_access_token', '  '), "
                      "('cloud_revision', '17'), ('cloud_user_id', 'u-1')");
    state.signOut();
    AppStateTestPeer::loadSetupState(state, true, false);
    EXPECT_EQ(state.cloudRevision(), std::optional<std::int64_t>(17));
    EXPECT_EQ(state.cloudUserId(), std::optional<std::string>("u-1"));
    // A whitespace-only token does not count as a linked account.
    EXPECT_FALSE(state.cloudAccountLinked());
    EXPECT_FALSE(state.cloudSyncReady());
    EXPECT_FALSE(state.hasCloudConfig());

    // "12abc" is not entirely numeric, so the revision reads as absent.
    store.db->execute("UPDATE app_settings SET value = '12abc' WHERE key = 'cloud_revision'");
    store.db->execute("UPDATE app_settings SET value = 'token' WHERE key = 'cloud_access_token'");
    AppStateTestPeer::loadSetupState(state, true, false);
    EXPECT_FALSE(state.cloudRevision());
    EXPECT_TRUE(state.cloudAccountLinked());
    // Linked, but this build has no cloud settings: nothing is scheduled.
    EXPECT_FALSE(state.cloudSyncReady());
    EXPECT_FALSE(state.cloudSyncScheduled());
    // A config with a URL and a key counts as present; a whitespace-only key does not.
    EXPECT_TRUE((AppState(*store.db, store.clock, CloudConfig{"https://x.example", "key", ""}).hasCloudConfig()));
    EXPECT_FALSE((AppState(*store.db, store.clock, CloudConfig{"https://x.example", "  ", ""}).hasCloudConfig()));
}

} // namespace
} // namespace tallymed
