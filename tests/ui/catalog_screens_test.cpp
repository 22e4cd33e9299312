/*
 * Tests the catalog screens of the till: the products, suppliers and inventory pages and the
 * product, supplier and receive-stock drawers. The first tests check the products table model,
 * date parsing and batch status rules without any widgets. Each fixture test then signs in to a
 * real controller over a set-up store, puts a screen into the shown window with show() or opens a
 * drawer on the window, and drives it with QTest. The checks read back the controller's lists, the
 * toasts on the window and the widgets' own state. A click that closes a drawer has to be followed
 * by settle() before the drawer's QPointer reads null.
 */
#include "app/app_state.h"
#include "app/cart_controller.h"
#include "core/auth/permissions.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/inventory/batch_status.h"
#include "ui/inventory/inventory_screen.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/notice_box.h"
#include "ui/kit/search_picker.h"
#include "ui/kit/section_scaffold.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/table_panel.h"
#include "ui/pos/clamped_text.h"
#include "ui/products/catalog_form_p.h"
#include "ui/products/catalog_table_delegate.h"
#include "ui/products/product_drawer.h"
#include "ui/products/product_import_drawer.h"
#include "ui/products/products_screen.h"
#include "ui/products/products_table_model.h"
#include "ui/shell/section_screens.h"
#include "ui/shell/shell_navigator.h"
#include "ui/suppliers/supplier_drawer.h"
#include "ui/suppliers/suppliers_screen.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::outputPath;
using test::toastTexts;

using test::SetUpStore;

// Hidden helper text counts as no message, so an expected empty string means nothing is shown
// under the field, even if the label still holds earlier text.
QString helperOf(const AppLabeledField* box) {
    return box->helperLabel()->isVisibleTo(box) ? box->helperLabel()->text() : QString();
}

// Every drawer test calls this after a click that opens or closes a drawer, and before checking
// that a drawer's QPointer has gone null.
void settle() {
    // Lets the drawer's slide-in, deferred deletes and queued completions run.
    QTest::qWait(AppDrawer::animationMs + 30);
    // Runs the pending deleteLater calls now, so a drawer closed by a save is destroyed before the
    // test looks at its QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds a stock record without touching the store, for the model and rule tests. The id is "id-"
// plus the name, so names in one list must differ to keep ids distinct. An empty category leaves
// the product's category at its default rather than setting it to "".
ProductStock stockRecord(const std::string& name, std::int64_t onHand, std::int64_t reorder = 0,
                         const std::string& category = {}, bool active = true) {
    ProductStock s;
    s.product.id = "id-" + name;
    s.product.name = name;
    s.product.reorderLevel = reorder;
    if (!category.empty()) {
        s.product.category = category;
    }
    s.product.isActive = active;
    s.onHand = onHand;
    return s;
}

// A signed-in controller over a set-up store (clock 2025-03-05 09:07) and a shown 1280 × 720
// window that screens and drawers are put on.
class CatalogScreensTest : public ::testing::Test {
protected:
    // The controller is initialised before any screen exists, and the window is shown and exposed
    // once for the whole test; screens and drawers are added to it afterwards.
    void SetUp() override {
        state.initialize();
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("testWindow"));
        window->resize(1280, 720);
        auto* layout = new QVBoxLayout(window.get());
        // Zero margins let a screen fill the full 1280 × 720 that grab() checks.
        layout->setContentsMargins(0, 0, 0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Focus checks such as QApplication::focusWidget() only work in an active window, so the
        // test waits until the window really is active.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // The store is ticked before the sign-in, as the tests do before every action that writes
    // through the controller.
    void signIn(const std::string& username, const std::string& password) {
        store.tick();
        test::signIn(state, username, password);
    }
    void signInAdmin() { signIn("admin", SetUpStore::adminPassword); }
    // A user whose own permission set is exactly `permissions`.
    void signInWithPermissions(const PermissionSet& permissions) {
        test::signInWithPermissions(state, store, "clerk", "viewer", permissions);
    }

    // The layout reparents the screen to the window, which then owns it. Processing events lays it
    // out before the test reads sizes or visibility.
    template <class Screen> Screen* show(Screen* screen) {
        window->layout()->addWidget(screen);
        QCoreApplication::processEvents();
        return screen;
    }

    // Uses EXPECT rather than ASSERT because ASSERT cannot return a value. It returns null when
    // the drawer is missing or its content is another type, so the caller's ASSERT_NE stops the
    // test.
    template <class Drawer> Drawer* contentOf(AppDrawer* drawer) {
        EXPECT_NE(drawer, nullptr);
        auto* content = drawer != nullptr ? qobject_cast<Drawer*>(drawer->content()) : nullptr;
        EXPECT_NE(content, nullptr);
        return content;
    }

    // The size check catches a screen or drawer that made the window grow, which would change the
    // screenshot.
    void grab(const QString& fileName) {
        QCoreApplication::processEvents();
        const QPixmap shot = window->grab();
        EXPECT_EQ(shot.size(), QSize(1280, 720));
        EXPECT_TRUE(shot.save(outputPath(fileName)));
    }

    // The search is by name and the first match wins. The tests fetch the record again after each
    // save rather than reuse a pointer from before it.
    const ProductStock* productNamed(const std::string& name) const {
        for (const auto& p : state.products()) {
            if (p.product.name == name) {
                return &p;
            }
        }
        return nullptr;
    }

    // Declared before state because state is built from store.db and store.clock, and members are
    // built in declaration order.
    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::unique_ptr<QWidget> window;
};

// ---- The products table's rules, without widgets ----

TEST(ProductsTableRules, SearchCategoryAndActiveFiltersKeepListOrder) {
    // The categories are " Analgesics" and "Analgesics" (the same once trimmed), lower-case
    // "antibiotics", and a blank one on the inactive Vitamin C.
    std::vector<ProductStock> list = {
        stockRecord("Amoxicillin 250mg", 5, 0, "antibiotics"),
        stockRecord("Calpol Syrup", 5, 0, " Analgesics"),
        stockRecord("Paracetamol 500mg", 5, 0, "Analgesics"),
        stockRecord("Vitamin C", 5, 0, "  ", false),
    };
    // These give each search kind one row to find: "para" finds Calpol by its generic name, a
    // barcode digit run finds Vitamin C, and "amx" finds Amoxicillin's SKU.
    list[1].product.genericName = "PARACETAMOL";
    list[3].product.barcode = "6001234567890";
    list[0].product.sku = "AMX-250";
    ProductsTableModel model;
    // Fatal mode aborts the test at the first broken model rule during setProducts or any later
    // reset.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setProducts(list);
    EXPECT_EQ(model.categories(), (QStringList{QStringLiteral("Analgesics"), QStringLiteral("antibiotics")}))
        << "trimmed, blanks left out, upper-case before lower-case";

    // Each filter is {search text, category, active only}, and rows are indexes into list in list
    // order. For example, "  pArA " is trimmed and matched in any case against Calpol's generic
    // name and Paracetamol's name, giving {1, 2}. "all three" finds Vitamin C by name, but it is
    // inactive, so nothing is left.
    const struct {
        const char* what;
        ProductFilter filter;
        std::vector<int> rows;
    } cases[] = {
        {"no filter", {}, {0, 1, 2, 3}},
        {"name or generic name, any case", {QStringLiteral("  pArA "), std::nullopt, false}, {1, 2}},
        {"part of a barcode", {QStringLiteral("12345"), std::nullopt, false}, {3}},
        {"SKU", {QStringLiteral("amx"), std::nullopt, false}, {0}},
        {"category matches trimmed text exactly", {QString(), QStringLiteral("Analgesics"), false}, {1, 2}},
        {"lower-case category is its own", {QString(), QStringLiteral("antibiotics"), false}, {0}},
        {"active only", {QString(), std::nullopt, true}, {0, 1, 2}},
        {"all three", {QStringLiteral("vitamin"), std::nullopt, true}, {}},
        {"nothing matches", {QStringLiteral("zzz"), std::nullopt, false}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.matchingRows(c.filter), c.rows) << c.what;
    }
}

// On hand of 0 or less is danger. Above 0 up to and including the reorder level is a warning, so 5
// of 5 warns. Above the level is success. With a reorder level of 0, one unit is already success.
TEST(ProductsTableRules, OnHandPillTone) {
    const struct {
        std::int64_t onHand;
        std::int64_t reorder;
        StatusTone tone;
    } cases[] = {
        {0, 5, StatusTone::danger},  {-2, 0, StatusTone::danger}, {1, 5, StatusTone::warning},
        {5, 5, StatusTone::warning}, {6, 5, StatusTone::success}, {1, 0, StatusTone::success},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProductsTableModel::onHandTone(stockRecord("x", c.onHand, c.reorder)), c.tone)
            << c.onHand << " on hand, reorder " << c.reorder;
    }
}

// Builds 20 000 products: on hand i % 7, reorder level 3, even or odd category, and every fifth
// product switched off.
TEST(ProductsTableRules, FilterPassOverTwentyThousandRows) {
    std::vector<ProductStock> list;
    list.reserve(20000);
    for (int i = 0; i < 20000; ++i) {
        ProductStock s = stockRecord("Product " + std::to_string(i), i % 7, 3, i % 2 == 0 ? "Even" : "Odd", i % 5 != 0);
        // For i = 1234 this is "600" + "1001234" = "6001001234". Every barcode has ten digits, so
        // only an exact whole barcode contains a ten-digit query.
        s.product.barcode = "600" + std::to_string(1000000 + i);
        list.push_back(std::move(s));
    }
    ProductsTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setProducts(list);
    ASSERT_EQ(model.rowCount(), 20000);
    // "Product 1234" and the ten "Product 1234x": 11 rows; the barcode 6001001234 is Product 1234 too.
    model.setFilter({QStringLiteral("product 1234"), std::nullopt, false});
    // "product 1234" matches Product 1234 and Product 12340 to 12349; no barcode holds the word
    // "product".
    EXPECT_EQ(model.rowCount(), 11);
    model.setFilter({QStringLiteral("6001001234"), std::nullopt, false});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.productAt(0).product.name, "Product 1234");
    // Even indexes that are not multiples of 5: 10 000 - 2 000.
    model.setFilter({QString(), QStringLiteral("Even"), true});
    EXPECT_EQ(model.rowCount(), 8000);
    // Product 0 is a multiple of 5 and so inactive, which makes Product 2 the first even, active
    // row.
    EXPECT_EQ(model.data(model.index(0, ProductsTableModel::name)).toString(), QStringLiteral("Product 2"));
}

