// The root, the login screen and the application shell, driven like a user would drive them: real
// widgets offscreen, the real controller and a real database in a temporary folder.
#include "app/app_state.h"
#include "app/cart_controller.h"
#include "core/auth/permissions.h"
#include "core/db/app_database.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/app/startup_error_screen.h"
#include "ui/app/startup_splash.h"
#include "ui/app/tallymed_app.h"
#include "ui/auth/login_screen.h"
#include "ui/inventory/inventory_screen.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/table_panel.h"
#include "ui/kit/theme.h"
#include "ui/onboarding/setup_wizard.h"
#include "ui/pos/payment_panel.h"
#include "ui/pos/payment_panel_p.h"
#include "ui/pos/pos_screen.h"
#include "ui/pos/product_browser.h"
#include "ui/pos/product_grid_view.h"
#include "ui/pos/sale_lines.h"
#include "ui/products/catalog_form_p.h"
#include "ui/products/product_drawer.h"
#include "ui/products/products_screen.h"
#include "ui/products/products_table_model.h"
#include "ui/settings/payment_method_row.h"
#include "ui/settings/payment_methods_panel.h"
#include "ui/settings/settings_navigation.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/user_drawer.h"
#include "ui/settings/users_roles_panel.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/connectivity_pill.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/section_screens.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/sidebar_item.h"
#include "ui/shell/top_bar.h"
#include "ui/shell/user_avatar.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallymed {

// Reloads the signed-in user the way a settings save or a cloud pull does, without those paths.
struct AppStateTestPeer {
    // Reads the setup state again with default options and only then notifies, so every listener
    // (the shell, the sidebar) reads the user's new permissions and not the old ones. Swapping the
    // two calls would let the shell refresh from stale data and keep a section the user lost.
    static void reloadAndNotify(AppState& state) {
        state.loadSetupState(AppState::LoadSetupOptions{});
        state.notifyListeners();
    }
};

namespace {

using test::outputPath;
using test::registerPaymentCodes;
using test::SetUpStore;
using test::TestStore;

// Every literal in these tests passes through here, so accented names and the multi-byte initials
// cases reach the widgets as the characters typed, not as Latin-1 bytes.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Checks the condition before running any events, so a condition that already holds returns true
// at once. Otherwise each round runs up to 20 ms of events and then waits 5 ms, until the
// condition holds or more than timeoutMs has passed. Several callers ignore the result and test
// the state themselves on the next line, which gives a clearer failure message.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        // Sign-in completions, route changes and layouts arrive as posted events, so nothing the
        // condition looks for changes unless the loop runs here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short wait also lets timers fire, which is how drawer animations and deferred screen
        // swaps move forward between checks.
        QTest::qWait(5);
    }
    return true;
}

// Uses EXPECT and not ASSERT, so a failed grab or save is reported but the calling test carries on
// with its real checks. The file name is streamed into the failure so the broken image can be
// found.
void screenshot(QWidget& widget, const char* fileName) {
    // Let animations (drawers, the splash ring) settle first.
    QTest::qWait(300);
    // grab() renders the widget offscreen into a pixmap, so this works on the offscreen platform
    // without a visible desktop.
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(outputPath(q(fileName)))) << fileName;
}

// Keeps the order of the sections, so comparing against an expected list checks the order of the
// navigation as well as which sections appear.
std::vector<QString> labelsOf(const std::vector<AppSection>& sections) {
    std::vector<QString> labels;
    for (const AppSection section : sections) {
        labels.push_back(sectionLabel(section));
    }
    return labels;
}

// The whole program below the host: the root over the real controller, shown as a window.
struct Root {
    // Runs on the store's own (already open or not) database with the real clock, since the UI
    // writes sign-in audit events as fast as a test can click.
    explicit Root(AppDatabase& database, QSize size = {1280, 720}) : state(database) {
        // Set before the app exists, so the first start-up read and every audit write use the same
        // clock.
        database.setClock(SystemClock::instance());
        // The two arguments are only there to be read back, in the test that checks the root keeps
        // its arguments.
        app = std::make_unique<TallymedApp>(state, QStringList{q("a"), q("b")});
        app->resize(size);
        // Start-up runs only after the window is shown, so the constructor shows the window and
        // waits for it to be exposed before anything can leave the splash.
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        // Function-key shortcuts belong to the active window, so each test begins with the root
        // active. Otherwise F1 to F4 presses would go nowhere.
        app->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(app.get()));
        // Blocks until the splash is gone, so every test starts on login, setup or error. The
        // error test waits again after this, because the login screen appears before the slow
        // check ends.
        EXPECT_TRUE(waitFor([this] { return app->currentRoute() != TopLevelRoute::splash; }))
            << "start-up never left the splash";
    }

    TopLevelRoute route() const { return app->currentRoute(); }
    // Both casts give null when the current screen is of another type. Tests assert on them to
    // learn which route they are on without comparing enum values.
    LoginScreen* login() const { return qobject_cast<LoginScreen*>(app->currentScreen()); }
    AppShell* shell() const { return qobject_cast<AppShell*>(app->currentScreen()); }
    // Looks only at direct children of the root, so a toast nested inside some screen is not
    // counted.
    QList<AppToast*> toasts() const { return app->findChildren<AppToast*>(QString(), Qt::FindDirectChildrenOnly); }

    // Types into the login screen and presses its button; returns once the route settled.
    void signIn(const QString& username, const QString& password) const {
        // An ASSERT failure here returns from signIn only, not from the test. The caller's own
        // route or screen check then fails with its message.
        LoginScreen* screen = login();
        ASSERT_NE(screen, nullptr) << "not on the login screen";
        // setText skips key events, so these lines fill the fields without any per-key handling;
        // the button click is what goes through the real mouse path.
        screen->identifierField()->setText(username);
        screen->passwordField()->setText(password);
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // The completion runs from the event loop; give it the chance.
        waitFor([this] { return route() == TopLevelRoute::shell || !toasts().isEmpty(); });
        // The new screen is laid out by posted events; clicks need its real geometry.
        QTest::qWait(20);
    }

    // Declared before app, so the state is built first and destroyed last. The app built over it
    // is always torn down while the state still exists.
    AppState state;
    std::unique_ptr<TallymedApp> app;
};

// isVisible is false when the helper label is hidden, so an empty string here means "no Required
// shown", not "a Required with empty text".
QString requiredUnder(const AppLabeledField* block) {
    return block->helperLabel()->isVisible() ? block->helperLabel()->text() : QString();
}

// ---- Start-up and routing ----

