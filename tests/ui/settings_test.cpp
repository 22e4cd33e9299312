// The settings section driven through the real shell: the profile form and its entries, the users
// and roles panel with its drawer, and the payment methods panel, over the real controller and a
// real database in a temporary folder.
#include "app/app_state.h"
#include "core/auth/permissions.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/status_pill.h"
#include "ui/pos/payment_panel.h"
#include "ui/pos/payment_panel_p.h"
#include "ui/pos/pos_screen.h"
#include "ui/products/catalog_form_p.h"
#include "ui/settings/cloud_sync_panel.h"
#include "ui/settings/no_access_panel.h"
#include "ui/settings/payment_method_row.h"
#include "ui/settings/payment_methods_panel.h"
#include "ui/settings/selectable_chip.h"
#include "ui/settings/settings_footer.h"
#include "ui/settings/settings_form.h"
#include "ui/settings/settings_navigation.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/user_drawer.h"
#include "ui/settings/user_tile.h"
#include "ui/settings/users_roles_panel.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/top_bar.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::outputPath;
using test::registerPaymentCodes;
using test::SetUpStore;
using test::toastTexts;

// Builds a QString from UTF-8 bytes, so expected texts with non-ASCII characters such as the
// middle dot in "admin · Admin" compare correctly.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Returns the helper text only while the helper label is visible within its box, and an empty
// string otherwise. A hidden helper that still holds old text therefore reads as "", which is what
// the validation tables use for "no message".
QString helperOf(const AppLabeledField* box) {
    return box->helperLabel()->isVisibleTo(box) ? box->helperLabel()->text() : QString();
}