// Accepts the extended and basic ISO forms, with or without a time and with surrounding spaces
// trimmed. Impossible days, a seven-digit date, day/month/year order and empty text all give no
// date.
TEST(CatalogFormFields, DatesInTheIsoForms) {
    struct Case {
        const char* text;
        std::optional<DateTime> date;
    } cases[] = {
        {" 2026-03-15 ", DateTime{2026, 3, 15}},
        {"2026-03-15T09:30", DateTime{2026, 3, 15, 9, 30, 0}},
        {"20260315", DateTime{2026, 3, 15}},
        {"20260315T0930", DateTime{2026, 3, 15, 9, 30, 0}},
        {"20260315T093005", DateTime{2026, 3, 15, 9, 30, 5}},
        {"20260230", std::nullopt}, // no such day
        {"2026031", std::nullopt},
        {"15/03/2026", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalogform::parseDate(QString::fromUtf8(c.text)), c.date) << c.text;
    }
}

// "now" is the store's clock, 2025-03-05 09:07 local. Nothing remaining reads "Depleted" even when
// the expiry is long past. A date before today is "Expired", today itself is "Expires today", and
// up to 30 calendar days ahead is "Expires soon". 4 April is 26 + 4 = 30 days after 5 March, and 5
// April is 31. Beyond that the batch's own status text shows; with no expiry and an empty status
// it reads "Available".
TEST(BatchStatusRules, Pill) {
    const TimePoint now = fromLocal(DateTime{2025, 3, 5, 9, 7, 0});

    // The status defaults to "active", so only the last case shows the text used when the status
    // is empty.
    auto batch = [](std::int64_t left, std::optional<DateTime> expiry, std::string status = "active") {
        StockBatchView b;
        b.productName = "x";
        b.quantityRemaining = left;
        b.expiryDate = expiry;
        b.status = std::move(status);
        return b;
    };
    const struct {
        StockBatchView batch;
        QString text;
        StatusTone tone;
    } cases[] = {
        {batch(0, DateTime{2025, 1, 1}), QStringLiteral("Depleted"), StatusTone::neutral},
        {batch(4, DateTime{2025, 3, 4}), QStringLiteral("Expired"), StatusTone::danger},
        // Its last day to sell is not "soon": the day it expires reads so.
        {batch(4, DateTime{2025, 3, 5}), QStringLiteral("Expires today"), StatusTone::danger},
        {batch(4, DateTime{2025, 3, 6}), QStringLiteral("Expires soon"), StatusTone::warning},
        // Calendar days: 30 days left through 4 April, whatever the hour.
        {batch(4, DateTime{2025, 4, 4}), QStringLiteral("Expires soon"), StatusTone::warning},
        {batch(4, DateTime{2025, 4, 5}), QStringLiteral("active"), StatusTone::success},
        {batch(4, std::nullopt, ""), QStringLiteral("Available"), StatusTone::success},
    };
    for (const auto& c : cases) {
        const BatchStatus status = batchStatus(c.batch, now);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.tone, c.tone) << c.text.toStdString();
    }
}

// ---- Product drawer ----

TEST_F(CatalogScreensTest, ProductDrawerChecksFieldsAndSavesThroughTheController) {
    // An admin holds the product rights, so only field checks can stop the save here.
    signInAdmin();
    QPointer<AppDrawer> drawer = showProductForm(state, window.get());
    auto* form = contentOf<ProductDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    // Waits for the slide-in; the focus check below holds only once the drawer has placed focus on
    // the name field.
    settle();
    EXPECT_EQ(form->saveButton()->text(), QStringLiteral("Save Product"));
    EXPECT_EQ(form->unitField()->text(), QStringLiteral("unit"));
    EXPECT_EQ(form->priceField()->text(), QStringLiteral("0"));
    EXPECT_EQ(form->reorderField()->text(), QStringLiteral("0"));
    EXPECT_TRUE(form->activeSwitch()->isOn());
    EXPECT_EQ(QApplication::focusWidget(), form->nameField());

    // Each row is the name, price and reorder text typed, then the helper each box must show after
    // Save. Text that is not a number reads the same as a negative one. A fractional reorder level
    // is refused, so it must be whole. Two bad fields show two messages at once.
    const struct {
        const char* name;
        const char* price;
        const char* reorder;
        const char* nameMessage;
        const char* priceMessage;
        const char* reorderMessage;
    } rejected[] = {
        {"   ", "0", "0", "Required", "", ""},
        {"Ibuprofen", "-1", "0", "", "Enter 0 or more", ""},
        {"Ibuprofen", "abc", "-1", "", "Enter 0 or more", "Enter 0 or more"},
        {"Ibuprofen", "1", "2.5", "", "", "Enter 0 or more"},
    };
    for (const auto& c : rejected) {
        form->nameField()->setText(QString::fromUtf8(c.name));
        form->priceField()->setText(QString::fromUtf8(c.price));
        form->reorderField()->setText(QString::fromUtf8(c.reorder));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        EXPECT_EQ(helperOf(form->nameBox()), QString::fromUtf8(c.nameMessage)) << c.name << c.price << c.reorder;
        EXPECT_EQ(helperOf(form->priceBox()), QString::fromUtf8(c.priceMessage)) << c.price;
        EXPECT_EQ(helperOf(form->reorderBox()), QString::fromUtf8(c.reorderMessage)) << c.reorder;
        // A refused save leaves the drawer open and writes nothing.
        EXPECT_FALSE(drawer.isNull());
    }
    EXPECT_TRUE(state.products().empty());

    // Empty number fields save as 0; the name is stored trimmed; a blank SKU is stored as none.
    form->nameField()->setText(QStringLiteral("  Ibuprofen 200mg "));
    form->skuField()->setText(QStringLiteral("   "));
    form->unitField()->setText(QString());
    form->priceField()->setText(QString());
    form->reorderField()->setText(QStringLiteral(" "));
    // Flips the prescription switch from its default, so the saved product must require a
    // prescription.
    form->prescriptionSwitch()->toggle()->click();
    store.tick();
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    // Lets the closing drawer be deleted so the null check below holds.
    settle();
    EXPECT_TRUE(drawer.isNull()) << "a successful save closes the drawer";
    EXPECT_TRUE(toastTexts(*window).contains(QStringLiteral("Product saved.")));
    const ProductStock* saved = productNamed("Ibuprofen 200mg");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->product.unitOfMeasure, "unit");
    EXPECT_FALSE(saved->product.sku.has_value());
    EXPECT_EQ(saved->product.reorderLevel, 0);
    EXPECT_DOUBLE_EQ(saved->product.defaultSellingPrice, 0);
    EXPECT_TRUE(saved->product.requiresPrescription);
}