TEST(Startup, FirstRunShowsTheSplashThenTheWizardAndFinishingLandsOnTheDashboard) {
    // A store with no file yet takes the root down the first-run path, through the setup wizard
    // rather than the login screen.
    TestStore store; // nothing on disk yet
    AppState state(*store.db);
    store.db->setClock(SystemClock::instance());
    TallymedApp app(state);
    // Before its first paint the root shows the splash and has not touched the store.
    auto* splash = qobject_cast<StartupSplash*>(app.currentScreen());
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->messageLabel()->text(), q("Starting Tallymed..."));
    EXPECT_FALSE(app.started());
    // Building the app does not open the database. The file appears only once start-up runs after
    // the first show, which the next checks prove.
    EXPECT_FALSE(std::filesystem::exists(store.filePath()));

    app.resize(1280, 720);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ASSERT_TRUE(waitFor([&] { return app.currentRoute() == TopLevelRoute::setup; }));
    // Start-up has now run and created the database file, which the earlier check found missing.
    EXPECT_TRUE(std::filesystem::exists(store.filePath()));
    auto* wizard = qobject_cast<SetupWizard*>(app.currentScreen());
    ASSERT_NE(wizard, nullptr);

    // Fields and the Next button are found by object name. The first Next leaves a page that has
    // no pharmacy name field, and the ASSERT after it proves the second page is showing.
    const auto edit = [&](const char* name) { return wizard->findChild<QLineEdit*>(q(name)); };
    const auto next = [&] { QTest::mouseClick(wizard->findChild<AppButton*>(q("nextButton")), Qt::LeftButton); };
    // Four Next clicks walk the wizard: the opening page, the pharmacy page, the administrator
    // page, and the receipt page, whose defaults are accepted as they stand.
    next();
    ASSERT_NE(edit("pharmacyNameField"), nullptr);
    edit("pharmacyNameField")->setText(q("Korle Bu Community Pharmacy"));
    next();
    edit("adminNameField")->setText(q("Efua Owusu"));
    edit("usernameField")->setText(q("efua"));
    edit("passwordField")->setText(q("secret12"));
    edit("confirmPasswordField")->setText(q("secret12"));
    next();
    next(); // the receipt defaults are filled in already
    // Finishing the wizard signs the new administrator in directly, so the route goes to the shell
    // and skips the login screen.
    ASSERT_TRUE(waitFor([&] { return app.currentRoute() == TopLevelRoute::shell; }));

    auto* shell = qobject_cast<AppShell*>(app.currentScreen());
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->selectedSection(), AppSection::dashboard);
    EXPECT_EQ(shell->topBar()->title(), q("Dashboard"));
    // The pharmacy name is checked through the tooltip, which holds it whole even when the label
    // text is elided to two lines.
    EXPECT_EQ(shell->sidebar()->pharmacyNameLabel()->toolTip(), q("Korle Bu Community Pharmacy"));
    EXPECT_EQ(shell->sidebar()->userNameLabel()->text(), q("Efua Owusu"));
    EXPECT_EQ(shell->sidebar()->roleLabel()->text(), q("admin"));
    // The initials come from the first letter of each of the first two words of the
    // administrator's name, as the initials test lays out case by case.
    EXPECT_EQ(shell->topBar()->avatar()->initials(), q("EO"));
    // The old screen goes away once the event loop has run.
    EXPECT_TRUE(waitFor([&] { return app.findChildren<SetupWizard*>().isEmpty(); }));
}

// A store that has finished setup has users, so start-up shows the login screen and never the
// wizard.
TEST(Startup, SetUpWorkspaceOpensOnTheLoginScreenWithTheArgumentsKept) {
    SetUpStore store;
    Root root(*store.db);
    EXPECT_EQ(root.route(), TopLevelRoute::login);
    ASSERT_NE(root.login(), nullptr);
    // The root keeps the argument list it was built with, unchanged by start-up.
    EXPECT_EQ(root.app->arguments(), (QStringList{q("a"), q("b")}));
    // Start-up never signs anyone in.
    EXPECT_FALSE(root.state.currentUser().has_value());
}

TEST(Startup, ErrorScreenForADanglingForeignKeyStaysForTheRestOfTheProcess) {
    test::TempDir dir;
    {
        // Inside its own block, so this handle and the raw SQLite connection are both gone before
        // the app opens the same file below.
        AppDatabase seed(dir.path());
        seed.initialize();
        seed.completeSetup(AdminSetupInput{"Ama Mensah", "admin", "secret1"}, "T1",
                           PharmacySetupInput{"Harbor Lane Pharmacy", "", "", "", "", "", ""});
        // Closed before the raw connection opens, so the two handles never write to the file at
        // the same time.
        seed.close();
        SQLite::Database raw((dir.path() / AppDatabase::fileName).string(), SQLite::OPEN_READWRITE);
        raw.exec("PRAGMA foreign_keys = OFF");
        // Every user row now refers to a missing pharmacy, which makes the full foreign-key check
        // fail on the users table.
        raw.exec("UPDATE users SET pharmacy_id = 'nowhere'");
    }
    AppDatabase database(dir.path());
    Root root(database);
    // The full foreign-key check runs behind the login screen, which shows without waiting for it.
    ASSERT_TRUE(waitFor([&] { return root.route() == TopLevelRoute::error; }, 30000));
    auto* screen = qobject_cast<StartupErrorScreen*>(root.app->currentScreen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->titleLabel()->text(), q("Tallymed could not start"));
    // What is wrong in words, the file, and what to do next.
    EXPECT_EQ(screen->descriptionLabel()->text(),
              QString::fromStdString("Database foreign key check failed: rows in users refer to rows that do not "
                                     "exist (" +
                                     (dir.path() / AppDatabase::fileName).string() +
                                     "). Restore a backup, or have the file repaired, then try again."));
    EXPECT_TRUE(screen->findChildren<QAbstractButton*>().isEmpty()) << "the error screen has no controls";
    screenshot(*root.app, "startup-error-1280x720.png");

    // A later notification does not leave the error screen, and start-up is not retried.
    root.app->start();
    emit root.state.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(root.app->currentScreen(), screen);
    EXPECT_FALSE(database.isOpen());
}

TEST(Startup, ErrorScreenWithoutADescriptionSaysUnknownStartupError) {
    // An empty description still shows a sentence, so the screen never has a blank body.
    StartupErrorScreen screen{QString()};
    EXPECT_EQ(screen.descriptionLabel()->text(), q("Unknown startup error."));
}

// ---- Login ----

TEST(Login, SubtitleNamesTheLoadedPharmacyOrTheLocalWorkspace) {
    // initialize() loads the setup state that the login screen reads its subtitle from. The set-up
    // store has a pharmacy, so its name shows; the empty store has none, so the generic label
    // shows instead.
    SetUpStore setUp;
    AppState withPharmacy(*setUp.db);
    withPharmacy.initialize();
    LoginScreen named(withPharmacy);
    EXPECT_EQ(named.pharmacyNameLabel()->text(), q("Harbor Lane Pharmacy"));

    TestStore empty;
    AppState withoutPharmacy(*empty.db);
    withoutPharmacy.initialize();
    LoginScreen unnamed(withoutPharmacy);
    EXPECT_EQ(unnamed.pharmacyNameLabel()->text(), q("Local pharmacy workspace"));
}

TEST(Login, OpensWithTheIdentifierFocusedAndSignsInWithTheUsernameInCapitals) {
    SetUpStore store;
    Root root(*store.db);
    LoginScreen* screen = root.login();
    ASSERT_NE(screen, nullptr);
    // Focus arrives through the event loop after the screen is shown, so it is waited for and not
    // read at once.
    EXPECT_TRUE(waitFor([&] { return screen->identifierField()->hasFocus(); }));
    // Only the single '@' of the hint is checked, so the sample address can change without
    // breaking the test.
    EXPECT_EQ(screen->identifierField()->placeholderText().count(QLatin1Char('@')), 1) << "a sample e-mail hint";
    EXPECT_EQ(screen->passwordField()->placeholderText(), q("Password"));
    EXPECT_EQ(screen->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(screen->signInButton()->text(), q("Sign In"));
    EXPECT_FALSE(screen->errorPill()->isVisible());
    // The panel may be narrower on a small window, but never wider than its maximum.
    EXPECT_LE(screen->panel()->width(), LoginScreen::maxPanelWidth);
    screenshot(*root.app, "login-1280x720.png");

    // "ADMIN" signs in the user stored as "admin", so the lookup ignores case. The current user
    // still holds the stored lower-case username, not the typed one.
    root.signIn(q("ADMIN"), q(SetUpStore::adminPassword));
    ASSERT_EQ(root.route(), TopLevelRoute::shell);
    EXPECT_EQ(root.state.currentUser()->username, "admin");
}

TEST(Login, WrongPasswordShowsThePillAndAToastAndKeepsBothTexts) {
    SetUpStore store;
    Root root(*store.db);
    LoginScreen* screen = root.login();
    ASSERT_NE(screen, nullptr);
    screen->identifierField()->setText(q("admin"));
    screen->passwordField()->setText(q("not-the-password"));
    // Return in the password field submits, the same as a click on the button.
    QTest::keyClick(screen->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !root.toasts().isEmpty(); }));

    const QList<AppToast*> toasts = root.toasts();
    // Exactly one toast: one failed attempt gives one message, not one from the screen and another
    // from the controller.
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.front()->text(), q("Invalid username or password."));
    EXPECT_EQ(toasts.front()->tone(), StatusTone::danger);
    EXPECT_TRUE(screen->errorPill()->isVisible());
    EXPECT_EQ(screen->errorPill()->text(), q("Invalid username or password."));
    EXPECT_EQ(screen->errorPill()->tone(), StatusTone::danger);
    // Same screen, texts kept, button back to its idle state.
    EXPECT_EQ(root.login(), screen);
    EXPECT_EQ(screen->identifierField()->text(), q("admin"));
    EXPECT_EQ(screen->passwordField()->text(), q("not-the-password"));
    EXPECT_TRUE(screen->signInButton()->isEnabled());
    screenshot(*root.app, "login-error-1280x720.png");

    // A later successful sign-in clears the controller's error.
    screen->passwordField()->setText(q(SetUpStore::adminPassword));
    // Key_Enter is the keypad key. It submits the same way Return does.
    QTest::keyClick(screen->passwordField(), Qt::Key_Enter);
    ASSERT_TRUE(waitFor([&] { return root.route() == TopLevelRoute::shell; }));
    // A successful sign-in clears the error message the failed attempt left on the controller.
    EXPECT_FALSE(root.state.errorMessage().has_value());
}