void settle() {
    // Lets the drawer's slide-in, deferred deletes and queued completions run.
    QTest::qWait(AppDrawer::animationMs + 30);
    // Flushes pending deleteLater requests, so a drawer that was just closed is gone before the
    // next AppDrawer::openOn check and cannot be found by mistake.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A shown 1280 × 720 shell over a set-up store. The store writes with the real clock: the screens
// write as fast as a test clicks, and every audit event takes its id from the time.
class SettingsTest : public ::testing::Test {
protected:
    // The real clock is set on the database before the controller initializes, so every write,
    // including any made during initialization, is stamped with the real time.
    void SetUp() override {
        store.db->setClock(SystemClock::instance());
        state.initialize();
    }

    // The window must be both exposed and active. The focus and keyboard tests below depend on
    // hasFocus and on key clicks reaching the focused widget, and neither works on an inactive
    // window. A failed ASSERT here returns early from this helper only.
    void showShell() {
        shell = std::make_unique<AppShell>(state);
        shell->resize(1280, 720);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    }

    // Signs the administrator in and opens the settings section.
    SettingsScreen* openAsAdmin() {
        test::signInAdmin(state, store);
        return openSettings();
    }

    // Signs in a second account, not the administrator, holding the given permissions, so the
    // screen shows only what those rights allow.
    SettingsScreen* openAs(const PermissionSet& permissions) {
        test::signInWithPermissions(state, store, "clerk", "viewer", permissions);
        return openSettings();
    }

    // Shows a fresh shell and switches it to settings. processEvents lets the section switch
    // finish before the screen is looked up. qobject_cast yields null if the current section
    // screen is not a SettingsScreen. EXPECT is used because the helper returns a value, so
    // callers ASSERT on the result.
    SettingsScreen* openSettings() {
        showShell();
        shell->selectSection(AppSection::settings);
        QCoreApplication::processEvents();
        auto* screen = qobject_cast<SettingsScreen*>(shell->sectionScreen());
        EXPECT_NE(screen, nullptr);
        return screen;
    }

    // Uses a real mouse click on the navigation button rather than a direct call, so the button
    // also takes the focus. Several tests assert that focus before sending Ctrl+S to it.
    void click(SettingsScreen* screen, SettingsEntry entry) {
        QTest::mouseClick(screen->navigation()->button(entry), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // Settles first so the slide-in is complete. Returns null when no drawer is open on the shell,
    // or when its content is not a UserDrawer.
    UserDrawer* openDrawer() const {
        settle();
        AppDrawer* drawer = AppDrawer::openOn(shell.get());
        return drawer ? qobject_cast<UserDrawer*>(drawer->content()) : nullptr;
    }

    // Linear search over the panel's current tiles by username; returns null when no tile matches.
    // Tiles are fetched again on every call, so a rebuilt list is always the one searched.
    UserTile* tileOf(UsersRolesPanel* panel, const std::string& username) const {
        for (UserTile* tile : panel->tiles()) {
            if (tile->user().username == username) {
                return tile;
            }
        }
        return nullptr;
    }

    // Waits 80 ms past the drawer animation so transitions are at rest. It then checks that the
    // grab is still the fixture's 1280 × 720 before saving it under the test output path.
    void shoot(const char* fileName) {
        QTest::qWait(AppDrawer::animationMs + 80);
        const QPixmap shot = shell->grab();
        EXPECT_EQ(shot.size(), QSize(1280, 720));
        EXPECT_TRUE(shot.save(outputPath(q(fileName)))) << fileName;
    }

    // Opens a separate read-only connection to the database file on every call, so it sees only
    // what the application has committed. It returns the first column of the first row, which
    // serves both COUNT(*) queries and single flag reads such as enabled.
    std::int64_t count(const std::string& sql) const {
        SQLite::Database raw(store.filePath().string(), SQLite::OPEN_READONLY);
        return raw.execAndGet(sql).getInt64();
    }

    // Declared before state so that *store.db exists when state is constructed from it.
    SetUpStore store;
    AppState state{*store.db, SystemClock::instance(), CloudConfig{}};
    // Created by showShell for each opening; reset or replaced to start a new shell.
    std::unique_ptr<AppShell> shell;
};

// ---- The screen and the profile form ----

TEST_F(SettingsTest, OnlyBackupUserSeesEveryEntryWithTheNoAccessPanelWhereTheyLackTheRight) {
    // The account holds only backupCreate, so every panel except cloud sync and backup falls back
    // to the no-access panel.
    SettingsScreen* screen = openAs({AppPermission::backupCreate});
    ASSERT_NE(screen, nullptr);
    QStringList labels;
    for (SettingsEntry entry : allSettingsEntries) {
        // Qt button text doubles an ampersand to show a literal one, so "&&" is turned back into
        // "&" before comparing with the visible labels.
        labels << screen->navigation()->button(entry)->text().replace(q("&&"), q("&"));
    }
    EXPECT_EQ(labels, (QStringList{q("Pharmacy Profile"), q("Tax Configuration"), q("Printer & Receipts"),
                                   q("Users & Roles"), q("Payment Methods"), q("Cloud Sync"), q("Backup & Restore"),
                                   q("About")}));

    // Each row gives an entry, the objectName of the panel it must show, and whether the footer
    // shows. Profile and About keep the footer even under no access, while Users & Roles and
    // Payment Methods hide it.
    const struct {
        SettingsEntry entry;
        const char* panel;
        bool footer;
    } cases[] = {
        {SettingsEntry::pharmacyProfile, "noAccessPanel", true},
        {SettingsEntry::about, "noAccessPanel", true},
        {SettingsEntry::usersRoles, "noAccessPanel", false},
        {SettingsEntry::paymentMethods, "noAccessPanel", false},
        {SettingsEntry::cloudSync, "cloudSyncPanel", true},
        {SettingsEntry::backupRestore, "backupRestorePanel", false},
    };
    for (const auto& c : cases) {
        click(screen, c.entry);
        SCOPED_TRACE(settingsEntryLabel(c.entry).toStdString());
        EXPECT_EQ(screen->currentPanel()->objectName(), q(c.panel));
        EXPECT_TRUE(screen->currentPanel()->isVisible());
        EXPECT_EQ(screen->footer()->isVisible(), c.footer);
    }
    // The no-access panel's message comes from an EmptyState child, found here by type.
    auto* noAccess = screen->noAccessPanel()->findChild<EmptyState*>();
    ASSERT_NE(noAccess, nullptr);
    EXPECT_EQ(noAccess->titleLabel()->text(), q("Permission required."));
    EXPECT_EQ(noAccess->messageLabel()->text(), q("Ask an admin to update your local account permissions."));

    // The footer stays under the no-access profile; saving from it is refused by the controller.
    click(screen, SettingsEntry::pharmacyProfile);
    // Captured so the refused save can be shown to leave the stored name unchanged.
    const std::string nameBefore = state.pharmacy()->name;
    QTest::mouseClick(screen->footer()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(*shell).value(0), q("You do not have permission to edit pharmacy profile."));
    EXPECT_EQ(state.pharmacy()->name, nameBefore);
}

TEST_F(SettingsTest, FourEntriesShowOneFormWhoseTypedTextSurvivesSwitchingAndReloads) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    SettingsForm* form = screen->profileForm();
    // These are the values the test store starts with, and the form is clean right after loading
    // them.
    EXPECT_EQ(form->nameField()->text(), q("Harbor Lane Pharmacy"));
    EXPECT_EQ(form->deviceCodeField()->text(), q("T1"));
    EXPECT_FALSE(form->isDirty());
    // Typing alone marks the form dirty; nothing is written until a save.
    form->nameField()->setText(q("Harbor Lane Pharmacy East"));
    EXPECT_TRUE(form->isDirty());

    // Tax, Printer, About and Profile all show the same form widget. The footer stays up and the
    // typed name survives each switch.
    for (SettingsEntry entry : {SettingsEntry::taxConfiguration, SettingsEntry::printerReceipts, SettingsEntry::about,
                                SettingsEntry::pharmacyProfile}) {
        click(screen, entry);
        EXPECT_EQ(screen->currentPanel(), form) << settingsEntryLabel(entry).toStdString();
        EXPECT_TRUE(screen->footerShown());
        EXPECT_EQ(form->nameField()->text(), q("Harbor Lane Pharmacy East"));
    }
    // A reload of the same pharmacy (any other write) does not overwrite what was typed.
    click(screen, SettingsEntry::paymentMethods);
    // Payment Methods is its own panel, with its own save button and no footer.
    EXPECT_EQ(screen->currentPanel(), screen->paymentMethodsPanel());
    EXPECT_FALSE(screen->footer()->isVisible());
    QTest::mouseClick(screen->paymentMethodsPanel()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(*shell).value(0), q("Payment methods saved."));
    // About shows the profile form again, so the typed name can be checked after the reload caused
    // by the payments save.
    click(screen, SettingsEntry::about);
    EXPECT_EQ(form->nameField()->text(), q("Harbor Lane Pharmacy East"));
}

TEST_F(SettingsTest, RequiredProfileFieldsBlockTheSave) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    SettingsForm* form = screen->profileForm();
    // Each case blanks one required field, either empty or whitespace only, so the check must
    // treat spaces as empty.
    const struct {
        const char* what;
        QLineEdit* field;
        AppLabeledField* box;
        const char* text;
    } cases[] = {
        {"device code cleared", form->deviceCodeField(), form->deviceCodeBox(), ""},
        {"device code of spaces", form->deviceCodeField(), form->deviceCodeBox(), "   "},
        {"name of spaces", form->nameField(), form->nameBox(), "  "},
        {"receipt prefix cleared", form->receiptPrefixField(), form->receiptPrefixBox(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old text is restored at the end of each case, so only one field is invalid at a time
        // and each case's "Required" comes from that field alone.
        const QString before = c.field->text();
        c.field->setText(q(c.text));
        QTest::mouseClick(screen->footer()->saveButton(), Qt::LeftButton);
        EXPECT_EQ(helperOf(c.box), q("Required"));
        EXPECT_TRUE(toastTexts(*shell).isEmpty()) << "nothing was saved";
        // Device code and name are both checked, to show that no part of the profile was written.
        EXPECT_EQ(state.deviceCode(), "T1");
        EXPECT_EQ(state.pharmacy()->name, "Harbor Lane Pharmacy");
        c.field->setText(before);
    }
}

TEST_F(SettingsTest, CtrlSOnTheCloudEntrySavesTheProfileAndTheShellShowsItAtOnce) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    SettingsForm* form = screen->profileForm();
    form->nameField()->setText(q("Osu Community Pharmacy"));
    form->tinField()->setText(q("C0012345678"));
    // The spaces around " T2 " show that the stored device code is trimmed: the state later reads
    // "T2".
    form->deviceCodeField()->setText(q(" T2 "));
    click(screen, SettingsEntry::cloudSync);
    EXPECT_EQ(screen->currentPanel(), screen->cloudPanel());
    // The click left the focus on the Cloud Sync navigation button, so Ctrl+S is sent there, to a
    // page that has nothing of its own to save.
    QWidget* focus = screen->navigation()->button(SettingsEntry::cloudSync);
    ASSERT_TRUE(focus->hasFocus());

    QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(toastTexts(*shell).value(0), q("Settings saved."));
    EXPECT_EQ(state.pharmacy()->name, "Osu Community Pharmacy");
    EXPECT_EQ(state.pharmacy()->tin, std::optional<std::string>("C0012345678"));
    EXPECT_EQ(state.deviceCode(), "T2");
    // The sidebar's name tooltip changes without any reload step in the test, which shows the
    // shell follows the save directly.
    EXPECT_EQ(shell->sidebar()->pharmacyNameLabel()->toolTip(), q("Osu Community Pharmacy"));
    // The form keeps what was typed, spaces included, after its own save.
    EXPECT_EQ(form->deviceCodeField()->text(), q(" T2 "));
}

// A save disables its button while the controller is busy; Qt would hand the focus on to the next
// control of the window, the shell's Sign out, where the next Space signs the user out unasked.
TEST_F(SettingsTest, AKeyboardSaveKeepsTheFocusOnItsButtonAndASecondSpaceSavesAgain) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    // Both Sign out buttons are watched, because either could be the next control to take the
    // focus.
    const std::vector<QWidget*> signOuts = {shell->sidebar()->signOutButton(), shell->topBar()->signOutButton()};
    struct Case {
        const char* entry;
        AppButton* button;
        const char* toast;
    };
    // The payments save button is fetched while its panel is on screen. The test then returns to
    // the profile to type a change, so the first save has something to write.
    click(screen, SettingsEntry::paymentMethods);
    AppButton* paymentsSave = screen->paymentMethodsPanel()->saveButton();
    click(screen, SettingsEntry::pharmacyProfile);
    screen->profileForm()->nameField()->setText(q("Osu Community Pharmacy"));
    // The profile save runs first, then the payments save, on that panel.
    for (const Case& c : {Case{"profile", screen->footer()->saveButton(), "Settings saved."},
                          Case{"payment methods", paymentsSave, "Payment methods saved."}}) {
        if (c.button == paymentsSave) {
            click(screen, SettingsEntry::paymentMethods);
        }
        // TabFocusReason gives the button the focus as a keyboard user would, so the Space below
        // acts as a keyboard press.
        c.button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.button->hasFocus()) << c.entry;
        QTest::keyClick(c.button, Qt::Key_Space);
        EXPECT_TRUE(toastTexts(*shell).contains(q(c.toast))) << c.entry;
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, c.button) << c.entry << ": focus went to "
                                   << (focus ? focus->objectName().toStdString() : std::string("nothing"));
        for (QWidget* signOut : signOuts) {
            EXPECT_FALSE(signOut->hasFocus()) << c.entry;
        }
        // The next Space is another save, never a sign-out.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shell.get(), Qt::Key_Space);
        // Still signed in and still on settings, so the second Space did not reach a Sign out
        // button.
        EXPECT_TRUE(state.currentUser().has_value()) << c.entry;
        EXPECT_EQ(shell->sectionScreen(), screen) << c.entry;
    }
    // Both rounds saved the profile's typed name at least once.
    EXPECT_EQ(state.pharmacy()->name, "Osu Community Pharmacy");
}

