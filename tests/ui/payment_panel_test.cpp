/*
 * Drives the point-of-sale payment panel through its real widgets and checks what a cashier would
 * see and what gets stored. The fixture stocks three products, initializes the app state, and
 * leaves signing in and opening the panel to each test, which must sign in before open() and
 * usually adds items afterwards. Tests act through typed text, mouse clicks, F10, and direct calls
 * to pay(), payFromShortcut() and selectMethod(). They then read labels, button state, toasts, the
 * receipts passed to the panel's callback, and the sales table. The last test checks the payment
 * method mark widget and its helper functions on their own.
 */
#include "app/app_state.h"
#include "app/cart_controller.h"
#include "core/auth/permissions.h"
#include "core/models/row_reader.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/theme.h"
#include "ui/pos/payment_method_mark.h"
#include "ui/pos/payment_panel.h"
#include "ui/pos/payment_panel_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::outputPath;

using test::SetUpStore;

// Replaces a field's text as a cashier would: select everything, then type (an empty text is a
// Backspace), so the field reports a user edit.
void typeInto(QLineEdit* field, const QString& text) {
    // Selecting everything first makes the typed text replace the old content instead of being
    // inserted at the cursor, so "100" over "50.00" leaves "100", not "50.00100".
    field->setFocus();
    field->selectAll();
    // keyClicks with an empty string would send no key at all, leaving the old text and no edit,
    // so clearing is done with a Backspace over the selection.
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(field, text);
    }
}

// A signed-in controller over a set-up store with three products in stock, and a payment panel
// in a shown window of the register's right-pane width.
class PaymentPanelTest : public ::testing::Test {
protected:
    // Each product gets 20 units, more than any cart here needs; the state is initialized only
    // once the products and stock exist.
    void SetUp() override {
        addStockedProduct("Vitamin C 1000mg", 100.0);
        addStockedProduct("Paracetamol 500mg", 45.5);
        addStockedProduct("Amoxicillin 250mg", 12.0);
        state.initialize();
    }

    // Adds a product at the given default price and receives 20 units at that same selling price
    // with a fixed receivedAt, ticking the store before each of the two writes.
    void addStockedProduct(const std::string& name, double price) {
        ProductInput product;
        product.name = name;
        product.defaultSellingPrice = price;
        store.tick();
        const std::string id = store.db->addProduct(product, store.pharmacy.id);
        store.tick();
        store.db->receiveStock(store.admin.id,
                               StockReceiptInput{.productId = id, .quantity = 20, .sellingPrice = price,
                                                 .receivedAt = DateTime{2025, 3, 5, 8, 0, 0}},
                               store.pharmacy.id);
    }

    // Ticks the store before each sign-in, as the product writes do, then signs in through the
    // shared fixture.
    void signIn(const std::string& username, const std::string& password) {
        store.tick();
        test::signIn(state, username, password);
    }

    void signInAdmin() { signIn("admin", SetUpStore::adminPassword); }

    // Signs in a "till" user with the "cashier" role holding only the given permissions, for the
    // tests about what a restricted cashier may do.
    void signInWithPermissions(const PermissionSet& permissions) {
        test::signInWithPermissions(state, store, "till", "cashier", permissions);
    }