TEST(Login, EnterSubmitsFromAnywhereAndBlankFieldsShowRequiredInstead) {
    // Each case gives the field texts, which widget holds the focus when Return is pressed, the
    // Required texts expected under each field, and whether the sign-in succeeds.
    struct Case {
        const char* name;
        QString identifier;
        QString password;
        int focus; // 0 identifier, 1 password, 2 the Sign In button
        QString requiredUnderIdentifier;
        QString requiredUnderPassword;
        bool signsIn;
        // Cases that test untrimmed passwords store that exact password first, so only an
        // unchanged password can match.
        const char* storedPassword = SetUpStore::adminPassword;
    };
    const Case cases[] = {
        {"both blank", QString(), QString(), 0, q("Required"), q("Required"), false},
        // A password is never trimmed: one made of blanks is a password like any other.
        {"password of blanks", q("admin"), q("      "), 1, QString(), QString(), true, "      "},
        {"password with blanks around it", q("admin"), q(" secret1 "), 1, QString(), QString(), true, " secret1 "},
        {"password blank", q("admin"), QString(), 0, QString(), q("Required"), false},
        {"identifier of blanks", q("   "), q("secret1"), 1, q("Required"), QString(), false},
        {"enter in the identifier", q("admin"), q("secret1"), 0, QString(), QString(), true},
        {"enter on the button", q("admin"), q("secret1"), 2, QString(), QString(), true},
    };
    // Each case builds its own store and root, so a signed-in user or an error message from one
    // case never reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpStore store;
        // The password is reset before the root opens the database, so the login checks the value
        // set for this case.
        store.db->resetPassword("admin", c.storedPassword);
        Root root(*store.db);
        LoginScreen* screen = root.login();
        ASSERT_NE(screen, nullptr);
        screen->identifierField()->setText(c.identifier);
        screen->passwordField()->setText(c.password);
        // Maps the case's number to a widget: 0 the identifier, 1 the password, any other value
        // the Sign In button.
        QWidget* focus = c.focus == 0   ? static_cast<QWidget*>(screen->identifierField())
                         : c.focus == 1 ? static_cast<QWidget*>(screen->passwordField())
                                        : static_cast<QWidget*>(screen->signInButton());
        focus->setFocus();
        // Focus changes arrive as events, so the key is sent only once the chosen widget really
        // has the focus.
        ASSERT_TRUE(waitFor([&] { return focus->hasFocus(); }));
        QTest::keyClick(focus, Qt::Key_Return);
        // A case that should sign in gets five seconds. One that should not gets 300 ms, long
        // enough for a submission that wrongly started to change the route; the next line checks
        // the result.
        waitFor([&] { return root.route() == TopLevelRoute::shell; }, c.signsIn ? 5000 : 300);
        EXPECT_EQ(root.route() == TopLevelRoute::shell, c.signsIn);
        // For the blank cases nothing reaches the controller. For example, "identifier of blanks"
        // trims to empty and shows Required under the identifier only, with no toast and no error
        // message; "password of blanks" is kept as six spaces and signs in.
        if (!c.signsIn) {
            EXPECT_EQ(requiredUnder(screen->identifierBlock()), c.requiredUnderIdentifier);
            EXPECT_EQ(requiredUnder(screen->passwordBlock()), c.requiredUnderPassword);
            EXPECT_TRUE(root.toasts().isEmpty()) << "nothing was sent, so nothing failed";
            EXPECT_FALSE(root.state.errorMessage().has_value());
        }
    }
}

TEST(Login, ButtonReadsSigningInAndIsDisabledWhileTheControllerIsBusy) {
    SetUpStore store;
    Root root(*store.db);
    LoginScreen* screen = root.login();
    ASSERT_NE(screen, nullptr);
    // Connected after the screen, so this runs once the screen has redrawn for each change.
    std::vector<std::pair<QString, bool>> whileBusy;
    // The connection belongs to this context object, declared after the vector and the root, so it
    // disconnects first when the test ends and the lambda never runs against destroyed locals.
    QObject context;
    QObject::connect(&root.state, &AppState::changed, &context, [&] {
        // Only notifications that arrive while the controller is busy are recorded, so the idle
        // notifications before and after the attempt are ignored.
        if (root.state.busy()) {
            whileBusy.emplace_back(screen->signInButton()->text(), screen->signInButton()->isEnabled());
            // Enter while busy does nothing (no second sign-in starts inside the first).
            screen->submit();
        }
    });
    root.signIn(q("admin"), q("wrong-password"));
    // One busy notification, and one toast below, show that the submit inside the handler did not
    // start a second attempt.
    ASSERT_EQ(whileBusy.size(), 1u);
    EXPECT_EQ(whileBusy.front().first, q("Signing in..."));
    EXPECT_FALSE(whileBusy.front().second);
    // Once the failure has come back, the button shows its idle label again and can be clicked.
    EXPECT_EQ(screen->signInButton()->text(), q("Sign In"));
    EXPECT_TRUE(screen->signInButton()->isEnabled());
    EXPECT_EQ(root.toasts().size(), 1);
}

// ---- Shell ----

TEST(Shell, KeepsItsStateAcrossNotificationsAndSignOutReturnsToAnEmptyLogin) {
    SetUpStore store;
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    // The login's focused field went away; the focus must not fall to a button such as sign-out,
    // where a Space press would act on it.
    EXPECT_EQ(qobject_cast<QAbstractButton*>(QApplication::focusWidget()), nullptr);
    QTest::mouseClick(shell->sidebar()->itemFor(AppSection::products), Qt::LeftButton);
    EXPECT_EQ(shell->selectedSection(), AppSection::products);
    // keyClicks sends real key events, so the shell's search text follows the field the way it
    // does for a user typing.
    QTest::keyClicks(shell->topBar()->searchField(), q("amox"));
    EXPECT_EQ(shell->searchText(), q("amox"));

    // finishWalkthrough is only a convenient controller change; it makes the state send a
    // notification.
    root.state.finishWalkthrough(); // any controller change
    // Comparing the pointer proves the notification refreshed the existing shell rather than
    // building a new one, which would have lost the section and the search text.
    EXPECT_EQ(root.shell(), shell) << "the shell was rebuilt on a notification";
    EXPECT_EQ(shell->selectedSection(), AppSection::products);
    EXPECT_EQ(shell->searchText(), q("amox"));

    // With no sale in the cart the sign-out happens at once, with no question, so the route is
    // checked straight away.
    QTest::mouseClick(shell->sidebar()->signOutButton(), Qt::LeftButton);
    ASSERT_EQ(root.route(), TopLevelRoute::login);
    EXPECT_FALSE(root.state.currentUser().has_value());
    ASSERT_NE(root.login(), nullptr);
    // The login screen shown after sign-out has empty fields; the previous user's name and
    // password are not kept.
    EXPECT_TRUE(root.login()->identifierField()->text().isEmpty());
    EXPECT_TRUE(root.login()->passwordField()->text().isEmpty());

    // Signing in again starts at the dashboard; the top bar's sign-out works the same way.
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    ASSERT_NE(root.shell(), nullptr);
    // The new session starts at the dashboard, not at the products section the last session left
    // open.
    EXPECT_EQ(root.shell()->selectedSection(), AppSection::dashboard);
    QTest::mouseClick(root.shell()->topBar()->signOutButton(), Qt::LeftButton);
    EXPECT_EQ(root.route(), TopLevelRoute::login);
}