TEST_F(CatalogScreensTest, ProductDrawerEditsKeepStockAndCtrlSSaves) {
    // The product is priced 12.5 with a reorder level of 5 and has 8 units received, so the test
    // can see that an edit leaves stock alone.
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 12.5, 5);
    test::receive(store, id, 8);
    signInAdmin();
    const ProductStock* before = productNamed("Paracetamol 500mg");
    ASSERT_NE(before, nullptr);
    QPointer<AppDrawer> drawer = showProductForm(state, window.get(), before->product);
    auto* form = contentOf<ProductDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    settle();
    // A drawer opened on an existing product says "Save Changes". Prices show two decimals, and a
    // product with no SKU shows an empty field.
    EXPECT_EQ(form->saveButton()->text(), QStringLiteral("Save Changes"));
    EXPECT_EQ(form->priceField()->text(), QStringLiteral("12.50"));
    EXPECT_EQ(form->reorderField()->text(), QStringLiteral("5"));
    EXPECT_EQ(form->skuField()->text(), QString());

    form->activeSwitch()->toggle()->click();
    store.tick();
    // Ctrl+S typed in the name field saves the form as the Save button would.
    QTest::keyClick(form->nameField(), Qt::Key_S, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(drawer.isNull());
    EXPECT_TRUE(toastTexts(*window).contains(QStringLiteral("Product updated.")));
    const ProductStock* after = productNamed("Paracetamol 500mg");
    ASSERT_NE(after, nullptr);
    EXPECT_FALSE(after->product.isActive);
    EXPECT_EQ(after->onHand, 8) << "switching a product off leaves its stock";
}

// Received batches carry their own price and the register charges it. A price edit says so and
// offers to carry the new price to the stock on hand; the till then charges what was chosen.
TEST_F(CatalogScreensTest, APriceEditOffersToRepriceTheStockOnHandAndTheTillChargesWhatWasChosen) {
    // The product is priced 12 and 142 units are received at 12, expiring in 200 days.
    const std::string id = test::addProduct(store, "Amoxicillin 500mg", 12.0);
    test::receive(store, id, 142, test::dayFromToday(store, 200), 12.0);
    signInAdmin();
    // The cases run in order on the same product. The first types 14 and turns the offer off, so
    // the default becomes 14 while the batches still charge 12. The second starts from that gap,
    // types 15, keeps the offer, and both become 15.
    const struct {
        const char* what;
        const char* typed;
        bool keepOffer;
        double till;
    } cases[] = {
        {"batches keep their price", "14", false, 12.0},
        {"stock repriced", "15", true, 15.0},
    };
    for (const auto& c : cases) {
        const ProductStock* before = productNamed("Amoxicillin 500mg");
        ASSERT_NE(before, nullptr);
        QPointer<AppDrawer> drawer = showProductForm(state, window.get(), before->product);
        auto* form = contentOf<ProductDrawer>(drawer);
        ASSERT_NE(form, nullptr);
        settle();
        // Both times the note names GHS 12.00, because the first case left the batch price at 12.
        ASSERT_TRUE(form->stockPriceNote()->isVisibleTo(form)) << c.what;
        EXPECT_TRUE(form->stockPriceNote()->text().contains(QStringLiteral("charges GHS 12.00 for the 142 units")))
            << form->stockPriceNote()->text().toStdString();
        // Before any edit the offer stands only where the default already differs from what the
        // till charges (after the first case), and it is off: opening and saving changes no batch.
        EXPECT_EQ(form->repriceSwitch()->isVisibleTo(form), before->sellingPrice != before->product.defaultSellingPrice)
            << c.what;
        EXPECT_FALSE(form->repriceSwitch()->isOn()) << c.what;

        // selectAll makes the typed digits replace the old price instead of adding to it.
        form->priceField()->selectAll();
        QTest::keyClicks(form->priceField(), QString::fromLatin1(c.typed));
        ASSERT_TRUE(form->repriceSwitch()->isVisibleTo(form)) << c.what;
        EXPECT_TRUE(form->repriceSwitch()->isOn()) << "a new price is meant for the till";
        EXPECT_EQ(form->repriceSwitch()->label(),
                  QStringLiteral("Charge GHS %1.00 for the 142 units on hand").arg(QString::fromLatin1(c.typed)));
        // Only the first case turns the offer off before saving.
        if (!c.keepOffer) {
            form->repriceSwitch()->toggle()->click();
        }
        store.tick();
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        settle();
        EXPECT_TRUE(drawer.isNull()) << c.what;

        const ProductStock* after = productNamed("Amoxicillin 500mg");
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->product.defaultSellingPrice, std::stod(c.typed)) << c.what;
        EXPECT_EQ(after->sellingPrice, c.till) << c.what;
        // A fresh cart built from the reloaded record shows what the register would charge per
        // unit.
        CartController cart;
        cart.addProduct(*after);
        ASSERT_EQ(cart.lines().size(), 1u);
        EXPECT_EQ(cart.lines()[0].unitPrice, c.till) << c.what << ": what the register charges";
    }
    // The list names the price it shows, and tells a batch price from the default one.
    ProductsTableModel model;
    model.setProducts(state.products());
    EXPECT_EQ(model.headerData(ProductsTableModel::price, Qt::Horizontal).toString(), QStringLiteral("Selling price"));
    EXPECT_EQ(model.data(model.index(0, ProductsTableModel::price)).toString(), QStringLiteral("GHS 15.00"));
}

TEST_F(CatalogScreensTest, ProductDrawerShowsRefusalAndStaysOpenWithValues) {
    // The user may only view products, so the controller refuses the save rather than the form.
    signInWithPermissions({AppPermission::productsView});
    QPointer<AppDrawer> drawer = showProductForm(state, window.get());
    auto* form = contentOf<ProductDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    form->nameField()->setText(QStringLiteral("Zinc"));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    settle();
    // The refusal keeps the drawer open with the typed name, so the user loses nothing.
    ASSERT_FALSE(drawer.isNull());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Zinc"));
    EXPECT_TRUE(toastTexts(*window).contains(QStringLiteral("You do not have permission to add and edit products.")));
    EXPECT_TRUE(state.products().empty());
}

TEST_F(CatalogScreensTest, DrawerButtonsFollowTheBusyFlag) {
    signInAdmin();
    QPointer<AppDrawer> drawer = showProductForm(state, window.get());
    auto* form = contentOf<ProductDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    // While another operation runs (a supplier saved elsewhere), the drawer shows "Saving..." and
    // takes no clicks; afterwards it is back.
    std::vector<QString> seen;
    // The connection is tied to this local object, so it is dropped when the test body ends and
    // the lambda never runs with its captured locals gone.
    QObject context;
    QObject::connect(&state, &AppState::changed, &context, [&] {
        if (state.busy()) {
            seen.push_back(form->saveButton()->text());
            EXPECT_FALSE(form->saveButton()->isEnabled());
            EXPECT_FALSE(form->cancelButton()->isEnabled());
        }
    });
    store.tick();
    // The supplier save runs and finishes inside this call, so the check above runs during it.
    state.addSupplier(SupplierInput{"Kama Health", "", "", ""});
    // Exactly one change arrives while busy, and it shows the drawer's busy label.
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("Saving...")}));
    EXPECT_EQ(form->saveButton()->text(), QStringLiteral("Save Product"));
    EXPECT_TRUE(form->saveButton()->isEnabled());
    drawer->close();
}

