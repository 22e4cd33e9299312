// The cloud paths of the screens, driven like a person drives them: the setup wizard's cloud join,
// the login screen's cloud sign-in, their two questions, and two registers in their real windows
// selling and converging through the real stand-in cloud on 127.0.0.1. The sync timers are ones the
// test fires itself.
#include "app/app_state.h"
#include "core/db/app_database.h"
#include "fixtures/app/cloud_dev.h"
#include "fixtures/app/manual_sync_timer.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/app/tallymed_app.h"
#include "ui/auth/cloud_pharmacy_dialog.h"
#include "ui/auth/cloud_replacement_dialog.h"
#include "ui/auth/login_screen.h"
#include "ui/dashboard/dashboard_screen.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/kpi_card.h"
#include "ui/kit/status_pill.h"
#include "ui/onboarding/setup_wizard.h"
#include "ui/pos/pos_screen.h"
#include "ui/pos/product_browser.h"
#include "ui/pos/product_grid_model.h"
#include "ui/pos/product_grid_view.h"
#include "ui/shell/app_section.h"
#include "ui/shell/app_shell.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using Json = nlohmann::json;
using test::outputPath;
using test::toastTexts;
using test::waitUntil;

QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Harbor Lane (the set-up store's pharmacy) and Riverside in the cloud. Ama owns Harbor Lane and
// Kofi is its cashier; Esi works at both.
Json cloudSeed(const std::string& harborLaneId) {
    return Json{
        {"pharmacies",
         {{{"id", harborLaneId}, {"name", "Harbor Lane Pharmacy"}},
          {{"id", "ph_river"}, {"name", "Riverside Pharmacy"}}}},
        {"accounts",
         {{{"id", "u-ama"}, {"email", "ama@example.com"}, {"password", "password1"}, {"name", "Ama Mensah"}},
          {{"id", "u-kofi"}, {"email", "kofi@example.com"}, {"password", "kofi-pass"}, {"name", "Kofi Boateng"}},
          {{"id", "u-esi"}, {"email", "esi@example.com"}, {"password", "esi-pass"}, {"name", "Esi Owusu"}}}},
        {"memberships",
         {{{"user", "u-ama"}, {"pharmacy", harborLaneId}, {"role", "owner"}},
          {{"user", "u-kofi"}, {"pharmacy", harborLaneId}, {"role", "cashier"}},
          {{"user", "u-esi"}, {"pharmacy", harborLaneId}, {"role", "cashier"}},
          {{"user", "u-esi"}, {"pharmacy", "ph_river"}, {"role", "manager"}}}}};
}

// One workstation: its controller over its own database file, its own sync timer, and the whole
// program below the host in a 1280 x 720 window.
struct Register {
    Register(AppDatabase& database, const CloudConfig& config) : state(database, SystemClock::instance(), config) {
        // The real clock: the screens write sign-in and sale rows as fast as the test clicks.
        database.setClock(SystemClock::instance());
        state.useCloudSyncTimer(std::make_unique<test::ManualSyncTimer>(timer));
        app = std::make_unique<TallymedApp>(state);
        app->resize(1280, 720);
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        activate();
        EXPECT_TRUE(waitUntil([this] { return app->currentRoute() != TopLevelRoute::splash; }));
    }

    // Keyboard shortcuts answer only in the active window.
    void activate() const {
        app->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(app.get()));
    }
    TopLevelRoute route() const { return app->currentRoute(); }
    SetupWizard* wizard() const { return qobject_cast<SetupWizard*>(app->currentScreen()); }
    LoginScreen* login() const { return qobject_cast<LoginScreen*>(app->currentScreen()); }
    AppShell* shell() const { return qobject_cast<AppShell*>(app->currentScreen()); }
    template <class T> T* find(const char* name) const {
        T* widget = app->currentScreen()->findChild<T*>(q(name));
        if (widget == nullptr) {
            ADD_FAILURE() << "no widget named " << name;
        }
        return widget;
    }
    QLineEdit* edit(const char* name) const { return find<QLineEdit>(name); }
    void click(const char* name) const { QTest::mouseClick(find<AppButton>(name), Qt::LeftButton); }
    // The open question of that kind, once it is on screen (null when none comes).
    template <class Dialog> Dialog* waitForDialog() const {
        Dialog* dialog = nullptr;
        waitUntil([&] {
            dialog = app->findChild<Dialog*>();
            return dialog != nullptr && dialog->isVisible();
        });
        return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
    }
    // Waits until no question of that kind is left (they delete themselves once answered).
    template <class Dialog> bool dialogGone() const {
        // qWaitFor also runs the deferred deletions.
        return QTest::qWaitFor([&] { return app->findChild<Dialog*>() == nullptr; }, 10000);
    }
    bool settled() const {
        return waitUntil([this] { return !state.busy(); });
    }

    // The wizard's cloud step, filled as typed.
    void fillCloudStep(const QString& email, const QString& password, const QString& deviceCode) const {
        for (auto [name, text] : {std::pair{"cloudEmailField", email}, std::pair{"cloudPasswordField", password},
                                  std::pair{"cloudDeviceCodeField", deviceCode}}) {
            QLineEdit* field = edit(name);
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, text);
        }
    }

    void fireSync() {
        ASSERT_TRUE(test::fire(timer)) << "no sync armed";
        ASSERT_TRUE(waitUntil([this] { return !state.cloudSyncing(); }));
        QTest::qWait(20);
    }

    // The register section of the shell.
    PosScreen* openRegister() const {
        shell()->selectSection(AppSection::pos);
        QTest::qWait(20);
        return qobject_cast<PosScreen*>(shell()->sectionScreen());
    }
    // Scans `units` times and pays with the pay key; returns the receipt number.
    std::string sell(const QString& barcode, int units) const {
        activate();
        PosScreen* pos = openRegister();
        EXPECT_NE(pos, nullptr);
        if (pos == nullptr) {
            return {};
        }
        AppSearchField* search = pos->browser()->searchField();
        for (int i = 0; i < units; ++i) {
            search->setFocus();
            QTest::keyClicks(search, barcode);
            QTest::keyClick(search, Qt::Key_Return);
        }
        QTest::keyClick(search, Qt::Key_F10);
        QCoreApplication::processEvents();
        EXPECT_TRUE(pos->lastReceipt()) << toastTexts(*app).join(q(" | ")).toStdString();
        return pos->lastReceipt() ? pos->lastReceipt()->sale.receiptNumber : std::string();
    }
    // What the register's card of the product shows as on hand.
    std::int64_t onHandOnCard(const std::string& productId) const {
        PosScreen* pos = openRegister();
        const int row = pos == nullptr ? -1 : pos->browser()->gridModel()->rowOf(productId);
        return row < 0 ? -1 : pos->browser()->gridModel()->productAt(row)->onHand;
    }
    QString dashboardFigure(const char* card) const {
        shell()->selectSection(AppSection::dashboard);
        QTest::qWait(20);
        auto* kpi = shell()->sectionScreen()->findChild<KpiCard*>(q(card));
        return kpi == nullptr ? QString() : kpi->value();
    }

    void screenshot(const char* fileName) const {
        QTest::qWait(300); // let the toasts and pages settle
        const QImage image = app->grab().toImage();
        EXPECT_EQ(image.size(), QSize(1280, 720));
        EXPECT_TRUE(image.save(outputPath(q(fileName)))) << fileName;
    }
    // The window dimmed with the dialog drawn in its middle, as a person sees a modal question.
    void screenshot(QDialog& dialog, const char* fileName) const {
        QTest::qWait(100);
        QImage image = app->grab().toImage();
        const QPixmap question = dialog.grab();
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(0, 0, 0, 61));
        painter.drawPixmap((image.width() - question.width()) / 2, (image.height() - question.height()) / 2, question);
        painter.end();
        EXPECT_TRUE(image.save(outputPath(q(fileName)))) << fileName;
    }

    test::ManualSyncTimer::State timer; // before the controller, which holds a timer using it
    AppState state;
    std::unique_ptr<TallymedApp> app;
};