// The selected entry is marked once, by its tint: the focus a click gives it adds no frame on top,
// while an entry reached with Tab still shows that it has the focus.
TEST_F(SettingsTest, TheSelectedEntryIsDrawnTheSameWithOrWithoutTheFocus) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    // Selecting by mouse click gives the entry both the selected tint and the focus.
    click(screen, SettingsEntry::usersRoles);
    QPushButton* selected = screen->navigation()->button(SettingsEntry::usersRoles);
    QPushButton* other = screen->navigation()->button(SettingsEntry::about);
    ASSERT_TRUE(selected->hasFocus());
    // This image is the selected entry with the focus. It is compared later with the same entry
    // after the focus has left.
    const QImage focused = selected->grab().toImage();
    other->setFocus(Qt::TabFocusReason);
    const QImage otherFocused = other->grab().toImage();
    // Sends the focus to the shell, so neither entry keeps it for the unfocused grabs.
    shell->setFocus(Qt::OtherFocusReason);
    ASSERT_FALSE(selected->hasFocus());
    EXPECT_EQ(focused, selected->grab().toImage()) << "a second highlight on the selected entry";
    EXPECT_NE(otherFocused, other->grab().toImage()) << "a focused entry must still show it";
}

// Ctrl+S saves what the page on screen saves: nothing where the page has nothing of its own (the
// typed profile stays unsaved), the pending toggles on Payment Methods, the profile where the
// footer shows.
TEST_F(SettingsTest, CtrlSSavesThePageOnScreenOrNothing) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    // Typed but not saved; only the profile case at the end of the table should write it.
    screen->profileForm()->nameField()->setText(q("Osu Community Pharmacy"));
    click(screen, SettingsEntry::paymentMethods);
    // Switches MTN MoMo off as a pending change, while it is still enabled in the database.
    QTest::mouseClick(screen->paymentMethodsPanel()->row("mtn_momo")->enabledSwitch(), Qt::LeftButton);
    ASSERT_TRUE(screen->paymentMethodsPanel()->isDirty());
    // Reads the stored enabled flag through the separate connection, so it reflects only what was
    // saved.
    const auto momoEnabled = [this] {
        return count("SELECT enabled FROM payment_methods WHERE code = 'mtn_momo'") == 1;
    };

    // The cases run in order and each one depends on the last. Users and Backup save nothing, so
    // MoMo stays enabled and the name unchanged. Payment Methods saves the toggle, so MoMo becomes
    // disabled. Profile then saves the name, and MoMo stays disabled.
    const struct {
        SettingsEntry entry;
        QString toast; // empty: nothing is saved
        bool momoEnabledAfter;
        const char* nameAfter;
    } cases[] = {
        {SettingsEntry::usersRoles, {}, true, "Harbor Lane Pharmacy"},
        {SettingsEntry::backupRestore, {}, true, "Harbor Lane Pharmacy"},
        {SettingsEntry::paymentMethods, q("Payment methods saved."), false, "Harbor Lane Pharmacy"},
        {SettingsEntry::pharmacyProfile, q("Settings saved."), false, "Osu Community Pharmacy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.entry));
        click(screen, c.entry);
        // The click in each case put the focus on that entry's button, which is where Ctrl+S is
        // sent.
        QWidget* focus = screen->navigation()->button(c.entry);
        ASSERT_TRUE(focus->hasFocus());
        const QStringList before = toastTexts(*shell);
        QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
        QCoreApplication::processEvents();
        const QStringList after = toastTexts(*shell);
        if (c.toast.isEmpty()) {
            // Where nothing should be saved, the toast list must be identical to before, with no
            // new message of any kind.
            EXPECT_EQ(after, before);
        } else {
            EXPECT_TRUE(after.contains(c.toast)) << after.join(q("|")).toStdString();
        }
        EXPECT_EQ(momoEnabled(), c.momoEnabledAfter);
        EXPECT_EQ(state.pharmacy()->name, c.nameAfter);
    }
}