// ---- Suppliers ----

TEST_F(CatalogScreensTest, SupplierDrawerAndScreen) {
    signInAdmin();
    // The admin may manage suppliers, so the add button starts enabled even with no suppliers.
    auto* screen = show(new SuppliersScreen(state));
    EXPECT_TRUE(screen->emptyState()->isVisible());
    EXPECT_FALSE(screen->table()->isVisible());
    EXPECT_TRUE(screen->addButton()->isEnabled());

    QTest::mouseClick(screen->addButton(), Qt::LeftButton);
    // openOn finds the drawer now open on the window, and of() below finds the drawer that hosts a
    // content widget.
    auto* form = contentOf<SupplierDrawer>(AppDrawer::openOn(window.get()));
    ASSERT_NE(form, nullptr);
    QPointer<AppDrawer> drawer = AppDrawer::of(form);
    settle();
    // A name of spaces counts as empty.
    form->nameField()->setText(QStringLiteral("   "));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(helperOf(form->nameBox()), QStringLiteral("Required"));
    EXPECT_TRUE(state.suppliers().empty());

    // The name is stored trimmed. The phone of spaces shows as "-", and the email shows as the
    // name cell's second line through SubtitleRole.
    form->nameField()->setText(QStringLiteral("  Kama Health  "));
    form->phoneField()->setText(QStringLiteral("  "));
    form->emailField()->setText(QStringLiteral("orders@kama.example"));
    form->addressField()->setPlainText(QStringLiteral("12 Ring Road\nAccra"));
    store.tick();
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(drawer.isNull());
    EXPECT_TRUE(toastTexts(*window).contains(QStringLiteral("Supplier saved.")));
    ASSERT_EQ(state.suppliers().size(), 1u);
    EXPECT_EQ(state.suppliers()[0].name, "Kama Health");

    EXPECT_FALSE(screen->emptyState()->isVisible());
    ASSERT_TRUE(screen->table()->isVisible());
    const SuppliersTableModel* model = screen->model();
    // Watches the view's own model from here on.
    QAbstractItemModelTester tester(screen->table()->tableView()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->data(model->index(0, SuppliersTableModel::name)).toString(), QStringLiteral("Kama Health"));
    EXPECT_EQ(model->data(model->index(0, SuppliersTableModel::name), CatalogTableDelegate::SubtitleRole).toString(),
              QStringLiteral("orders@kama.example"));
    EXPECT_EQ(model->data(model->index(0, SuppliersTableModel::phone)).toString(), QStringLiteral("-"));
    EXPECT_EQ(model->data(model->index(0, SuppliersTableModel::balance)).toString(), QStringLiteral("GHS 0.00"));
}

TEST_F(CatalogScreensTest, SupplierButtonsNeedTheManagePermission) {
    // Viewing suppliers alone leaves both add buttons, the header's and the empty page's,
    // disabled.
    signInWithPermissions({AppPermission::suppliersView});
    auto* screen = show(new SuppliersScreen(state));
    EXPECT_FALSE(screen->addButton()->isEnabled());
    EXPECT_FALSE(screen->emptyAddButton()->isEnabled());
}

// ---- Products screen ----

TEST_F(CatalogScreensTest, ProductsScreenEmptyStatesFiltersAndPermissions) {
    // Viewing products and receiving stock, but not managing products, so add and import stay off.
    signInWithPermissions({AppPermission::productsView, AppPermission::inventoryReceive});
    auto* screen = show(new ProductsScreen(state));
    EXPECT_TRUE(screen->noProductsState()->isVisible());
    EXPECT_FALSE(screen->noMatchState()->isVisible());
    EXPECT_FALSE(screen->addButton()->isEnabled());
    EXPECT_FALSE(screen->importButton()->isEnabled());
    EXPECT_FALSE(screen->emptyAddButton()->isEnabled());

    // Products added elsewhere show at once.
    ProductInput inactive = test::productInput("Vitamin C", 3, 0);
    inactive.isActive = false;
    inactive.category = "Supplements";
    test::addProduct(store, inactive);
    ProductInput para = test::productInput("Paracetamol 500mg", 2, 5);
    para.category = " Analgesics";
    const std::string paraId = test::addProduct(store, para);
    test::receive(store, paraId, 5);
    store.tick();
    // Signing out and back in as the same clerk reloads the controller's lists, and the screen
    // already on the window follows them.
    state.signOut();
    signIn("clerk", "password1");
    EXPECT_FALSE(screen->noProductsState()->isVisible());
    ASSERT_TRUE(screen->table()->isVisible());
    ProductsTableModel* model = screen->model();
    ASSERT_EQ(model->rowCount(), 2);
    // Row 0 is Paracetamol: 5 on hand against a reorder level of 5 is a warning pill. Row 1 is the
    // inactive Vitamin C.
    EXPECT_EQ(model->data(model->index(0, ProductsTableModel::onHand)).toString(), QStringLiteral("5"));
    EXPECT_EQ(model->data(model->index(0, ProductsTableModel::onHand), CatalogTableDelegate::PillToneRole).toInt(),
              static_cast<int>(StatusTone::warning));
    EXPECT_EQ(model->data(model->index(1, ProductsTableModel::status)).toString(), QStringLiteral("Inactive"));
    // "All categories" comes first, then " Analgesics" trimmed and "Supplements".
    EXPECT_EQ(screen->categoryBox()->count(), 3);
    EXPECT_EQ(screen->categoryBox()->itemText(0), QStringLiteral("All categories"));
    EXPECT_EQ(screen->categoryBox()->itemText(1), QStringLiteral("Analgesics"));

    // Row menu: no "products.manage" → "Edit details" off; "Receive stock" only for the active one.
    for (int row = 0; row < 2; ++row) {
        // The caller owns the returned menu, so unique_ptr deletes it each time around.
        std::unique_ptr<QMenu> menu(screen->createActionsMenu(row));
        const QList<QAction*> actions = menu->actions();
        ASSERT_EQ(actions.size(), 2);
        EXPECT_EQ(actions[0]->text(), QStringLiteral("Edit details"));
        EXPECT_FALSE(actions[0]->isEnabled());
        EXPECT_EQ(actions[1]->text(), QStringLiteral("Receive stock"));
        // Receive stock is enabled only on the active product in row 0.
        EXPECT_EQ(actions[1]->isEnabled(), row == 0) << "row " << row;
    }

    // The chip turns active-only on and leaves Paracetamol. Then a search with no match swaps the
    // table for the no-match state.
    QTest::mouseClick(screen->activeOnlyChip(), Qt::LeftButton);
    EXPECT_EQ(model->rowCount(), 1);
    QTest::keyClicks(screen->searchField(), QStringLiteral("zzz"));
    EXPECT_TRUE(screen->noMatchState()->isVisible());
    EXPECT_FALSE(screen->table()->isVisible());
    // Clearing the search brings back the one active row, because the chip is still on.
    QTest::mouseClick(screen->searchField()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(model->rowCount(), 1);
    // A second click turns active-only off, so the category filter alone decides the row.
    QTest::mouseClick(screen->activeOnlyChip(), Qt::LeftButton);
    screen->setCategoryFilter(QStringLiteral("Supplements"));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->productAt(0).product.name, "Vitamin C");
}

TEST_F(CatalogScreensTest, ProductsScreenButtonsForAManagerAndWhileBusy) {
    // The product is priced 2 with a reorder level of 5, so the receive drawer below fills 2.00.
    test::addProduct(store, "Paracetamol 500mg", 2, 5);
    signInAdmin();
    auto* screen = show(new ProductsScreen(state));
    EXPECT_TRUE(screen->addButton()->isEnabled());
    EXPECT_TRUE(screen->importButton()->isEnabled());
    std::unique_ptr<QMenu> menu(screen->createActionsMenu(0));
    // The admin gets both row actions.
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_TRUE(menu->actions()[1]->isEnabled());

    std::vector<bool> importEnabledWhileBusy;
    QObject context;
    QObject::connect(&state, &AppState::changed, &context, [&] {
        if (state.busy()) {
            importEnabledWhileBusy.push_back(screen->importButton()->isEnabled());
        }
    });
    store.tick();
    state.addSupplier(SupplierInput{"Kama Health", "", "", ""});
    // Import is off only while the supplier save runs, and on again after it.
    EXPECT_EQ(importEnabledWhileBusy, std::vector<bool>{false});
    EXPECT_TRUE(screen->importButton()->isEnabled());

    // "Receive stock" in the row menu opens the drawer with this product chosen.
    menu->actions()[1]->trigger();
    auto* receive = contentOf<ReceiveStockDrawer>(AppDrawer::openOn(window.get()));
    ASSERT_NE(receive, nullptr);
    EXPECT_EQ(receive->chosenProductId(), std::optional<std::string>(state.products()[0].product.id));
    EXPECT_EQ(receive->sellingField()->text(), QStringLiteral("2.00"));
    AppDrawer::of(receive)->close();
}