// Coming back to the window from another one with nothing focused, Qt focuses the first widget
// in the chain: a sign-out button, whose frame showed and which one Space pressed.
// Years of receipts make the product and stock lists the slowest read of a sign-in, and the
// dashboard shows neither: it is drawn first and the lists follow.
TEST(Shell, SigningInDrawsTheDashboardBeforeTheProductAndStockListsAreRead) {
    SetUpStore store;
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 2.5, 20);
    store.tick();
    // One received batch of 4 units gives the dashboard one low-stock product and, under the real
    // clock, one expired batch to count.
    test::receive(store, id, 4, test::dayFromToday(store, 30), 2.5);
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    // repaint() paints at once rather than by a posted event, so the check below sees the state
    // right after the dashboard's first paint.
    root.app->repaint();
    EXPECT_FALSE(root.state.catalogListsLoaded()) << "the dashboard read the lists it does not show";
    // Low-stock and expiry figures come from their own reads, so the dashboard has them while the
    // product and stock lists are still unread.
    EXPECT_EQ(root.state.lowStock().size(), 1u);
    // The window runs on the real clock, long after the store's day: the batch shows as expired.
    EXPECT_EQ(root.state.expiredBatches().size(), 1u);
    EXPECT_FALSE(root.state.catalogListsLoaded());
    // The lists then load with no user action, so sections that show them find them ready.
    EXPECT_TRUE(waitFor([&] { return root.state.catalogListsLoaded(); })) << "the lists never followed";
    // The register finds the product the moment it opens.
    shell->selectSection(AppSection::pos);
    // Opening the register right after the lists have loaded finds the one product added above.
    EXPECT_EQ(root.state.products().size(), 1u);
}

TEST(Shell, ReturningToTheWindowWithNothingFocusedNeverFocusesSignOut) {
    SetUpStore store;
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    // Clearing the focus recreates the state of a window with nothing focused, where Qt picks a
    // widget by itself when the window is active again.
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
    }
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    // A second top-level window takes the activation away, so handing it back to the root goes
    // through Qt's own refocusing.
    QWidget other;
    other.resize(200, 120);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    root.app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.app.get()));
    // The refocus comes in events after the activation, so they are given time before the focus
    // widget is read.
    QTest::qWait(20);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_NE(focus, shell->sidebar()->signOutButton());
    EXPECT_NE(focus, shell->topBar()->signOutButton());
    // Space goes to whatever has the focus, or to the root when nothing does. The route must still
    // be the shell afterwards.
    QTest::keyClick(focus != nullptr ? focus : root.app.get(), Qt::Key_Space);
    EXPECT_EQ(root.route(), TopLevelRoute::shell) << "a Space signed the user out";
}

TEST(Shell, SigningOutWithASaleInTheCartAsksFirstAndASpaceKeepsTheSale) {
    SetUpStore store;
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 2.5);
    store.tick();
    // Five units at 2.5 make the product sellable, so its card appears on the register.
    store.db->receiveStock(
        store.admin.id,
        StockReceiptInput{
            .productId = id, .quantity = 5, .sellingPrice = 2.5, .receivedAt = DateTime{2025, 3, 5, 8, 0, 0}},
        store.pharmacy.id);
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    shell->selectSection(AppSection::pos);
    // The grid lays out through posted events, so the card's rectangle is only right after this
    // wait.
    QTest::qWait(20);
    auto* pos = qobject_cast<PosScreen*>(shell->sectionScreen());
    ASSERT_NE(pos, nullptr);
    ProductGridView* grid = pos->browser()->gridView();
    // A click on the centre of the first card adds one unit of that product to the cart.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(0, 0)).center());
    ASSERT_EQ(pos->cart().quantityFor(id), 1);

    // The question is looked up by object name each time, so closing and deleting it is seen as
    // null and not as a dangling pointer.
    const auto question = [&] { return root.app->findChild<QMessageBox*>(q("signOutQuestionDialog")); };
    QTest::mouseClick(shell->topBar()->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question() != nullptr && question()->isVisible(); }));
    // The question only asks. Nothing is signed out until it is answered.
    EXPECT_EQ(root.route(), TopLevelRoute::shell) << "nothing happens before the answer";
    // The safe answer has the focus: a stray Space keeps the sale.
    QWidget* focused = question()->focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), q("keepSellingButton"));
    // Space on the focused button picks "keep selling": the dialog closes, and the route and the
    // cart both stay as they were.
    QTest::keyClick(focused, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question() == nullptr || !question()->isVisible(); }));
    EXPECT_EQ(root.route(), TopLevelRoute::shell);
    EXPECT_EQ(pos->cart().quantityFor(id), 1);

    // The sidebar's sign-out asks the same question as the top bar's. Here the confirm button is
    // clicked, which ends the session.
    QTest::mouseClick(shell->sidebar()->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question() != nullptr && question()->isVisible(); }));
    QTest::mouseClick(question()->findChild<QPushButton*>(q("confirmSignOutButton")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return root.route() == TopLevelRoute::login; }));
}

// The sale being rung up belongs to the signed-in session, not to the register's screen: a look at
// another section (sidebar, F3, F4 next to F2) used to come back to an empty cart without a word.
TEST(Shell, TheRegistersCartSurvivesOtherSectionsAndIsAskedAboutOnSignOut) {
    SetUpStore store;
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 2.5);
    store.tick();
    store.db->receiveStock(
        store.admin.id,
        StockReceiptInput{
            .productId = id, .quantity = 5, .sellingPrice = 2.5, .receivedAt = DateTime{2025, 3, 5, 8, 0, 0}},
        store.pharmacy.id);
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    // The section screen is looked up each time, so every check reads the register that is showing
    // now and not a pointer kept from an earlier visit.
    const auto registerScreen = [&] { return qobject_cast<PosScreen*>(shell->sectionScreen()); };
    const auto tapFirstCard = [&] {
        ProductGridView* grid = registerScreen()->browser()->gridView();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid->visualRect(grid->model()->index(0, 0)).center());
    };
    // F2 opens the register, and the 20 ms wait lets its screen lay out before the cards are
    // clicked.
    QTest::keyClick(root.app.get(), Qt::Key_F2);
    QTest::qWait(20);
    ASSERT_NE(registerScreen(), nullptr);
    tapFirstCard();
    // Two taps on the same card add to one line, giving a quantity of 2 and not two lines.
    tapFirstCard();
    ASSERT_EQ(registerScreen()->cart().quantityFor(id), 2);

    struct Leave {
        const char* name;
        std::function<void()> act;
        AppSection section;
    };
    // Four ways to leave the register: a sidebar click, and the F3, F4 and F1 shortcuts, each
    // paired with the section it should land on.
    const Leave leaves[] = {
        {"sidebar", [&] { QTest::mouseClick(shell->sidebar()->itemFor(AppSection::products), Qt::LeftButton); },
         AppSection::products},
        {"F3", [&] { QTest::keyClick(root.app.get(), Qt::Key_F3); }, AppSection::products},
        {"F4", [&] { QTest::keyClick(root.app.get(), Qt::Key_F4); }, AppSection::inventory},
        {"F1", [&] { QTest::keyClick(root.app.get(), Qt::Key_F1); }, AppSection::dashboard},
    };
    for (const Leave& leave : leaves) {
        SCOPED_TRACE(leave.name);
        // After each way out, F2 brings the register back. The sale must come back whole: quantity
        // 2, one line row, and cash received set to 2 × 2.5 = 5.0.
        leave.act();
        QTest::qWait(20);
        ASSERT_EQ(shell->selectedSection(), leave.section);
        QTest::keyClick(root.app.get(), Qt::Key_F2);
        QTest::qWait(20);
        PosScreen* pos = registerScreen();
        ASSERT_NE(pos, nullptr);
        EXPECT_EQ(pos->cart().quantityFor(id), 2);
        ASSERT_NE(pos->paymentPanel(), nullptr);
        EXPECT_EQ(pos->paymentPanel()->findChildren<SaleLineRow*>().size(), 1);
        EXPECT_EQ(pos->paymentPanel()->cashReceived(), 5.0) << "the cash follows the kept sale's total";
    }

    // Signing out from another section still asks, since the sale is still there.
    QTest::keyClick(root.app.get(), Qt::Key_F1);
    QTest::qWait(20);
    const auto question = [&] { return root.app->findChild<QMessageBox*>(q("signOutQuestionDialog")); };
    QTest::mouseClick(shell->topBar()->signOutButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question() != nullptr && question()->isVisible(); }));
    QTest::mouseClick(question()->findChild<QPushButton*>(q("confirmSignOutButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.route() == TopLevelRoute::login; }));

    // The next session starts with an empty cart.
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    shell = root.shell();
    ASSERT_NE(shell, nullptr);
    // The offscreen platform leaves no window active once the question has closed, where a desktop
    // hands the activation back to the main window; F2 is a shortcut of the active window.
    root.app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.app.get()));
    QTest::keyClick(root.app.get(), Qt::Key_F2);
    QTest::qWait(20);
    ASSERT_NE(registerScreen(), nullptr);
    // Confirming the sign-out threw the sale away, so the new session's register starts with an
    // empty cart.
    EXPECT_TRUE(registerScreen()->cart().isEmpty());
}