// The message under a labelled field, empty when none shows.
QString messageUnder(QLineEdit* field) {
    auto* box = qobject_cast<AppLabeledField*>(field->parentWidget());
    return box != nullptr && box->helperLabel()->isVisible() ? box->helperLabel()->text() : QString();
}

std::vector<std::pair<QString, QString>> rowsOf(const CloudPharmacyDialog& dialog) {
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < dialog.listWidget()->count(); ++i) {
        const QListWidgetItem* item = dialog.listWidget()->item(i);
        rows.emplace_back(item->text(), item->data(CloudPharmacyDialog::subtitleRole).toString());
    }
    return rows;
}

struct CloudScreens : ::testing::Test {
    test::SetUpStore storeA; // Harbor Lane Pharmacy, set up by hand
    // A cloud of whole snapshots: these screens' figures (revisions, merges) are the snapshot
    // exchanges'; the change exchanges' own screens are in cloud_sync_panel_test.
    test::CloudDev cloud{cloudSeed(storeA.pharmacy.id), 3600, true};
    CloudConfig config{cloud.url(), test::CloudDev::publishableKey, "abcdefghijklmnopqrst", ""};

    int signInsSent() {
        int n = 0;
        for (const auto& r : cloud.requests()) {
            n += r["path"].get<std::string>().find("/auth/v1/token") == 0 ? 1 : 0;
        }
        return n;
    }
};

