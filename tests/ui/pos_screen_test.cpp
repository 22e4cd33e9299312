#include "app/app_state.h"
#include "app/cart_controller.h"
#include "core/demo/generator.h"
#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/process.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_store.h"
#include "fixtures/ui/widgets.h"
#include "ui/app/tallymed_app.h"
#include "ui/inventory/receive_stock_drawer.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_drawer.h"
#include "ui/kit/app_search_field.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/notice_box.h"
#include "ui/pos/category_badge.h"
#include "ui/pos/category_chip.h"
#include "ui/pos/clamped_text.h"
#include "ui/pos/payment_panel.h"
#include "ui/pos/pos_screen.h"
#include "ui/pos/print_service.h"
#include "ui/pos/product_browser.h"
#include "ui/pos/product_card_delegate.h"
#include "ui/pos/product_catalog.h"
#include "ui/pos/product_grid_model.h"
#include "ui/pos/product_grid_view.h"
#include "ui/pos/receipt_preview.h"
#include "ui/pos/sale_lines.h"
#include "ui/pos/scan_key_router.h"
#include "ui/shell/app_section.h"
#include "ui/shell/app_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tallymed {
namespace {

using test::outputPath;
using test::toastTexts;

using test::cartLine;
using test::cashPayment;
using test::SetUpStore;

ProductStock record(const std::string& name, std::int64_t onHand, const std::string& category = {},
                    const std::string& barcode = {}, bool active = true) {
    ProductStock s;
    s.product.id = "id-" + name;
    s.product.name = name;
    if (!category.empty()) {
        s.product.category = category;
    }
    if (!barcode.empty()) {
        s.product.barcode = barcode;
    }
    s.product.isActive = active;
    s.onHand = onHand;
    return s;
}

std::vector<std::string> namesOf(const std::vector<const ProductStock*>& products) {
    std::vector<std::string> names;
    for (const ProductStock* p : products) {
        names.push_back(p->product.name);
    }
    return names;
}

// ---- The browser's rules, without widgets ----

TEST(ProductCatalogRules, CategoriesSearchAndOrder) {
    std::vector<ProductStock> list = {
        record("zinc tablets", 5, "Analgesics"),
        record("Paracetamol", 5, " Analgesics"),
        record("aspirin", 5, "analgesics"),
        record("Hidden", 5, "Antibiotics", {}, false),
        record("Amoxicillin", 0, "  "),
    };
    list[1].product.unitOfMeasure = "500mg tablet";
    list[1].product.sku = "SKU-77";
    ProductCatalog catalog;
    ASSERT_TRUE(catalog.setProducts(list));
    EXPECT_FALSE(catalog.setProducts(list)); // the same list is not indexed again

    // Trimmed, exact duplicates merged, sorted by lower case; inactive products give no chip.
    EXPECT_EQ(catalog.categories(), (std::vector<std::string>{"All", "Analgesics", "analgesics"}));
    EXPECT_EQ(namesOf(catalog.visibleProducts("", "All")),
              (std::vector<std::string>{"Amoxicillin", "aspirin", "Paracetamol", "zinc tablets"}));
    EXPECT_EQ(namesOf(catalog.visibleProducts("", "Analgesics")),
              (std::vector<std::string>{"Paracetamol", "zinc tablets"}));
    EXPECT_EQ(namesOf(catalog.visibleProducts(" 500MG ", "All")), (std::vector<std::string>{"Paracetamol"}));
    EXPECT_EQ(namesOf(catalog.visibleProducts("PARA", "All")), (std::vector<std::string>{"Paracetamol"}));
    EXPECT_EQ(namesOf(catalog.visibleProducts("sku-77", "All")), (std::vector<std::string>{"Paracetamol"}));
    EXPECT_TRUE(catalog.visibleProducts("hidden", "All").empty());
    // A category that has gone away shows nothing until another is chosen.
    EXPECT_TRUE(catalog.visibleProducts("", "Antibiotics").empty());
    EXPECT_TRUE(catalog.hasSellableProducts());
}

TEST(ProductCatalogRules, NewStockFiguresKeepTheIndexAndANewRecordRebuildsIt) {
    std::vector<ProductStock> list = {record("Zinc", 2, "Vitamins"), record("Aspirin", 1, "Analgesics")};
    list[0].product.barcode = "600100";
    ProductCatalog catalog;
    ASSERT_TRUE(catalog.setProducts(list));

    // A sale takes the last units: the figures follow, the search and the barcode still answer.
    list[0].onHand = 0;
    list[1].onHand = 0;
    list[1].sellingPrice = 3.5;
    EXPECT_TRUE(catalog.setProducts(list));
    EXPECT_FALSE(catalog.hasSellableProducts());
    const auto zinc = catalog.visibleProducts("zin", "All");
    ASSERT_EQ(zinc.size(), 1u);
    EXPECT_EQ(zinc[0]->onHand, 0);
    ASSERT_NE(catalog.findByBarcode("600100"), nullptr);
    EXPECT_EQ(catalog.findByBarcode("600100")->onHand, 0);
    EXPECT_DOUBLE_EQ(catalog.visibleProducts("", "Analgesics").at(0)->sellingPrice, 3.5);

    // A renamed product changes the order and the search: the index is rebuilt.
    list[0].product.name = "Ascorbic Acid";
    list[0].onHand = 4;
    EXPECT_TRUE(catalog.setProducts(list));
    EXPECT_EQ(namesOf(catalog.visibleProducts("", "All")), (std::vector<std::string>{"Ascorbic Acid", "Aspirin"}));
    EXPECT_TRUE(catalog.visibleProducts("zin", "All").empty());
    EXPECT_TRUE(catalog.hasSellableProducts());
}

TEST(ProductCatalogRules, BarcodeMatchesExactlyOneActiveProduct) {
    ProductCatalog catalog;
    catalog.setProducts({
        record("Paracetamol", 5, {}, "6001"),
        record("Twin A", 5, {}, "7002"),
        record("Twin B", 5, {}, "7002"),
        record("Retired", 5, {}, "8003", false),
        record("Retired twin", 5, {}, "6001 ", false),
    });
    ASSERT_NE(catalog.findByBarcode("  6001\t"), nullptr);
    EXPECT_EQ(catalog.findByBarcode("6001")->product.name, "Paracetamol");
    EXPECT_EQ(catalog.findByBarcode("7002"), nullptr); // two active products share it
    EXPECT_EQ(catalog.findByBarcode("8003"), nullptr); // inactive
    EXPECT_EQ(catalog.findByBarcode("600"), nullptr);  // a prefix is not a match
    EXPECT_EQ(catalog.findByBarcode("   "), nullptr);
}

TEST(ProductCatalogRules, BadgeInitialsLabelsAndDescriptors) {
    const std::vector<std::pair<QString, QString>> initials = {
        {QStringLiteral("Cough and Cold"), QStringLiteral("CA")},
        {QStringLiteral("Vitamins"), QStringLiteral("VI")},
        {QStringLiteral("X"), QStringLiteral("X")},
        {QStringLiteral("   "), QStringLiteral("RX")},
        {QStringLiteral("  anti \t malarials "), QStringLiteral("AM")},
    };
    for (const auto& [label, expected] : initials) {
        EXPECT_EQ(categoryInitials(label), expected) << label.toStdString();
    }
    EXPECT_EQ(categoryBadgeColors(QStringLiteral("Vitamins")).background,
              categoryBadgeColors(QStringLiteral("Vitamins")).background);

    Product p;
    p.name = "Panadol";
    p.genericName = " Paracetamol ";
    p.unitOfMeasure = "  ";
    EXPECT_EQ(ProductCatalog::descriptor(p), "unit - Paracetamol");
    EXPECT_EQ(ProductCatalog::categoryLabel(p), "Paracetamol");
    p.genericName = "Panadol";
    p.unitOfMeasure = "tablet";
    EXPECT_EQ(ProductCatalog::descriptor(p), "tablet");
    p.category = " Analgesics ";
    EXPECT_EQ(ProductCatalog::categoryLabel(p), "Analgesics");
}

TEST(ProductGridLayout, CardsAreAtMost270WideAndFillTheRow) {
    ProductGridView view;
    for (const int width : {200, 270, 282, 560, 900, 1200}) {
        const int columns = ProductGridView::columnsFor(width);
        const double cardWidth = static_cast<double>(width - 12 * (columns - 1)) / columns;
        EXPECT_LE(cardWidth, 270.0) << width;
        // One column fewer would make the cards wider than 270.
        if (columns > 1) {
            EXPECT_GT(static_cast<double>(width - 12 * (columns - 2)) / (columns - 1), 270.0) << width;
        }
    }
}

// ---- The screen through real widgets, a real controller and a real store ----

class PosScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        paracetamol = addProduct("Paracetamol 500mg", "Analgesics", "6001234500011", 4, 2.5);
        amoxicillin = addProduct("Amoxicillin 250mg", "Antibiotics", "6001234500028", 2, 12.0);
        vitamin = addProduct("Vitamin C 1000mg", "Vitamins", "6001234500035", 0, 8.0);
        addProduct("Cough Syrup", "Cough and Cold", "", 30, 15.5);
        addProduct("Zinc Tablets", "", "", 12, 4.25);
        signIn();
    }

    std::string addProduct(const std::string& name, const std::string& category, const std::string& barcode,
                           std::int64_t quantity, double price) {
        ProductInput input;
        input.name = name;
        input.category = category;
        input.barcode = barcode;
        input.genericName = name.substr(0, name.find(' '));
        input.unitOfMeasure = "tablet";
        input.reorderLevel = 3;
        input.defaultSellingPrice = price;
        store.tick();
        const std::string id = store.db->addProduct(input, store.pharmacy.id);
        if (quantity > 0) {
            store.tick();
            store.db->receiveStock(store.admin.id,
                                   StockReceiptInput{.productId = id, .quantity = quantity, .sellingPrice = price,
                                                     .receivedAt = DateTime{2025, 3, 5, 8, 0, 0}},
                                   store.pharmacy.id);
        }
        return id;
    }

    void signIn() {
        state.initialize();
        test::signInAdmin(state, store);
        ASSERT_TRUE(state.currentUser());
    }

    PosScreen& openScreen(int width = 1280, int height = 720) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new PosScreen(state, window.get());
        layout->addWidget(screen);
        window->resize(width, height);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QCoreApplication::processEvents();
        return *screen;
    }

    ProductGridView& grid() const { return *screen->browser()->gridView(); }
    AppSearchField& search() const { return *screen->browser()->searchField(); }

    // Taps the card of a product as a finger would: a click in the middle of its card.
    void tapCard(const std::string& productId) {
        const int row = screen->browser()->gridModel()->rowOf(productId);
        ASSERT_GE(row, 0) << "no card for " << productId;
        const QModelIndex index = screen->browser()->gridModel()->index(row);
        grid().scrollTo(index);
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, Qt::NoModifier, grid().visualRect(index).center());
    }

    void scan(const QString& code) {
        search().setFocus();
        QTest::keyClicks(&search(), code);
        QTest::keyClick(&search(), Qt::Key_Return);
    }

    std::int64_t onHandShown(const std::string& productId) const {
        const int row = screen->browser()->gridModel()->rowOf(productId);
        return row < 0 ? -1 : screen->browser()->gridModel()->productAt(row)->onHand;
    }

    SaleLineRow* rowFor(const std::string& productId) const {
        for (SaleLineRow* row : screen->findChildren<SaleLineRow*>()) {
            if (row->isVisible() && row->line().productId == productId) {
                return row;
            }
        }
        return nullptr;
    }

    // The open "Clear the sale?" question, if any.
    QMessageBox* clearQuestion() const {
        for (auto* question : screen->findChildren<QMessageBox*>(QStringLiteral("clearSaleQuestionDialog"))) {
            if (question->isVisible()) {
                return question;
            }
        }
        return nullptr;
    }

    // "Clear", answered "Clear Sale" (`confirm`) or "Keep Selling".
    void answerClear(bool confirm) {
        QTest::mouseClick(screen->workspaceClearButton(), Qt::LeftButton);
        QMessageBox* question = clearQuestion();
        ASSERT_NE(question, nullptr);
        auto* button = question->findChild<QPushButton*>(confirm ? QStringLiteral("confirmClearSaleButton")
                                                                 : QStringLiteral("keepSellingButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::unique_ptr<QWidget> window;
    PosScreen* screen = nullptr;
    std::string paracetamol;
    std::string amoxicillin;
    std::string vitamin;
};

TEST_F(PosScreenTest, TapsFillTheCartUpToTheStockAndTheStepperFollows) {
    openScreen();
    EXPECT_FALSE(screen->headerClearButton()->isEnabled());
    EXPECT_FALSE(screen->workspaceClearButton()->isEnabled());
    EXPECT_TRUE(screen->panesSideBySide());
    EXPECT_EQ(grid().model()->rowCount(), 5);

    for (int i = 0; i < 3; ++i) {
        tapCard(amoxicillin);
    }
    // Two on hand: the third tap changes nothing, and says why.
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 2);
    EXPECT_EQ(toastTexts(*window), QStringList{QStringLiteral("Only 2 of Amoxicillin 250mg in stock.")});
    EXPECT_EQ(screen->cart().items().size(), 1u);
    EXPECT_TRUE(search().hasFocus());
    EXPECT_TRUE(screen->headerClearButton()->isEnabled());

    // A card without stock does nothing when tapped.
    tapCard(vitamin);
    EXPECT_EQ(screen->cart().quantityFor(vitamin), 0);

    tapCard(paracetamol);
    SaleLineRow* row = rowFor(amoxicillin);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->stepper()->quantityField()->text(), QStringLiteral("2"));
    EXPECT_FALSE(row->stepper()->increaseButton()->isEnabled());

    QTest::mouseClick(row->stepper()->decreaseButton(), Qt::LeftButton);
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 1);
    row = rowFor(amoxicillin);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->stepper()->increaseButton()->isEnabled());
    QTest::mouseClick(row->stepper()->decreaseButton(), Qt::LeftButton);
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowFor(amoxicillin), nullptr);

    // The remaining line is removed by its button; Clear empties the rest.
    tapCard(amoxicillin);
    SaleLineRow* para = rowFor(paracetamol);
    ASSERT_NE(para, nullptr);
    QTest::mouseClick(para->removeButton(), Qt::LeftButton);
    EXPECT_EQ(screen->cart().quantityFor(paracetamol), 0);
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 1);
    // "Clear" asks before it throws the sale away, and a stray Enter keeps it.
    QTest::mouseClick(screen->workspaceClearButton(), Qt::LeftButton);
    QMessageBox* question = clearQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 1);
    QTest::keyClick(question, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(clearQuestion(), nullptr);
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 1);
    EXPECT_TRUE(search().hasFocus());
    answerClear(true);
    EXPECT_TRUE(screen->cart().isEmpty());
    EXPECT_FALSE(screen->headerClearButton()->isEnabled());
}