TEST(Shell, SectionsFollowThePermissionsOfTheSignedInUser) {
    // Each case pairs a permission set with the labels expected in the shell's navigation, in
    // order. "nothing at all" still shows the dashboard.
    struct Case {
        const char* name;
        PermissionSet permissions;
        std::vector<QString> labels;
    };
    const Case cases[] = {
        {"cashier",
         UserRolePreset::permissionsFor("cashier"),
         {q("Dashboard"), q("Sales / POS"), q("Products"), q("Reports")}},
        {"viewer",
         UserRolePreset::permissionsFor("viewer"),
         {q("Dashboard"), q("Products"), q("Inventory"), q("Suppliers"), q("Reports")}},
        {"only backup.create", {AppPermission::backupCreate}, {q("Dashboard"), q("Settings")}},
        {"nothing at all", {}, {q("Dashboard")}},
        {"admin",
         UserRolePreset::permissionsFor("admin"),
         {q("Dashboard"), q("Sales / POS"), q("Products"), q("Inventory"), q("Suppliers"), q("Reports"),
          q("Settings")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpStore store;
        // Every user is created with the role "viewer" but with the case's own permissions. The
        // cashier case still shows Sales / POS, which shows that the sections follow the
        // permission set and not the role name.
        store.db->createUser(store.admin.id,
                             UserInput{"Kofi Boateng", "kofi", std::string("password1"), "viewer", c.permissions, true},
                             store.pharmacy.id);
        Root root(*store.db);
        root.signIn(q("kofi"), q("password1"));
        AppShell* shell = root.shell();
        ASSERT_NE(shell, nullptr);
        // The shell's list, the sidebar and the rail must all agree, so the three are compared
        // with the same expected labels.
        EXPECT_EQ(labelsOf(shell->visibleSections()), c.labels);
        EXPECT_EQ(labelsOf(shell->sidebar()->sections()), c.labels);
        EXPECT_EQ(labelsOf(shell->rail()->sections()), c.labels);
    }
}

TEST(Shell, FunctionKeysSelectTheirSectionsAndSkipHiddenOnes) {
    SetUpStore store;
    // A cashier has no inventory permission, which is what makes F4 do nothing in the steps below.
    store.addUser("cashier", "cashier");
    Root root(*store.db);
    root.signIn(q("cashier"), q("password1"));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);

    struct Step {
        Qt::Key key;
        AppSection expected;
    };
    const Step steps[] = {
        {Qt::Key_F2, AppSection::pos},
        {Qt::Key_F3, AppSection::products},
        {Qt::Key_F4, AppSection::products}, // inventory is hidden for a cashier: nothing happens
        {Qt::Key_F1, AppSection::dashboard},
    };
    for (const Step& step : steps) {
        // Keys work wherever the focus is, the search field included.
        shell->topBar()->searchField()->setFocus();
        QTest::keyClick(shell->topBar()->searchField(), step.key);
        EXPECT_EQ(shell->selectedSection(), step.expected) << QKeySequence(step.key).toString().toStdString();
        EXPECT_EQ(shell->topBar()->title(), sectionLabel(step.expected));
        // The sidebar item for the chosen section shows as selected, in step with the title above.
        EXPECT_TRUE(shell->sidebar()->itemFor(step.expected)->isSelected());
    }
}

TEST(Shell, ASelectedSectionThatIsNoLongerAllowedFallsBackToTheDashboard) {
    SetUpStore store;
    AppUser manager = store.addUser("manager", "manager");
    Root root(*store.db);
    root.signIn(q("manager"), q("password1"));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    shell->selectSection(AppSection::settings);
    ASSERT_EQ(shell->selectedSection(), AppSection::settings);

    // Another administrator takes every settings key away.
    PermissionSet reduced = manager.permissions;
    for (const std::string& key : sectionPermissions(AppSection::settings)) {
        reduced.erase(key);
    }
    // A null password leaves the stored one as it is. Only the permissions change.
    store.db->updateUser(store.admin.id,
                         UserInput{manager.name, manager.username, std::nullopt, manager.role, reduced, true},
                         store.pharmacy.id, manager.id);
    AppStateTestPeer::reloadAndNotify(root.state);

    // The same shell stays, but it drops the section that is no longer allowed, falls back to the
    // dashboard, and removes the item from the sidebar.
    EXPECT_EQ(root.shell(), shell);
    EXPECT_EQ(shell->selectedSection(), AppSection::dashboard);
    EXPECT_EQ(shell->sidebar()->itemFor(AppSection::settings), nullptr);
    // A hidden section cannot be selected by a link either.
    shell->selectSection(AppSection::settings);
    EXPECT_EQ(shell->selectedSection(), AppSection::dashboard);
}

TEST(Shell, FrameFollowsTheWindowWidth) {
    SetUpStore store;
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);

    struct Case {
        int width;
        AppShell::Frame frame;
    };
    // The widths sit on each side of the two limits: 980 and up shows the sidebar, 720 to 979 the
    // rail, and 719 and below the drawer frame.
    const Case cases[] = {
        {1280, AppShell::Frame::sidebar}, {980, AppShell::Frame::sidebar}, {979, AppShell::Frame::rail},
        {720, AppShell::Frame::rail},     {719, AppShell::Frame::drawer},  {400, AppShell::Frame::drawer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        root.app->resize(c.width, 720);
        // Resize and layout arrive as events, so they are run before the frame is read.
        QCoreApplication::processEvents();
        ASSERT_EQ(shell->width(), c.width);
        EXPECT_EQ(shell->frame(), c.frame);
        EXPECT_EQ(shell->sidebar()->isVisible(), c.frame == AppShell::Frame::sidebar);
        EXPECT_EQ(shell->rail()->isVisible(), c.frame == AppShell::Frame::rail);
        // In the drawer frame the top bar gives way to a title bar, which is why exactly one of
        // the two is visible at each width.
        EXPECT_EQ(shell->topBar()->isVisible(), c.frame != AppShell::Frame::drawer);
        EXPECT_EQ(shell->titleBar()->isVisible(), c.frame == AppShell::Frame::drawer);
        if (c.frame == AppShell::Frame::sidebar) {
            EXPECT_EQ(shell->sidebar()->width(), Sidebar::fullWidth);
            EXPECT_EQ(shell->topBar()->height(), TopBar::barHeight);
        }
        if (c.frame == AppShell::Frame::rail) {
            EXPECT_GE(shell->rail()->width(), 72);
        }
    }
}

TEST(Shell, NarrowWindowOpensTheSidebarAsADrawerAndChoosingAnItemClosesIt) {
    SetUpStore store;
    // At 719 wide the shell starts in the drawer frame, with a menu button and no sidebar.
    Root root(*store.db, {719, 720});
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    ASSERT_EQ(shell->frame(), AppShell::Frame::drawer);
    EXPECT_EQ(shell->titleBar()->findChild<QLabel*>(q("titleBarLabel"))->text(), q("Dashboard"));

    QTest::mouseClick(shell->menuButton(), Qt::LeftButton);
    // A QPointer becomes null once the drawer is deleted, so waiting for null proves the drawer
    // closed and was destroyed, not only hidden.
    QPointer<AppDrawer> drawer = shell->navigationDrawer();
    ASSERT_NE(drawer, nullptr);
    auto* panel = qobject_cast<Sidebar*>(drawer->content());
    ASSERT_NE(panel, nullptr);
    // The panel slides in from the left, so it has arrived when its left edge reaches 0.
    ASSERT_TRUE(waitFor([&] { return drawer->panelGeometry().left() == 0; })) << "the drawer slides in from the left";
    EXPECT_EQ(drawer->panelGeometry().height(), root.app->height());
    screenshot(*root.app, "shell-drawer-719x720.png");

    // Choosing an item in the drawer both selects that section and closes the drawer.
    QTest::mouseClick(panel->itemFor(AppSection::inventory), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return drawer.isNull(); }));
    EXPECT_EQ(shell->selectedSection(), AppSection::inventory);
    EXPECT_EQ(shell->titleBar()->findChild<QLabel*>(q("titleBarLabel"))->text(), q("Inventory"));

    // A click on the dimmed area closes it without choosing.
    QTest::mouseClick(shell->menuButton(), Qt::LeftButton);
    drawer = shell->navigationDrawer();
    ASSERT_NE(drawer, nullptr);
    // The click lands near the right edge of the window, beyond the panel, on the dimmed area. It
    // closes the drawer and leaves the section as it was.
    QTest::mouseClick(drawer.data(), Qt::LeftButton, Qt::NoModifier, QPoint(root.app->width() - 20, 300));
    EXPECT_TRUE(waitFor([&] { return drawer.isNull(); }));
    EXPECT_EQ(shell->selectedSection(), AppSection::inventory);
}

