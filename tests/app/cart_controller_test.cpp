/*
 * Unit tests for CartController with no database: stock() builds ProductStock records in memory,
 * the tests add them or step quantities, and then check the resulting lines, quantities, totals
 * and the number of changed signals. A line is capped at the stock on hand seen when it was
 * created, and it keeps its original price and cap until it is removed. Inactive or out-of-stock
 * products are dropped without a signal.
 */
#include "app/cart_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallymed {
namespace {

// Builds a record whose barcode and generic name derive from the id and name, so tests can match
// them on the cart line; id p1 gives barcode 600p1.
ProductStock stock(const std::string& id, const std::string& name, std::int64_t onHand, double price,
                   bool active = true) {
    ProductStock s;
    s.product.id = id;
    s.product.name = name;
    s.product.genericName = name + " generic";
    s.product.barcode = "600" + id;
    s.product.unitOfMeasure = "tablet";
    s.product.isActive = active;
    s.onHand = onHand;
    s.sellingPrice = price;
    return s;
}

class CartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts every changed emission; context is declared after cart, so it is destroyed first
        // and the connection ends before the cart goes.
        QObject::connect(&cart, &CartController::changed, &context, [this] { ++notified; });
    }
    // Quantities in line order, used to check that edits keep each line in its place.
    std::vector<std::int64_t> quantities() const {
        std::vector<std::int64_t> q;
        for (const auto& line : cart.items()) {
            q.push_back(line.quantity);
        }
        return q;
    }

    CartController cart;
    QObject context;
    int notified = 0;
};

TEST_F(CartTest, TapsRaiseOneLineUpToTheStockOnHand) {
    const auto para = stock("p1", "Paracetamol", 3, 2.5);
    cart.addProduct(para);
    cart.addProduct(para);
    cart.addProduct(para);
    const auto items = cart.items();
    ASSERT_EQ(items.size(), 1u);
    const SaleCartLine& line = items.front();
    EXPECT_EQ(line.quantity, 3);
    EXPECT_EQ(line.productName, "Paracetamol");
    EXPECT_EQ(line.genericName, std::optional<std::string>("Paracetamol generic"));
    EXPECT_EQ(line.barcode, std::optional<std::string>("600p1"));
    EXPECT_EQ(line.unitOfMeasure, "tablet");
    EXPECT_EQ(line.availableQuantity, 3);
    // Each successful tap notifies once: three taps give three signals.
    EXPECT_EQ(notified, 3);

    // At the cap the quantity stays, but listeners are still told.
    cart.addProduct(para);
    EXPECT_EQ(cart.quantityFor("p1"), 3);
    EXPECT_EQ(notified, 4);
}

TEST_F(CartTest, ProductsThatCannotBeSoldAreIgnoredSilently) {
    cart.addProduct(stock("p1", "Inactive", 5, 1.0, false));
    cart.addProduct(stock("p2", "Empty", 0, 1.0));
    EXPECT_TRUE(cart.items().empty());
    EXPECT_EQ(cart.quantityFor("p1"), 0);
    EXPECT_EQ(notified, 0);
}

TEST_F(CartTest, StepperSetsCapsAndRemovesInPlace) {
    cart.addProduct(stock("a", "Amoxicillin", 5, 1.0));
    cart.addProduct(stock("b", "Bisacodyl", 5, 1.0));
    cart.addProduct(stock("c", "Cetirizine", 5, 1.0));
    notified = 0;
    struct Step {
        std::string productId;
        std::int64_t quantity;
        std::vector<std::int64_t> expected;
        int signalsAfter;
    };
    // Each step gives the expected quantities in line order and the running signal count; the
    // unknown id is the only step that emits nothing.
    const std::vector<Step> steps = {
        {"b", 12, {1, 5, 1}, 1},  // above the cap: cut to it, the line keeps its place
        {"b", 4, {1, 4, 1}, 2},   // decrease
        {"x", 3, {1, 4, 1}, 2},   // unknown product: nothing, no signal
        {"a", 0, {4, 1}, 3},      // decreasing from 1 removes the line
        {"c", -2, {4}, 4},        // negative removes too
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.productId + " -> " + std::to_string(s.quantity));
        cart.setQuantity(s.productId, s.quantity);
        EXPECT_EQ(quantities(), s.expected);
        EXPECT_EQ(notified, s.signalsAfter);
    }
    EXPECT_EQ(cart.items().front().productId, "b");

    cart.remove("nothing");
    EXPECT_EQ(notified, 5); // remove always notifies
    cart.remove("b");
    EXPECT_TRUE(cart.isEmpty());
    cart.addProduct(stock("a", "Amoxicillin", 5, 1.0));
    cart.clear();
    EXPECT_TRUE(cart.isEmpty());
    // The count runs from 5 to 6 on removing b, 7 on adding a, and 8 on clear.
    EXPECT_EQ(notified, 8);
}

TEST_F(CartTest, TotalUsesThePriceTheLineWasCreatedWith) {
    EXPECT_EQ(cart.total(), 0.0);
    cart.addProduct(stock("a", "Amoxicillin", 9, 3.5));
    cart.addProduct(stock("a", "Amoxicillin", 9, 3.5));
    cart.addProduct(stock("b", "Bisacodyl", 9, 10.0));
    // 2 × 3.5 + 1 × 10.0 = 17.0.
    EXPECT_EQ(cart.total(), 17.0);

    // A reloaded record with a new price and stock does not refresh the existing line.
    cart.addProduct(stock("a", "Amoxicillin", 2, 4.0));
    EXPECT_EQ(cart.quantityFor("a"), 3);
    EXPECT_EQ(cart.items().front().unitPrice, 3.5);
    EXPECT_EQ(cart.items().front().availableQuantity, 9);
    // The third unit of a keeps the old price and cap: 3 × 3.5 + 10.0 = 20.5, and the cap stays 9
    // although the new record holds only 2.
    EXPECT_EQ(cart.total(), 20.5);

    // Removing and tapping again picks up the new price and cap.
    cart.remove("a");
    cart.addProduct(stock("a", "Amoxicillin", 2, 4.0));
    // The re-added a goes to the end of the list, so the total is 10.0 + 4.0 = 14.0.
    EXPECT_EQ(cart.items().back().unitPrice, 4.0);
    EXPECT_EQ(cart.items().back().availableQuantity, 2);
    EXPECT_EQ(cart.total(), 14.0);
}

} // namespace
} // namespace tallymed
