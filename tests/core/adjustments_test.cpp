// Stock that changes without a sale: adjustments and their refusals, receipt corrections, counts
// posted (and rolled back) whole, the expired view and write-off, and the stock reports. Every
// test ends with the ledger of every batch holding: received + every later movement = units left.
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"

#include "core/db/adjustments_store.h"
#include "core/receipts/stock_reports_csv.h"
#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallymed::test {
namespace {

// Both helpers dereference the column lookup without a check, so the column must be present, and
// std::get throws if it holds the other type.
std::string textOf(const Row& row, const char* column) {
    return std::get<std::string>(*row.find(column));
}
std::int64_t intOf(const Row& row, const char* column) {
    return std::get<std::int64_t>(*row.find(column));
}

class AdjustmentsTest : public ::testing::Test {
protected:
    // Members are built in declaration order: the store first, then the database and adjustments
    // references into it, then a product added to that store. Reordering the members would use the
    // store before it exists.
    SetUpStore store;
    AppDatabase& db = *store.db;
    AdjustmentsStore& adjustments = db.adjustments();
    std::string productId = addProduct(store, "Amoxicillin 500mg Capsules");

    // Every test in this fixture ends with the ledger check, including tests that fail part-way.
    void TearDown() override { expectLedgerHolds(); }

    // Every batch's units left are its units received moved by every movement but the receipt.
    void expectLedgerHolds() {
        // The receipt's own 'purchase' movement is left out, since quantity_received already
        // counts it. The LEFT JOIN with COALESCE makes a batch with no later movements book
        // exactly what it received. For example, 100 received then -7 and +3 books 96.
        const auto rows = db.query(
            "SELECT b.id, b.quantity_received + COALESCE(SUM(m.quantity), 0) AS booked, b.quantity_remaining "
            "FROM stock_batches b LEFT JOIN stock_movements m ON m.batch_id = b.id AND m.movement_type <> 'purchase' "
            "GROUP BY b.id");
        for (const Row& row : rows) {
            EXPECT_EQ(intOf(row, "booked"), intOf(row, "quantity_remaining")) << textOf(row, "id");
        }
    }

    // The selling price is twice the cost, and the batch number is "B-" plus the units, which is
    // how "B-100" and "B-10" appear in the audit texts. An empty expiry string leaves the batch
    // undated.
    std::string receiveWithCost(std::int64_t units, const std::string& expiry, double cost,
                                std::optional<std::string> product = std::nullopt) {
        StockReceiptInput input;
        input.productId = product.value_or(productId);
        input.quantity = units;
        input.costPrice = cost;
        input.sellingPrice = cost * 2;
        input.batchNumber = "B-" + std::to_string(units);
        if (!expiry.empty()) {
            input.expiryDate = parseTimestamp(expiry);
        }
        input.receivedAt = toLocal(store.clock.now());
        return receive(store, input);
    }

    // Ticks after each adjustment so the next write gets a later time.
    std::string adjust(const std::string& batchId, std::int64_t change, const std::string& reason,
                       std::optional<std::string> note = std::nullopt) {
        const std::string id = adjustments.adjustStock(store.admin.id, {batchId, change, reason, note}, store.pharmacy.id);
        store.tick();
        return id;
    }

    // Reads on-hand from the product list the store reports, or returns -1 if the product is
    // absent.
    std::int64_t onHand(const std::string& product) {
        for (const auto& p : db.listProductsWithStock(store.pharmacy.id)) {
            if (p.product.id == product) {
                return p.onHand;
            }
        }
        return -1;
    }