// A toggle made against one list of methods is dropped when the list changes underneath (here by
// another writer through the controller, as a pull does): the next save sends what is stored.
TEST_F(SettingsTest, PendingPaymentToggleIsDroppedWhenTheMethodsChangeUnderneath) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::paymentMethods);
    PaymentMethodsPanel* panel = screen->paymentMethodsPanel();
    // A pending change, made against the list as it stood when the panel loaded.
    QTest::mouseClick(panel->row("mtn_momo")->enabledSwitch(), Qt::LeftButton);
    ASSERT_TRUE(panel->isDirty());

    // Rebuilds the stored list with every method's enabled flag and order kept, and the third
    // field set true only for "card". The third field matches the requires_reference column
    // checked at the end.
    std::vector<PaymentMethodUpdate> elsewhere;
    for (const PaymentMethodOption& method : state.paymentMethods()) {
        elsewhere.push_back({method.code, method.enabled, method.code == "card", method.sortOrder});
    }
    // Written through the controller, as another writer would, so the panel is told its list
    // changed.
    state.updatePaymentMethods(elsewhere);
    QCoreApplication::processEvents();

    // The pending MoMo toggle is gone: the switch is back on, and the card chip shows the newly
    // stored value.
    EXPECT_FALSE(panel->isDirty());
    EXPECT_TRUE(panel->row("mtn_momo")->enabledSwitch()->isChecked());
    EXPECT_TRUE(panel->row("card")->referenceChip()->isChecked());
    // The save sends what is now stored: MoMo enabled and card requiring a reference.
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    EXPECT_EQ(count("SELECT enabled FROM payment_methods WHERE code = 'mtn_momo'"), 1);
    EXPECT_EQ(count("SELECT requires_reference FROM payment_methods WHERE code = 'card'"), 1);
}

