/*
 * Drives the onboarding SetupWizard through real user input and checks both what it shows and what
 * it stores, using GoogleTest with QTest event simulation. Each test builds a Harness that opens a
 * fresh test store, wraps it in an AppState controller and shows a SetupWizard over that
 * controller. Widgets are then found by object name and driven by clicks, key presses or direct
 * setText calls. The tests cover step navigation and the progress rail, per-field validation, the
 * suggested receipt prefix, values kept across Back, the final write with sign-in, recovery from a
 * failed write, narrow layouts and cloud mode. Several tests save screenshots to the test output
 * path.
 */
#include "ui/onboarding/setup_wizard.h"
#include "ui/onboarding/setup_wizard_p.h"

#include "app/app_state.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/status_pill.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

// Readable QString values in failure messages (found by argument-dependent lookup).
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tallymed {
namespace {

using test::outputPath;

using test::TestStore;

// Object names and expected texts pass through here, so every comparison is between QString
// values.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// The wizard over the real controller and a real, freshly created store, shown as a window.
struct Harness {
    // The order matters: the store is opened before AppState is built from its db and clock, and
    // initialize runs before the wizard is built over the state. Waiting for exposure makes later
    // isVisible checks and mouse clicks act on a shown window. The default CloudConfig is empty,
    // and the welcome test relies on that to see no connect-cloud button.
    explicit Harness(QSize size = {1280, 720}, CloudConfig cloud = {}) {
        store.open();
        state = std::make_unique<AppState>(*store.db, store.clock, std::move(cloud));
        state->initialize();
        wizard = std::make_unique<SetupWizard>(*state);
        wizard->resize(size);
        wizard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
    }

    // Looks recursively through the wizard's children by object name. A missing widget records a
    // non-fatal failure that names it, and the function returns nullptr.
    template <class T> T* find(const char* name) const {
        T* widget = wizard->findChild<T*>(q(name));
        if (widget == nullptr) {
            ADD_FAILURE() << "no widget named " << name;
        }
        return widget;
    }
    QLineEdit* edit(const char* name) const { return find<QLineEdit>(name); }
    AppButton* button(const char* name) const { return find<AppButton>(name); }
    // Sends a real left mouse click to the button instead of calling a slot, so the button's own
    // click handling is exercised.
    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    void next() const { click("nextButton"); }

    // The message under a field, empty when none is shown.
    QString errorUnder(const char* name) const {
        // Assumes the field's direct parent is the AppLabeledField that wraps it. The helper text
        // counts only while its label is visible, so stale text in a hidden label reads as no
        // message.
        auto* box = qobject_cast<AppLabeledField*>(find<QWidget>(name)->parentWidget());
        if (box == nullptr) {
            ADD_FAILURE() << name << " has no labelled box";
            return QString();
        }
        return box->helperLabel()->isVisible() ? box->helperLabel()->text() : QString();
    }

    std::vector<RailStep*> rail() const {
        std::vector<RailStep*> steps;
        // Copies the rail's steps into a vector so callers get one fixed type to iterate.
        for (RailStep* step : find<SetupRail>("setupRail")->steps()) {
            steps.push_back(step);
        }
        return steps;
    }

    // Fills the current step with valid values and moves on.
    void fillPharmacy() const {
        // Only the required name is filled; the "pharmacy name only" case below shows this is
        // enough to leave the step.
        edit("pharmacyNameField")->setText(QStringLiteral("Harbor Lane Pharmacy"));
        next();
    }
    void fillAdmin() const {
        // The matching six-character password is exactly the minimum length that the validation
        // cases accept.
        edit("adminNameField")->setText(QStringLiteral("Ama Mensah"));
        edit("usernameField")->setText(QStringLiteral("admin"));
        edit("passwordField")->setText(QStringLiteral("secret1"));
        edit("confirmPasswordField")->setText(QStringLiteral("secret1"));
        next();
    }
    // The steps are cumulative: 0 stays on welcome, 1 presses Start Setup, 2 also fills the
    // profile, and 3 also fills the administrator. For example, goToStep(3) presses the primary
    // button three times and lands on the receipt step.
    void goToStep(int step) const {
        if (step >= 1) {
            next();
        }
        if (step >= 2) {
            fillPharmacy();
        }
        if (step >= 3) {
            fillAdmin();
        }
        EXPECT_EQ(wizard->currentStep(), step);
    }

    void screenshot(const char* fileName) const {
        // Flushes pending layout and paint events so the grab shows the latest state. The size
        // check ties this helper to default-size harnesses, which is why the narrow screenshot
        // test grabs on its own.
        QApplication::processEvents();
        const QImage image = wizard->grab().toImage();
        EXPECT_EQ(image.size(), QSize(1280, 720));
        EXPECT_TRUE(image.save(outputPath(q(fileName)))) << fileName;
    }

    // Members are destroyed in reverse order, so the wizard goes first, then the state, and the
    // store they were built from goes last.
    TestStore store;
    std::unique_ptr<AppState> state;
    std::unique_ptr<SetupWizard> wizard;
};

// Pairs each rail step's label with its state so a whole rail compares in one EXPECT_EQ with
// readable output.
std::vector<std::pair<QString, RailStep::State>> railOf(const Harness& h) {
    std::vector<std::pair<QString, RailStep::State>> result;
    for (RailStep* step : h.rail()) {
        result.emplace_back(step->label(), step->state());
    }
    return result;
}

using State = RailStep::State;

TEST(SetupWizard, WelcomeNeedsNoInputAndTheRailFollowsTheSteps) {
    Harness h;
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::welcomeStep);
    EXPECT_EQ(h.button("nextButton")->text(), QStringLiteral("Start Setup"));
    EXPECT_FALSE(h.button("backButton")->isVisible());
    EXPECT_FALSE(h.button("connectCloudButton")->isVisible()) << "this build has no cloud settings";
    EXPECT_FALSE(h.find<QWidget>("setupErrorRow")->isVisible());
    EXPECT_TRUE(h.find<QWidget>("setupRail")->isVisible());
    using Rail = std::vector<std::pair<QString, State>>;
    // On a fresh start only Welcome is current and the other three steps are upcoming.
    EXPECT_EQ(railOf(h), (Rail{{QStringLiteral("Welcome"), State::current},
                               {QStringLiteral("Profile"), State::upcoming},
                               {QStringLiteral("Admin"), State::upcoming},
                               {QStringLiteral("Receipts"), State::upcoming}}));

    h.next();
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::pharmacyStep);
    EXPECT_TRUE(h.edit("pharmacyNameField")->isVisible());
    EXPECT_EQ(h.button("nextButton")->text(), QStringLiteral("Continue"));
    EXPECT_TRUE(h.button("backButton")->isVisible());

    // Reaches the last step through valid input, so the primary button is relabelled and every
    // earlier rail step is marked done.
    h.fillPharmacy();
    h.fillAdmin();
    EXPECT_EQ(h.button("nextButton")->text(), QStringLiteral("Finish Setup"));
    EXPECT_EQ(railOf(h), (Rail{{QStringLiteral("Welcome"), State::done},
                               {QStringLiteral("Profile"), State::done},
                               {QStringLiteral("Admin"), State::done},
                               {QStringLiteral("Receipts"), State::current}}));
}