// ---- The wizard's cloud step ----

TEST_F(CloudScreens, BlankFieldsAndADeviceCodeOfSpacesAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        QString email, password, deviceCode;
        std::map<std::string, QString> messages; // fields not listed show none
    };
    const QString required = q("Required");
    const std::vector<Case> cases = {
        {"all blank",
         q(""),
         q(""),
         q(""),
         {{"cloudEmailField", required}, {"cloudPasswordField", required}, {"cloudDeviceCodeField", required}}},
        {"device code of spaces",
         q("kofi@example.com"),
         q("kofi-pass"),
         q("   "),
         {{"cloudDeviceCodeField", required}}},
        {"e-mail and password of spaces",
         q("  "),
         q("   "),
         q("T2"),
         {{"cloudEmailField", required}, {"cloudPasswordField", required}}},
    };
    test::TestStore storeB;
    Register b(*storeB.db, config);
    ASSERT_EQ(b.route(), TopLevelRoute::setup);
    b.click("connectCloudButton");
    ASSERT_TRUE(b.wizard()->cloudMode());
    EXPECT_TRUE(b.edit("cloudEmailField")->hasFocus()) << "the cloud step opens on its first field";
    EXPECT_EQ(b.edit("cloudDeviceCodeField")->text(), q("T2"));
    EXPECT_EQ(b.edit("cloudPasswordField")->echoMode(), QLineEdit::Password);
    cloud.clearRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.fillCloudStep(c.email, c.password, c.deviceCode);
        // Enter in a field submits the step as the button does.
        QTest::keyClick(b.edit("cloudDeviceCodeField"), Qt::Key_Return);
        QTest::qWait(50);
        for (const char* field : {"cloudEmailField", "cloudPasswordField", "cloudDeviceCodeField"}) {
            const auto expected = c.messages.find(field);
            EXPECT_EQ(messageUnder(b.edit(field)), expected == c.messages.end() ? QString() : expected->second)
                << field;
        }
        EXPECT_EQ(b.route(), TopLevelRoute::setup);
        EXPECT_FALSE(b.state.errorMessage()) << "the controller was never asked";
    }
    EXPECT_TRUE(cloud.requests().empty()) << cloud.requests().dump();
    EXPECT_FALSE(storeB.db->getSetting("device_code"));

    // Letters of the device code are typed as capitals.
    b.fillCloudStep(q("kofi@example.com"), q("kofi-pass"), q("t4"));
    EXPECT_EQ(b.edit("cloudDeviceCodeField")->text(), q("T4"));
}