TEST_F(PosScreenTest, AQuantityCanBeTypedAndTheStockLimitIsAnnounced) {
    openScreen();
    tapCard(paracetamol); // 4 on hand
    SaleLineRow* row = rowFor(paracetamol);
    ASSERT_NE(row, nullptr);
    QLineEdit* quantity = row->stepper()->quantityField();
    struct Case {
        const char* typed;
        std::int64_t quantity;
        const char* toast;
    };
    const Case cases[] = {
        {"3", 3, nullptr},
        {"9", 4, "Only 4 of Paracetamol 500mg in stock."},
        {"2", 2, nullptr},
    };
    for (const Case& c : cases) {
        const auto toastsBefore = toastTexts(*window).size();
        quantity->setFocus();
        quantity->selectAll();
        QTest::keyClicks(quantity, QString::fromUtf8(c.typed));
        QTest::keyClick(quantity, Qt::Key_Return);
        EXPECT_EQ(screen->cart().quantityFor(paracetamol), c.quantity) << c.typed;
        EXPECT_EQ(quantity->text(), QString::number(c.quantity)) << c.typed;
        if (c.toast != nullptr) {
            EXPECT_EQ(toastTexts(*window).size(), toastsBefore + 1);
            EXPECT_EQ(toastTexts(*window).last(), QString::fromUtf8(c.toast));
        } else {
            EXPECT_EQ(toastTexts(*window).size(), toastsBefore) << c.typed;
        }
    }
    // 0 removes the line.
    quantity->setFocus();
    quantity->selectAll();
    QTest::keyClicks(quantity, QStringLiteral("0"));
    QTest::keyClick(quantity, Qt::Key_Return);
    EXPECT_EQ(screen->cart().quantityFor(paracetamol), 0);
}