TEST(Shell, TopBarAndSidebarShowTheUserAndTheFixedStates) {
    SetUpStore store;
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    TopBar* bar = shell->topBar();
    EXPECT_EQ(bar->searchField()->placeholderText(), q("Search products, batches, sales..."));
    // The search field may be narrower than its maximum, while the title label always has its
    // fixed width.
    EXPECT_LE(bar->searchField()->width(), TopBar::searchMaxWidth);
    EXPECT_EQ(bar->titleLabel()->width(), TopBar::titleWidth);
    EXPECT_EQ(bar->connectivityPill()->text(), q("Ready"));
    EXPECT_EQ(bar->connectivityPill()->toolTip(), q("Tallymed is ready for use."));
    EXPECT_EQ(bar->notificationsButton()->toolTip(), q("Notifications"));
    EXPECT_EQ(bar->signOutButton()->toolTip(), q("Sign out"));
    EXPECT_EQ(shell->sidebar()->signOutButton()->toolTip(), q("Sign out"));
    // Both avatars show the signed-in administrator's initials, from the first letters of the
    // first two words of the name.
    EXPECT_EQ(bar->avatar()->initials(), q("AM"));
    EXPECT_EQ(shell->sidebar()->avatar()->initials(), q("AM"));
    EXPECT_EQ(shell->sidebar()->findChild<StatusPill*>(q("registerReadyPill"))->text(), q("Register Ready"));
    EXPECT_EQ(shell->sidebar()->findChild<StatusPill*>(q("systemReadyPill"))->text(), q("System ready"));
    screenshot(*root.app, "shell-1280x720.png");
    // 900 wide falls in the rail range, so the second screenshot shows the rail frame.
    root.app->resize(900, 720);
    QCoreApplication::processEvents();
    screenshot(*root.app, "shell-rail-900x720.png");
}