// Table-driven test. Each case starts a fresh harness at its step, sets its inputs, presses the
// primary button and expects stepAfter. Error checks run only when the wizard stays put. In that
// case every field of the step is checked: a listed field must show its message and have its
// "error" property set, and an unlisted field must show neither.
TEST(SetupWizard, InvalidStepsStayWithTheirMessagesUnderTheFields) {
    struct Case {
        const char* name;
        int step;
        std::map<std::string, QString> input;
        std::map<std::string, QString> errors; // fields of the step not listed must show none
        int stepAfter;
    };
    // The keys are the same step numbers that goToStep takes.
    const std::map<int, std::vector<std::string>> fieldsOfStep = {
        {1, {"pharmacyNameField"}},
        {2, {"adminNameField", "usernameField", "passwordField", "confirmPasswordField"}},
        {3, {"deviceCodeField", "receiptPrefixField"}},
    };
    const QString required = QStringLiteral("Required");
    const QString tooShort = QStringLiteral("Enter a password with at least 6 characters.");
    const std::map<std::string, QString> goodAdmin = {{"adminNameField", q("Ama Mensah")},
                                                      {"usernameField", q("admin")}};
    // Starts from a valid name and username so only the password rules decide each case.
    const auto withPasswords = [&](const char* password, const char* confirm) {
        auto input = goodAdmin;
        input["passwordField"] = q(password);
        input["confirmPasswordField"] = q(confirm);
        return input;
    };
    // Three spaces as a pharmacy name count as Required, so names are judged after trimming,
    // unlike passwords. Values not listed for the receipt step are left as the wizard filled them.
    const std::vector<Case> cases = {
        {"blank pharmacy name", 1, {{"pharmacyNameField", q("   ")}}, {{"pharmacyNameField", required}}, 1},
        {"pharmacy name only", 1, {{"pharmacyNameField", q("Harbor Lane Pharmacy")}}, {}, 2},
        {"administrator all blank",
         2,
         {},
         {{"adminNameField", required},
          {"usernameField", required},
          {"passwordField", required},
          {"confirmPasswordField", required}},
         2},
        // A password is never trimmed: blanks are characters, and the first administrator needs
        // six of them like every other account.
        {"short password of blanks", 2, withPasswords("   ", ""), {{"passwordField", tooShort},
                                                                  {"confirmPasswordField", required}}, 2},
        {"password of six blanks", 2, withPasswords("      ", "      "), {}, 3},
        {"passwords differ", 2, withPasswords("secret1", "secret2"),
         {{"confirmPasswordField", q("Passwords must match")}}, 2},
        {"passwords differ only by a blank", 2, withPasswords("secret1", "secret1 "),
         {{"confirmPasswordField", q("Passwords must match")}}, 2},
        {"one-character password", 2, withPasswords("x", "x"), {{"passwordField", tooShort}}, 2},
        {"five characters", 2, withPasswords("abcde", "abcde"), {{"passwordField", tooShort}}, 2},
        {"six characters", 2, withPasswords("abcdef", "abcdef"), {}, 3},
        {"blank device code and prefix",
         3,
         {{"deviceCodeField", q("")}, {"receiptPrefixField", q("  ")}},
         {{"deviceCodeField", required}, {"receiptPrefixField", required}},
         3},
    };
    for (const Case& c : cases) {
        // All the cases share one loop, so the trace labels each failure with its case.
        SCOPED_TRACE(c.name);
        Harness h;
        h.goToStep(c.step);
        for (const auto& [field, text] : c.input) {
            h.edit(field.c_str())->setText(text);
        }
        h.next();
        EXPECT_EQ(h.wizard->currentStep(), c.stepAfter);
        // Once the step has been left, its fields are no longer the ones on show, so the message
        // checks apply only when the wizard stays.
        if (c.stepAfter != c.step) {
            continue;
        }
        for (const std::string& field : fieldsOfStep.at(c.step)) {
            const auto expected = c.errors.find(field);
            EXPECT_EQ(h.errorUnder(field.c_str()), expected == c.errors.end() ? QString() : expected->second)
                << field;
            EXPECT_EQ(h.edit(field.c_str())->property("error").toBool(), expected != c.errors.end()) << field;
        }
        // A failed validation writes nothing: setup stays incomplete and no pharmacy record
        // exists.
        EXPECT_FALSE(h.state->setupComplete());
        EXPECT_FALSE(h.store.db->loadPharmacy().has_value());
    }
}