TEST_F(CloudScreens, AnAccountOfTwoPharmaciesIsAskedWhichOneCancellingStaysAndAChoiceJoins) {
    test::TestStore storeB;
    Register b(*storeB.db, config);
    b.click("connectCloudButton");
    b.fillCloudStep(q("  esi@example.com "), q("esi-pass"), q("T2"));
    b.screenshot("cloud-join-step-1280x720.png");

    const QString chooseAgain = q("Select a pharmacy workspace to continue.");
    // Answered with "Cancel", then with Escape: neither joins, and the wizard stays as it was.
    for (const char* answer : {"Cancel", "Escape"}) {
        SCOPED_TRACE(answer);
        b.click("nextButton");
        CloudPharmacyDialog* dialog = b.waitForDialog<CloudPharmacyDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), q("Choose Pharmacy"));
        using Rows = std::vector<std::pair<QString, QString>>;
        EXPECT_EQ(rowsOf(*dialog),
                  (Rows{{q("Harbor Lane Pharmacy"), q("cashier \u2022 ") + QString::fromStdString(storeA.pharmacy.id)},
                        {q("Riverside Pharmacy"), q("manager \u2022 ph_river")}}));
        EXPECT_EQ(dialog->cancelButton()->variant(), AppButtonVariant::ghost);
        if (std::string(answer) == "Cancel") {
            b.screenshot(*dialog, "cloud-choose-pharmacy-1280x720.png");
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        } else {
            QTest::keyClick(dialog->listWidget(), Qt::Key_Escape);
        }
        ASSERT_TRUE(b.dialogGone<CloudPharmacyDialog>());
        QTest::qWait(50);
        EXPECT_EQ(b.route(), TopLevelRoute::setup);
        ASSERT_NE(b.wizard(), nullptr);
        EXPECT_TRUE(b.wizard()->cloudMode());
        EXPECT_EQ(b.find<StatusPill>("setupErrorPill")->text(), chooseAgain);
        EXPECT_TRUE(b.find<QWidget>("setupErrorRow")->isVisible());
        EXPECT_TRUE(toastTexts(*b.app).isEmpty()) << "a question is not an error";
        EXPECT_EQ(b.edit("cloudEmailField")->text(), q("  esi@example.com "));
        EXPECT_FALSE(storeB.db->loadPharmacy());
        EXPECT_TRUE(b.find<AppButton>("nextButton")->isEnabled());
    }

    // Down to Riverside and Enter: the join goes again with that pharmacy.
    b.click("nextButton");
    CloudPharmacyDialog* dialog = b.waitForDialog<CloudPharmacyDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->listWidget()->currentRow(), 0);
    QTest::keyClick(dialog->listWidget(), Qt::Key_Down);
    QTest::keyClick(dialog->listWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return b.route() == TopLevelRoute::shell; }))
        << toastTexts(*b.app).join(q(" | ")).toStdString();
    EXPECT_EQ(b.state.pharmacy()->id, "ph_river");
    EXPECT_EQ(b.state.currentUser()->username, "esi@example.com");
    EXPECT_EQ(b.state.currentUser()->role, "manager");
    EXPECT_EQ(storeB.db->getSetting("device_code"), "T2");
    EXPECT_FALSE(b.state.errorMessage());
}

// ---- The login screen's cloud sign-in ----