TEST_F(SettingsTest, ReopenWalkthroughMovesToTheDashboardWithItsChecklistBack) {
    test::signInAdmin(state, store);
    // The walkthrough is finished before settings opens, so the reopen button has a completed
    // state to undo.
    state.finishWalkthrough();
    ASSERT_TRUE(state.onboardingStatus().walkthroughComplete);
    SettingsScreen* screen = openSettings();
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->footer()->reopenWalkthroughButton(), Qt::LeftButton);
    EXPECT_FALSE(state.onboardingStatus().walkthroughComplete);
    EXPECT_EQ(shell->selectedSection(), AppSection::dashboard);
    EXPECT_EQ(toastTexts(*shell).value(0), q("Walkthrough reopened."));
}

TEST_F(SettingsTest, NavigationGoesAboveTheContentBelow960) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    // At 1280 the shell's sidebar leaves the settings screen wider than 960, so the wide layout is
    // expected.
    EXPECT_TRUE(screen->isWideLayout()) << "1280 minus the sidebar leaves more than 960";
    EXPECT_EQ(screen->navigation()->width(), SettingsScreen::navigationWidth);
    EXPECT_LE(screen->profileForm()->width(), SettingsScreen::maxContentWidth);
    // At 900 the screen falls below 960. The short wait lets the resize and the layout change be
    // processed.
    shell->resize(900, 720);
    QTest::qWait(50);
    EXPECT_FALSE(screen->isWideLayout());
    // In the narrow layout the navigation's bottom edge lies above the top of the form's
    // container, so the two are stacked rather than side by side.
    EXPECT_LT(screen->navigation()->geometry().bottom(), screen->profileForm()->parentWidget()->geometry().top());
    shell->resize(1280, 720);
    QTest::qWait(50);
    EXPECT_TRUE(screen->isWideLayout());
}

// ---- Users and roles ----

TEST_F(SettingsTest, TilesShowNameRoleYouAndInactive) {
    // Kofi is added and then rewritten with the same fields, but with the final UserInput flag
    // false. The tile later shows that as Inactive.
    const AppUser cashier = store.addUser("kofi", "cashier");
    store.db->updateUser(store.admin.id,
                         UserInput{cashier.name, cashier.username, std::nullopt, cashier.role, cashier.permissions, false},
                         store.pharmacy.id, cashier.id);
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::usersRoles);
    UsersRolesPanel* panel = screen->usersRolesPanel();
    ASSERT_EQ(screen->currentPanel(), panel);
    // Only two accounts exist: the signed-in admin and kofi.
    ASSERT_EQ(panel->tiles().size(), 2u);
    UserTile* own = tileOf(panel, "admin");
    UserTile* other = tileOf(panel, "kofi");
    ASSERT_TRUE(own && other);
    EXPECT_EQ(own->detailLabel()->text(), q("admin · Admin"));
    EXPECT_EQ(other->detailLabel()->text(), q("kofi · Cashier"));
    ASSERT_NE(own->youPill(), nullptr);
    EXPECT_EQ(own->youPill()->text(), q("You"));
    // Only the signed-in user's tile has a "You" pill; other tiles have none.
    EXPECT_EQ(other->youPill(), nullptr);
    EXPECT_EQ(own->statusPill()->text(), q("Active"));
    EXPECT_EQ(other->statusPill()->text(), q("Inactive"));
    EXPECT_EQ(other->statusPill()->tone(), StatusTone::neutral);
    // Leading spaces are skipped and the first letter is capitalised, so "  kofi Mensah" gives
    // "K".
    EXPECT_EQ(userTileLetter(q("  kofi Mensah")), q("K"));
}

TEST_F(SettingsTest, AddingACashierTakesThePresetPlusTogglesAndARoleChoiceResetsThem) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::usersRoles);
    QTest::mouseClick(screen->usersRolesPanel()->addUserButton(), Qt::LeftButton);
    UserDrawer* drawer = openDrawer();
    ASSERT_NE(drawer, nullptr);
    // A new account starts on the Cashier preset, with the password marked required.
    EXPECT_EQ(drawer->roleField()->currentText(), q("Cashier"));
    EXPECT_EQ(drawer->passwordBox()->label()->text(), q("Password *"));
    EXPECT_EQ(drawer->permissions(), UserRolePreset::permissionsFor("cashier"));
    EXPECT_EQ(drawer->findChildren<SelectableChip*>(q("permissionChip")).size(), 27);

    // Role, then a key by hand, then the same role again: the hand-made key goes.
    drawer->chooseRole("pharmacist");
    drawer->chooseRole("cashier");
    // A hand toggle adds reportsView on top of the preset, as expected now records.
    QTest::mouseClick(drawer->chip(AppPermission::reportsView), Qt::LeftButton);
    EXPECT_TRUE(drawer->chip(AppPermission::reportsView)->isChecked());
    PermissionSet expected = UserRolePreset::permissionsFor("cashier");
    expected.insert(AppPermission::reportsView);
    EXPECT_EQ(drawer->permissions(), expected);
    // Choosing the same role again still resets to its preset, which drops the hand-made
    // reportsView.
    drawer->chooseRole("cashier");
    EXPECT_FALSE(drawer->chip(AppPermission::reportsView)->isChecked());
    // reportsView is added back, so the saved permissions equal expected again.
    QTest::mouseClick(drawer->chip(AppPermission::reportsView), Qt::LeftButton);

    drawer->nameField()->setText(q("Akosua Boateng"));
    drawer->usernameField()->setText(q("akosua"));
    // The password has spaces on both sides. They are kept: the login below succeeds only with the
    // exact text.
    drawer->passwordField()->setText(q(" s3cret! "));
    QTest::mouseClick(drawer->saveButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(*shell).value(0), q("User saved."));
    settle();
    // A successful save closes the drawer; settle lets the close and its deletion finish first.
    EXPECT_EQ(AppDrawer::openOn(shell.get()), nullptr);

    // Authenticating with the spaced text, against the real database, shows that the password,
    // role and permissions all reached storage.
    const auto added = store.db->authenticateUser(" s3cret! ", "akosua");
    ASSERT_TRUE(added) << "the password is stored exactly as typed, spaces kept";
    EXPECT_EQ(added->role, "cashier");
    EXPECT_EQ(added->permissions, expected);
    EXPECT_NE(tileOf(screen->usersRolesPanel(), "akosua"), nullptr);
}