TEST(SetupWizard, MessagesGoOnceTheFieldIsEditedAndClearWhenValid) {
    Harness h;
    h.goToStep(1);
    h.next();
    EXPECT_EQ(h.errorUnder("pharmacyNameField"), QStringLiteral("Required"));
    // Fields are checked by the primary button; editing a field takes its message away.
    QTest::keyClicks(h.edit("pharmacyNameField"), QStringLiteral("Harbor"));
    EXPECT_EQ(h.errorUnder("pharmacyNameField"), QString());
    // With a name now typed the step passes, which shows the earlier failure left no lasting
    // block.
    h.next();
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::adminStep);
    // Returning to a step that passed must not bring back its old message or error styling.
    h.click("backButton");
    EXPECT_EQ(h.errorUnder("pharmacyNameField"), QString());
    EXPECT_FALSE(h.edit("pharmacyNameField")->property("error").toBool());
}

TEST(SetupWizard, SuggestedPrefixFollowsTheNameUntilThePrefixIsTyped) {
    Harness h;
    h.goToStep(1);
    QLineEdit* name = h.edit("pharmacyNameField");
    QLineEdit* prefix = h.edit("receiptPrefixField");
    // With an empty name the prefix field shows the default suggestion.
    EXPECT_EQ(prefix->text(), QStringLiteral("TMD"));
    QTest::keyClicks(name, QStringLiteral("Harbor Lane Pharmacy"));
    // The suggestion takes the first letter of each word, so a three-word name gives three
    // capitals.
    EXPECT_EQ(prefix->text(), QStringLiteral("HLP"));
    // Select-all then Backspace empties the name through key events, so the suggestion updates as
    // it would for a user.
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_EQ(name->text(), QString());
    EXPECT_EQ(prefix->text(), QStringLiteral("TMD")) << "an empty name suggests the default prefix";
    QTest::keyClicks(name, QStringLiteral("St. Mary's"));
    // "St." and "Mary's" each give one letter, so the apostrophe does not start a new word.
    EXPECT_EQ(prefix->text(), QStringLiteral("SM"));
    // Prefix changes driven by the name do not count as the user editing the prefix.
    EXPECT_FALSE(h.wizard->prefixEdited());

    h.next();
    h.fillAdmin();
    ASSERT_EQ(h.wizard->currentStep(), SetupWizard::receiptStep);
    // Select-all makes the typed text replace the suggestion instead of being appended to it.
    QTest::keyClick(prefix, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(prefix, QStringLiteral("hl-01"));
    EXPECT_EQ(prefix->text(), QStringLiteral("HL-01")) << "letters are typed as capitals";
    EXPECT_TRUE(h.wizard->prefixEdited());

    // Two Back presses go from receipt to admin to profile.
    h.click("backButton");
    h.click("backButton");
    ASSERT_EQ(h.wizard->currentStep(), SetupWizard::pharmacyStep);
    QTest::keyClicks(name, QStringLiteral(" Central"));
    EXPECT_EQ(prefix->text(), QStringLiteral("HL-01")) << "a typed prefix is left alone";

    // These three presses move from profile to admin to receipt and then finish, all with the kept
    // values.
    h.next();
    h.next();
    h.next();
    ASSERT_TRUE(h.state->setupComplete());
    // The store keeps only capitals and digits of the typed prefix.
    EXPECT_EQ(h.store.db->loadPharmacy()->receiptPrefix, std::optional<std::string>("HL01"));
}

TEST(SetupWizard, BackKeepsEveryEnteredValue) {
    Harness h;
    h.goToStep(1);
    h.edit("pharmacyNameField")->setText(QStringLiteral("Harbor Lane Pharmacy"));
    h.find<QPlainTextEdit>("addressField")->setPlainText(QStringLiteral("12 Harbor Lane\nAccra"));
    h.edit("phoneField")->setText(QStringLiteral("0302000000"));
    h.edit("tinField")->setText(QStringLiteral("C0012345678"));
    h.edit("vatNumberField")->setText(QStringLiteral("V-998"));
    h.edit("licenseField")->setText(QStringLiteral("PC/2025/17"));
    h.next();
    h.fillAdmin();
    // The device code is typed but never submitted, yet Back must still keep it.
    h.edit("deviceCodeField")->setText(QStringLiteral("T7"));

    h.click("backButton");
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::adminStep);
    EXPECT_EQ(h.edit("adminNameField")->text(), QStringLiteral("Ama Mensah"));
    EXPECT_EQ(h.edit("usernameField")->text(), QStringLiteral("admin"));
    EXPECT_EQ(h.edit("passwordField")->text(), QStringLiteral("secret1"));
    EXPECT_EQ(h.edit("confirmPasswordField")->text(), QStringLiteral("secret1"));
    // Together with the first Back this makes three: receipt, admin, profile, then welcome.
    h.click("backButton");
    h.click("backButton");
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::welcomeStep);
    EXPECT_FALSE(h.button("backButton")->isVisible());

    h.next();
    EXPECT_EQ(h.edit("pharmacyNameField")->text(), QStringLiteral("Harbor Lane Pharmacy"));
    EXPECT_EQ(h.find<QPlainTextEdit>("addressField")->toPlainText(), QStringLiteral("12 Harbor Lane\nAccra"));
    EXPECT_EQ(h.edit("phoneField")->text(), QStringLiteral("0302000000"));
    EXPECT_EQ(h.edit("tinField")->text(), QStringLiteral("C0012345678"));
    EXPECT_EQ(h.edit("vatNumberField")->text(), QStringLiteral("V-998"));
    EXPECT_EQ(h.edit("licenseField")->text(), QStringLiteral("PC/2025/17"));
    // The kept values pass validation again, so two presses reach the receipt step.
    h.next();
    h.next();
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::receiptStep);
    EXPECT_EQ(h.edit("deviceCodeField")->text(), QStringLiteral("T7"));
    // The prefix was never typed, so it is still the suggestion made from the name.
    EXPECT_EQ(h.edit("receiptPrefixField")->text(), QStringLiteral("HLP"));
}