TEST_F(CatalogScreensTest, ImportFromExcelOpensTheImportDrawer) {
    test::addProduct(store, "Paracetamol 500mg", 2, 5);
    signInAdmin();
    // A local navigator that goes nowhere and always reports the products section.
    struct NoNavigation : ShellNavigator {
        void selectSection(AppSection) override {}
        AppSection selectedSection() const override { return AppSection::products; }
    } navigator;
    // The section factory must build a ProductsScreen for the products section.
    auto* screen = qobject_cast<ProductsScreen*>(
        show(createSectionScreen(AppSection::products, state, navigator, nullptr)));
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->importButton(), Qt::LeftButton);
    auto* drawer = contentOf<ProductImportDrawer>(AppDrawer::openOn(window.get()));
    ASSERT_NE(drawer, nullptr);
    // The drawer opens at the import drawer's own width, and no error toast is shown.
    EXPECT_EQ(AppDrawer::of(drawer)->panelGeometry().width(), ProductImportDrawer::drawerWidth);
    EXPECT_TRUE(toastTexts(*window).isEmpty());
    AppDrawer::of(drawer)->close();
}

TEST_F(CatalogScreensTest, ProductsScreenKeepsItsPlaceWhenTheWorkspaceReloads) {
    // Sixty products make the table tall enough to scroll.
    for (int i = 0; i < 60; ++i) {
        test::addProduct(store, "Product " + std::to_string(100 + i), 2, 5);
    }
    signInAdmin();
    auto* screen = show(new ProductsScreen(state));
    QScrollBar* scroll = screen->findChild<TablePanel*>(QStringLiteral("productsTable"))->tableView()->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "the list must be long enough to scroll";
    scroll->setValue(scroll->maximum() / 2);
    const int position = scroll->value();

    store.tick();
    // Any write reloads the workspace; the table keeps its scroll position through the reload.
    state.addSupplier(SupplierInput{"Kama Health", "", "", ""});
    EXPECT_EQ(scroll->value(), position);

    // A new filter is a new list: it starts from the top.
    screen->setActiveOnly(true);
    EXPECT_EQ(scroll->value(), 0);
}

// ---- Receive stock ----

TEST_F(CatalogScreensTest, ReceiveDrawerChecksQuantitiesDatesAndPrices) {
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 0);
    signInAdmin();
    // The drawer opens on a product that already exists.
    QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, window.get(), id);
    auto* form = contentOf<ReceiveStockDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    // The received date starts as today's date from the store's clock. A supplier prompt shows
    // because there are no suppliers, but no product prompt because a product exists.
    EXPECT_EQ(form->receivedField()->text(), QStringLiteral("2025-03-05"));
    EXPECT_TRUE(form->supplierPrompt()->isVisibleTo(form));
    EXPECT_FALSE(form->productPrompt()->isVisibleTo(form));
    EXPECT_EQ(form->chosenProductId(), std::optional<std::string>(id));

    // Zero, a negative, a fraction, empty text and a word all get the same message.
    for (const char* quantity : {"0", "-3", "1.5", "", "ten"}) {
        form->quantityField()->setText(QString::fromUtf8(quantity));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        EXPECT_EQ(helperOf(form->quantityBox()), QStringLiteral("Enter a quantity above 0")) << quantity;
    }
    // " 10 " is trimmed and accepted, so its helper clears. Month 13 breaks the date form. A blank
    // received date is missing. A blank selling price is refused, unlike a blank cost.
    form->quantityField()->setText(QStringLiteral(" 10 "));
    form->expiryField()->setText(QStringLiteral("2025-13-01"));
    form->receivedField()->setText(QStringLiteral(" "));
    form->costField()->setText(QStringLiteral("-1"));
    form->sellingField()->setText(QString());
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(helperOf(form->quantityBox()), QString());
    EXPECT_EQ(helperOf(form->expiryBox()), QStringLiteral("Use YYYY-MM-DD"));
    EXPECT_EQ(helperOf(form->receivedBox()), QStringLiteral("Required"));
    EXPECT_EQ(helperOf(form->costBox()), QStringLiteral("Enter 0 or more"));
    EXPECT_EQ(helperOf(form->sellingBox()), QStringLiteral("Enter 0 or more"));
    // A day/month/year date is the wrong form rather than a missing one.
    form->receivedField()->setText(QStringLiteral("15/03/2026"));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(helperOf(form->receivedBox()), QStringLiteral("Use YYYY-MM-DD"));
    EXPECT_TRUE(state.inventory().empty());

    // Valid: a blank cost is none, a blank expiry never expires, the received date is midnight.
    form->expiryField()->setText(QString());
    form->receivedField()->setText(QStringLiteral("2025-03-01"));
    form->costField()->setText(QString());
    form->sellingField()->setText(QStringLiteral("12.50"));
    // Helpers are rechecked only at Save, so the old cost message still shows after the field was
    // emptied.
    EXPECT_EQ(helperOf(form->costBox()), QStringLiteral("Enter 0 or more")) << "until the next check";
    store.tick();
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(drawer.isNull());
    EXPECT_TRUE(toastTexts(*window).contains(QStringLiteral("Stock received.")));
    ASSERT_EQ(state.inventory().size(), 1u);
    const StockBatchView& batch = state.inventory()[0];
    EXPECT_EQ(batch.quantityRemaining, 10);
    EXPECT_FALSE(batch.costPrice.has_value());
    EXPECT_FALSE(batch.expiryDate.has_value());
    // The received date is stored at midnight of the typed day.
    EXPECT_EQ(batch.receivedAt, (DateTime{2025, 3, 1}));
    EXPECT_EQ(productNamed("Paracetamol 500mg")->onHand, 10);
    // The product was created at price 0, and receiving at 12.50 makes 12.5 its default price.
    EXPECT_DOUBLE_EQ(productNamed("Paracetamol 500mg")->product.defaultSellingPrice, 12.5);
}

TEST_F(CatalogScreensTest, ReceiveDrawerProductChoiceAndPriceFill) {
    ProductInput inactive = test::productInput("Old Syrup", 4);
    inactive.isActive = false;
    const std::string inactiveId = test::addProduct(store, inactive);
    test::addProduct(store, "Ibuprofen 200mg", 3.5);
    test::addProduct(store, "Paracetamol 500mg", 2);
    test::addSupplier(store, "Kama Health");
    signInAdmin();

    // The drawer is opened on an inactive product.
    QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, window.get(), inactiveId);
    auto* form = contentOf<ReceiveStockDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->chosenProductId().has_value()) << "an inactive product is not pre-chosen";
    // Only the two active products are offered; the inactive one was not pre-chosen.
    EXPECT_EQ(form->productBox()->count(), 2) << "only active products are offered";
    // A supplier exists, so no supplier prompt shows; the first choice means none.
    EXPECT_FALSE(form->supplierPrompt()->isVisibleTo(form));
    EXPECT_EQ(form->supplierBox()->itemText(0), QStringLiteral("No supplier selected"));
    EXPECT_EQ(form->supplierBox()->itemText(1), QStringLiteral("Kama Health"));
    // Saving with no product chosen marks the product box as required.
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(helperOf(form->productFieldBox()), QStringLiteral("Required"));

    // "0" is replaced by the product's price; a typed price stays.
    form->sellingField()->setText(QStringLiteral(" 0 "));
    form->chooseProduct(0);
    EXPECT_EQ(form->sellingField()->text(), QStringLiteral("3.50"));
    form->sellingField()->setText(QStringLiteral("5"));
    form->chooseProduct(1);
    EXPECT_EQ(form->sellingField()->text(), QStringLiteral("5"));
    // Choosing a product clears the earlier Required message.
    EXPECT_EQ(helperOf(form->productFieldBox()), QString());

    // A supplier added while the drawer is open (the nested drawer's save) shows as a choice.
    store.tick();
    // Alpha Pharma sorts before Kama Health, so it lands at index 1 after the reload.
    state.addSupplier(SupplierInput{"Alpha Pharma", "", "", ""});
    EXPECT_EQ(form->supplierBox()->count(), 3);
    EXPECT_EQ(form->supplierBox()->itemText(1), QStringLiteral("Alpha Pharma"));
    EXPECT_EQ(form->productBox()->currentIndex(), 1) << "the chosen product survives a redraw";
    drawer->close();
}