// The add-user drawer scrolls; a wheel turn over "Role preset" is for the drawer, not the role
// (which would reset the hand-picked permissions without anyone noticing).
TEST_F(SettingsTest, TheMouseWheelOverTheRolePresetLeavesTheRoleAlone) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::usersRoles);
    QTest::mouseClick(screen->usersRolesPanel()->addUserButton(), Qt::LeftButton);
    UserDrawer* drawer = openDrawer();
    ASSERT_NE(drawer, nullptr);
    QComboBox* role = drawer->roleField();
    const QString before = role->currentText();
    const PermissionSet permissions = drawer->permissions();
    // Three wheel notches, down, up and down, each sent straight to the combo box at its centre.
    for (const int delta : {-120, 120, -120}) {
        const QPointF at(role->width() / 2.0, role->height() / 2.0);
        // A plain vertical wheel step with no buttons, no modifiers and no scroll phase, like a
        // single turn of a mouse wheel.
        QWheelEvent wheel(at, role->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(role, &wheel);
    }
    // Neither the role nor the permissions derived from it moved, so no silent preset reset took
    // place.
    EXPECT_EQ(role->currentText(), before);
    EXPECT_EQ(drawer->permissions(), permissions);
    EXPECT_FALSE(role->hasFocus()) << "a wheel turn does not take the focus either";
    // The keyboard still chooses.
    role->setFocus(Qt::TabFocusReason);
    QTest::keyClick(role, Qt::Key_Down);
    EXPECT_NE(role->currentText(), before);
}

TEST_F(SettingsTest, DrawerValidationMessages) {
    // Kofi exists so that one case can edit an existing account.
    const AppUser cashier = store.addUser("kofi", "cashier");
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::usersRoles);
    const struct {
        const char* what;
        bool existing;
        const char* name;
        const char* password;
        const char* nameMessage;
        const char* passwordMessage;
    } cases[] = {
        {"new account without password", false, "Ama", "", "", "Required"},
        {"new account, five characters", false, "Ama", "12345", "", "Use at least 6 characters"},
        {"five characters inside spaces", false, "Ama", "  12345  ", "", "Use at least 6 characters"},
        {"name of spaces", false, "   ", "secret1", "Required", "Use at least 6 characters."},
        {"existing account, five characters", true, "Kofi", "abcde", "", "Use at least 6 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opens the user drawer directly, editing kofi when the case is for an existing account,
        // or empty for a new one.
        showUserForm(state, c.existing ? std::optional(cashier) : std::nullopt, shell.get());
        UserDrawer* drawer = openDrawer();
        ASSERT_NE(drawer, nullptr);
        drawer->nameField()->setText(q(c.name));
        // Every case uses the same unique username, so only the name and password fields can fail.
        drawer->usernameField()->setText(q("someone"));
        drawer->passwordField()->setText(q(c.password));
        QTest::mouseClick(drawer->saveButton(), Qt::LeftButton);
        EXPECT_EQ(helperOf(drawer->nameBox()), q(c.nameMessage));
        EXPECT_EQ(helperOf(drawer->passwordBox()), q(c.passwordMessage));
        EXPECT_NE(AppDrawer::openOn(shell.get()), nullptr) << "the drawer stays open";
        // Each case closes its drawer and settles, so the next showUserForm opens a fresh one.
        AppDrawer::openOn(shell.get())->close();
        settle();
    }
    // Still only the admin and kofi, so no invalid case was written.
    EXPECT_EQ(state.users().size(), 2u) << "nothing was written";
}