TEST_F(CloudScreens, SigningInAsAnotherPharmacysAccountAsksFirstCancelChangesNothingAndReplaceTakesTheCloudData) {
    const std::string productId = test::addProduct(storeA, "Amoxicillin 250mg", 4.0);
    Register a(*storeA.db, config);
    ASSERT_EQ(a.route(), TopLevelRoute::login);
    // Signs in as Esi and picks Riverside (the second row) with the mouse.
    const auto askToSwitch = [&]() -> CloudReplacementDialog* {
        LoginScreen* login = a.login();
        EXPECT_NE(login, nullptr);
        if (login == nullptr) {
            return nullptr;
        }
        login->identifierField()->setText(q("esi@example.com"));
        login->passwordField()->setText(q("esi-pass"));
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
        CloudPharmacyDialog* choice = a.waitForDialog<CloudPharmacyDialog>();
        EXPECT_NE(choice, nullptr);
        if (choice == nullptr) {
            return nullptr;
        }
        QListWidget* list = choice->listWidget();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(1)).center());
        return a.waitForDialog<CloudReplacementDialog>();
    };

    CloudReplacementDialog* question = askToSwitch();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), q("Switch Workspace?"));
    EXPECT_EQ(question->findChild<QLabel*>(q("dialogTitleLabel"))->text(), q("Switch Workspace?"));
    EXPECT_EQ(question->warningPill()->text(), q("Local data will be replaced"));
    EXPECT_EQ(question->warningPill()->tone(), StatusTone::warning);
    EXPECT_EQ(question->messageLabel()->text(), q("This workstation is set up for Harbor Lane Pharmacy. Switching "
                                                  "will replace local data with Riverside Pharmacy."));
    EXPECT_EQ(question->cancelButton()->variant(), AppButtonVariant::secondary);
    EXPECT_EQ(question->replaceButton()->variant(), AppButtonVariant::danger);
    a.screenshot(*question, "cloud-switch-workspace-1280x720.png");
    // The safe answer has the focus; the arrow keys move between the two, Enter presses the one
    // focused, and Enter in the question never reaches the login screen behind it.
    EXPECT_EQ(question->focusWidget(), question->cancelButton());
    QTest::keyClick(question->focusWidget(), Qt::Key_Right);
    EXPECT_EQ(question->focusWidget(), question->replaceButton());
    QTest::keyClick(question->focusWidget(), Qt::Key_Left);
    EXPECT_EQ(question->focusWidget(), question->cancelButton());
    QTest::keyClick(question->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(a.dialogGone<CloudReplacementDialog>());
    EXPECT_TRUE(a.settled());
    QTest::qWait(50);
    EXPECT_EQ(a.app->findChild<CloudPharmacyDialog*>(), nullptr) << "no second sign-in started";

    // Nothing moved.
    EXPECT_EQ(a.route(), TopLevelRoute::login);
    EXPECT_FALSE(a.state.currentUser());
    EXPECT_EQ(a.state.pharmacy()->id, storeA.pharmacy.id);
    EXPECT_EQ(test::rowCount(*storeA.db, "products"), 1);
    EXPECT_FALSE(storeA.db->getSetting("cloud_access_token"));
    EXPECT_EQ(a.login()->errorPill()->text(),
              q("This workstation already has Harbor Lane Pharmacy. Confirm before switching to Riverside Pharmacy."));
    EXPECT_TRUE(toastTexts(*a.app).isEmpty());

    // Asked again, "Replace" by the keyboard: Riverside's data replaces Harbor Lane's.
    question = askToSwitch();
    ASSERT_NE(question, nullptr);
    QTest::keyClick(question->focusWidget(), Qt::Key_Right);
    QTest::keyClick(question->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return a.route() == TopLevelRoute::shell; }))
        << toastTexts(*a.app).join(q(" | ")).toStdString();
    EXPECT_EQ(a.state.pharmacy()->id, "ph_river");
    EXPECT_EQ(a.state.pharmacy()->name, "Riverside Pharmacy");
    EXPECT_EQ(a.state.currentUser()->username, "esi@example.com");
    EXPECT_EQ(test::rowCount(*storeA.db, "products"), 0);
    EXPECT_TRUE(a.state.products().empty());
    EXPECT_EQ(storeA.db->getSetting("cloud_pharmacy_id"), "ph_river");
    EXPECT_FALSE(a.state.errorMessage());
}