    // An ASSERT inside a void helper only returns from the helper, so a window that is never
    // exposed is reported while the calling test goes on.
    void open() {
        window = std::make_unique<QWidget>();
        window->resize(480, 1000);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new PaymentPanel(
            state, cart, [this](const ReceiptData& receipt) { receipts.push_back(receipt); }, window.get());
        layout->addWidget(panel);
        // The stretch takes the height the panel does not claim, so the panel sits at the top of
        // the 1000 px window.
        layout->addStretch(1);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Looks the product up by exact name in the state's product list; an unknown name records a
    // non-fatal failure and leaves the cart unchanged.
    void add(const std::string& name) {
        for (const ProductStock& product : state.products()) {
            if (product.product.name == name) {
                cart.addProduct(product);
                return;
            }
        }
        ADD_FAILURE() << "no product " << name;
    }

    // Uses EXPECT rather than ASSERT, so a missing object name is reported and nullptr is
    // returned; most callers dereference the result at once.
    template <class T> T* child(const char* objectName) const {
        T* widget = panel->findChild<T*>(QString::fromLatin1(objectName));
        EXPECT_NE(widget, nullptr) << objectName;
        return widget;
    }

    QLineEdit* cashField() const { return child<QLineEdit>("cashField"); }
    QLineEdit* discountField() const { return child<QLineEdit>("discountField"); }
    QLineEdit* referenceField() const { return child<QLineEdit>("referenceField"); }
    AppButton* payButton() const { return child<AppButton>("payButton"); }
    QLabel* changeLabel() const { return child<QLabel>("changeLabel"); }
    // Visibility is judged relative to the panel, and a hidden label yields an empty string, so an
    // empty QString() means "no message shown" even if old text remains in the label.
    QString errorUnder(const char* objectName) const {
        QLabel* label = child<QLabel>(objectName);
        return label->isVisibleTo(panel) ? label->text() : QString();
    }

    // Matches tiles by method code and returns nullptr when none matches, which is why the mobile
    // money test asserts on it before clicking.
    PaymentMethodTile* tile(const std::string& code) const {
        for (PaymentMethodTile* t : panel->findChildren<PaymentMethodTile*>()) {
            if (t->method().code == code) {
                return t;
            }
        }
        return nullptr;
    }

    // Reads toasts from the whole window rather than from the panel alone.
    QStringList toastTexts() const {
        return test::toastTexts(*window);
    }

    // Counts rows straight from the sales table, independently of the receipts callback, so a
    // refused sale can be shown to have stored nothing.
    std::int64_t salesCount() {
        return read::integer(store.db->query("SELECT COUNT(*) AS n FROM sales").at(0), "n");
    }

    void savePng(const QString& fileName) {
        // Size changes climb the widget tree one posted layout request per level.
        QTest::qWait(50);
        // The grab is saved under the test output path, and a failed save only fails this
        // expectation.
        EXPECT_TRUE(panel->grab().save(outputPath(fileName)));
    }

    // Members are built in declaration order, so the store exists before state takes its database
    // and clock.
    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    CartController cart;
    // The window owns the panel through Qt parenting and is destroyed before cart and state, so
    // the panel never outlives the objects it was given.
    std::unique_ptr<QWidget> window;
    PaymentPanel* panel = nullptr;
    std::vector<ReceiptData> receipts;
};

TEST_F(PaymentPanelTest, CashFollowsTheTotalUntilTypedAndPayIsEnabledOnlyWhenItCovers) {
    signInAdmin();
    open();
    add("Paracetamol 500mg");

    EXPECT_EQ(cashField()->text(), QStringLiteral("45.50"));
    EXPECT_EQ(changeLabel()->text(), QStringLiteral("Change GHS 0.00"));
    EXPECT_EQ(changeLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF15B886));
    EXPECT_EQ(payButton()->text(), QStringLiteral("Take payment - GHS 45.50"));
    EXPECT_TRUE(payButton()->isEnabled());
    EXPECT_EQ(child<StatusPill>("itemCountPill")->text(), QStringLiteral("1 item"));

    QTest::mouseClick(child<AppButton>("tender50Button"), Qt::LeftButton);
    EXPECT_EQ(cashField()->text(), QStringLiteral("50.00"));
    EXPECT_EQ(changeLabel()->text(), QStringLiteral("Change GHS 4.50"));