    // The cart line's name "x" and price 1.0 are placeholders, and a 1000 cash payment covers any
    // quantity used here.
    void sell(const std::string& product, std::int64_t units) {
        db.completeSale(store.admin, "T1", {cartLine(product, "x", units, 1.0)}, cashPayment(1000), store.pharmacy,
                        store.pharmacy.id);
        store.tick();
    }
};

TEST_F(AdjustmentsTest, EveryReasonMovesABatchUpAndDownWithItsMovementAndAudit) {
    const std::string batchId = receiveWithCost(100, "", 1.5);
    std::int64_t expected = 100;
    // Each reason is applied as -7 then +3, a net of -4 per reason. The first adjustment takes the
    // batch from 100 to 93.
    for (const std::string& reason : AdjustmentReason::all()) {
        for (const std::int64_t change : {-7, 3}) {
            const std::string movementId = adjust(batchId, change, reason, "  shelf 4 ");
            expected += change;
            EXPECT_EQ(batchRemaining(db, batchId), expected) << reason;
            const Row movement = db.query("SELECT * FROM stock_movements WHERE id = ?", {movementId}).at(0);
            EXPECT_EQ(textOf(movement, "movement_type"), "adjustment");
            EXPECT_EQ(intOf(movement, "quantity"), change);
            EXPECT_EQ(textOf(movement, "reference_id"), reason);
            // The note is stored trimmed: "  shelf 4 " becomes "shelf 4".
            EXPECT_EQ(textOf(movement, "notes"), "shelf 4");
            EXPECT_EQ(textOf(movement, "batch_id"), batchId);
            EXPECT_EQ(textOf(movement, "created_by"), store.admin.id);
        }
    }
    EXPECT_EQ(onHand(productId), expected);
    const auto audits = db.query("SELECT details FROM audit_events WHERE event_type = 'inventory.adjust'");
    // Twelve audits are two per reason, so AdjustmentReason::all() holds six reasons.
    ASSERT_EQ(audits.size(), 12u);
    bool sawLabel = false;
    for (const Row& a : audits) {
        // The audit text names the product, the batch number, the signed change and the reason's
        // label rather than its code.
        sawLabel = sawLabel || textOf(a, "details") == "Adjusted Amoxicillin 500mg Capsules batch B-100 by -7 units "
                                                       "(Lost or stolen)";
    }
    EXPECT_TRUE(sawLabel);
}

TEST_F(AdjustmentsTest, RefusedAdjustmentsWriteNothing) {
    const std::string batchId = receiveWithCost(5, "", 1.0);
    const std::string otherPharmacyBatch = "other-batch";
    db.execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES ('ph2', 'Other', 'x', 'x')");
    // A batch of another pharmacy must look, to this pharmacy, exactly like one that does not
    // exist.
    insertBatchRow(db, "ph2", {otherPharmacyBatch, productId, 50});
    struct Case {
        StockAdjustmentInput input;
        const char* message;
    };
    // The cases check a change that goes below zero (-6 of 5), a zero change, an unknown reason,
    // an empty reason, an unknown batch and a batch of the other pharmacy.
    const Case cases[] = {
        {{batchId, -6, AdjustmentReason::damaged, {}}, "Stock cannot go below zero."},
        {{batchId, 0, AdjustmentReason::damaged, {}}, "Enter a quantity other than 0."},
        {{batchId, -1, "broken", {}}, "Choose a reason for the adjustment."},
        {{batchId, -1, "", {}}, "Choose a reason for the adjustment."},
        {{"no-such-batch", -1, AdjustmentReason::damaged, {}}, "Batch not found."},
        {{otherPharmacyBatch, -1, AdjustmentReason::damaged, {}}, "Batch not found."},
    };
    const auto movements = rowCount(db, "stock_movements");
    const auto audits = rowCount(db, "audit_events");
    for (const Case& c : cases) {
        try {
            adjustments.adjustStock(store.admin.id, c.input, store.pharmacy.id);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(batchRemaining(db, batchId), 5);
    EXPECT_EQ(rowCount(db, "stock_movements"), movements);
    EXPECT_EQ(rowCount(db, "audit_events"), audits);
    // Down to exactly zero is allowed.
    adjust(batchId, -5, AdjustmentReason::returnedToSupplier);
    EXPECT_EQ(batchRemaining(db, batchId), 0);
    // The batch of the other pharmacy is no part of this pharmacy's ledger.
    db.execute("DELETE FROM stock_batches WHERE id = ?", {otherPharmacyBatch});
}

TEST_F(AdjustmentsTest, AReceivingMistakeIsPutRightEndToEnd) {
    // Received 12 units of the wrong product, with the wrong expiry and cost; 10 of the right one.
    const std::string rightProduct = addProduct(store, "Paracetamol 500mg Tablets");
    const std::string wrongBatch = receiveWithCost(12, dayFromToday(store, 30), 2.0);
    const std::string batchId = receiveWithCost(10, dayFromToday(store, 30), 2.0, rightProduct);

    // The expiry and cost of the right product's receipt, then its quantity (8 came, not 10).
    BatchCorrectionInput correction;
    // Only the expiry and cost are corrected here; the quantity is put right afterwards with an
    // adjustment, so the ledger still adds up.
    correction.batchId = batchId;
    correction.expiryDate = parseTimestamp(dayFromToday(store, 400));
    correction.costPrice = 2.5;
    adjustments.correctBatch(store.admin.id, correction, store.pharmacy.id);
    store.tick();
    adjust(batchId, -2, AdjustmentReason::receivingError, "Invoice said 8");
    // The wrong product's units go out whole.
    adjust(wrongBatch, -12, AdjustmentReason::receivingError);

    const auto batch = db.loadInventoryBatch(store.pharmacy.id, batchId);
    ASSERT_TRUE(batch);
    EXPECT_EQ(formatIsoDate(*batch->expiryDate), dayFromToday(store, 400));
    EXPECT_EQ(batch->costPrice, 2.5);
    EXPECT_EQ(batch->quantityRemaining, 8);
    EXPECT_EQ(onHand(rightProduct), 8);
    EXPECT_EQ(onHand(productId), 0);
    const auto corrected = db.query("SELECT details FROM audit_events WHERE event_type = 'inventory.correct_receipt'");
    ASSERT_EQ(corrected.size(), 1u);
    // The audit text records each corrected field from old to new, with costs to two decimals.
    EXPECT_EQ(textOf(corrected.front(), "details"),
              "Corrected receipt of Paracetamol 500mg Tablets batch B-10: expiry " + dayFromToday(store, 30) + " to " +
                  dayFromToday(store, 400) + "; cost 2.00 to 2.50");

    // A batch that does not expire after all; then a correction that changes nothing, a negative
    // cost and an unknown batch are refused.
    BatchCorrectionInput undated{batchId, std::nullopt, true, std::nullopt};
    adjustments.correctBatch(store.admin.id, undated, store.pharmacy.id);
    EXPECT_FALSE(db.loadInventoryBatch(store.pharmacy.id, batchId)->expiryDate);
    EXPECT_THROW(adjustments.correctBatch(store.admin.id, undated, store.pharmacy.id), StateError);
    EXPECT_THROW(adjustments.correctBatch(store.admin.id, {batchId, std::nullopt, false, -1.0}, store.pharmacy.id),
                 StateError);
    EXPECT_THROW(adjustments.correctBatch(store.admin.id, {"nope", std::nullopt, false, 1.0}, store.pharmacy.id),
                 StateError);
    EXPECT_EQ(db.loadInventoryBatch(store.pharmacy.id, batchId)->costPrice, 2.5);
}

TEST_F(AdjustmentsTest, ACountPostsEveryDifferenceAgainstTheUnitsLeftWhenPosting) {
    const std::string a = receiveWithCost(20, "", 1.25);
    const std::string b = receiveWithCost(8, dayFromToday(store, 90), 4.0);
    const std::string c = receiveWithCost(5, dayFromToday(store, 10), 3.0);

    // Each count line is the batch, the units counted and the units the books held at counting.
    // Here a counts 17 against 20, b matches at 8, and c counts 6 against 5.
    const std::vector<CountLine> counted = {{a, 17, 20}, {b, 8, 8}, {c, 6, 5}};
    const auto review = adjustments.countDifferences(store.pharmacy.id, counted);
    ASSERT_EQ(review.size(), 2u); // b matches the books
    EXPECT_EQ(review[0].batch.batchId, a);
    EXPECT_EQ(review[0].difference, -3);
    // At cost, a's -3 units at 1.25 give -3.75 and c's +1 unit at 3.0 gives 3.0.
    EXPECT_DOUBLE_EQ(review[0].differenceAtCost, -3.75);
    EXPECT_EQ(review[1].difference, 1);
    EXPECT_DOUBLE_EQ(review[1].differenceAtCost, 3.0);

    // Two units of c (first to expire) are sold after the count: the shelf held 6 when counted,
    // so 4 are there now, while the books say 3.
    sell(productId, 2);
    EXPECT_EQ(batchRemaining(db, c), 3);
    // Posting applies each count against the units left now. For c, counted 6 when the books said
    // 5, then 2 were sold: 6 - (5 - 3) = 4. The call returns the number of movements posted, here
    // 2, for a and c.
    EXPECT_EQ(adjustments.postCount(store.admin.id, counted, " weekly count ", store.pharmacy.id), 2);
    EXPECT_EQ(batchRemaining(db, a), 17);
    EXPECT_EQ(batchRemaining(db, b), 8);
    EXPECT_EQ(batchRemaining(db, c), 4);
    const auto posted = db.query("SELECT reference_id, notes FROM stock_movements WHERE movement_type = 'adjustment'");
    ASSERT_EQ(posted.size(), 2u);
    for (const Row& m : posted) {
        EXPECT_EQ(textOf(m, "reference_id"), AdjustmentReason::countCorrection);
        EXPECT_EQ(textOf(m, "notes"), "weekly count");
    }
    // Counting what the books say posts nothing.
    store.tick();
    // A line with only the batch and the counted units, equal to the books, posts no movement.
    EXPECT_EQ(adjustments.postCount(store.admin.id, {{a, 17}}, std::nullopt, store.pharmacy.id), 0);
}

TEST_F(AdjustmentsTest, ACountThatFailsPartWayPostsNothing) {
    const std::string a = receiveWithCost(20, "", 1.0);
    const std::string b = receiveWithCost(10, "", 1.0);
    const auto movements = rowCount(db, "stock_movements");
    const auto audits = rowCount(db, "audit_events");

    // Refused before any write: a negative count, a batch counted twice, an unknown batch.
    const std::vector<std::vector<CountLine>> refused = {
        {{a, 19}, {b, -1}}, {{a, 19}, {a, 18}}, {{a, 19}, {"missing", 1}}};
    for (const auto& lines : refused) {
        EXPECT_THROW(adjustments.postCount(store.admin.id, lines, std::nullopt, store.pharmacy.id), StateError);
    }
    // The database refuses the second batch's movement after the first batch was already moved.
    db.execute("CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON stock_movements WHEN NEW.batch_id = '" + b +
               "' BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    // The trigger lets a's movement through and aborts b's. The whole post must roll back, so a
    // stays at 20.
    EXPECT_THROW(adjustments.postCount(store.admin.id, {{a, 15}, {b, 12}}, std::nullopt, store.pharmacy.id),
                 std::exception);
    db.execute("DROP TRIGGER refuse_b");
    EXPECT_EQ(batchRemaining(db, a), 20);
    EXPECT_EQ(batchRemaining(db, b), 10);
    EXPECT_EQ(rowCount(db, "stock_movements"), movements);
    EXPECT_EQ(rowCount(db, "audit_events"), audits);
}

TEST_F(AdjustmentsTest, TheExpiredViewListsBatchesPastExpiryWithUnitsLeftAndWritesThemOff) {
    const std::string other = addProduct(store, "Betadine Solution");
    const std::string longAgo = receiveWithCost(4, dayFromToday(store, -40), 2.0);
    const std::string yesterday = receiveWithCost(6, dayFromToday(store, -1), 1.5, other);
    const std::string emptied = receiveWithCost(3, dayFromToday(store, -5), 1.0);
    const std::string today = receiveWithCost(2, dayFromToday(store, 0), 1.0);
    const std::string undated = receiveWithCost(9, "", 1.0);
    adjust(emptied, -3, AdjustmentReason::damaged);

    // Only batches past expiry that still hold units are listed: the emptied batch and the one
    // expiring today are not. The two shown come oldest expiry first, valued at cost: 4 × 2.0 =
    // 8.0 and 6 × 1.5 = 9.0.
    const auto expired = adjustments.listExpiredBatches(store.pharmacy.id);
    ASSERT_EQ(expired.size(), 2u);
    EXPECT_EQ(expired[0].batchId, longAgo);
    EXPECT_EQ(expired[0].productName, "Amoxicillin 500mg Capsules");
    EXPECT_EQ(expired[0].unitsLeft, 4);
    EXPECT_DOUBLE_EQ(expired[0].valueAtCost, 8.0);
    EXPECT_EQ(expired[1].batchId, yesterday);
    EXPECT_DOUBLE_EQ(expired[1].valueAtCost, 9.0);
    // The list derived from the loaded batches is the same list.
    EXPECT_EQ(AdjustmentsStore::expiredFrom(adjustments.listBatchesOnHand(store.pharmacy.id), db.todayIsoDate()),
              expired);
    // The register sells none of them: only today's and the undated batch count on hand.
    EXPECT_EQ(onHand(productId), 11);

    // A list that contains a batch which has not expired is refused whole, and longAgo keeps its
    // units.
    EXPECT_THROW(adjustments.writeOffExpired(store.admin.id, {longAgo, today}, store.pharmacy.id), StateError);
    EXPECT_EQ(batchRemaining(db, longAgo), 4);
    EXPECT_EQ(adjustments.writeOffExpired(store.admin.id, {yesterday}, store.pharmacy.id), 1);
    store.tick();
    // "All shown", including one written off already and an empty one: only what holds units moves.
    EXPECT_EQ(adjustments.writeOffExpired(store.admin.id, {longAgo, yesterday, emptied}, store.pharmacy.id), 1);
    EXPECT_TRUE(adjustments.listExpiredBatches(store.pharmacy.id).empty());
    EXPECT_EQ(batchRemaining(db, today), 2);
    EXPECT_EQ(batchRemaining(db, undated), 9);
    const auto writeOffs = db.query("SELECT quantity FROM stock_movements WHERE reference_id = 'expired' "
                                    "AND movement_type = 'adjustment' ORDER BY quantity");
    ASSERT_EQ(writeOffs.size(), 2u);
    // Each write-off is an adjustment with reference 'expired' for the full units left.
    EXPECT_EQ(intOf(writeOffs[0], "quantity"), -6);
    EXPECT_EQ(intOf(writeOffs[1], "quantity"), -4);
}

TEST_F(AdjustmentsTest, CountSheetPicksProductsByCategorySupplierOrSearch) {
    ProductInput syrup = productInput("Cough Syrup 100ml");
    syrup.category = "Syrups";
    syrup.sku = "CS_100";
    const std::string syrupId = addProduct(store, syrup);
    const std::string supplierId = addSupplier(store, "Volta Pharma");
    const std::string plain = receiveWithCost(5, "", 1.0);
    StockReceiptInput fromSupplier;
    fromSupplier.productId = syrupId;
    fromSupplier.supplierId = supplierId;
    fromSupplier.quantity = 7;
    fromSupplier.sellingPrice = 3;
    fromSupplier.receivedAt = toLocal(store.clock.now());
    const std::string syrupBatch = receive(store, fromSupplier);

    // Returns the batch ids on the count sheet for a selection made of category, supplier and
    // search text, in that order.
    const auto ids = [&](const CountSelection& selection) {
        std::vector<std::string> out;
        for (const auto& b : adjustments.countSheet(store.pharmacy.id, selection)) {
            out.push_back(b.batchId);
        }
        return out;
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ids({}), (Ids{plain, syrupBatch}));
    // Category and search matching ignore case. "cs_1" finds the SKU "CS_100" with its underscore
    // taken literally.
    EXPECT_EQ(ids({std::string("syrups"), std::nullopt, std::nullopt}), Ids{syrupBatch});
    EXPECT_EQ(ids({std::nullopt, supplierId, std::nullopt}), Ids{syrupBatch});
    EXPECT_EQ(ids({std::nullopt, std::nullopt, std::string("amoxi")}), Ids{plain});
    EXPECT_EQ(ids({std::nullopt, std::nullopt, std::string("cs_1")}), Ids{syrupBatch});
    // LIKE's wildcards in the search are plain characters.
    EXPECT_EQ(ids({std::nullopt, std::nullopt, std::string("%")}), Ids{});
}

TEST_F(AdjustmentsTest, ValuationOnADateUndoesEverythingThatMovedAfterIt) {
    const DateTime day1{2025, 3, 1, 10, 0, 0};
    store.setNow(day1);
    const std::string batchId = receiveWithCost(10, "", 2.0); // sells at 4.0
    store.setNow(addDays(day1, 1));
    sell(productId, 3);
    store.setNow(addDays(day1, 2));
    adjust(batchId, -2, AdjustmentReason::damaged);
    store.setNow(addDays(day1, 3));
    const std::string later = receiveWithCost(5, "", 1.0);
    store.setNow(addDays(day1, 4));

    const struct {
        int dayOffset;
        std::int64_t units;
        double atCost;
        double atSellingPrice;
    } cases[] = {{-1, 0, 0, 0}, {0, 10, 20, 40}, {1, 7, 14, 28}, {2, 5, 10, 20}, {3, 10, 15, 30}, {4, 10, 15, 30}};
    for (const auto& c : cases) {
        const StockValuation v = adjustments.valuationOn(store.pharmacy.id, addDays(day1, c.dayOffset));
        EXPECT_EQ(v.units, c.units) << c.dayOffset;
        EXPECT_DOUBLE_EQ(v.valueAtCost, c.atCost) << c.dayOffset;
        EXPECT_DOUBLE_EQ(v.valueAtSellingPrice, c.atSellingPrice) << c.dayOffset;
        // Both batches belong to one product, so there is never more than one line.
        EXPECT_EQ(v.lines.size(), c.units > 0 ? 1u : 0u);
    }
    (void)later;
}

TEST_F(AdjustmentsTest, AdjustmentsByReasonCoverTheDaysAsked) {
    const DateTime day1{2025, 3, 1, 10, 0, 0};
    store.setNow(day1);
    const std::string batchId = receiveWithCost(50, "", 2.0);
    adjust(batchId, -4, AdjustmentReason::damaged);
    adjust(batchId, -1, AdjustmentReason::damaged);
    adjust(batchId, 3, AdjustmentReason::countCorrection);
    store.setNow(addDays(day1, 1));
    adjust(batchId, -2, AdjustmentReason::countCorrection);
    adjust(batchId, -10, AdjustmentReason::returnedToSupplier);

    // One total comes back per reason, in AdjustmentReason::all() order, covering both end days.
    // Its fields are reason, adjustments, units in, units out and value at cost. Damaged on day 1
    // is 2 adjustments, 5 out, -5 × 2.0 = -10.
    const auto first = adjustments.adjustmentsByReason(store.pharmacy.id, day1, day1);
    ASSERT_EQ(first.size(), AdjustmentReason::all().size());
    EXPECT_EQ(first[0], (AdjustmentReasonTotal{"damaged", 2, 0, 5, -10.0}));
    EXPECT_EQ(first[3], (AdjustmentReasonTotal{"count_correction", 1, 3, 0, 6.0}));
    EXPECT_EQ(first[5].adjustments, 0);
    const auto both = adjustments.adjustmentsByReason(store.pharmacy.id, day1, addDays(day1, 1));
    // Over both days, count_correction has 3 in and 2 out, a net of 1 × 2.0 = 2.0.
    EXPECT_EQ(both[3], (AdjustmentReasonTotal{"count_correction", 2, 3, 2, 2.0}));
    EXPECT_EQ(both[5], (AdjustmentReasonTotal{"returned_to_supplier", 1, 0, 10, -20.0}));
    EXPECT_EQ(adjustments.adjustmentsByReason(store.pharmacy.id, addDays(day1, 2), addDays(day1, 3))[0].adjustments,
              0);
}

TEST(StockReportsCsv, BothReportsExportWithTotalsAndSafeTexts) {
    StockValuation valuation;
    valuation.day = DateTime{2025, 3, 4};
    valuation.lines = {{"p1", "=Cough, Syrup", 3, 4.5, 9}, {"p2", "Zinc", 2, 1, 2.25}};
    valuation.units = 5;
    valuation.valueAtCost = 5.5;
    valuation.valueAtSellingPrice = 11.25;
    // A text beginning with "=" gets an apostrophe in front and is quoted because it holds a
    // comma. Amounts have two decimals, the total row comes last, and there is no trailing
    // newline.
    EXPECT_EQ(buildValuationCsv(valuation), "Product,Units,Value at cost,Value at selling price\n"
                                            "\"'=Cough, Syrup\",3,4.50,9.00\n"
                                            "Zinc,2,1.00,2.25\n"
                                            "Total,5,5.50,11.25");
    EXPECT_EQ(valuationCsvFileName(valuation.day), "tallymed-stock-valuation-20250304.csv");
    const std::vector<AdjustmentReasonTotal> totals = {{"damaged", 2, 0, 5, -10}, {"from_a_newer_version", 1, 1, 0, 2}};
    // A known reason code is shown by its label, while an unknown code is written out as it is.
    EXPECT_EQ(buildAdjustmentsCsv(totals), "Reason,Adjustments,Units in,Units out,Value at cost\n"
                                           "Damaged,2,0,5,-10.00\n"
                                           "from_a_newer_version,1,1,0,2.00");
}

// Two registers of one pharmacy adjust the same batch; each adjustment arrives once with a merge.
TEST(AdjustmentMerge, ARemoteAdjustmentMovesTheLocalBatchOnceAndNeverBelowZero) {
    SetUpStore local;
    TestStore remote;
    const std::string productId = addProduct(local, "Amoxicillin", 4.0);
    const std::string batchId = receive(local, productId, 10, "", 4.0);
    // The remote clock runs ahead of the local one, so its ids and times differ from local ones.
    remote.clock.advance(std::chrono::seconds(37));
    remote.open().importCloudSnapshot(
        local.db->exportCloudSnapshot(std::nullopt, "T1", local.pharmacy.id, "windows"));
    remote.db->saveLocalDeviceCode("T2");

    remote.db->adjustments().adjustStock(local.admin.id, {batchId, -3, AdjustmentReason::damaged, {}},
                                         local.pharmacy.id);
    local.db->adjustments().adjustStock(local.admin.id, {batchId, -1, AdjustmentReason::lostOrStolen, {}},
                                        local.pharmacy.id);
    const auto snapshot = remote.db->exportCloudSnapshot(std::nullopt, "T2", local.pharmacy.id, "windows");
    // The merge brings in only the remote -3, making 10 - 1 - 3 = 6 with three movements. Merging
    // the same snapshot again adds nothing.
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(snapshot), 1);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 6);
    EXPECT_EQ(rowCount(*local.db, "stock_movements"), 3);
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(snapshot), 0);
    EXPECT_EQ(batchRemaining(*local.db, batchId), 6);

    // The other register wrote off more than this one still holds: both adjustments stand, the
    // batch stops at zero and the unit too many is an overdraw movement, so the ledger still adds up.
    remote.clock.advance(std::chrono::seconds(1));
    remote.db->adjustments().adjustStock(local.admin.id, {batchId, -7, AdjustmentReason::expired, {}},
                                         local.pharmacy.id);
    EXPECT_EQ(local.db->mergeCloudAppendOnlySnapshot(
                  remote.db->exportCloudSnapshot(std::nullopt, "T2", local.pharmacy.id, "windows")),
              1);
    // The local batch held 6 against the remote's -7, so it stops at 0 and a +1 'oversold'
    // movement records the unit too many.
    EXPECT_EQ(batchRemaining(*local.db, batchId), 0);
    const auto overdraw =
        local.db->query("SELECT quantity FROM stock_movements WHERE movement_type = 'oversold' AND batch_id = ?",
                        {batchId});
    ASSERT_EQ(overdraw.size(), 1u);
    EXPECT_EQ(overdraw[0].values()[0], SqlValue{std::int64_t{1}});
    // This check sums every movement, the purchase included, so 10 - 1 - 3 - 7 + 1 = 0 must equal
    // what remains.
    EXPECT_EQ(local.db->query("SELECT 1 FROM stock_batches b WHERE quantity_remaining <> (SELECT SUM(quantity) FROM "
                              "stock_movements m WHERE m.batch_id = b.id)")
                  .size(),
              0u);
}

TEST(AdjustmentPermission, UpgradeGivesItToAccountsStillOnTheirEarlierPreset) {
    SetUpStore store;
    const AppUser clerk = store.addUser("clerk", "inventory_clerk");
    const AppUser tailored = store.addUser("tailored", "manager");
    const AppUser cashier = store.addUser("cashier", "cashier");
    // Builds a role's preset as it was before schema 5, by removing the permissions added in that
    // schema.
    const auto earlier = [](const std::string& role) {
        PermissionSet set = UserRolePreset::permissionsFor(role);
        for (const char* key : AppPermission::permissionsAddedInSchema5) {
            set.erase(key);
        }
        return set;
    };
    PermissionSet tailoredSet = earlier("manager");
    // The manager account differs from every preset because it also lacks posDiscount.
    tailoredSet.erase(AppPermission::posDiscount);
    const std::pair<std::string, PermissionSet> stored[] = {
        {store.admin.id, earlier("admin")}, {clerk.id, earlier("inventory_clerk")}, {tailored.id, tailoredSet},
        {cashier.id, earlier("cashier")}};
    for (const auto& [id, set] : stored) {
        store.db->execute("UPDATE users SET permissions_json = ? WHERE id = ?", {permissionsToJson(set), id});
    }
    // Setting the schema version back to 3 and reopening makes opening the store run the upgrade
    // again over the stored sets.
    store.db->execute("PRAGMA user_version = 3");
    store.db->close();
    store.open();

    const auto permissionsOf = [&](const std::string& id) { return store.db->loadUserById(id)->permissions; };
    EXPECT_EQ(permissionsOf(store.admin.id), UserRolePreset::permissionsFor("admin"));
    EXPECT_EQ(permissionsOf(clerk.id), UserRolePreset::permissionsFor("inventory_clerk"));
    // Accounts that held exactly an earlier preset get the role's current preset, while the
    // tailored account keeps its set unchanged.
    EXPECT_EQ(permissionsOf(tailored.id), tailoredSet);
    EXPECT_EQ(permissionsOf(cashier.id), UserRolePreset::permissionsFor("cashier"));
}

} // namespace
} // namespace tallymed::test