// A wrong cloud password reads as the account service words it, in the toast and the pill alike,
// on both screens; a screen closed while its sign-in was on its way shows nothing.
TEST_F(CloudScreens, AWrongCloudPasswordSaysSoInTheToastAndThePill) {
    const QString refused = q("Invalid login credentials");
    {
        SCOPED_TRACE("login screen");
        Register a(*storeA.db, config);
        LoginScreen* login = a.login();
        ASSERT_NE(login, nullptr);
        login->identifierField()->setText(q("kofi@example.com"));
        login->passwordField()->setText(q("not-kofis"));
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !toastTexts(*a.app).isEmpty(); }));
        EXPECT_EQ(toastTexts(*a.app), QStringList{refused});
        EXPECT_EQ(login->errorPill()->text(), refused);
        EXPECT_TRUE(login->errorPill()->isVisible());
        EXPECT_EQ(login->passwordField()->text(), q("not-kofis"));
        EXPECT_FALSE(storeA.db->getSetting("cloud_access_token"));
    }
    {
        SCOPED_TRACE("setup wizard");
        test::TestStore storeB;
        Register b(*storeB.db, config);
        b.click("connectCloudButton");
        b.fillCloudStep(q("kofi@example.com"), q("not-kofis"), q("T2"));
        b.click("nextButton");
        ASSERT_TRUE(waitUntil([&] { return !toastTexts(*b.app).isEmpty(); }));
        EXPECT_EQ(toastTexts(*b.app), QStringList{refused});
        EXPECT_EQ(b.find<StatusPill>("setupErrorPill")->text(), refused);
        EXPECT_TRUE(b.wizard()->cloudMode());
        EXPECT_FALSE(storeB.db->loadPharmacy());
    }
    {
        SCOPED_TRACE("screen closed meanwhile");
        AppState state(*storeA.db, SystemClock::instance(), config);
        state.initialize();
        QWidget window;
        auto* login = new LoginScreen(state, &window);
        window.resize(1280, 720);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        login->identifierField()->setText(q("kofi@example.com"));
        login->passwordField()->setText(q("not-kofis"));
        login->submit();
        ASSERT_TRUE(state.busy());
        delete login;
        ASSERT_TRUE(waitUntil([&] { return !state.busy(); }));
        QTest::qWait(50);
        EXPECT_EQ(state.errorMessage(), refused.toStdString());
        EXPECT_TRUE(toastTexts(window).isEmpty());
    }
}

// ---- Two registers in their real windows ----