    // A new line does not overwrite the cash the cashier chose; 57.50 is no longer covered, and
    // the greyed-out pay button says why instead of leaving the cashier guessing.
    add("Amoxicillin 250mg");
    // Adding Amoxicillin at 12.00 raises the total to 57.50 while the chosen 50.00 stays, leaving
    // 7.50 short.
    EXPECT_EQ(child<StatusPill>("itemCountPill")->text(), QStringLiteral("2 items"));
    EXPECT_EQ(cashField()->text(), QStringLiteral("50.00"));
    EXPECT_EQ(payButton()->text(), QStringLiteral("Take payment - GHS 57.50"));
    EXPECT_FALSE(payButton()->isEnabled());
    EXPECT_EQ(changeLabel()->text(), QStringLiteral("Short GHS 7.50"));
    EXPECT_EQ(changeLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(AppTheme::error));
    EXPECT_EQ(child<QLabel>("payHintLabel")->text(), QStringLiteral("Cash amount must cover total"));
    // The shortcut still runs against an uncovered total and must show the field error without
    // storing a sale.
    panel->payFromShortcut();
    EXPECT_EQ(errorUnder("cashErrorLabel"), QStringLiteral("Cash amount must cover total"));
    EXPECT_EQ(salesCount(), 0);

    // 100 minus 57.50 leaves 42.50 change, and the typed edit clears the earlier error.
    typeInto(cashField(), QStringLiteral("100"));
    EXPECT_EQ(errorUnder("cashErrorLabel"), QString()) << "a corrected field drops its message";
    EXPECT_TRUE(payButton()->isEnabled());
    EXPECT_EQ(changeLabel()->text(), QStringLiteral("Change GHS 42.50"));
    savePng(QStringLiteral("payment_panel_cash_change.png"));

    QTest::mouseClick(payButton(), Qt::LeftButton);
    // The receipt records what was handed over, 100, and the 42.50 change, across both lines.
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].sale.paymentMethod, "Cash");
    EXPECT_DOUBLE_EQ(receipts[0].sale.amountPaid, 100.0);
    EXPECT_DOUBLE_EQ(receipts[0].sale.changeDue, 42.5);
    EXPECT_EQ(receipts[0].lines.size(), 2u);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Sale completed.")));
    EXPECT_EQ(errorUnder("cashErrorLabel"), QString());
}

TEST_F(PaymentPanelTest, ExactAndTypedCashAndAnUnreadableCashField) {
    signInAdmin();
    open();
    add("Amoxicillin 250mg");
    // "1,000" is not read as a number, so cashReceived() is 0 and the 12.00 total is not covered.
    typeInto(cashField(), QStringLiteral("1,000"));
    EXPECT_EQ(panel->cashReceived(), 0.0);
    EXPECT_FALSE(payButton()->isEnabled());

    QTest::mouseClick(child<AppButton>("exactTenderButton"), Qt::LeftButton);
    EXPECT_EQ(cashField()->text(), QStringLiteral("12.00"));
    EXPECT_TRUE(payButton()->isEnabled());
    EXPECT_EQ(child<QLabel>("payHintLabel")->text(), QStringLiteral("Press F10 to pay"));

    // "Exact" is the total due, whatever it becomes: an item scanned afterwards moves the cash
    // with it, and the sale can still be paid. It used to stay at the old total, greying out pay.
    add("Vitamin C 1000mg");
    // Vitamin C adds 100.00 to the exact 12.00, so the cash follows to 112.00.
    EXPECT_EQ(cashField()->text(), QStringLiteral("112.00"));
    EXPECT_TRUE(payButton()->isEnabled());

    // Cleared by hand, the field refuses the sale; the next change of the total fills it again,
    // because only a typed amount that is still there is kept.
    typeInto(cashField(), QString());
    EXPECT_FALSE(payButton()->isEnabled());
    add("Amoxicillin 250mg");
    // After the field is cleared, another Amoxicillin makes 112.00 plus 12.00, and the empty field
    // is refilled with 124.00.
    EXPECT_EQ(cashField()->text(), QStringLiteral("124.00"));
    EXPECT_TRUE(payButton()->isEnabled());
}