TEST_F(PosScreenTest, SearchAndCategoryChipsFilterTheGrid) {
    openScreen();
    QStringList chipLabels;
    for (const CategoryChip* chip : screen->browser()->chips()) {
        chipLabels << chip->text();
    }
    EXPECT_EQ(chipLabels, (QStringList{QStringLiteral("All"), QStringLiteral("Analgesics"),
                                       QStringLiteral("Antibiotics"), QStringLiteral("Cough and Cold"),
                                       QStringLiteral("Vitamins")}));
    EXPECT_TRUE(screen->browser()->chips().front()->isSelected());

    QTest::mouseClick(screen->browser()->chips().at(4), Qt::LeftButton);
    EXPECT_EQ(grid().model()->rowCount(), 1);
    EXPECT_TRUE(screen->browser()->chips().at(4)->isSelected());
    EXPECT_FALSE(screen->browser()->chips().front()->isSelected());

    QTest::mouseClick(screen->browser()->chips().front(), Qt::LeftButton);
    search().setFocus();
    QTest::keyClicks(&search(), QStringLiteral("1000MG"));
    ASSERT_EQ(grid().model()->rowCount(), 1);
    EXPECT_EQ(screen->browser()->gridModel()->productAt(0)->product.id, vitamin);

    QTest::keyClicks(&search(), QStringLiteral("xyz"));
    EXPECT_FALSE(grid().isVisible());
    EXPECT_TRUE(screen->browser()->noMatchesState()->isVisible());
    EXPECT_EQ(screen->browser()->noMatchesState()->titleLabel()->text(), QStringLiteral("No matching products found."));
    // Enter on text that matches nothing is a failed scan: it says so and empties the field.
    QTest::keyClick(&search(), Qt::Key_Return);
    EXPECT_EQ(search().text(), QString());
    EXPECT_FALSE(screen->browser()->noStockHint()->isVisible());
}

TEST_F(PosScreenTest, ScannedBarcodesAddUnitsAndKeepTheFieldReady) {
    openScreen();
    scan(QStringLiteral("6001234500011"));
    EXPECT_EQ(screen->cart().quantityFor(paracetamol), 1);
    EXPECT_EQ(search().text(), QString());
    EXPECT_TRUE(search().hasFocus());
    EXPECT_EQ(grid().model()->rowCount(), 5);

    // A second scan of the same code adds one more unit; blanks around the code do not matter.
    scan(QStringLiteral(" 6001234500011 "));
    EXPECT_EQ(screen->cart().quantityFor(paracetamol), 2);
    EXPECT_TRUE(toastTexts(*window).isEmpty());

    // A product without stock: the error toast, nothing added, the field emptied.
    scan(QStringLiteral("6001234500035"));
    EXPECT_EQ(screen->cart().quantityFor(vitamin), 0);
    EXPECT_EQ(toastTexts(*window), QStringList{QStringLiteral("Vitamin C 1000mg has no stock to sell.")});
    EXPECT_EQ(search().text(), QString());
    EXPECT_TRUE(search().hasFocus());
}

// Units on hand that have all expired are not "no stock": the manager has stock to write off,
// not to order, and the message says which.
TEST_F(PosScreenTest, AScanOfAProductWhoseStockHasAllExpiredSaysSo) {
    store.tick();
    store.db->receiveStock(store.admin.id,
                           StockReceiptInput{.productId = vitamin,
                                             .expiryDate = DateTime{2025, 3, 4},
                                             .quantity = 142,
                                             .sellingPrice = 8.0,
                                             .receivedAt = DateTime{2025, 1, 5, 8, 0, 0}},
                           store.pharmacy.id);
    state.refreshWorkspace();
    openScreen();
    scan(QStringLiteral("6001234500035"));
    EXPECT_EQ(screen->cart().quantityFor(vitamin), 0);
    EXPECT_EQ(toastTexts(*window), QStringList{QStringLiteral(
                                       "Vitamin C 1000mg has no stock to sell: the 142 units on hand have expired.")});
    EXPECT_EQ(state.expiredUnitsOnHand(paracetamol), 0) << "sellable stock is not expired stock";
}

TEST_F(PosScreenTest, AFailedScanWarnsAndClearsSoTheNextScanIsRead) {
    openScreen();
    scan(QStringLiteral("9990001112223"));
    EXPECT_EQ(toastTexts(*window), QStringList{QStringLiteral("No product has the barcode or name 9990001112223.")});
    EXPECT_EQ(search().text(), QString()) << "the next scan must not land on the end of this one";
    EXPECT_TRUE(search().hasFocus());
    EXPECT_TRUE(screen->cart().isEmpty());
    // The toast goes after 3 seconds in the window's corner; the same words stay right under the
    // scan box until the next scan.
    NoticeBox* message = screen->browser()->scanMessage();
    QCoreApplication::processEvents();
    ASSERT_TRUE(message->isVisible());
    EXPECT_EQ(message->label()->text(), QStringLiteral("No product has the barcode or name 9990001112223."));
    const QRect box(search().mapTo(window.get(), QPoint(0, 0)), search().size());
    const QRect under(message->mapTo(window.get(), QPoint(0, 0)), message->size());
    EXPECT_GE(under.top(), box.bottom());
    EXPECT_LE(under.top() - box.bottom(), 20);
    EXPECT_EQ(under.left(), box.left());

    scan(QStringLiteral("6001234500028"));
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 1);
    EXPECT_FALSE(message->isVisible()) << "the next scan went through";

    // Enter on a search with exactly one sellable match adds it; with several it keeps the search.
    QTest::keyClicks(&search(), QStringLiteral("cough"));
    QTest::keyClick(&search(), Qt::Key_Return);
    EXPECT_EQ(screen->cart().items().size(), 2u);
    EXPECT_EQ(search().text(), QString());
    QTest::keyClicks(&search(), QStringLiteral("mg"));
    QTest::keyClick(&search(), Qt::Key_Return);
    EXPECT_EQ(screen->cart().items().size(), 2u);
    EXPECT_EQ(search().text(), QStringLiteral("mg"));
}

TEST_F(PosScreenTest, ABarcodeSharedByTwoProductsSaysSoAndShowsBoth) {
    addProduct("Paracetamol 500mg Caplets", "Analgesics", "6001234500011", 5, 3.0);
    state.refreshWorkspace();
    openScreen();
    scan(QStringLiteral("6001234500011"));
    EXPECT_TRUE(screen->cart().isEmpty());
    EXPECT_EQ(toastTexts(*window),
              QStringList{QStringLiteral(
                  "Barcode 6001234500011 belongs to more than one product. Tap the one the customer is buying.")});
    EXPECT_EQ(grid().model()->rowCount(), 2);
    // The code stays selected: the next scan replaces it instead of being appended.
    EXPECT_EQ(search().selectedText(), QStringLiteral("6001234500011"));
    QTest::keyClicks(&search(), QStringLiteral("6001234500028"));
    QTest::keyClick(&search(), Qt::Key_Return);
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 1);
}