TEST(Shell, LongPharmacyNameTakesAtMostTwoLines) {
    // A sidebar built on its own and refreshed from the state shows the pharmacy name without any
    // shell.
    Sidebar sidebar;
    SetUpStore store;
    AppState state(*store.db);
    state.initialize();
    sidebar.refresh(state);
    EXPECT_EQ(sidebar.pharmacyNameLabel()->text(), q("Harbor Lane Pharmacy"));

    const QString longName = q("The Greater Accra Regional Community Pharmacy and Wellness Centre of Korle Bu");
    // Elides the long name to at most two lines in the label's font at the width given. Exactly
    // one line break and a closing ellipsis show the name was cut at the end of its second line.
    const QString shown = elideToLines(longName, sidebar.pharmacyNameLabel()->font(), Sidebar::fullWidth - 32, 2);
    EXPECT_EQ(shown.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
}

// A cloud account's user is named by its e-mail address; the footer shows the start of it with an
// ellipsis, not a name cut mid-letter at its edge, and the tooltip keeps it whole.
TEST(Shell, LongUserNameEndsInAnEllipsisInTheSidebarFooter) {
    SetUpStore store;
    const std::string longName = "akosua.serwaa.owusu-ansah@korlebu-community-pharmacy.example.com";
    // The display name is a long address, while the username used to sign in is short.
    store.db->createUser(store.admin.id, UserInput{longName, "akosua", std::string("password1"), "admin", {}, true},
                         store.pharmacy.id);
    Root root(*store.db);
    root.signIn(q("akosua"), q("password1"));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    // The label elides its text when it is laid out, so layout runs before the text and width are
    // read.
    QCoreApplication::processEvents();
    const QLabel* name = shell->sidebar()->userNameLabel();
    EXPECT_EQ(name->toolTip(), QString::fromStdString(longName));
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    // The shown text, ellipsis included, fits the label's width in the label's own font.
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
}

TEST(Shell, EverySectionOpensItsScreenAndTheKeysStillWorkAfterwards) {
    SetUpStore store;
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    // The administrator may open every section, so each one can be reached from the sidebar.
    ASSERT_EQ(shell->visibleSections().size(), allSections().size());
    for (const AppSection section : allSections()) {
        SCOPED_TRACE(sectionLabel(section).toStdString());
        QTest::mouseClick(shell->sidebar()->itemFor(section), Qt::LeftButton);
        // A section screen is built after its click, and 20 ms lets it appear before the checks
        // read it.
        QTest::qWait(20);
        EXPECT_EQ(shell->selectedSection(), section);
        ASSERT_NE(shell->sectionScreen(), nullptr);
        EXPECT_TRUE(shell->sectionScreen()->isVisible());
        // Building a section screen must not take the keyboard away from the window, nor leave
        // the focus on a button of the frame.
        EXPECT_EQ(QApplication::activeWindow(), root.app.get());
        EXPECT_NE(QApplication::focusWidget(), shell->sidebar()->signOutButton());
        EXPECT_NE(QApplication::focusWidget(), shell->topBar()->signOutButton());
    }
    // After every screen has been built, F1 still reaches the dashboard, so none of them kept the
    // shortcut keys from the window.
    QTest::keyClick(root.app.get(), Qt::Key_F1);
    EXPECT_EQ(shell->selectedSection(), AppSection::dashboard);
}

// The top bar's search narrows the list of the section that has one (products, the inventory's
// batches) and follows the user between them; on a section without a list, Enter takes it to the
// products.
TEST(Shell, TheTopBarSearchNarrowsTheListsAndEnterElsewhereFindsTheProduct) {
    SetUpStore store;
    const std::string amoxicillin = test::addProduct(store, "Amoxicillin 500mg", 5.0);
    const std::string paracetamol = test::addProduct(store, "Paracetamol 500mg", 2.0);
    // Amoxicillin gets two batches and paracetamol one: three batch rows before any search.
    test::receive(store, amoxicillin, 10, test::dayFromToday(store, 100));
    test::receive(store, amoxicillin, 5, test::dayFromToday(store, 300));
    test::receive(store, paracetamol, 20, test::dayFromToday(store, 100));
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    AppSearchField* search = shell->topBar()->searchField();

    shell->selectSection(AppSection::inventory);
    auto* inventory = qobject_cast<InventoryScreen*>(shell->sectionScreen());
    ASSERT_NE(inventory, nullptr);
    ASSERT_EQ(inventory->batchesTable()->tableView()->model()->rowCount(), 3);
    // "amox" keeps the two amoxicillin batches and hides the paracetamol one.
    QTest::keyClicks(search, q("amox"));
    EXPECT_EQ(inventory->batchesTable()->tableView()->model()->rowCount(), 2);

    shell->selectSection(AppSection::products);
    auto* products = qobject_cast<ProductsScreen*>(shell->sectionScreen());
    ASSERT_NE(products, nullptr);
    // The products screen opens with the top bar's text already in its own search field, and shows
    // only the one matching product.
    EXPECT_EQ(products->searchField()->text(), q("amox"));
    ASSERT_EQ(products->model()->rowCount(), 1);
    EXPECT_EQ(products->model()->productAt(0).product.name, "Amoxicillin 500mg");

    shell->selectSection(AppSection::dashboard);
    search->clear();
    QTest::keyClicks(search, q("para"));
    // Typing alone filters but does not change section. Enter on the dashboard goes to products,
    // already filtered by "para".
    EXPECT_EQ(shell->selectedSection(), AppSection::dashboard) << "typing alone does not leave the dashboard";
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(shell->selectedSection(), AppSection::products);
    products = qobject_cast<ProductsScreen*>(shell->sectionScreen());
    ASSERT_NE(products, nullptr);
    ASSERT_EQ(products->model()->rowCount(), 1);
    EXPECT_EQ(products->model()->productAt(0).product.name, "Paracetamol 500mg");
}

// At the default window the batches table fits the section: its value and status cells are whole,
// not "GHS 12398…" and "acti" cut by a table wider than the window.
TEST(Shell, TheBatchesTableShowsWholeValuesAndStatusesAtTheDefaultWindow) {
    SetUpStore store;
    const std::string id = test::addProduct(store, "Amoxicillin 500mg Capsules x100", 5.0);
    StockReceiptInput input;
    input.productId = id;
    input.batchNumber = "AMX-2025-0117";
    input.expiryDate = parseTimestamp(test::dayFromToday(store, 200));
    input.quantity = 100;
    // 100 units at a cost of 123.985 give 12398.5, which matches the "GHS 12398.50" expected among
    // the value cells below.
    input.costPrice = 123.985;
    input.sellingPrice = 150;
    input.receivedAt = DateTime{2025, 3, 1};
    test::receive(store, input);
    // A second batch of 10 units expiring on the store's day makes the second row the table
    // checks.
    test::receive(store, id, 10, test::dayFromToday(store, 0));
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    shell->selectSection(AppSection::inventory);
    auto* inventory = qobject_cast<InventoryScreen*>(shell->sectionScreen());
    ASSERT_NE(inventory, nullptr);
    // Column widths are set when the table lays out, so the checks wait for that.
    QTest::qWait(20);
    QTableView* view = inventory->batchesTable()->tableView();
    ASSERT_EQ(view->model()->rowCount(), 2);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "the table is wider than the section";
    // Each text below must fit its column with this allowance added, so no cell is shown cut off.
    const int padding = 2 * 12;
    for (int row = 0; row < 2; ++row) {
        const QModelIndex value = view->model()->index(row, InventoryBatchesModel::value);
        const QModelIndex status = view->model()->index(row, InventoryBatchesModel::status);
        EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(status))) << row;
        const QString amount = value.data().toString();
        EXPECT_LE(QFontMetrics(AppTheme::font(TextStyle::body)).horizontalAdvance(amount) + padding,
                  view->columnWidth(InventoryBatchesModel::value))
            << amount.toStdString();
        const QString pill = status.data().toString();
        // The pill's width is measured by building a pill with the cell's text and taking its size
        // hint, plus the same allowance.
        EXPECT_LE(StatusPill(pill, StatusTone::success).sizeHint().width() + padding,
                  view->columnWidth(InventoryBatchesModel::status))
            << pill.toStdString();
    }
    // Dates whole, and the name on at most its two lines: shared out by weight alone the dates read
    // "04/06/20…" and the names ended after their first word. The page itself does not scroll.
    const QFontMetrics body(AppTheme::font(TextStyle::body));
    for (const int column : {InventoryBatchesModel::expiry, InventoryBatchesModel::received}) {
        const QString date = view->model()->index(0, column).data().toString();
        EXPECT_LE(body.horizontalAdvance(date) + padding, view->columnWidth(column)) << date.toStdString();
    }
    const QString name = view->model()->index(0, InventoryBatchesModel::product).data().toString();
    // The product name must fit on two lines of the column: its width plus six average characters
    // of slack may not exceed twice the column's usable width.
    EXPECT_LE(body.horizontalAdvance(name) + body.averageCharWidth() * 6,
              2 * (view->columnWidth(InventoryBatchesModel::product) - padding))
        << name.toStdString();
    // A vertical maximum of 0 means the section's own scroll area has nothing to scroll.
    EXPECT_EQ(inventory->findChild<SectionScaffold*>()->scrollArea()->verticalScrollBar()->maximum(), 0);
    QStringList values;
    for (int row = 0; row < 2; ++row) {
        values << view->model()->index(row, InventoryBatchesModel::value).data().toString();
    }
    EXPECT_TRUE(values.contains(q("GHS 12398.50"))) << values.join(q(", ")).toStdString();
    screenshot(*root.app, "inventory-batches-1280x720.png");
}

// At the default window every column of the products list is in view, the row's actions
// included, and a product opens for editing with a double-click or Enter.
TEST(Shell, TheProductsListFitsTheWindowAndARowOpensForEditing) {
    SetUpStore store;
    const std::string id = test::addProduct(store, "Ciprofloxacin 500mg Tablets x10 (Meridian)", 7.5);
    test::receive(store, id, 12, test::dayFromToday(store, 100));
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    shell->selectSection(AppSection::products);
    auto* products = qobject_cast<ProductsScreen*>(shell->sectionScreen());
    ASSERT_NE(products, nullptr);
    QTest::qWait(20);
    QTableView* view = products->table()->tableView();
    // The actions column is the last one, so its cell inside the viewport shows that the whole row
    // is in view.
    const QModelIndex actions = view->model()->index(0, ProductsTableModel::actions);
    const QRect cell = view->visualRect(actions);
    EXPECT_TRUE(view->viewport()->rect().contains(cell)) << "the actions are off-screen at x " << cell.x();
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    // The pills keep their words and the dates their digits; the page itself does not scroll.
    const int padding = 2 * 12;
    for (const int column : {ProductsTableModel::onHand, ProductsTableModel::status}) {
        const QString pill = view->model()->index(0, column).data().toString();
        EXPECT_LE(StatusPill(pill, StatusTone::success).sizeHint().width() + padding, view->columnWidth(column))
            << pill.toStdString();
    }
    const QString expiry = view->model()->index(0, ProductsTableModel::expiry).data().toString();
    EXPECT_LE(QFontMetrics(AppTheme::font(TextStyle::body)).horizontalAdvance(expiry) + padding,
              view->columnWidth(ProductsTableModel::expiry));
    EXPECT_EQ(products->findChild<SectionScaffold*>()->scrollArea()->verticalScrollBar()->maximum(), 0);

    const QRect nameCell = view->visualRect(view->model()->index(0, ProductsTableModel::name));
    // A person's double-click: a press and release, then the second press Qt reports as the double-click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, nameCell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, nameCell.center());
    // The drawer slides in over its animation time, so the wait is a little longer than that
    // before its content is read.
    QTest::qWait(AppDrawer::animationMs + 30);
    AppDrawer* drawer = AppDrawer::openOn(root.app.get());
    ASSERT_NE(drawer, nullptr);
    auto* form = qobject_cast<ProductDrawer*>(drawer->content());
    ASSERT_NE(form, nullptr);
    // The double-clicked row opens the drawer in edit mode with that product's name filled in.
    EXPECT_TRUE(form->isEditing());
    EXPECT_EQ(form->nameField()->text(), q("Ciprofloxacin 500mg Tablets x10 (Meridian)"));
    // The drawer must be closed and gone before the keyboard check, so the next drawer found is
    // the one that Enter opened.
    drawer->close();
    QTest::qWait(AppDrawer::animationMs + 30);
    ASSERT_EQ(AppDrawer::openOn(root.app.get()), nullptr);

    view->setFocus();
    // Any current cell of the row opens it. The SKU column here shows that Enter does not need the
    // name cell.
    view->setCurrentIndex(view->model()->index(0, ProductsTableModel::sku));
    QTest::keyClick(view, Qt::Key_Return);
    QTest::qWait(AppDrawer::animationMs + 30);
    drawer = AppDrawer::openOn(root.app.get());
    ASSERT_NE(drawer, nullptr);
    EXPECT_NE(qobject_cast<ProductDrawer*>(drawer->content()), nullptr);
    screenshot(*root.app, "products-list-1280x720.png");
}