// The tiles are where the cashier's hand goes without looking. Choosing another method moved every
// tile by 18 px (the reference block is taller than the cash block, and the block under the cart
// grew), and switching a method off in the settings moved every tile after it.
TEST_F(PaymentPanelTest, TilesKeepTheirPlacesAcrossMethodsAndWhenOneIsSwitchedOff) {
    signInAdmin();
    open();
    add("Paracetamol 500mg");
    // Waits briefly for posted layouts, then maps each visible tile's code to its rectangle in
    // panel coordinates, so hidden tiles drop out of the comparison.
    const auto places = [this] {
        QTest::qWait(20);
        std::map<std::string, QRect> out;
        for (PaymentMethodTile* t : panel->findChildren<PaymentMethodTile*>()) {
            if (t->isVisible()) {
                out[t->method().code] = QRect(t->mapTo(panel, QPoint(0, 0)), t->size());
            }
        }
        return out;
    };
    const auto payPlace = [this] { return QRect(payButton()->mapTo(panel, QPoint(0, 0)), payButton()->size()); };
    const std::map<std::string, QRect> start = places();
    const QRect payAtStart = payPlace();
    // At least four tiles are needed so that one can be switched off and several remain to be
    // compared.
    ASSERT_GE(start.size(), 4u);
    for (const auto& [code, rect] : start) {
        SCOPED_TRACE(code);
        // Every code is selected in turn, and neither the tiles nor the pay button may move by a
        // pixel.
        panel->selectMethod(code);
        ASSERT_EQ(panel->selectedMethodCode(), code);
        EXPECT_EQ(places(), start);
        EXPECT_EQ(payPlace(), payAtStart);
    }
    // Cash is selected again before the settings change so the switched-off method is not the
    // selected one.
    panel->selectMethod("cash");

    // Off goes the second tile: its place stays empty, the others stay put.
    const std::string off = std::next(start.begin())->first;
    std::vector<PaymentMethodUpdate> updates;
    // Every method is resent with its own flags and sort order, and only the chosen code has
    // enabled turned off.
    for (const PaymentMethodOption& method : state.paymentMethods()) {
        updates.push_back(
            {method.code, method.enabled && method.code != off, method.requiresReference, method.sortOrder});
    }
    state.updatePaymentMethods(updates);
    std::map<std::string, QRect> expected = start;
    expected.erase(off);
    EXPECT_EQ(places(), expected);
    EXPECT_EQ(payPlace(), payAtStart);
}

TEST_F(PaymentPanelTest, ATotalSummedJustAboveItsShownAmountIsPaidWithTheShownCash) {
    // The lozenge is added after SetUp, and add() still finds it in the state's product list.
    addStockedProduct("Lozenge", 0.10);
    signInAdmin();
    open();
    for (int i = 0; i < 3; ++i) {
        add("Lozenge");
    }
    // Three additions of 0.10 in double arithmetic give 0.30000000000000004, just above 0.3, while
    // the panel shows GHS 0.30.
    ASSERT_GT(panel->totalDue(), 0.3) << "the sum this case is about";
    EXPECT_EQ(payButton()->text(), QStringLiteral("Take payment - GHS 0.30"));

    // 0.29 stays refused, but 0.30 must be accepted because it covers the shown amount even though
    // it is below the raw sum.
    typeInto(cashField(), QStringLiteral("0.29"));
    EXPECT_FALSE(payButton()->isEnabled());
    typeInto(cashField(), QStringLiteral("0.30"));
    EXPECT_TRUE(payButton()->isEnabled());
    EXPECT_EQ(changeLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF15B886));
    QTest::mouseClick(payButton(), Qt::LeftButton);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(errorUnder("cashErrorLabel"), QString());
    // The stored payment is the typed 0.30 with zero change, not a negative remainder from the raw
    // sum.
    EXPECT_DOUBLE_EQ(receipts[0].sale.amountPaid, 0.30);
    EXPECT_DOUBLE_EQ(receipts[0].sale.changeDue, 0.0);
}