TEST_F(PosScreenTest, QuickTapsEachAddOne) {
    openScreen();
    const int row = screen->browser()->gridModel()->rowOf(paracetamol);
    const QPoint centre = grid().visualRect(screen->browser()->gridModel()->index(row)).center();
    // Four taps 100 ms apart: pairs of them are double-clicks to the system.
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, Qt::NoModifier, centre, 100);
    }
    EXPECT_EQ(screen->cart().quantityFor(paracetamol), 4);
}

TEST_F(PosScreenTest, PayingShowsTheReceiptUntilNewSale) {
    openScreen();
    tapCard(paracetamol);
    tapCard(paracetamol);
    tapCard(amoxicillin);
    ASSERT_NE(screen->paymentPanel(), nullptr);
    auto* pay = screen->paymentPanel()->findChild<AppButton*>(QStringLiteral("payButton"));
    ASSERT_NE(pay, nullptr);
    ASSERT_TRUE(pay->isEnabled());
    store.tick();

    QTest::mouseClick(pay, Qt::LeftButton);
    QCoreApplication::processEvents();

    ASSERT_TRUE(screen->lastReceipt());
    EXPECT_DOUBLE_EQ(screen->lastReceipt()->sale.total, 17.0);
    EXPECT_EQ(screen->lastReceipt()->lines.size(), 2u);
    ASSERT_NE(screen->receiptPreview(), nullptr);
    EXPECT_EQ(screen->paymentPanel(), nullptr);
    EXPECT_TRUE(screen->cart().isEmpty());
    EXPECT_TRUE(search().hasFocus());
    // The grid shows the stock left after the sale.
    EXPECT_EQ(onHandShown(paracetamol), 2);
    EXPECT_EQ(onHandShown(amoxicillin), 1);

    // "New Sale" empties the cart and brings back a fresh payment panel.
    QTest::mouseClick(screen->receiptPreview()->actionButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->lastReceipt());
    EXPECT_EQ(screen->receiptPreview(), nullptr);
    ASSERT_NE(screen->paymentPanel(), nullptr);
    EXPECT_TRUE(screen->cart().isEmpty());
    EXPECT_TRUE(search().hasFocus());
}

TEST_F(PosScreenTest, AScanOrTapWhileTheReceiptShowsStartsTheNextSaleWithThatItem) {
    openScreen();
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string productId;
    };
    const Case cases[] = {
        {"scan", [this] { scan(QStringLiteral("6001234500011")); }, paracetamol},
        {"tap", [this] { tapCard(amoxicillin); }, amoxicillin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tapCard(paracetamol);
        store.tick();
        QTest::keyClick(&search(), Qt::Key_F10);
        ASSERT_TRUE(screen->lastReceipt());
        ASSERT_NE(screen->receiptPreview(), nullptr);

        c.act();
        QCoreApplication::processEvents();
        EXPECT_FALSE(screen->lastReceipt());
        EXPECT_EQ(screen->receiptPreview(), nullptr);
        ASSERT_NE(screen->paymentPanel(), nullptr) << "the next sale is on screen";
        EXPECT_EQ(screen->cart().quantityFor(c.productId), 1);
        EXPECT_EQ(screen->cart().items().size(), 1u);
        ASSERT_NE(rowFor(c.productId), nullptr);
        answerClear(true);
    }
}