TEST(SetupWizard, FinishingByKeyboardWritesThePharmacyAndAdministratorAndSignsIn) {
    Harness h;
    // Enter on the focused "Start Setup" presses it.
    QTest::keyClick(h.button("nextButton"), Qt::Key_Return);
    ASSERT_EQ(h.wizard->currentStep(), SetupWizard::pharmacyStep);

    // The surrounding spaces are dropped in the stored name, as the pharmacy checks below show.
    QTest::keyClicks(h.edit("pharmacyNameField"), QStringLiteral("  Harbor Lane Pharmacy  "));
    auto* address = h.find<QPlainTextEdit>("addressField");
    QTest::keyClicks(address, QStringLiteral("12 Harbor Lane"));
    // Return in the multi-line address inserts a line break instead of submitting the step.
    QTest::keyClick(address, Qt::Key_Return);
    QTest::keyClicks(address, QStringLiteral("Accra"));
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::pharmacyStep) << "Enter in the address is a new line";
    QTest::keyClicks(h.edit("phoneField"), QStringLiteral("0302000000"));
    // A TIN made only of blanks is stored as absent.
    QTest::keyClicks(h.edit("tinField"), QStringLiteral("  "));
    // Return in a single-line field submits the step, even from a field other than the last one.
    QTest::keyClick(h.edit("phoneField"), Qt::Key_Return);
    ASSERT_EQ(h.wizard->currentStep(), SetupWizard::adminStep);

    // The name and username are stored trimmed; the password is typed without padding because
    // passwords are not trimmed.
    QTest::keyClicks(h.edit("adminNameField"), QStringLiteral(" Ama Mensah "));
    QTest::keyClicks(h.edit("usernameField"), QStringLiteral("  admin  "));
    QTest::keyClicks(h.edit("passwordField"), QStringLiteral("secret"));
    QTest::keyClicks(h.edit("confirmPasswordField"), QStringLiteral("secret"));
    // Keypad Enter submits just as Return does.
    QTest::keyClick(h.edit("confirmPasswordField"), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(h.wizard->currentStep(), SetupWizard::receiptStep);

    QLineEdit* device = h.edit("deviceCodeField");
    // The device code field starts with a default value, so select-all makes T2 replace it.
    QTest::keyClick(device, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(device, QStringLiteral("T2"));
    // What the buttons show while the controller works.
    std::vector<bool> buttonsEnabledWhileBusy;
    // Using the wizard as context ties the connection's lifetime to the wizard. Button states are
    // recorded only on change signals where the controller reports busy.
    QObject::connect(h.state.get(), &AppState::changed, h.wizard.get(), [&] {
        if (h.state->busy()) {
            buttonsEnabledWhileBusy.push_back(h.button("nextButton")->isEnabled() ||
                                              h.button("backButton")->isEnabled());
        }
    });
    QTest::keyClick(device, Qt::Key_Return);

    // Exactly one busy notification arrived, and at that moment both buttons were disabled.
    EXPECT_EQ(buttonsEnabledWhileBusy, std::vector<bool>{false});
    EXPECT_TRUE(h.state->setupComplete());
    // A successful finish routes to the shell and signs the new administrator in with the "admin"
    // role.
    EXPECT_EQ(h.state->route(), TopLevelRoute::shell);
    ASSERT_TRUE(h.state->currentUser().has_value());
    EXPECT_EQ(h.state->currentUser()->name, "Ama Mensah");
    EXPECT_EQ(h.state->currentUser()->username, "admin");
    EXPECT_EQ(h.state->currentUser()->role, "admin");

    const auto pharmacy = h.store.db->loadPharmacy();
    ASSERT_TRUE(pharmacy.has_value());
    EXPECT_EQ(pharmacy->name, "Harbor Lane Pharmacy");
    EXPECT_EQ(pharmacy->address, std::optional<std::string>("12 Harbor Lane\nAccra"));
    EXPECT_EQ(pharmacy->phone, std::optional<std::string>("0302000000"));
    EXPECT_EQ(pharmacy->tin, std::nullopt);
    EXPECT_EQ(pharmacy->receiptPrefix, std::optional<std::string>("HLP"));
    // The device code is stored as a setting, not as part of the pharmacy record.
    EXPECT_EQ(h.store.db->getSetting("device_code"), std::optional<std::string>("T2"));
    // The typed password is the administrator's password.
    EXPECT_TRUE(h.store.db->authenticateUser("secret", "admin").has_value());
}

TEST(SetupWizard, FailedSetupStaysWithTheErrorAndCanBeFinishedAgain) {
    Harness h;
    h.goToStep(3);
    // Closing the database makes the final write fail; the message checked below is the one the
    // controller reports.
    h.store.db->close();
    h.next();

    const QString message = QStringLiteral("Database has not been initialized.");
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::receiptStep);
    EXPECT_FALSE(h.state->currentUser().has_value());
    EXPECT_TRUE(h.find<QWidget>("setupErrorRow")->isVisible());
    EXPECT_EQ(h.find<StatusPill>("setupErrorPill")->text(), message);
    EXPECT_EQ(h.find<StatusPill>("setupErrorPill")->tone(), StatusTone::danger);
    // The failure appears both in the error row and as exactly one danger toast.
    const auto toasts = h.wizard->findChildren<AppToast*>();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.front()->text(), message);
    EXPECT_EQ(toasts.front()->tone(), StatusTone::danger);
    EXPECT_EQ(h.edit("deviceCodeField")->text(), QStringLiteral("T1"));
    EXPECT_EQ(h.edit("receiptPrefixField")->text(), QStringLiteral("HLP"));
    // The primary button is enabled again after the failure, so the user can retry.
    EXPECT_TRUE(h.button("nextButton")->isEnabled());
    h.screenshot("setup-wizard-4-receipt-failed.png");

    h.click("backButton");
    EXPECT_EQ(h.edit("passwordField")->text(), QStringLiteral("secret1"));
    // The error belongs to the controller, not to a step, so it stays visible on other steps.
    EXPECT_TRUE(h.find<QWidget>("setupErrorRow")->isVisible()) << "the controller still holds its error";
    h.next();

    // After the store is reopened, the same entered values finish setup and the error row goes
    // away.
    h.store.open();
    h.next();
    EXPECT_TRUE(h.state->setupComplete());
    EXPECT_EQ(h.state->currentUser()->username, "admin");
    EXPECT_FALSE(h.find<QWidget>("setupErrorRow")->isVisible());
}