TEST_F(PaymentPanelTest, DiscountFieldIsValidatedOnlyWhenPaying) {
    signInAdmin();
    open();
    // Each case pairs a discount text with the message pay() must show and the total due the panel
    // reports before paying.
    struct Case {
        QString text;
        QString message;
        double totalDue;
    };
    // With Vitamin C at 100.00, unreadable or empty text leaves the total at 100; "-5" gives 100 -
    // (-5) = 105; "150" brings it to 0.
    const Case cases[] = {
        {QStringLiteral("abc"), QStringLiteral("Enter 0 or more"), 100.0},
        {QString(), QStringLiteral("Enter 0 or more"), 100.0},
        {QStringLiteral("-5"), QStringLiteral("Enter 0 or more"), 105.0},
        {QStringLiteral("1,5"), QStringLiteral("Enter 0 or more"), 100.0},
        {QStringLiteral("150"), QStringLiteral("Too high"), 0.0},
    };
    add("Vitamin C 1000mg");
    // Garbage typed before any payment attempt must not show a message yet.
    typeInto(discountField(), QStringLiteral("abc"));
    EXPECT_EQ(errorUnder("discountErrorLabel"), QString()) << "shown before paying";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        typeInto(discountField(), c.text);
        EXPECT_DOUBLE_EQ(panel->totalDue(), c.totalDue);
        // Each attempt is refused, so the sales count stays at zero through every case.
        panel->pay();
        EXPECT_EQ(errorUnder("discountErrorLabel"), c.message);
        EXPECT_EQ(salesCount(), 0);
    }

    // A discount of 0 is valid and lets the sale through on the next pay().
    typeInto(discountField(), QStringLiteral("0"));
    panel->pay();
    EXPECT_EQ(errorUnder("discountErrorLabel"), QString());
    EXPECT_EQ(salesCount(), 1);
}

TEST_F(PaymentPanelTest, DiscountWithUntouchedCashKeepsTheCashAndGivesChange) {
    signInAdmin();
    open();
    add("Vitamin C 1000mg");
    // The cash field was never typed into, yet it keeps 100.00 when the 10 discount lowers the
    // total to 90.00, leaving 10.00 change.
    typeInto(discountField(), QStringLiteral("10"));

    EXPECT_EQ(cashField()->text(), QStringLiteral("100.00"));
    EXPECT_EQ(child<FittedMoneyText>("totalDueText")->text(), QStringLiteral("GHS 90.00"));
    EXPECT_EQ(changeLabel()->text(), QStringLiteral("Change GHS 10.00"));
    QTest::mouseClick(payButton(), Qt::LeftButton);

    ASSERT_EQ(receipts.size(), 1u);
    // The stored sale splits the money as paid 100, change 10, discount 10, total 90.
    const Row sale = store.db->query("SELECT amount_paid, change_due, discount, total FROM sales").at(0);
    EXPECT_DOUBLE_EQ(read::real(sale, "amount_paid"), 100.0);
    EXPECT_DOUBLE_EQ(read::real(sale, "change_due"), 10.0);
    EXPECT_DOUBLE_EQ(read::real(sale, "discount"), 10.0);
    EXPECT_DOUBLE_EQ(read::real(sale, "total"), 90.0);
}