TEST_F(SettingsTest, EditingWithAnEmptyPasswordKeepsItAndADuplicateUsernameKeepsTheDrawerOpen) {
    store.addUser("kofi", "cashier");
    store.addUser("ama", "pharmacist");
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::usersRoles);

    QTest::mouseClick(tileOf(screen->usersRolesPanel(), "kofi"), Qt::LeftButton);
    UserDrawer* drawer = openDrawer();
    ASSERT_NE(drawer, nullptr);
    // Editing labels the password as optional and explains that a blank keeps the old one.
    EXPECT_EQ(drawer->passwordBox()->label()->text(), q("New password"));
    EXPECT_EQ(helperOf(drawer->passwordBox()), q("Leave blank to keep the current password."));
    // The name here is the one the store gave kofi when he was added.
    EXPECT_EQ(drawer->nameField()->text(), q("kofi Name"));
    drawer->nameField()->setText(q("Kofi Asante"));
    QTest::mouseClick(drawer->saveButton(), Qt::LeftButton);
    settle();
    // Signing in with the password kofi was created with still succeeds after the edit with a
    // blank password, while the new name was stored.
    const auto kofi = store.db->authenticateUser("password1", "kofi");
    ASSERT_TRUE(kofi) << "the old password still works";
    EXPECT_EQ(kofi->name, "Kofi Asante");

    QTest::mouseClick(tileOf(screen->usersRolesPanel(), "kofi"), Qt::LeftButton);
    drawer = openDrawer();
    ASSERT_NE(drawer, nullptr);
    // "ama" already belongs to another account, so this save must fail on the unique username.
    drawer->usernameField()->setText(q("ama"));
    QTest::mouseClick(drawer->saveButton(), Qt::LeftButton);
    const QStringList toasts = toastTexts(*shell);
    ASSERT_FALSE(toasts.isEmpty());
    // The duplicate error is the newest toast, after the earlier "User saved.".
    EXPECT_EQ(toasts.last(), q("A user with this username already exists."));
    EXPECT_NE(AppDrawer::openOn(shell.get()), nullptr);
    // The same drawer object stays open with the rejected username, so the user can correct it.
    EXPECT_EQ(drawer->usernameField()->text(), q("ama")) << "the drawer keeps its contents";
}

TEST_F(SettingsTest, OwnRoleToManagerIsRefusedButAnotherAdminsIsAllowed) {
    const AppUser other = store.addUser("esi", "admin");
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::usersRoles);

    QTest::mouseClick(tileOf(screen->usersRolesPanel(), "admin"), Qt::LeftButton);
    UserDrawer* drawer = openDrawer();
    ASSERT_NE(drawer, nullptr);
    // Manager would take away the admin's own user-management or restore rights, so the controller
    // refuses the save.
    drawer->chooseRole("manager");
    QTest::mouseClick(drawer->saveButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(*shell).value(0), q("You cannot remove your own user-management or restore access."));
    EXPECT_NE(AppDrawer::openOn(shell.get()), nullptr);
    // The role in the database is unchanged, and the controller is not left busy after the
    // refusal.
    EXPECT_EQ(store.db->loadUserById(store.admin.id)->role, "admin");
    EXPECT_FALSE(state.busy());
    AppDrawer::openOn(shell.get())->close();
    settle();

    // A different admin may be demoted. The saved permissions become exactly the manager preset,
    // because choosing the role reset them.
    QTest::mouseClick(tileOf(screen->usersRolesPanel(), "esi"), Qt::LeftButton);
    drawer = openDrawer();
    ASSERT_NE(drawer, nullptr);
    drawer->chooseRole("manager");
    QTest::mouseClick(drawer->saveButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(*shell).last(), q("User saved."));
    const auto esi = store.db->loadUserById(other.id);
    ASSERT_TRUE(esi);
    EXPECT_EQ(esi->role, "manager");
    EXPECT_EQ(esi->permissions, UserRolePreset::permissionsFor("manager"));
}

TEST_F(SettingsTest, SavingOwnAccountWithFewerRightsChangesTheShellAtOnce) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    // Checks the sections the shell currently offers, which follow the signed-in user's
    // permissions.
    const auto visible = [&](AppSection section) {
        const auto sections = shell->visibleSections();
        return std::find(sections.begin(), sections.end(), section) != sections.end();
    };
    ASSERT_TRUE(visible(AppSection::products));
    ASSERT_TRUE(visible(AppSection::inventory));
    click(screen, SettingsEntry::usersRoles);
    QTest::mouseClick(tileOf(screen->usersRolesPanel(), "admin"), Qt::LeftButton);
    UserDrawer* drawer = openDrawer();
    ASSERT_NE(drawer, nullptr);
    // The admin's chips start checked, so each click here removes a right from the admin's own
    // account.
    QTest::mouseClick(drawer->chip(AppPermission::productsView), Qt::LeftButton);
    QTest::mouseClick(drawer->chip(AppPermission::inventoryView), Qt::LeftButton);
    QTest::mouseClick(drawer->chip(AppPermission::settingsManagePayments), Qt::LeftButton);
    QTest::mouseClick(drawer->saveButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(*shell).value(0), q("User saved."));

    // The state, the sidebar sections and the settings screen all follow the reduced rights with
    // no new sign-in.
    EXPECT_FALSE(state.hasPermission(AppPermission::productsView));
    EXPECT_FALSE(visible(AppSection::products));
    EXPECT_FALSE(visible(AppSection::inventory));
    EXPECT_TRUE(visible(AppSection::settings));
    // The settings screen itself follows: payment methods are now out of reach.
    EXPECT_EQ(shell->sectionScreen(), screen);
    // Payment methods now lacks settingsManagePayments, so the no-access panel shows in its place.
    click(screen, SettingsEntry::paymentMethods);
    EXPECT_EQ(screen->currentPanel(), screen->noAccessPanel());
}

// ---- Payment methods ----