TEST(SetupWizard, NarrowWindowHasNoRailAndTheStepsStillWork) {
    Harness h(QSize(800, 720));
    // At 800 pixels wide the progress rail is hidden.
    EXPECT_FALSE(h.find<QWidget>("setupRail")->isVisible());
    h.goToStep(1);
    // The three 300-wide compliance fields wrap rather than run past the card.
    auto* step = h.find<QWidget>("pharmacyStep");
    for (const char* name : {"tinField", "vatNumberField", "licenseField"}) {
        QWidget* box = h.edit(name)->parentWidget();
        // Maps each field box into the step's coordinates; the whole box must lie inside the
        // step's rect.
        const QRect inStep(box->mapTo(step, QPoint(0, 0)), box->size());
        EXPECT_TRUE(step->rect().contains(inStep)) << name;
    }
    h.fillPharmacy();
    h.fillAdmin();
    h.next();
    EXPECT_TRUE(h.state->setupComplete());
    EXPECT_TRUE(h.state->currentUser().has_value());

    // Widening the window brings the rail back, so rail visibility follows the width both ways.
    h.wizard->resize(1280, 720);
    QApplication::processEvents();
    EXPECT_TRUE(h.find<QWidget>("setupRail")->isVisible());
}

TEST(SetupWizard, ConnectCloudAppearsOnlyWithCloudSettingsAndBackLeavesCloudMode) {
    // Non-empty cloud settings make hasCloudConfig true, which is what shows the connect-cloud
    // button.
    Harness h(QSize(1280, 720), CloudConfig{"https://cloud.example.test", "publishable", "ref"});
    ASSERT_TRUE(h.state->hasCloudConfig());
    EXPECT_TRUE(h.button("connectCloudButton")->isVisible());
    h.click("connectCloudButton");

    EXPECT_TRUE(h.wizard->cloudMode());
    EXPECT_FALSE(h.button("connectCloudButton")->isVisible());
    EXPECT_TRUE(h.button("backButton")->isVisible());
    EXPECT_EQ(h.button("nextButton")->text(), QStringLiteral("Connect Cloud"));
    EXPECT_FALSE(h.find<QWidget>("welcomeStep")->isVisible());
    using Rail = std::vector<std::pair<QString, State>>;
    // Cloud mode replaces the four-step rail with two entries: Welcome done, Cloud current.
    EXPECT_EQ(railOf(h), (Rail{{QStringLiteral("Welcome"), State::done}, {QStringLiteral("Cloud"), State::current}}));

    h.click("backButton");
    EXPECT_FALSE(h.wizard->cloudMode());
    EXPECT_EQ(h.wizard->currentStep(), SetupWizard::welcomeStep);
    // Back leaves cloud mode and restores the full four-step rail.
    EXPECT_EQ(railOf(h).size(), 4u);
    EXPECT_TRUE(h.button("connectCloudButton")->isVisible());
    h.next();
    EXPECT_FALSE(h.button("connectCloudButton")->isVisible()) << "only on the welcome step";
}