TEST_F(PaymentPanelTest, MobileMoneyPaysTheTotalDueWithItsReference) {
    signInAdmin();
    open();
    add("Vitamin C 1000mg");
    ASSERT_NE(tile("mtn_momo"), nullptr);
    // The wallet tile shows its logo rather than a fallback mark.
    EXPECT_TRUE(tile("mtn_momo")->findChild<PaymentMethodMark*>()->showsLogo());
    QTest::mouseClick(tile("mtn_momo"), Qt::LeftButton);

    EXPECT_EQ(panel->selectedMethodCode(), "mtn_momo");
    EXPECT_TRUE(tile("mtn_momo")->isSelected());
    EXPECT_FALSE(tile("cash")->isSelected());
    // A method other than cash hides the cash section and shows the reference section, whose
    // placeholder comes from the method's display name.
    EXPECT_FALSE(child<QWidget>("cashSection")->isVisibleTo(panel));
    EXPECT_TRUE(child<QWidget>("referenceSection")->isVisibleTo(panel));
    EXPECT_EQ(referenceField()->placeholderText(), QStringLiteral("MTN MoMo ref"));
    EXPECT_EQ(child<AppLabeledField>("referenceBox")->label()->text(), QStringLiteral("Reference"));

    typeInto(discountField(), QStringLiteral("10"));
    typeInto(referenceField(), QStringLiteral("MM-240305-88"));
    // The pay button shows the total after the 10 discount, 100.00 minus 10.00.
    EXPECT_EQ(payButton()->text(), QStringLiteral("Take payment - GHS 90.00"));
    savePng(QStringLiteral("payment_panel_mtn_momo_reference.png"));
    QTest::mouseClick(payButton(), Qt::LeftButton);

    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].sale.paymentMethod, "MTN MoMo");
    EXPECT_EQ(receipts[0].sale.paymentReference, std::optional<std::string>("MM-240305-88"));
    const Row sale = store.db->query("SELECT amount_paid, change_due, payment_method_code FROM sales").at(0);
    // A non-cash sale stores the total due, 90, as paid, with no change.
    EXPECT_DOUBLE_EQ(read::real(sale, "amount_paid"), 90.0);
    EXPECT_DOUBLE_EQ(read::real(sale, "change_due"), 0.0);
}

TEST_F(PaymentPanelTest, AMethodThatRequiresAReferenceRefusesABlankOne) {
    signInAdmin();
    std::vector<PaymentMethodUpdate> updates;
    for (const PaymentMethodOption& method : state.paymentMethods()) {
        // Only the card method is marked as requiring a reference; all others keep their enabled
        // flag and sort order.
        updates.push_back({method.code, method.enabled, method.code == "card", method.sortOrder});
    }
    state.updatePaymentMethods(updates);
    open();
    add("Amoxicillin 250mg");
    panel->selectMethod("card");

    // A required reference adds " *" to the field label.
    EXPECT_EQ(child<AppLabeledField>("referenceBox")->label()->text(), QStringLiteral("Reference *"));
    EXPECT_EQ(referenceField()->placeholderText(), QStringLiteral("Card ref"));
    // A reference of only spaces counts as blank and is refused with a field message.
    typeInto(referenceField(), QStringLiteral("   "));
    panel->pay();
    EXPECT_EQ(errorUnder("referenceErrorLabel"), QStringLiteral("Reference is required"));
    EXPECT_EQ(salesCount(), 0);

    typeInto(referenceField(), QStringLiteral("POS-7781"));
    panel->pay();
    EXPECT_EQ(errorUnder("referenceErrorLabel"), QString());
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].sale.paymentReference, std::optional<std::string>("POS-7781"));
}

TEST_F(PaymentPanelTest, WithoutTheDiscountPermissionTheFieldIsDisabledAndTheSaleRefused) {
    // These permissions include accepting cash but not applying discounts, so the panel shows a
    // single tile and a disabled discount field holding "0".
    signInWithPermissions({AppPermission::posSell, AppPermission::paymentsAcceptCash});
    open();
    add("Vitamin C 1000mg");
    EXPECT_FALSE(discountField()->isEnabled());
    EXPECT_EQ(discountField()->text(), QStringLiteral("0"));
    EXPECT_EQ(panel->findChildren<PaymentMethodTile*>().size(), 1);

    // Only the controller's guard stands behind the disabled field: a discount that reaches the
    // pay action anyway is refused with the permission message and the cart stays.
    discountField()->setText(QStringLiteral("5"));
    panel->pay();
    EXPECT_TRUE(receipts.empty());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("You do not have permission to apply sale discounts.")));
    // The refusal leaves the cart's single line in place and stores nothing.
    EXPECT_EQ(cart.items().size(), 1u);
    EXPECT_EQ(salesCount(), 0);
}