// The drawer opens ready for the keyboard: what is typed (or scanned from the box) lands in the
// product search, or in the quantity when the product was chosen before opening.
TEST_F(CatalogScreensTest, ReceiveDrawerOpensWithTheFocusOnTheFirstFieldToFill) {
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 5);
    signInAdmin();
    // The accessor is a plain function pointer, so the cases below use lambdas that capture
    // nothing.
    struct Case {
        const char* name;
        std::optional<std::string> productId;
        QLineEdit* (*field)(ReceiveStockDrawer&);
    };
    const Case cases[] = {
        {"no product chosen", std::nullopt, [](ReceiveStockDrawer& f) { return f.productBox()->field(); }},
        {"product chosen", id, [](ReceiveStockDrawer& f) { return f.quantityField(); }},
    };
    // With no product chosen, typing lands in the product search; with one chosen, in the
    // quantity.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, window.get(), c.productId);
        auto* form = contentOf<ReceiveStockDrawer>(drawer);
        ASSERT_NE(form, nullptr);
        // Lets the new drawer place its focus before the test asks where focus is.
        QCoreApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, QStringLiteral("12"));
        EXPECT_EQ(c.field(*form)->text(), QStringLiteral("12"));
        drawer->close();
        // Gives the closing drawer time to go before the next case opens another on the same
        // window.
        QTest::qWait(400);
    }
}

TEST_F(CatalogScreensTest, ReceiveDrawerNeverPricesABatchFromThePreviousProduct) {
    test::addProduct(store, "Amoxicillin 250mg", 12.5);
    test::addProduct(store, "Free Sample", 0);
    test::addProduct(store, "Paracetamol 500mg", 5);
    signInAdmin();
    QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, window.get());
    auto* form = contentOf<ReceiveStockDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    // Picks by shown name, so the test does not depend on the order of the list.
    const auto choose = [&](const char* name) {
        const int index = form->productBox()->findText(QString::fromUtf8(name));
        ASSERT_GE(index, 0) << name;
        form->chooseProduct(index);
    };
    // Each price filled from a product, including 0.00, is replaced when another product is
    // chosen: 5.00, then 12.50, then 0.00, then 5.00 again.
    choose("Paracetamol 500mg");
    EXPECT_EQ(form->sellingField()->text(), QStringLiteral("5.00"));
    choose("Amoxicillin 250mg");
    EXPECT_EQ(form->sellingField()->text(), QStringLiteral("12.50")) << "the previous product's price is replaced";
    choose("Free Sample");
    EXPECT_EQ(form->sellingField()->text(), QStringLiteral("0.00"));
    choose("Paracetamol 500mg");
    EXPECT_EQ(form->sellingField()->text(), QStringLiteral("5.00")) << "a 0.00 fill is replaced too";
    // A price typed by hand is the user's: it stays.
    form->sellingField()->setText(QStringLiteral("6.20"));
    choose("Amoxicillin 250mg");
    EXPECT_EQ(form->sellingField()->text(), QStringLiteral("6.20"));
    drawer->close();
}

TEST_F(CatalogScreensTest, ReceiveDrawerRefusesAbsurdAmountsAndAsksBeforeAFreeOrExpiredBatch) {
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 5);
    signInAdmin();
    QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, window.get(), id);
    auto* form = contentOf<ReceiveStockDrawer>(drawer);
    ASSERT_NE(form, nullptr);

    // Each value is just past its limit: quantity above 1,000,000, a cost of 2,000,000, and a
    // selling price one cent above GHS 1,000,000.
    form->quantityField()->setText(QStringLiteral("99999999999"));
    form->costField()->setText(QStringLiteral("2000000"));
    form->sellingField()->setText(QStringLiteral("1000000.01"));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(helperOf(form->quantityBox()), QStringLiteral("Enter at most 1,000,000"));
    EXPECT_EQ(helperOf(form->costBox()), QStringLiteral("Enter at most GHS 1,000,000"));
    EXPECT_EQ(helperOf(form->sellingBox()), QStringLiteral("Enter at most GHS 1,000,000"));
    EXPECT_TRUE(state.inventory().empty());

    // At the bounds everything is accepted, but a free batch is not saved at the first press.
    form->quantityField()->setText(QStringLiteral("1000000"));
    form->costField()->setText(QStringLiteral("1000000"));
    form->sellingField()->setText(QStringLiteral("0"));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(helperOf(form->quantityBox()), QString());
    // After this check the cost box shows a hint rather than an error.
    EXPECT_EQ(helperOf(form->costBox()), QStringLiteral("Optional; remember to add cost later."));
    EXPECT_TRUE(form->warningNotice()->isVisibleTo(form));
    EXPECT_TRUE(form->warningNotice()->label()->text().contains(QStringLiteral("sold for free")));
    EXPECT_EQ(form->saveButton()->text(), QStringLiteral("Save Anyway"));
    EXPECT_TRUE(state.inventory().empty());

    // An expiry already past is a new warning: it asks again before saving.
    QTest::keyClicks(form->expiryField(), QStringLiteral("2025-03-04"));
    EXPECT_FALSE(form->warningNotice()->isVisibleTo(form)) << "a change asks again";
    // This press gives the new, expired warning instead of saving.
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(form->warningNotice()->label()->text().contains(QStringLiteral("expired on 2025-03-04")));
    EXPECT_TRUE(state.inventory().empty());
    store.tick();
    // The second press in a row, with no change between, saves the batch.
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(drawer.isNull());
    ASSERT_EQ(state.inventory().size(), 1u);
    EXPECT_EQ(state.inventory()[0].quantityRemaining, 1000000);
}