TEST(SetupWizard, ScreenshotOfEachStep) {
    Harness h;
    h.screenshot("setup-wizard-1-welcome.png");
    h.next();
    // The second press with an empty name fails validation, so the screenshot captures the
    // Required message.
    h.next();
    h.screenshot("setup-wizard-2-profile-errors.png");
    h.edit("pharmacyNameField")->setText(QStringLiteral("Harbor Lane Pharmacy"));
    h.find<QPlainTextEdit>("addressField")->setPlainText(QStringLiteral("12 Harbor Lane\nOsu, Accra"));
    h.edit("phoneField")->setText(QStringLiteral("024 555 0192"));
    h.screenshot("setup-wizard-2-profile.png");
    h.next();
    h.edit("adminNameField")->setText(QStringLiteral("Ama Mensah"));
    h.edit("usernameField")->setText(QStringLiteral("ama@harborlane.example"));
    h.edit("passwordField")->setText(QStringLiteral("secret1"));
    h.edit("confirmPasswordField")->setText(QStringLiteral("secret2"));
    // The mismatched confirmation keeps the admin step, so the screenshot shows the mismatch
    // message.
    h.next();
    h.screenshot("setup-wizard-3-admin.png");
    h.edit("confirmPasswordField")->setText(QStringLiteral("secret1"));
    h.next();
    h.screenshot("setup-wizard-4-receipt.png");
}

// Grabs directly because Harness::screenshot expects a 1280 by 720 image.
TEST(SetupWizard, ScreenshotOfTheNarrowLayout) {
    Harness h(QSize(800, 720));
    h.next();
    QApplication::processEvents();
    const QImage image = h.wizard->grab().toImage();
    EXPECT_EQ(image.size(), QSize(800, 720));
    EXPECT_TRUE(image.save(outputPath(QStringLiteral("setup-wizard-narrow-profile.png"))));
}

} // namespace
} // namespace tallymed