TEST_F(PaymentPanelTest, NoPermittedMethodShowsTheNoticeAndF10AsksForAMethod) {
    // With selling allowed but no payment permission, no tile is shown, the notice replaces the
    // tile area, and the reference placeholder falls back to a generic text.
    signInWithPermissions({AppPermission::posSell});
    open();
    add("Amoxicillin 250mg");

    EXPECT_TRUE(child<QWidget>("noPaymentMethodsNotice")->isVisibleTo(panel));
    EXPECT_FALSE(child<QWidget>("paymentMethodTiles")->isVisibleTo(panel));
    EXPECT_FALSE(payButton()->isEnabled());
    EXPECT_EQ(referenceField()->placeholderText(), QStringLiteral("Payment ref"));

    // F10 is sent to the window rather than the panel and produces exactly one toast, asking for a
    // method.
    QTest::keyClick(window.get(), Qt::Key_F10);
    EXPECT_EQ(toastTexts(), QStringList{QStringLiteral("Choose a payment method.")});
    EXPECT_EQ(salesCount(), 0);
}

TEST_F(PaymentPanelTest, AnEmptyCartDisablesTilesAndPayAndF10SaysSo) {
    signInAdmin();
    open();
    EXPECT_EQ(payButton()->text(), QStringLiteral("Add an item to start"));
    EXPECT_FALSE(payButton()->isEnabled());
    EXPECT_EQ(child<StatusPill>("itemCountPill")->text(), QStringLiteral("0 items"));
    // The admin sees six tiles here, all disabled while the cart is empty.
    const auto tiles = panel->findChildren<PaymentMethodTile*>();
    ASSERT_EQ(tiles.size(), 6);
    for (const PaymentMethodTile* t : tiles) {
        EXPECT_FALSE(t->isEnabled()) << t->method().code;
    }

    QTest::keyClick(window.get(), Qt::Key_F10);
    EXPECT_EQ(toastTexts(), QStringList{QStringLiteral("Add at least one item before paying.")});
    EXPECT_EQ(salesCount(), 0);

    add("Amoxicillin 250mg");
    // The same product added twice counts as two items and reaches the receipt as one line with
    // quantity 2.
    add("Amoxicillin 250mg");
    EXPECT_EQ(child<StatusPill>("itemCountPill")->text(), QStringLiteral("2 items"));
    EXPECT_TRUE(tile("card")->isEnabled());
    // F10 pays exactly as the button would.
    QTest::keyClick(window.get(), Qt::Key_F10);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].lines.at(0).quantity, 2);
}

TEST_F(PaymentPanelTest, WhilePayingTheButtonReadsProcessingAndF10StartsNoSecondSale) {
    signInAdmin();
    open();
    add("Amoxicillin 250mg");
    QStringList labelsWhileBusy;
    int busyNotifications = 0;
    // Connected after the panel, so the panel has redrawn when this runs.
    QObject::connect(&state, &AppState::changed, window.get(), [&] {
        if (state.busy()) {
            ++busyNotifications;
            // A pay button that was still enabled while busy would show up in the recorded text
            // with " (enabled)".
            labelsWhileBusy << payButton()->text() + (payButton()->isEnabled() ? QStringLiteral(" (enabled)") : QString());
            // A second payment attempt made while the first is in progress must not start another
            // sale.
            panel->payFromShortcut();
        }
    });
    QTest::keyClick(window.get(), Qt::Key_F10);

    // Exactly one busy notification, one receipt and one stored sale show that the nested shortcut
    // did nothing.
    EXPECT_EQ(busyNotifications, 1);
    EXPECT_EQ(labelsWhileBusy, QStringList{QStringLiteral("Processing...")});
    EXPECT_EQ(receipts.size(), 1u);
    EXPECT_EQ(salesCount(), 1);
}