TEST(Shell, ASectionWithoutAScreenSaysSoInsteadOfShowingMadeUpFigures) {
    // The screen has no parent and belongs to the unique_ptr, which deletes it at the end of the
    // test.
    std::unique_ptr<QWidget> screen(createUnavailableSectionScreen(AppSection::reports, nullptr));
    auto* empty = screen->findChild<EmptyState*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->titleLabel()->text(), q("Not available yet"));
    EXPECT_EQ(empty->messageLabel()->text(), q("The Reports section is not available in this build yet."));
}

TEST(Shell, InitialsTakeTheFirstCharactersOfTheFirstTwoWords) {
    // Runs of spaces and a tab both separate words, a one-word name gives one letter, and an empty
    // or blank name falls back to "A". Lower case is raised, the accented letter included. The
    // multi-byte first character is kept whole, not split.
    const std::pair<const char*, const char*> cases[] = {
        {"Ama Kofi Mensah", "AK"},
        {"  kwame   nkrumah ", "KN"},
        {"ama", "A"},
        {"", "A"},
        {"   ", "A"},
        {"Admin", "A"},
        {"élodie durand", "ÉD"},
        {"\xF0\x9D\x92\x9C"
         "lice Bo",
         "\xF0\x9D\x92\x9C"
         "B"},
        {"ama\tserwaa", "AS"},
    };
    for (const auto& [name, initials] : cases) {
        EXPECT_EQ(userInitials(q(name)), q(initials)) << name;
    }
}

TEST(Shell, EveryIconTheShellAndLoginDrawIsInTheIconFont) {
    std::vector<QString> names = {
        q("logout"), q("notifications_none"), q("menu"), q("login"), q("people"), q("lock"), q("check"), q("error")};
    // Each section's own icon is added to the fixed list, so a new section with a missing icon
    // fails here.
    for (const AppSection section : allSections()) {
        names.push_back(sectionIconName(section));
    }
    for (const QString& name : names) {
        EXPECT_TRUE(hasMaterialIcon(name)) << name.toStdString();
    }
}

// ---- Staff accounts, end to end ----

// What a new pharmacy does on its first day: the administrator adds a cashier and a pharmacist in
// the settings, switches a wallet off, and each of them then signs in at the login screen and finds
// the sections their role allows and the register without that wallet.
TEST(StaffAccounts, ACashierAndAPharmacistAddedInSettingsEachSignInToWhatTheirRoleAllows) {
    SetUpStore store;
    // Forty units of one product give the register a card, so the later payment tiles are shown
    // beside a sellable product.
    test::receive(store, test::addProduct(store, "Paracetamol 500mg", 2.5), 40);
    Root root(*store.db);
    root.signIn(q("admin"), q(SetUpStore::adminPassword));
    AppShell* shell = root.shell();
    ASSERT_NE(shell, nullptr);
    shell->selectSection(AppSection::settings);
    QCoreApplication::processEvents();
    auto* settings = qobject_cast<SettingsScreen*>(shell->sectionScreen());
    ASSERT_NE(settings, nullptr);
    // The users and roles page is opened once; both accounts are then added from the same panel.
    QTest::mouseClick(settings->navigation()->button(SettingsEntry::usersRoles), Qt::LeftButton);

    struct Account {
        const char* name;
        const char* username;
        const char* role;
    };
    for (const Account& account : {Account{"Kofi Mensah", "kofi", "cashier"}, Account{"Ama Owusu", "ama", "pharmacist"}}) {
        SCOPED_TRACE(account.username);
        QTest::mouseClick(settings->usersRolesPanel()->addUserButton(), Qt::LeftButton);
        QTest::qWait(AppDrawer::animationMs + 30);
        AppDrawer* drawer = AppDrawer::openOn(root.app.get());
        ASSERT_NE(drawer, nullptr);
        auto* form = qobject_cast<UserDrawer*>(drawer->content());
        ASSERT_NE(form, nullptr);
        // The role, name, username and password are filled in before saving; each account gets the
        // same password, used later at the login screen.
        form->chooseRole(account.role);
        form->nameField()->setText(q(account.name));
        form->usernameField()->setText(q(account.username));
        form->passwordField()->setText(q("counter-7"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        // The drawer closes once the save succeeds, so this wait stands for "saved" before the
        // next account is added.
        EXPECT_TRUE(waitFor([&] { return AppDrawer::openOn(root.app.get()) == nullptr; })) << "the drawer closes on save";
    }

    QTest::mouseClick(settings->navigation()->button(SettingsEntry::paymentMethods), Qt::LeftButton);
    PaymentMethodsPanel* methods = settings->paymentMethodsPanel();
    // Turning off the mobile money switch makes the panel dirty until it is saved; a clean panel
    // afterwards shows that the change was written.
    QTest::mouseClick(methods->row("mtn_momo")->enabledSwitch(), Qt::LeftButton);
    QTest::mouseClick(methods->saveButton(), Qt::LeftButton);
    ASSERT_FALSE(methods->isDirty());

    struct Expected {
        const char* username;
        std::vector<QString> sections;
    };
    const Expected expected[] = {
        {"kofi", {q("Dashboard"), q("Sales / POS"), q("Products"), q("Reports")}},
        {"ama", {q("Dashboard"), q("Sales / POS"), q("Products"), q("Inventory"), q("Suppliers"), q("Reports")}},
    };
    // The first sign-out leaves the administrator's session, where the cart is empty, so it
    // happens at once with no question.
    for (const Expected& person : expected) {
        SCOPED_TRACE(person.username);
        QTest::mouseClick(root.shell()->topBar()->signOutButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return root.login() != nullptr; }));
        root.signIn(q(person.username), q("counter-7"));
        AppShell* theirs = root.shell();
        ASSERT_NE(theirs, nullptr) << "signed in with the password set in the drawer";
        EXPECT_EQ(labelsOf(theirs->visibleSections()), person.sections);

        // The payment codes are read from the register's tiles for this user. The wallet turned
        // off above must be absent, and cash must appear exactly once.
        const std::vector<std::string> tiles = registerPaymentCodes(*theirs);
        EXPECT_EQ(std::count(tiles.begin(), tiles.end(), "mtn_momo"), 0) << "the wallet switched off is gone";
        EXPECT_EQ(std::count(tiles.begin(), tiles.end(), "cash"), 1);
        screenshot(*root.app, person.username == std::string("kofi") ? "staff-cashier-register.png"
                                                                     : "staff-pharmacist-register.png");
    }
}

} // namespace
} // namespace tallymed