// A scanner types into whatever has the focus. After the cashier taps any of the register's buttons
// (a payment tile, a tender, a stepper, a refused pay, "Print Receipt"), the next scan must still
// reach the search and add its unit; the buttons used to take the focus and swallow the digits.
TEST_F(PosScreenTest, AScanAfterTappingTheRegistersButtonsStillAddsTheItem) {
    const std::string ibuprofen = addProduct("Ibuprofen 200mg", "Analgesics", "6001234500042", 50, 30.0);
    std::vector<PaymentMethodUpdate> updates;
    for (const PaymentMethodOption& method : state.paymentMethods()) {
        updates.push_back({method.code, method.enabled, method.code == "card", method.sortOrder});
    }
    state.updatePaymentMethods(updates);
    openScreen();
    const auto scanIntoFocus = [] {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, QStringLiteral("6001234500042"));
        QTest::keyClick(focus, Qt::Key_Return);
    };
    scanIntoFocus();
    ASSERT_EQ(screen->cart().quantityFor(ibuprofen), 1);

    const auto panelChild = [this](const QString& name) {
        return screen->paymentPanel()->findChild<QAbstractButton*>(name);
    };
    const auto tile = [this](const QString& text) -> QAbstractButton* {
        for (auto* t : screen->paymentPanel()->findChildren<QAbstractButton*>(QStringLiteral("paymentMethodTile"))) {
            if (t->text() == text) {
                return t;
            }
        }
        return nullptr;
    };
    const auto stepper = [this, &ibuprofen](const QString& name) -> QAbstractButton* {
        SaleLineRow* row = rowFor(ibuprofen);
        return row ? row->findChild<QAbstractButton*>(name) : nullptr;
    };
    struct Case {
        const char* name;
        std::function<QAbstractButton*()> button;
    };
    const Case cases[] = {
        {"MTN MoMo tile", [&] { return tile(QStringLiteral("MTN MoMo")); }},
        {"Card tile", [&] { return tile(QStringLiteral("Card")); }},
        {"pay refused for a missing reference", [&] { return panelChild(QStringLiteral("payButton")); }},
        {"Cash tile", [&] { return tile(QStringLiteral("Cash")); }},
        {"Exact", [&] { return panelChild(QStringLiteral("exactTenderButton")); }},
        {"200", [&] { return panelChild(QStringLiteral("tender200Button")); }},
        {"Increase", [&] { return stepper(QStringLiteral("increaseButton")); }},
        {"Decrease", [&] { return stepper(QStringLiteral("decreaseButton")); }},
        {"category chip", [this]() -> QAbstractButton* { return screen->findChild<CategoryChip*>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAbstractButton* button = c.button();
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_FALSE(screen->lastReceipt());
        const std::int64_t before = screen->cart().quantityFor(ibuprofen);
        scanIntoFocus();
        EXPECT_EQ(screen->cart().quantityFor(ibuprofen), before + 1);
    }

    // After a sale and its printed receipt, the next customer's first scan starts their sale.
    screen->paymentPanel()->setTender(std::nullopt);
    store.tick();
    QTest::keyClick(&search(), Qt::Key_F10);
    ASSERT_NE(screen->receiptPreview(), nullptr);
    const QString printed = outputPath(QStringLiteral("scan-after-print.pdf"));
    QtPrintService toFile([&printed](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    });
    screen->receiptPreview()->setPrintService(&toFile);
    QTest::mouseClick(screen->receiptPreview()->printButton(), Qt::LeftButton);
    scanIntoFocus();
    EXPECT_EQ(screen->receiptPreview(), nullptr);
    EXPECT_EQ(screen->cart().quantityFor(ibuprofen), 1);
}

// A scanner types its code into whatever has the focus, a character every few milliseconds, then
// Enter. Wherever the cashier's Tab or click left the focus, the code is the scan's: a product card
// used to take the Enter (adding itself, another product at another price) and lose the digits,
// a chip dropped the scan, and a field took the digits as an amount.
TEST_F(PosScreenTest, AScanReachesTheSearchWhateverHasTheFocus) {
    // Scanned once per focus: enough on hand that every scan adds one.
    const std::string salts = addProduct("Oral Rehydration Salts", "Electrolytes", "6001234500042", 30, 1.5);
    state.refreshWorkspace();
    openScreen();
    tapCard(amoxicillin);
    ASSERT_NE(screen->paymentPanel(), nullptr);
    const std::string cough = screen->browser()->gridModel()->productAt(1)->product.id;
    ASSERT_NE(cough, salts);
    const auto scanner = [](const QString& code) {
        for (const QChar c : code) {
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    const auto field = [this](const char* name) {
        return screen->paymentPanel()->findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    struct Case {
        const char* name;
        std::function<QWidget*()> focus;
    };
    const Case cases[] = {
        {"a product card after Tab",
         [this]() -> QWidget* {
             grid().setFocus(Qt::TabFocusReason);
             grid().setCurrentIndex(grid().model()->index(1, 0));
             return &grid();
         }},
        {"a category chip", [this]() -> QWidget* { return screen->browser()->chips().at(1); }},
        {"the pay button",
         [this]() -> QWidget* { return screen->paymentPanel()->findChild<AppButton*>(QStringLiteral("payButton")); }},
        {"the cash field", [&] { return field("cashField"); }},
        {"the discount field", [&] { return field("discountField"); }},
        {"a line's quantity", [this] { return rowFor(amoxicillin)->stepper()->quantityField(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* target = c.focus();
        ASSERT_NE(target, nullptr);
        target->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), target);
        auto* asField = qobject_cast<QLineEdit*>(target);
        const QString textBefore = asField ? asField->text() : QString();
        const std::int64_t before = screen->cart().quantityFor(salts);

        scanner(QStringLiteral("6001234500042"));
        EXPECT_EQ(screen->cart().quantityFor(salts), before + 1);
        EXPECT_EQ(screen->cart().quantityFor(cough), 0) << "the focused card was not added";
        EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 1);
        EXPECT_EQ(search().text(), QString());
        EXPECT_TRUE(search().hasFocus());
        if (asField != nullptr && asField != field("cashField")) {
            EXPECT_EQ(asField->text(), textBefore) << "the field got its text back";
        }
    }
    // The cash still follows the total: the scanned code is no amount the cashier handed over.
    EXPECT_DOUBLE_EQ(screen->paymentPanel()->cashReceived(), screen->paymentPanel()->totalDue());
    EXPECT_FALSE(screen->paymentPanel()->cashEdited());

    // A person typing an amount and pressing Enter is not a scan.
    QLineEdit* cash = field("cashField");
    cash->setFocus(Qt::TabFocusReason);
    cash->selectAll();
    QTest::keyClicks(cash, QStringLiteral("2000"), Qt::NoModifier, 2 * ScanKeyRouter::scannerKeyGapMs);
    QTest::keyClick(cash, Qt::Key_Return);
    EXPECT_EQ(cash->text(), QStringLiteral("2000"));
    EXPECT_EQ(screen->cart().items().size(), 2u);
    EXPECT_TRUE(cash->hasFocus());
}

// Search results are a list picked from the keyboard: Down and Up mark a row, Enter adds it, and
// each row shows what tells look-alike names apart. Before, only a mouse could pick a result, and
// two cards of one name differed only in small print.
TEST_F(PosScreenTest, SearchResultsAreAListPickedWithDownUpAndEnter) {
    ProductInput first = test::productInput("Mebean 100mg Tablets x10", 5.0);
    first.sku = "MEB-100-A";
    first.barcode = "6009000000011";
    ProductInput second = test::productInput("Mebean 100mg Tablets x10", 6.5);
    second.sku = "MEB-100-B";
    second.barcode = "6009000000028";
    const std::string a = test::addProduct(store, first);
    const std::string b = test::addProduct(store, second);
    test::receive(store, a, 10, "", 5.0, DateTime{2025, 3, 5, 8, 0, 0});
    test::receive(store, b, 3, "", 6.5, DateTime{2025, 3, 5, 8, 0, 0});
    state.refreshWorkspace();
    openScreen();
    EXPECT_FALSE(grid().isListMode()) << "without a search the register shows cards";
    const int cardsThatFit =
        (grid().viewport()->height() / (ProductCardDelegate::cardHeight + ProductCardDelegate::gap)) * grid().columns();

    search().setFocus();
    QTest::keyClicks(&search(), QStringLiteral("mebean"));
    ASSERT_TRUE(grid().isListMode());
    ASSERT_EQ(grid().model()->rowCount(), 2);
    const QRect firstRow = grid().visualRect(grid().model()->index(0, 0));
    EXPECT_EQ(firstRow.width(), grid().viewport()->width()) << "one row per product, full width";
    EXPECT_GT(grid().viewport()->height() / (firstRow.height() + ProductCardDelegate::listGap), cardsThatFit);
    EXPECT_FALSE(grid().currentIndex().isValid()) << "no row is marked until the cashier asks";

    // Down marks the first row, again the second; Up goes back; Enter adds the marked one.
    QTest::keyClick(&search(), Qt::Key_Down);
    EXPECT_EQ(grid().currentIndex().row(), 0);
    QTest::keyClick(&search(), Qt::Key_Down);
    QTest::keyClick(&search(), Qt::Key_Down);
    EXPECT_EQ(grid().currentIndex().row(), 1) << "the last row stays marked";
    QTest::keyClick(&search(), Qt::Key_Up);
    QTest::keyClick(&search(), Qt::Key_Down);
    const std::string marked = screen->browser()->gridModel()->productAt(1)->product.id;
    EXPECT_TRUE(search().hasFocus()) << "the focus stays with the scanner's field";
    QTest::keyClick(&search(), Qt::Key_Return);
    EXPECT_EQ(screen->cart().quantityFor(marked), 1);
    EXPECT_EQ(screen->cart().items().size(), 1u);
    EXPECT_EQ(search().text(), QString());
    EXPECT_FALSE(grid().isListMode());

    // Typing unmarks: a scan's Enter after the cashier pressed Down is still the scan's.
    QTest::keyClicks(&search(), QStringLiteral("mebean"));
    QTest::keyClick(&search(), Qt::Key_Down);
    ASSERT_TRUE(grid().currentIndex().isValid());
    search().selectAll();
    QTest::keyClicks(&search(), QStringLiteral("6009000000011"));
    EXPECT_FALSE(grid().currentIndex().isValid());
    QTest::keyClick(&search(), Qt::Key_Return);
    EXPECT_EQ(screen->cart().quantityFor(a), marked == a ? 2 : 1);

    // Up from the first row unmarks it; Enter is then the search's own (two matches: nothing added).
    QTest::keyClicks(&search(), QStringLiteral("mebean"));
    QTest::keyClick(&search(), Qt::Key_Down);
    QTest::keyClick(&search(), Qt::Key_Up);
    EXPECT_FALSE(grid().currentIndex().isValid());
    const std::size_t lines = screen->cart().items().size();
    QTest::keyClick(&search(), Qt::Key_Return);
    EXPECT_EQ(screen->cart().items().size(), lines);
    EXPECT_EQ(search().text(), QStringLiteral("mebean"));
    ASSERT_TRUE(window->grab().save(outputPath(QStringLiteral("register-search-list.png"))));
}

// Look-alikes in the cart: names too long for the line's one row used to be cut at the end, and
// five lines all read "Albeamed 400mg Tablet..." whatever pack they were. Cut in the middle, each
// keeps its brand and the pack that tells it apart.
TEST_F(PosScreenTest, CartLinesOfLookAlikeNamesKeepWhatTellsThemApart) {
    const std::string small =
        addProduct("Albeamed 400mg Film-Coated Chewable Tablets x10", "Anthelmintics", "6009000000103", 20, 28.0);
    const std::string large =
        addProduct("Albeamed 400mg Film-Coated Chewable Tablets x28", "Anthelmintics", "6009000000288", 20, 58.0);
    state.refreshWorkspace();
    openScreen();
    scan(QStringLiteral("6009000000103"));
    scan(QStringLiteral("6009000000288"));
    QCoreApplication::processEvents();
    for (const auto& [id, pack] : {std::pair{small, QStringLiteral("x10")}, std::pair{large, QStringLiteral("x28")}}) {
        SaleLineRow* row = rowFor(id);
        ASSERT_NE(row, nullptr);
        const QStringList shown = row->nameText()->displayedLines();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_NE(shown.front(), QString::fromStdString(row->line().productName)) << "the name is cut in this case";
        EXPECT_TRUE(shown.front().startsWith(QStringLiteral("Albeamed"))) << shown.front().toStdString();
        EXPECT_TRUE(shown.front().endsWith(pack)) << shown.front().toStdString();
        EXPECT_EQ(row->nameText()->toolTip(), QString::fromStdString(row->line().productName));
    }
}

// Keyboard only: from the search, Tab walks the sale top to bottom (the lines' quantities, the
// discount, the methods, the cash, pay) before anything else, so a quantity is a couple of keys
// away. The tiles and lines, made as the sale went, used to come after the pay button and behind
// every category chip.
TEST_F(PosScreenTest, TabFromTheSearchWalksTheSaleInScreenOrder) {
    openScreen();
    scan(QStringLiteral("6001234500011"));
    scan(QStringLiteral("6001234500028"));
    ASSERT_EQ(screen->cart().items().size(), 2u);
    PaymentPanel* panel = screen->paymentPanel();
    ASSERT_NE(panel, nullptr);
    const std::vector<SaleLineRow*> rows = panel->findChild<SaleLines*>(QStringLiteral("saleLines"))->rows();
    ASSERT_EQ(rows.size(), 2u);

    search().setFocus();
    std::vector<QWidget*> order;
    for (int i = 0; i < 24; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    const auto at = [&](const QWidget* widget) {
        return static_cast<int>(std::find(order.begin(), order.end(), widget) - order.begin());
    };
    const int firstQuantity = at(rows[0]->stepper()->quantityField());
    const int secondQuantity = at(rows[1]->stepper()->quantityField());
    const int discount = at(panel->findChild<QWidget*>(QStringLiteral("discountField")));
    const int firstTile = at(panel->findChild<QWidget*>(QStringLiteral("paymentMethodTile")));
    const int cash = at(panel->findChild<QWidget*>(QStringLiteral("cashField")));
    const int pay = at(panel->findChild<QWidget*>(QStringLiteral("payButton")));
    EXPECT_LE(firstQuantity, 1) << "the first line's quantity is one or two Tabs from the search";
    EXPECT_LT(firstQuantity, secondQuantity);
    EXPECT_LT(secondQuantity, discount);
    EXPECT_LT(discount, firstTile);
    EXPECT_LT(firstTile, cash);
    EXPECT_LT(cash, pay);
    EXPECT_LT(pay, static_cast<int>(order.size())) << "pay is reached";

    // The quantity is changed from the keyboard alone.
    search().setFocus();
    for (int i = 0; i <= firstQuantity; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), rows[0]->stepper()->quantityField());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("3"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(screen->cart().quantityFor(paracetamol), 3);
}

TEST_F(PosScreenTest, ASaleRefusedForStockLeavesTheCardsShowingTheStoresStock) {
    openScreen();
    tapCard(amoxicillin);
    tapCard(amoxicillin);
    // Another workstation sells one of the two units meanwhile.
    store.tick();
    store.db->completeSale(store.admin, "T2", {cartLine(amoxicillin, "Amoxicillin 250mg", 1, 12.0)}, cashPayment(12),
                           store.pharmacy, store.pharmacy.id);
    EXPECT_EQ(onHandShown(amoxicillin), 2) << "the register has not heard of it yet";
    store.tick();
    QTest::keyClick(&search(), Qt::Key_F10);
    EXPECT_FALSE(screen->lastReceipt());
    EXPECT_EQ(onHandShown(amoxicillin), 1);
    EXPECT_EQ(screen->cart().quantityFor(amoxicillin), 2) << "the cart is kept for the cashier to correct";
}

TEST_F(PosScreenTest, F10PaysFromTheSearchFieldAndWhileTheReceiptShowsOnlyReportsAnEmptyCart) {
    openScreen();
    // An empty cart: the toast, nothing else.
    QTest::keyClick(&search(), Qt::Key_F10);
    EXPECT_EQ(toastTexts(*window), QStringList{QStringLiteral("Add at least one item before paying.")});
    EXPECT_FALSE(screen->lastReceipt());

    scan(QStringLiteral("6001234500028"));
    store.tick();
    QTest::keyClick(&search(), Qt::Key_F10);
    ASSERT_TRUE(screen->lastReceipt());
    EXPECT_DOUBLE_EQ(screen->lastReceipt()->sale.total, 12.0);
    const std::string receiptNumber = screen->lastReceipt()->sale.receiptNumber;

    // Behind the receipt the cart is empty again: F10 says so, and the receipt stays.
    const QString emptyCart = QStringLiteral("Add at least one item before paying.");
    const auto emptyCartToasts = toastTexts(*window).count(emptyCart);
    QTest::keyClick(&search(), Qt::Key_F10);
    EXPECT_EQ(toastTexts(*window).count(emptyCart), emptyCartToasts + 1);
    ASSERT_TRUE(screen->lastReceipt());
    EXPECT_EQ(screen->lastReceipt()->sale.receiptNumber, receiptNumber);

    // A tap while the receipt shows starts the next sale, which F10 then pays.
    tapCard(paracetamol);
    store.tick();
    QTest::keyClick(&search(), Qt::Key_F10);
    ASSERT_TRUE(screen->lastReceipt());
    EXPECT_NE(screen->lastReceipt()->sale.receiptNumber, receiptNumber);
    EXPECT_TRUE(screen->cart().isEmpty());
}

TEST_F(PosScreenTest, NarrowWorkspaceStacksThePanes) {
    openScreen(700, 720);
    EXPECT_FALSE(screen->panesSideBySide());
    window->resize(1400, 800);
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->panesSideBySide());
}

TEST_F(PosScreenTest, ScreenshotWithACart) {
    openScreen(1280, 720);
    tapCard(paracetamol);
    tapCard(paracetamol);
    tapCard(amoxicillin);
    QCoreApplication::processEvents();
    const QString path = outputPath(QStringLiteral("pos_screen.png"));
    ASSERT_TRUE(window->grab().save(path));
    // And the stacked layout of a narrow window.
    const QString narrow = outputPath(QStringLiteral("pos_screen_narrow.png"));
    window->resize(700, 720);
    QTest::qWait(50);
    ASSERT_TRUE(window->grab().save(narrow));
}

// ---- The register in the real window ----

// Shows the program's window at its default 1280 x 720 and signs the administrator in.
::testing::AssertionResult openSignedIn(TallymedApp& app, AppState& state, SetUpStore& store) {
    app.resize(1280, 720);
    app.show();
    if (!QTest::qWaitForWindowExposed(&app) ||
        !QTest::qWaitFor([&] { return app.currentRoute() == TopLevelRoute::login; }, 10000)) {
        return ::testing::AssertionFailure() << "the login screen did not show";
    }
    test::signInAdmin(state, store);
    if (!QTest::qWaitFor([&] { return app.currentRoute() == TopLevelRoute::shell; }, 10000)) {
        return ::testing::AssertionFailure() << "the shell did not open after signing in";
    }
    return ::testing::AssertionSuccess();
}

// The register as the program opens it: the whole window at its default 1280 x 720 with the
// sidebar, over a catalog long enough that its grid is many screens tall.
TEST(RegisterWindow, AtTheDefaultSizeTheCartPayButtonAndReceiptStayInViewBesideAScrollingGrid) {
    SetUpStore store;
    for (int i = 0; i < 120; ++i) {
        const std::string id = test::addProduct(store, "Product " + std::to_string(1000 + i), 2.0);
        test::receive(store, id, 50, "", 2.0, DateTime{2025, 3, 5, 8, 0, 0});
    }
    AppState state{*store.db, store.clock, CloudConfig{}};
    TallymedApp app(state);
    ASSERT_TRUE(openSignedIn(app, state, store));
    auto* shell = qobject_cast<AppShell*>(app.currentScreen());
    ASSERT_NE(shell, nullptr);
    shell->selectSection(AppSection::pos);
    QTest::qWait(50);
    auto* pos = qobject_cast<PosScreen*>(shell->sectionScreen());
    ASSERT_NE(pos, nullptr);
    // Shown, and its whole rectangle inside the window.
    const auto inView = [&](const QWidget* widget) {
        return widget->isVisible() && app.rect().contains(QRect(widget->mapTo(&app, QPoint(0, 0)), widget->size()));
    };
    QScrollBar* page = pos->findChild<QScrollArea*>(QStringLiteral("sectionScrollArea"))->verticalScrollBar();

    EXPECT_TRUE(pos->panesSideBySide());
    ProductGridView* grid = pos->browser()->gridView();
    EXPECT_GT(grid->verticalScrollBar()->maximum(), 0) << "the grid scrolls its own cards";
    EXPECT_TRUE(inView(grid)) << "the grid's own view is in the window";
    auto* pay = pos->paymentPanel()->findChild<AppButton*>(QStringLiteral("payButton"));
    ASSERT_NE(pay, nullptr);
    EXPECT_TRUE(inView(pay));
    EXPECT_EQ(page->maximum(), 0) << "nothing needs the page's scroll bar";

    // A sale of several lines: every one is added from the grid, the newest line shows in the cart,
    // and the cart and the pay button stay in the window without the page moving.
    // The grid's height is the window's business, not the cart's: when the panes were as tall as
    // the payment panel, the first line (shorter than "No items yet") shrank the grid after the
    // tap, and a grid scrolled to its end was left short of it.
    const int gridHeight = grid->height();
    QScrollArea* lines = pos->paymentPanel()->saleLinesScrollArea();
    for (int row = 0; row < 6; ++row) {
        const QModelIndex card = grid->model()->index(row, 0);
        grid->scrollTo(card);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->visualRect(card).center());
        QTest::qWait(20);
        ASSERT_EQ(pos->cart().items().size(), static_cast<std::size_t>(row + 1));
        const std::vector<SaleLineRow*> rows =
            pos->paymentPanel()->findChild<SaleLines*>(QStringLiteral("saleLines"))->rows();
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(row + 1));
        const QRect newest(rows.back()->mapTo(lines->viewport(), QPoint(0, 0)), rows.back()->size());
        EXPECT_TRUE(lines->viewport()->rect().contains(newest)) << "line " << row + 1 << " is in the cart's view";
    }
    EXPECT_EQ(grid->height(), gridHeight);
    EXPECT_TRUE(inView(lines->viewport())) << "the cart's view is in the window";
    // All six lines at once, one row each: two-row lines of about 115 px showed one line of six.
    EXPECT_EQ(lines->verticalScrollBar()->maximum(), 0) << "the cart does not need its scroll bar";
    for (SaleLineRow* row : pos->paymentPanel()->findChild<SaleLines*>(QStringLiteral("saleLines"))->rows()) {
        const QRect shown(row->mapTo(lines->viewport(), QPoint(0, 0)), row->size());
        EXPECT_TRUE(lines->viewport()->rect().contains(shown)) << row->line().productName;
    }
    EXPECT_GE(lines->viewport()->height(), pos->paymentPanel()->findChild<SaleLines*>()->rows().front()->height())
        << "the cart shows at least one whole line";
    EXPECT_TRUE(inView(pay));
    EXPECT_TRUE(pay->isEnabled());
    EXPECT_EQ(page->maximum(), 0);
    ASSERT_TRUE(app.grab().save(outputPath(QStringLiteral("register-1280x720.png"))));

    // The last card is reached by scrolling the grid, not the page, and the grid ends with it.
    const QModelIndex last = grid->model()->index(grid->model()->rowCount() - 1, 0);
    grid->scrollTo(last);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->verticalScrollBar()->value(), grid->verticalScrollBar()->maximum());
    EXPECT_EQ(grid->visualRect(last).bottom(), grid->viewport()->height() - 1);
    EXPECT_EQ(page->maximum(), 0);

    store.tick();
    QTest::mouseClick(pay, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_NE(pos->receiptPreview(), nullptr);
    QTest::qWait(20);
    // A six-line receipt is taller than the pane: its paper scrolls, its buttons stay in view.
    EXPECT_TRUE(pos->receiptPreview()->isVisible());
    EXPECT_TRUE(inView(pos->receiptPreview()->actionButton()));
    EXPECT_TRUE(inView(pos->receiptPreview()->printButton()));
    // The change to hand back is in view without scrolling the paper to its foot.
    EXPECT_TRUE(inView(pos->receiptPreview()->changeDueLabel()));
    EXPECT_EQ(pos->receiptPreview()->changeDueLabel()->text(), QStringLiteral("Change due GHS 0.00"));
    EXPECT_EQ(page->maximum(), 0);
    ASSERT_TRUE(app.grab().save(outputPath(QStringLiteral("register-receipt-1280x720.png"))));

    // "Print Receipt", printed to a PDF file from the dialog (which offers its own US Letter paper):
    // the file is the receipt itself, 80 mm wide with real text.
    const QString printed = outputPath(QStringLiteral("printed-receipt.pdf"));
    QFile::remove(printed);
    QtPrintService toFile([&printed](QPrinter& printer) {
        printer.setPageSize(QPageSize(QPageSize::Letter));
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    });
    pos->receiptPreview()->setPrintService(&toFile);
    QTest::mouseClick(pos->receiptPreview()->printButton(), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(printed));
    const std::string info = test::popplerOutput("pdfinfo", {printed.toStdString()});
    EXPECT_NE(info.find("226.772 x"), std::string::npos) << info; // 80 mm
    const std::string text = test::popplerOutput("pdftotext", {"-layout", printed.toStdString(), "-"});
    EXPECT_NE(text.find("Harbor Lane Pharmacy"), std::string::npos) << text;
    EXPECT_NE(text.find("Product 1000"), std::string::npos) << text;
    // The receipt number prints whole on its row; beside the short label it used to break in two.
    ASSERT_TRUE(pos->lastReceipt());
    EXPECT_TRUE(std::regex_search(text, std::regex("Receipt +" + pos->lastReceipt()->sale.receiptNumber + "\n")))
        << text;

    // A 900-wide window (the sidebar becomes a rail): still side by side, the grid one column.
    app.resize(900, 720);
    QTest::qWait(50);
    pos->newSale();
    QCoreApplication::processEvents();
    EXPECT_TRUE(pos->panesSideBySide());
    ASSERT_NE(pos->paymentPanel(), nullptr);
    EXPECT_TRUE(inView(pos->paymentPanel()->findChild<AppButton*>(QStringLiteral("payButton"))));
    EXPECT_TRUE(inView(grid));
    EXPECT_EQ(page->maximum(), 0);
    ASSERT_TRUE(app.grab().save(outputPath(QStringLiteral("register-900x720.png"))));
}

// Every payment method, and a refused pay with its message, at the default window: the page never
// scrolls and the pay button with its F10 hint stays in view. The reference's wrapped helper line
// once made the whole page size itself by preferred heights, pushing the hint out of the window
// as soon as a wallet or card was chosen.
TEST(RegisterWindow, EveryPaymentMethodKeepsThePayButtonInViewWithoutScrollingThePage) {
    SetUpStore store;
    ProductInput input = test::productInput("Paracetamol 500mg", 2.5);
    input.barcode = "6001234500011";
    test::receive(store, test::addProduct(store, input), 20, "", 2.5, DateTime{2025, 3, 5, 8, 0, 0});
    AppState state{*store.db, store.clock, CloudConfig{}};
    TallymedApp app(state);
    ASSERT_TRUE(openSignedIn(app, state, store));
    // Card asks for a reference, so a blank one shows its message under the field.
    std::vector<PaymentMethodUpdate> updates;
    for (const PaymentMethodOption& method : state.paymentMethods()) {
        updates.push_back({method.code, method.enabled, method.code == "card", method.sortOrder});
    }
    state.updatePaymentMethods(updates);
    auto* shell = qobject_cast<AppShell*>(app.currentScreen());
    ASSERT_NE(shell, nullptr);
    shell->selectSection(AppSection::pos);
    QTest::qWait(50);
    auto* pos = qobject_cast<PosScreen*>(shell->sectionScreen());
    ASSERT_NE(pos, nullptr);
    pos->browser()->searchField()->setFocus();
    QTest::keyClicks(pos->browser()->searchField(), QStringLiteral("6001234500011"));
    QTest::keyClick(pos->browser()->searchField(), Qt::Key_Return);
    ASSERT_EQ(pos->cart().items().size(), 1u);

    const auto inView = [&](const QWidget* widget) {
        return widget->isVisible() && app.rect().contains(QRect(widget->mapTo(&app, QPoint(0, 0)), widget->size()));
    };
    QScrollBar* page = pos->findChild<QScrollArea*>(QStringLiteral("sectionScrollArea"))->verticalScrollBar();
    PaymentPanel* panel = pos->paymentPanel();
    ASSERT_NE(panel, nullptr);
    for (const char* code : {"mtn_momo", "telecel_cash", "bank_transfer", "card", "cash"}) {
        SCOPED_TRACE(code);
        panel->selectMethod(code);
        ASSERT_EQ(panel->selectedMethodCode(), code);
        if (std::string(code) == "card") {
            panel->pay();
            ASSERT_TRUE(panel->findChild<QLabel*>(QStringLiteral("referenceErrorLabel"))->isVisible());
        }
        QTest::qWait(20);
        EXPECT_EQ(page->maximum(), 0) << "the page scrolls";
        EXPECT_TRUE(inView(panel->findChild<AppButton*>(QStringLiteral("payButton"))));
        EXPECT_TRUE(inView(panel->findChild<QLabel*>(QStringLiteral("payHintLabel"))));
    }
    EXPECT_EQ(pos->cart().items().size(), 1u) << "the refused card payment kept the sale";
}

// The register on a generated pharmacy of 20 000 products, for a person to look at: six sale lines
// beside the total, the search list of look-alikes and the receipt after the sale. Generating the
// pharmacy takes a while, so it runs only when TALLYMED_SHOTS names the folder for the pictures.
TEST(RegisterWindow, SixLinesOnAGeneratedPharmacyOfTwentyThousandProducts) {
    const QString shots = qEnvironmentVariable("TALLYMED_SHOTS");
    if (shots.isEmpty()) {
        GTEST_SKIP() << "set TALLYMED_SHOTS to a folder to take the large-pharmacy screenshots";
    }
    QDir().mkpath(shots);
    test::TempDir dir;
    AppDatabase db(dir.path());
    db.initialize();
    demo::GeneratorOptions options;
    options.products = 20000;
    options.batchesPerProduct = 5;
    options.adminPassword = "shots-password";
    demo::generatePharmacy(db, options);
    AppState state{db};
    TallymedApp app(state);
    app.resize(1280, 720);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.currentRoute() == TopLevelRoute::login; }, 20000));
    test::signIn(state, "admin", "shots-password");
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.currentRoute() == TopLevelRoute::shell; }, 20000));
    auto* shell = qobject_cast<AppShell*>(app.currentScreen());
    ASSERT_NE(shell, nullptr);
    QTest::keyClick(&app, Qt::Key_F2);
    QTest::qWait(100);
    auto* pos = qobject_cast<PosScreen*>(shell->sectionScreen());
    ASSERT_NE(pos, nullptr);

    // Six sellable products scanned by barcode, the way the counter works.
    int scanned = 0;
    for (const ProductStock& product : state.products()) {
        if (scanned == 6) {
            break;
        }
        if (!ProductCatalog::isSellable(product) || !product.product.barcode) {
            continue;
        }
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, QString::fromStdString(*product.product.barcode));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ++scanned;
    }
    QTest::qWait(100);
    ASSERT_EQ(pos->cart().items().size(), 6u);
    QScrollArea* lines = pos->paymentPanel()->saleLinesScrollArea();
    EXPECT_EQ(lines->verticalScrollBar()->maximum(), 0) << "all six lines in view";
    ASSERT_TRUE(app.grab().save(shots + QStringLiteral("/register-six-lines-20000-products.png")));

    // Look-alikes in the search list: the first product's name, less its last word.
    QString name = QString::fromStdString(state.products().front().product.name);
    name = name.left(name.lastIndexOf(QLatin1Char(' ')));
    pos->browser()->searchField()->setFocus();
    QTest::keyClicks(pos->browser()->searchField(), name);
    QTest::keyClick(pos->browser()->searchField(), Qt::Key_Down);
    QTest::keyClick(pos->browser()->searchField(), Qt::Key_Down);
    QTest::qWait(50);
    EXPECT_TRUE(pos->browser()->gridView()->isListMode());
    ASSERT_TRUE(app.grab().save(shots + QStringLiteral("/register-search-list-20000-products.png")));
    pos->browser()->resetSearch();

    pos->paymentPanel()->setTender(std::nullopt);
    QTest::keyClick(&app, Qt::Key_F10);
    QTest::qWait(100);
    ASSERT_NE(pos->receiptPreview(), nullptr);
    EXPECT_TRUE(pos->receiptPreview()->changeDueLabel()->isVisible());
    ASSERT_TRUE(app.grab().save(shots + QStringLiteral("/register-receipt-20000-products.png")));
}