TEST_F(CatalogScreensTest, ReceiveDrawerPickerFindsAProductByAnyNameOrCodeAndAScanPicksIt) {
    // Two products share the name and generic name and differ only in SKU and barcode, so the
    // picker has to tell them apart.
    ProductInput tablets = test::productInput("Paracetamol 500mg", 5);
    tablets.genericName = "Acetaminophen";
    tablets.sku = "PCM-500";
    tablets.barcode = "6001234500011";
    ProductInput caplets = test::productInput("Paracetamol 500mg", 6);
    caplets.genericName = "Acetaminophen";
    caplets.sku = "PCM-500-C";
    caplets.barcode = "6001234500028";
    test::addProduct(store, tablets);
    const std::string capletsId = test::addProduct(store, caplets);
    test::addProduct(store, "Ibuprofen 200mg", 3.5);
    signInAdmin();
    QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, window.get());
    auto* form = contentOf<ReceiveStockDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    SearchPicker* picker = form->productBox();
    // Focus the search field first, as a user would before typing.
    picker->field()->setFocus();

    struct Case {
        const char* query;
        int matches;
    };
    // "acetamin" matches both generic names. "para 500" matches both Paracetamol names word by
    // word. "pcm-500-c" matches one SKU in any case. "60012345000" is the start of both barcodes.
    const Case cases[] = {{"acetamin", 2},    {"para 500", 2}, {"pcm-500-c", 1},
                          {"60012345000", 2}, {"ibu", 1},      {"zz", 0}};
    for (const Case& c : cases) {
        picker->field()->clear();
        QTest::keyClicks(picker->field(), QString::fromUtf8(c.query));
        EXPECT_EQ(picker->matchesModel()->rowCount(), c.matches) << c.query;
    }
    // Alike names are told apart by their second line; the list stays inside the drawer.
    picker->field()->clear();
    QTest::keyClicks(picker->field(), QStringLiteral("paracetamol"));
    ASSERT_EQ(picker->matchesModel()->rowCount(), 2);
    const QString first = picker->matchesModel()->index(0).data(PickerMatchesModel::DetailRole).toString();
    const QString second = picker->matchesModel()->index(1).data(PickerMatchesModel::DetailRole).toString();
    EXPECT_NE(first, second);
    // Both detail lines hold "SKU PCM-500", since PCM-500-C begins with it, yet they still differ.
    EXPECT_TRUE(first.contains(QStringLiteral("SKU PCM-500")) && second.contains(QStringLiteral("SKU PCM-500")))
        << first.toStdString();
    QListView* list = picker->matchList();
    ASSERT_TRUE(list->isVisible());
    // The match list must lie inside the drawer, not spill past its edges.
    EXPECT_TRUE(form->rect().contains(QRect(list->mapTo(form, QPoint(0, 0)), list->size())));

    // A scanned barcode and Enter pick the product outright and price the batch from it.
    picker->field()->clear();
    // A full barcode and Return choose the product outright: the field shows its name, the list
    // closes, and the price fills from it.
    QTest::keyClicks(picker->field(), QStringLiteral("6001234500028"));
    QTest::keyClick(picker->field(), Qt::Key_Return);
    EXPECT_EQ(form->chosenProductId(), std::optional<std::string>(capletsId));
    EXPECT_EQ(picker->field()->text(), QStringLiteral("Paracetamol 500mg"));
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(form->sellingField()->text(), QStringLiteral("6.00"));
    drawer->close();
}

TEST_F(CatalogScreensTest, ReceiveDrawerWithoutProductsPromptsAndCannotSave) {
    signInAdmin();
    QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, window.get());
    auto* form = contentOf<ReceiveStockDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    // With no products the drawer prompts for one and cannot save.
    EXPECT_TRUE(form->productPrompt()->isVisibleTo(form));
    EXPECT_FALSE(form->saveButton()->isEnabled());
    // "Add Product" opens the product drawer on top; saving it makes the product a choice here.
    QTest::mouseClick(form->addProductButton(), Qt::LeftButton);
    auto* product = contentOf<ProductDrawer>(AppDrawer::openOn(window.get()));
    ASSERT_NE(product, nullptr);
    product->nameField()->setText(QStringLiteral("Zinc Tablets"));
    store.tick();
    // Saving the nested product drawer closes it and leaves the receive drawer open again on the
    // window.
    product->save();
    settle();
    ASSERT_FALSE(drawer.isNull());
    EXPECT_EQ(AppDrawer::openOn(window.get()), drawer.data());
    EXPECT_FALSE(form->productPrompt()->isVisibleTo(form));
    // The new product becomes the one choice, and Save is enabled.
    EXPECT_EQ(form->productBox()->count(), 1);
    EXPECT_TRUE(form->saveButton()->isEnabled());
    drawer->close();
}

TEST_F(CatalogScreensTest, ReceiveIsRefusedWithoutThePermission) {
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 2);
    // Viewing inventory alone disables both receive buttons on the screen.
    signInWithPermissions({AppPermission::inventoryView});
    auto* screen = show(new InventoryScreen(state));
    EXPECT_FALSE(screen->receiveButton()->isEnabled());
    EXPECT_FALSE(screen->emptyReceiveButton()->isEnabled());
    // The drawer can still be opened directly; the controller refuses the save with a toast and
    // the drawer stays open.
    QPointer<AppDrawer> drawer = openReceiveStockDrawer(state, window.get(), id);
    auto* form = contentOf<ReceiveStockDrawer>(drawer);
    ASSERT_NE(form, nullptr);
    form->quantityField()->setText(QStringLiteral("3"));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(drawer.isNull());
    EXPECT_TRUE(toastTexts(*window).contains(QStringLiteral("You do not have permission to receive stock.")));
    EXPECT_TRUE(state.inventory().empty());
    drawer->close();
}

// ---- Inventory ----

TEST_F(CatalogScreensTest, InventoryBatchesValueAndExpiryCalendar) {
    const std::string id = test::addProduct(store, "Paracetamol 500mg", 2);
    // Thirteen dated batches, one already expired, and one batch without an expiry date.
    const int offsets[] = {-2, 10, 20, 30, 31, 45, 60, 61, 75, 90, 91, 120, 130};
    for (int days : offsets) {
        StockReceiptInput input;
        input.productId = id;
        input.batchNumber = "B-" + std::to_string(days);
        input.expiryDate = parseTimestamp(test::dayFromToday(store, days));
        input.quantity = 4;
        input.costPrice = 1.25;
        input.sellingPrice = 2;
        input.receivedAt = DateTime{2025, 3, 1};
        test::receive(store, input);
    }
    // Adds a batch of 6 with no expiry date, for 14 rows in all.
    test::receive(store, id, 6);
    signInWithPermissions({AppPermission::inventoryView, AppPermission::inventoryReceive});
    auto* screen = show(new InventoryScreen(state));
    EXPECT_TRUE(screen->receiveButton()->isEnabled());
    EXPECT_EQ(screen->tabs()->count(), 3);
    EXPECT_EQ(screen->tabs()->currentIndex(), 0);
    // The tabs fill the window's height and the page itself never scrolls: a table scrolling
    // inside a scrolling page is two scrollbars for one list.
    EXPECT_GE(screen->tabs()->height(), InventoryScreen::tabAreaMinimumHeight);
    // A maximum of 0 means the page's own scroll area has nothing to scroll.
    EXPECT_EQ(screen->findChild<SectionScaffold*>()->scrollArea()->verticalScrollBar()->maximum(), 0);

    InventoryBatchesModel* model = screen->batchesModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The user may view and receive stock but not costs, so every value cell reads "-".
    ASSERT_EQ(model->rowCount(), 14);
    for (int row = 0; row < model->rowCount(); ++row) {
        EXPECT_EQ(model->data(model->index(row, InventoryBatchesModel::value)).toString(), QStringLiteral("-"))
            << "no inventory.viewCost";
    }
    QStringList statuses;
    for (int row = 0; row < model->rowCount(); ++row) {
        statuses << model->data(model->index(row, InventoryBatchesModel::status)).toString();
    }
    EXPECT_EQ(statuses.count(QStringLiteral("Expired")), 1);
    // Days left are calendar days: the batch dated 31 days out is beyond "soon" at any hour.
    EXPECT_EQ(statuses.count(QStringLiteral("Expires soon")), 3);
    // Ten rows read "active": the nine dated 31 days out or more, plus the undated batch, which
    // shows its own status.
    EXPECT_EQ(statuses.count(QStringLiteral("active")), 10);

    const ExpiryTimeline* timeline = screen->expiryTimeline();
    // Expired apart from what may still be sold: -2 | 10, 20, 30 | 31, 45, 60 | 61, 75, 90 | 91, 120, 130.
    EXPECT_EQ(timeline->bucketCounts(), (std::vector<int>{1, 3, 3, 3, 3}));
    // The thirteen dated batches are cut to the timeline's row limit, which gives 12 row widgets;
    // the undated batch never appears on it.
    EXPECT_EQ(timeline->timelineRowCount(), ExpiryTimeline::maxRows);
    const auto rows = timeline->findChildren<QWidget*>(QStringLiteral("expiryTimelineRow"));
    ASSERT_EQ(rows.size(), 12);
    // Rows run by expiry date, so the expired batch comes first, then B-10 with 10 days and 4
    // left.
    EXPECT_EQ(rows[0]->findChild<StatusPill*>()->text(), QStringLiteral("Expired"));
    EXPECT_EQ(rows[1]->findChild<StatusPill*>()->text(), QStringLiteral("10 days"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("batchLabel"))->text(), QStringLiteral("Batch B-10"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("quantityLeftLabel"))->text(), QStringLiteral("4 left"));
    // No adjustments were made, so the third tab shows its empty state.
    EXPECT_EQ(screen->adjustmentsState()->titleLabel()->text(), QStringLiteral("No stock adjustments recorded yet."));

    // Left open for eleven days with no notification: the statuses are worked out when drawn, so
    // the batches dated 10 days out now read "Expired", not yesterday's "Expires soon".
    store.clock.advance(std::chrono::hours(24 * 11));
    statuses.clear();
    for (int row = 0; row < model->rowCount(); ++row) {
        statuses << model->data(model->index(row, InventoryBatchesModel::status)).toString();
    }
    EXPECT_EQ(statuses.count(QStringLiteral("Expired")), 2);
}