// A is set up by hand and pushes; B joins through the wizard's cloud step; both sell at their
// registers; the timers sync them: B's later push is refused, B merges A's sale and pushes again,
// and A takes the merged snapshot. Both files then hold every sale once and the stock each batch
// should have, and both screens show it.
TEST_F(CloudScreens, TwoRegistersJoinSellAndConvergeOnDiskAndOnScreen) {
    storeA.addUser("ama@example.com", "admin");
    Register a(*storeA.db, config);
    ASSERT_EQ(a.route(), TopLevelRoute::login);
    a.login()->identifierField()->setText(q("ama@example.com"));
    a.login()->passwordField()->setText(q("password1"));
    QTest::mouseClick(a.login()->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return a.route() == TopLevelRoute::shell && a.state.cloudAccountLinked(); }));
    ProductInput amoxicillin = test::productInput("Amoxicillin 250mg", 4.0);
    amoxicillin.barcode = "6001234500028";
    a.state.addProduct(amoxicillin);
    const std::string productId = a.state.products().at(0).product.id;
    a.state.receiveStock(StockReceiptInput{
        .productId = productId, .quantity = 50, .sellingPrice = 4.0, .receivedAt = localNow(SystemClock::instance())});
    a.fireSync();
    ASSERT_EQ(a.state.cloudStatus().message, "Cloud snapshot pushed.");
    ASSERT_EQ(a.state.cloudRevision(), 1);

    // B joins as Kofi with one membership: no question, device code as typed (A's snapshot says T1).
    test::TestStore storeB;
    Register b(*storeB.db, config);
    ASSERT_EQ(b.route(), TopLevelRoute::setup);
    b.click("connectCloudButton");
    b.fillCloudStep(q("kofi@example.com"), q("kofi-pass"), q("t3"));
    std::vector<bool> buttonsEnabledWhileBusy;
    QObject::connect(&b.state, &AppState::changed, b.app.get(), [&] {
        if (b.state.busy() && b.wizard() != nullptr) {
            buttonsEnabledWhileBusy.push_back(b.find<AppButton>("nextButton")->isEnabled() ||
                                              b.find<AppButton>("backButton")->isEnabled());
        }
    });
    QTest::keyClick(b.edit("cloudPasswordField"), Qt::Key_Return);
    bool asked = false;
    ASSERT_TRUE(waitUntil([&] {
        asked = asked || b.app->findChild<QDialog*>() != nullptr;
        return b.route() == TopLevelRoute::shell;
    })) << toastTexts(*b.app).join(q(" | ")).toStdString();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(buttonsEnabledWhileBusy.empty());
    EXPECT_EQ(std::count(buttonsEnabledWhileBusy.begin(), buttonsEnabledWhileBusy.end(), true), 0);
    EXPECT_EQ(b.state.deviceCode(), "T3");
    EXPECT_EQ(storeB.db->getSetting("device_code"), "T3");
    EXPECT_EQ(b.state.currentUser()->username, "kofi@example.com");
    EXPECT_EQ(b.state.currentUser()->role, "cashier");
    EXPECT_EQ(b.state.cloudRevision(), 1);
    EXPECT_EQ(b.onHandOnCard(productId), 50);

    // Both sell before either syncs.
    const std::string saleA = a.sell(q("6001234500028"), 2);
    const std::string saleB = b.sell(q("6001234500028"), 3);
    EXPECT_NE(saleA.find("-T1-"), std::string::npos) << saleA;
    EXPECT_NE(saleB.find("-T3-"), std::string::npos) << saleB;
    a.fireSync();
    EXPECT_EQ(a.state.cloudStatus().message, "Cloud snapshot pushed.");
    EXPECT_EQ(a.state.cloudRevision(), 2);
    b.fireSync();
    EXPECT_EQ(b.state.cloudStatus().message,
              "Cloud conflict resolved automatically: 1 remote record merged and pushed.");
    EXPECT_EQ(b.state.cloudRevision(), 3);
    a.fireSync(); // A is clean and the cloud newer: A takes the merged snapshot
    EXPECT_EQ(a.state.cloudRevision(), 3);
    EXPECT_FALSE(a.state.cloudDirtySince());
    EXPECT_FALSE(b.state.cloudDirtySince());

    // On disk: each sale once on both, and per batch received minus sold, never below zero.
    for (test::TestStore* store : {static_cast<test::TestStore*>(&storeA), &storeB}) {
        SCOPED_TRACE(store == &storeA ? "A" : "B");
        AppDatabase& db = *store->db;
        std::vector<std::string> receipts;
        for (const auto& row :
             db.query("SELECT receipt_number, COUNT(*) FROM sales GROUP BY id ORDER BY receipt_number")) {
            receipts.push_back(std::get<std::string>(row.values()[0]));
            EXPECT_EQ(std::get<std::int64_t>(row.values()[1]), 1);
        }
        std::vector<std::string> expected{saleA, saleB};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(receipts, expected);
        const auto batches = db.query(
            "SELECT b.quantity_received, b.quantity_remaining, "
            "(SELECT COALESCE(SUM(i.quantity), 0) FROM sale_items i WHERE i.batch_id = b.id) FROM stock_batches b");
        ASSERT_EQ(batches.size(), 1u);
        const auto& v = batches[0].values();
        EXPECT_EQ(std::get<std::int64_t>(v[0]), 50);
        EXPECT_EQ(std::get<std::int64_t>(v[2]), 5);
        EXPECT_EQ(std::get<std::int64_t>(v[1]), 45);
    }

    // On screen: both registers' cards and both dashboards show the converged figures.
    for (Register* r : {&a, &b}) {
        SCOPED_TRACE(r == &a ? "A" : "B");
        EXPECT_EQ(r->onHandOnCard(productId), 45);
        EXPECT_EQ(r->dashboardFigure("todaySalesCard"), q("GHS 20.00"));
    }
    a.screenshot("two-registers-a-converged-1280x720.png");
    b.screenshot("two-registers-b-converged-1280x720.png");
}

} // namespace
} // namespace tallymed