// ---- Catalog states ----

// A register over a store holding only `product` (no stock received), signed in as the
// administrator.
struct SingleProductRegister {
    explicit SingleProductRegister(const ProductInput& product) {
        store.tick();
        store.db->addProduct(product, store.pharmacy.id);
        state.initialize();
        test::signInAdmin(state, store);
        auto* layout = new QVBoxLayout(&window);
        screen = new PosScreen(state, &window);
        layout->addWidget(screen);
        window.resize(1280, 720);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    QWidget window;
    PosScreen* screen = nullptr;
};

TEST(PosScreenCatalog, OnlyInactiveProductsShowTheEmptyState) {
    ProductInput input;
    input.name = "Retired";
    input.isActive = false;
    SingleProductRegister pos(input);
    EXPECT_TRUE(pos.screen->emptyCatalogState()->isVisible());
    EXPECT_EQ(pos.screen->emptyCatalogState()->titleLabel()->text(),
              QStringLiteral("Add products before making a sale."));
    EXPECT_FALSE(pos.screen->workspace()->isVisible());
    // The administrator may receive stock: the button opens the stock-receiving drawer.
    ASSERT_TRUE(pos.screen->receiveStockButton()->isEnabled());
    EXPECT_EQ(AppDrawer::openOn(&pos.window), nullptr);
    QTest::mouseClick(pos.screen->receiveStockButton(), Qt::LeftButton);
    AppDrawer* drawer = AppDrawer::openOn(&pos.window);
    ASSERT_NE(drawer, nullptr);
    auto* content = qobject_cast<ReceiveStockDrawer*>(drawer->content());
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(content->chosenProductId()); // no product chosen: the only one is inactive
    drawer->close();
}

TEST(PosScreenCatalog, ProductsWithoutStockAreListedButCannotBeTapped) {
    ProductInput input;
    input.name = "Fresh";
    SingleProductRegister pos(input);
    EXPECT_FALSE(pos.screen->emptyCatalogState()->isVisible());
    EXPECT_TRUE(pos.screen->workspace()->isVisible());
    EXPECT_TRUE(pos.screen->browser()->noStockHint()->isVisible());
    ASSERT_EQ(pos.screen->browser()->gridModel()->rowCount(), 1);
    const QModelIndex card = pos.screen->browser()->gridModel()->index(0);
    EXPECT_FALSE(card.data(ProductGridModel::SellableRole).toBool());
    QTest::mouseClick(pos.screen->browser()->gridView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      pos.screen->browser()->gridView()->visualRect(card).center());
    EXPECT_TRUE(pos.screen->cart().isEmpty());
}

} // namespace
} // namespace tallymed