TEST_F(SettingsTest, PaymentMethodRowsAndASaveWithoutChangesWritesEveryRowAndOneAuditEvent) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::paymentMethods);
    PaymentMethodsPanel* panel = screen->paymentMethodsPanel();
    std::vector<std::string> codes;
    // The rows keep a fixed order, and the test store starts every method enabled with no
    // reference required.
    for (PaymentMethodRow* row : panel->rows()) {
        codes.push_back(row->method().code);
        EXPECT_TRUE(row->enabledSwitch()->isChecked());
        EXPECT_FALSE(row->referenceChip()->isChecked());
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"cash", "mtn_momo", "telecel_cash", "at_money", "card",
                                               "bank_transfer"}));
    // Cash shows the chip but it cannot be toggled.
    QTest::mouseClick(panel->row("cash")->referenceChip(), Qt::LeftButton);
    EXPECT_FALSE(panel->row("cash")->referenceChip()->isChecked());
    EXPECT_FALSE(panel->isDirty());

    // Before any save, every row's updated_at still equals its created_at.
    const std::string before = "SELECT COUNT(*) FROM payment_methods WHERE updated_at = created_at";
    ASSERT_EQ(count(before), 6);
    // A save with no changes still rewrites all six rows. They share one timestamp, and one audit
    // event is written.
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(*shell).value(0), q("Payment methods saved."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_methods WHERE updated_at > created_at"), 6);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT updated_at) FROM payment_methods"), 1) << "one transaction, one time";
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events WHERE event_type = 'payment_methods.update'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_methods WHERE enabled = 1 AND requires_reference = 0"), 6);
}

TEST_F(SettingsTest, ASwitchedOffWalletLeavesTheRegisterAndARequiredReferenceIsAskedFor) {
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    click(screen, SettingsEntry::paymentMethods);
    PaymentMethodsPanel* panel = screen->paymentMethodsPanel();
    // MoMo is switched off and a reference is required for card, both pending until the save.
    QTest::mouseClick(panel->row("mtn_momo")->enabledSwitch(), Qt::LeftButton);
    QTest::mouseClick(panel->row("card")->referenceChip(), Qt::LeftButton);
    EXPECT_TRUE(panel->isDirty());
    EXPECT_FALSE(panel->row("mtn_momo")->enabledSwitch()->isChecked());
    // The register's method list is still the full six before the save, because toggles are not
    // written before it.
    ASSERT_EQ(state.availablePaymentMethods().size(), 6u) << "nothing is written before the save";
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    EXPECT_EQ(toastTexts(*shell).value(0), q("Payment methods saved."));
    EXPECT_FALSE(panel->isDirty());
    // After saving, the panel is clean and its rows show the stored values.
    EXPECT_FALSE(panel->row("mtn_momo")->enabledSwitch()->isChecked()) << "the row shows what was saved";
    EXPECT_TRUE(panel->row("card")->referenceChip()->isChecked());

    // The register's tiles drop the disabled MoMo and keep card.
    const std::vector<std::string> tiles = registerPaymentCodes(*shell);
    EXPECT_EQ(std::count(tiles.begin(), tiles.end(), "mtn_momo"), 0);
    EXPECT_EQ(std::count(tiles.begin(), tiles.end(), "card"), 1);
    // The screen on show at this point must hold a PaymentPanel, as the ASSERT requires.
    auto* payment = shell->sectionScreen()->findChild<PaymentPanel*>();
    ASSERT_NE(payment, nullptr);
    // Selecting card shows the reference field marked required, from the flag just saved.
    payment->selectMethod("card");
    QCoreApplication::processEvents();
    auto* referenceBox = payment->findChild<AppLabeledField*>(q("referenceBox"));
    ASSERT_NE(referenceBox, nullptr);
    EXPECT_EQ(referenceBox->label()->text(), q("Reference *"));
}

// ---- What each panel looks like at the default window size ----

TEST_F(SettingsTest, Screenshots) {
    // Two extra accounts so the users panel and the edit drawer have content to show.
    store.addUser("kofi", "cashier");
    store.addUser("ama", "pharmacist");
    SettingsScreen* screen = openAsAdmin();
    ASSERT_NE(screen, nullptr);
    shoot("settings-profile.png");
    click(screen, SettingsEntry::usersRoles);
    shoot("settings-users.png");
    QTest::mouseClick(tileOf(screen->usersRolesPanel(), "kofi"), Qt::LeftButton);
    ASSERT_NE(openDrawer(), nullptr);
    shoot("settings-user-drawer.png");
    // The drawer is closed and settled before switching panels, so later shots do not include it.
    AppDrawer::openOn(shell.get())->close();
    settle();
    click(screen, SettingsEntry::paymentMethods);
    // The card chip is toggled before the shot, so it shows a pending change.
    QTest::mouseClick(screen->paymentMethodsPanel()->row("card")->referenceChip(), Qt::LeftButton);
    shoot("settings-payment-methods.png");
    click(screen, SettingsEntry::cloudSync);
    shoot("settings-cloud.png");
    click(screen, SettingsEntry::backupRestore);
    shoot("settings-backup.png");

    // The old shell is destroyed before signing out. openAs then builds a fresh shell for the
    // limited account.
    shell.reset();
    state.signOut();
    // With only backupCreate the profile shows the no-access panel, which is what this last shot
    // captures.
    SettingsScreen* limited = openAs({AppPermission::backupCreate});
    ASSERT_NE(limited, nullptr);
    shoot("settings-no-access.png");
}

} // namespace
} // namespace tallymed