TEST_F(PaymentPanelTest, AStoreFailureKeepsCartFieldsAndSelection) {
    signInAdmin();
    open();
    add("Amoxicillin 250mg");
    panel->selectMethod("telecel_cash");
    typeInto(referenceField(), QStringLiteral("TC-1"));
    // Another workstation sold the stock in the meantime.
    store.db->execute("UPDATE stock_batches SET quantity_remaining = 0");
    panel->pay();

    EXPECT_TRUE(receipts.empty());
    ASSERT_EQ(toastTexts().size(), 1);
    // The refusal reaches the cashier as a single toast that names the product.
    EXPECT_TRUE(toastTexts().at(0).startsWith(QStringLiteral("Insufficient stock for Amoxicillin 250mg.")));
    // The cart, the selected method and the typed reference all survive the failure, so the
    // cashier can retry without re-entering anything, and the error pill stays visible.
    EXPECT_EQ(cart.items().size(), 1u);
    EXPECT_EQ(panel->selectedMethodCode(), "telecel_cash");
    EXPECT_EQ(referenceField()->text(), QStringLiteral("TC-1"));
    EXPECT_TRUE(child<StatusPill>("paymentErrorPill")->isVisibleTo(panel));
}

// Builds a method with only the fields the mark needs; everything else keeps its default.
PaymentMethodOption methodOf(const std::string& code, const std::string& name, std::uint32_t color,
                             std::optional<std::string> assetPath = std::nullopt) {
    PaymentMethodOption method;
    method.code = code;
    method.displayName = name;
    method.brandColor = color;
    method.assetPath = std::move(assetPath);
    return method;
}

TEST(PaymentMethodMark, LogosForTheWalletsAndFallbackMarksForTheRest) {
    struct Case {
        PaymentMethodOption method;
        bool logo;
        const char* markText; // UTF-8
    };
    // Wallet codes get logos even without a stored path, but a stored path to a missing file gives
    // no logo. Fallback text is trimmed and upper-cased, a blank name gives "?", and a UTF-8 first
    // letter stays whole when upper-cased.
    const Case cases[] = {
        {methodOf("mtn_momo", "MTN MoMo", 0xFFFFCC00, "assets/payment_methods/mtn_momo.png"), true, "MTN"},
        // Rows without a stored path still find the built-in wallet logos.
        {methodOf("telecel_cash", "Telecel Cash", 0xFFE60000), true, "TC"},
        {methodOf("at_money", "AT Money", 0xFFED1C24), true, "AT"},
        {methodOf("at_money", "AT Money", 0xFFED1C24, "assets/payment_methods/missing.png"), false, "AT"},
        {methodOf("cash", "Cash", 0xFF1E2A6B), false, "C"},
        {methodOf("voucher", "  voucher ", 0xFF475569), false, "V"},
        {methodOf("voucher", "   ", 0xFF475569), false, "?"},
        {methodOf("local", "\xC3\xA9" "cole", 0xFF475569), false, "\xC3\x89"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.code + " / " + c.method.displayName);
        PaymentMethodMark mark(c.method, PaymentMethodMark::tileSize);
        // tileSize produces a 36 by 36 mark in every case.
        EXPECT_EQ(mark.size(), QSize(36, 36));
        EXPECT_EQ(mark.showsLogo(), c.logo);
        EXPECT_EQ(paymentMarkText(c.method), QString::fromUtf8(c.markText));
        // A logo sits in a white square with a margin; a fallback mark is filled to its edge.
        const QImage image = mark.grab().toImage();
        // Pixel (3, 18) sits near the left edge at mid-height: a logo's margin shows the surface
        // colour there, a fallback mark its brand colour.
        const QColor edge = image.pixelColor(3, 18);
        EXPECT_EQ(edge, c.logo ? QColor::fromRgba(AppTheme::surface) : QColor::fromRgba(c.method.brandColor));
    }
    // settingsSize produces the smaller 34 by 34 mark.
    PaymentMethodMark small(methodOf("card", "Card", 0xFF0F766E), PaymentMethodMark::settingsSize);
    EXPECT_EQ(small.size(), QSize(34, 34));
    // An asset path becomes a Qt resource path by gaining a ":/" prefix.
    EXPECT_EQ(paymentAssetResourcePath(QStringLiteral("assets/payment_methods/mtn_momo.png")),
              QStringLiteral(":/assets/payment_methods/mtn_momo.png"));
}

} // namespace
} // namespace tallymed
