// Every text the store accepts is bounded, so no stored value can break a screen, a receipt or
// an export later; a text at the bound is still taken.
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include "core/util/errors.h"
#include "core/util/text.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tallymed;
using namespace tallymed::test;

TEST(TextBounds, EveryWriteRefusesAnOverlongTextAndWritesNothing) {
    SetUpStore s;
    const std::string productId = insertProductRow(*s.db, s.pharmacy.id, "Cough Syrup");
    insertBatchRow(*s.db, s.pharmacy.id, BatchRow{"b1", productId, 10});
    // 70 000 bytes with no break, the kind that made reprints fail; and exactly the bound in
    // two-byte characters, which is allowed.
    const std::string overlong(70000, 'x');
    // atBound holds maxStoredTextLength copies of a two-byte UTF-8 character, so it is twice that
    // many bytes long; it can be accepted only if the bound counts characters and not bytes.
    std::string atBound;
    for (std::size_t i = 0; i < maxStoredTextLength; ++i) {
        atBound += "é";
    }
    // Each write names the table its row lands in, the exact refusal message expected, and a call
    // that puts the given text into the one field under test while every other field stays fixed.
    struct Write {
        const char* table;
        std::string message;
        std::function<void(const std::string&)> call;
    };
    const std::vector<Write> writes = {
        {"products", "Product name is too long (at most 1000 characters).",
         [&](const std::string& t) { s.db->addProduct(ProductInput{.name = t}, s.pharmacy.id); }},
        {"suppliers", "Address is too long (at most 1000 characters).",
         [&](const std::string& t) {
             // The text under test goes into the fourth field, which the expected message calls
             // the address.
             s.db->addSupplier(SupplierInput{"Kama Health", "", "", t}, s.pharmacy.id);
         }},
        {"stock_batches", "Batch number is too long (at most 1000 characters).",
         [&](const std::string& t) {
             // Quantity and price are 1 and the date is fixed, so only the batch number varies
             // between the two calls.
             s.db->receiveStock(s.admin.id,
                                StockReceiptInput{.productId = productId,
                                                  .batchNumber = t,
                                                  .quantity = 1,
                                                  .sellingPrice = 1,
                                                  .receivedAt = DateTime{2025, 3, 5}},
                                s.pharmacy.id);
         }},
        {"sales", "Payment reference is too long (at most 1000 characters).",
         [&](const std::string& t) {
             // The text is the mobile-money payment reference; the cart line and the payment
             // amount are the same in both calls.
             s.db->completeSale(s.admin, "T1", {cartLine(productId, "Cough Syrup", 1, 1)}, mobileMoneyPayment(1, t),
                                s.pharmacy, s.pharmacy.id);
         }},
        {"users", "Full name is too long (at most 1000 characters).",
         [&](const std::string& t) {
             // The username is built from the text's size, so the overlong and at-bound calls use
             // different usernames (for example "kofi70000" for the overlong text) and the
             // accepted create meets no duplicate.
             s.db->createUser(s.admin.id,
                              UserInput{t, "kofi" + std::to_string(t.size()), std::string("password1"), "cashier",
                                        UserRolePreset::permissionsFor("cashier"), true},
                              s.pharmacy.id);
         }},
    };
    // For each write, the overlong text must throw StateError with the exact message and leave the
    // row count as it was, and then the at-bound text must add exactly one row.
    for (const auto& w : writes) {
        SCOPED_TRACE(w.table);
        const auto rows = rowCount(*s.db, w.table);
        s.tick();
        try {
            w.call(overlong);
            // Reached only if the call returned, meaning the overlong text was stored.
            ADD_FAILURE() << "accepted";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), w.message);
        }
        // Checked after the catch, so a refusal that had already written a row still fails here.
        EXPECT_EQ(rowCount(*s.db, w.table), rows);
        s.tick();
        w.call(atBound);
        EXPECT_EQ(rowCount(*s.db, w.table), rows + 1);
    }
    // Pharmacy settings change an existing row instead of adding one, so here the check is that
    // the stored name stays the fixture's own.
    try {
        s.db->updatePharmacySettings(PharmacySettingsInput{overlong, "", "", "", "", "", "", "T1"}, s.pharmacy.id);
        ADD_FAILURE() << "accepted";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Pharmacy name is too long (at most 1000 characters).");
    }
    // A refused settings update must leave the stored pharmacy name unchanged.
    EXPECT_EQ(s.db->loadPharmacy()->name, "Harbor Lane Pharmacy");
}