// At the default window a long product name in the expiry timeline ends in an ellipsis on one line
// (it was cut mid-letter by the batch column); the whole name stays in its tooltip.
TEST_F(CatalogScreensTest, ExpiryTimelineShortensALongProductNameWithAnEllipsis) {
    const std::string longName = "Ciprofloxacin Ophthalmic 0.3% Eye Drops 10ml (Meridian Drugs Limited, Tema)";
    const std::string id = test::addProduct(store, longName, 2);
    StockReceiptInput input;
    input.productId = id;
    input.batchNumber = "B-1";
    input.expiryDate = parseTimestamp(test::dayFromToday(store, 20));
    input.quantity = 4;
    input.sellingPrice = 2;
    input.receivedAt = DateTime{2025, 3, 1};
    test::receive(store, input);
    signInAdmin();
    auto* screen = show(new InventoryScreen(state));
    // Tab 1 is the expiry timeline, where the name is shown.
    screen->tabs()->setCurrentIndex(1);
    // Lets the tab lay out so the clamped text has its real width.
    QCoreApplication::processEvents();
    auto* name = screen->expiryTimeline()->findChild<ClampedText*>(QStringLiteral("productNameText"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->isVisible());
    const QStringList lines = name->displayedLines();
    ASSERT_EQ(lines.size(), 1);
    // 0x2026 is the horizontal ellipsis character.
    EXPECT_TRUE(lines.front().endsWith(QChar(0x2026))) << lines.front().toStdString();
    // The shortened line must fit inside the widget's width.
    EXPECT_LE(QFontMetrics(name->font()).horizontalAdvance(lines.front()), name->width());
    EXPECT_EQ(name->toolTip(), QString::fromStdString(longName));
}

TEST_F(CatalogScreensTest, InventoryValueNeedsCostPermissionAndEmptyStates) {
    signInAdmin();
    auto* screen = show(new InventoryScreen(state));
    EXPECT_TRUE(screen->noBatchesState()->isVisibleTo(screen));
    EXPECT_TRUE(screen->expiryTimeline()->emptyState()->isVisibleTo(screen->expiryTimeline()));

    const std::string id = test::addProduct(store, "Paracetamol 500mg", 2);
    // Received through the controller, with a cost of 1.25, 4 units and no expiry.
    StockReceiptInput input{.productId = id, .quantity = 4, .costPrice = 1.25, .sellingPrice = 2,
                            .receivedAt = DateTime{2025, 3, 1}};
    store.tick();
    state.receiveStock(input);
    InventoryBatchesModel* model = screen->batchesModel();
    ASSERT_EQ(model->rowCount(), 1);
    // The admin may view costs, so the value is 4 × 1.25 = GHS 5.00.
    EXPECT_EQ(model->data(model->index(0, InventoryBatchesModel::value)).toString(), QStringLiteral("GHS 5.00"));
    EXPECT_EQ(model->data(model->index(0, InventoryBatchesModel::expiry)).toString(), QStringLiteral("-"));
    // The received date shows day first.
    EXPECT_EQ(model->data(model->index(0, InventoryBatchesModel::received)).toString(), QStringLiteral("01/03/2025"));
    EXPECT_FALSE(screen->noBatchesState()->isVisibleTo(screen));
    EXPECT_TRUE(screen->expiryTimeline()->emptyState()->isVisibleTo(screen->expiryTimeline()))
        << "an undated batch is not on the calendar";
}

// ---- Screenshots at 1280 × 720 ----

TEST_F(CatalogScreensTest, ScreenshotsOfTheCatalogScreensAndDrawers) {
    // Ten products, each with a name, a generic name (some empty) and a category.
    const char* names[][3] = {
        {"Amoxicillin 250mg Capsules", "Amoxicillin", "Antibiotics"},
        {"Paracetamol 500mg Tablets", "Acetaminophen", "Analgesics"},
        {"Ibuprofen 200mg", "Ibuprofen", "Analgesics"},
        {"Vitamin C 1000mg Effervescent", "", "Supplements"},
        {"ORS Sachets", "Oral rehydration salts", "Rehydration"},
        {"Cetirizine 10mg", "Cetirizine", "Antihistamines"},
        {"Metformin 500mg", "Metformin", "Diabetes"},
        {"Hand Sanitiser 500ml", "", "Retail"},
        {"Artemether/Lumefantrine 20/120", "Coartem", "Antimalarials"},
        {"Omeprazole 20mg", "Omeprazole", "Gastro"},
    };
    const std::string supplierId = test::addSupplier(store, "Kama Health Distributors");
    test::addSupplier(store, "Ernest Chemists Ltd");
    int i = 0;
    for (const auto& n : names) {
        // Prices run from 2.50 upward in steps of 1.75, with a reorder level of 10. Every third
        // product has no barcode, and product 7 is switched off.
        ProductInput input = test::productInput(n[0], 2.5 + i * 1.75, 10);
        input.genericName = n[1];
        input.category = n[2];
        input.sku = "SKU-" + std::to_string(100 + i);
        input.barcode = i % 3 == 0 ? "" : "60012345" + std::to_string(10 + i);
        input.isActive = i != 7;
        const std::string id = test::addProduct(store, input);
        // Products 3 and 7 get no stock.
        if (i % 4 != 3) {
            StockReceiptInput receipt;
            receipt.productId = id;
            // Even products come from the first supplier; odd ones have none.
            receipt.supplierId = i % 2 == 0 ? std::optional<std::string>(supplierId) : std::nullopt;
            receipt.batchNumber = "B-2025-" + std::to_string(10 + i);
            // Expiries run from 5 days ago upward in steps of 23 days, so the first batch is
            // already expired.
            receipt.expiryDate = parseTimestamp(test::dayFromToday(store, -5 + i * 23));
            receipt.quantity = 4 + i * 3;
            receipt.costPrice = 1.1 + i;
            receipt.sellingPrice = 2.5 + i * 1.75;
            receipt.receivedAt = DateTime{2025, 2, 10 + i};
            test::receive(store, receipt);
        }
        ++i;
    }
    signInAdmin();

    auto* products = show(new ProductsScreen(state));
    grab(QStringLiteral("catalog_products_screen.png"));

    // Opens the form on the second product in the controller's order.
    QPointer<AppDrawer> productDrawer = showProductForm(state, window.get(), state.products()[1].product);
    settle();
    grab(QStringLiteral("catalog_product_drawer.png"));
    productDrawer->close();
    settle();

    QPointer<AppDrawer> receive = openReceiveStockDrawer(state, window.get(), state.products()[1].product.id);
    settle();
    auto* form = qobject_cast<ReceiveStockDrawer*>(receive->content());
    ASSERT_NE(form, nullptr);
    // A quantity of 0 fails the check, so the drawer stays open and the screenshot shows its
    // error.
    form->quantityField()->setText(QStringLiteral("0"));
    form->save();
    grab(QStringLiteral("catalog_receive_drawer.png"));
    receive->close();
    settle();
    // Hides the products screen so the inventory screen takes the whole window.
    products->hide();

    auto* inventory = show(new InventoryScreen(state));
    const QStringList tabs = {QStringLiteral("catalog_inventory_batches.png"),
                              QStringLiteral("catalog_inventory_expiry.png"),
                              QStringLiteral("catalog_inventory_adjustments.png")};
    // Grabs each of the three inventory tabs in turn.
    for (int tab = 0; tab < tabs.size(); ++tab) {
        inventory->tabs()->setCurrentIndex(tab);
        grab(tabs[tab]);
    }
    inventory->hide();
    show(new SuppliersScreen(state));
    grab(QStringLiteral("catalog_suppliers_screen.png"));
}

} // namespace
} // namespace tallymed
