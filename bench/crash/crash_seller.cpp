// The seller of the crash harness (bench/crash/crash_harness.py): rings up sales on a pharmacy
// file one committed transaction at a time through the store's own sale operation, and prints
// each receipt number only after its commit returned. The harness kills it at random moments
// and checks that everything printed is in the file.
//
//   tallymed_crash_seller FILE SEED
//
// Lines on standard output: "SOLD <receipt number>" after a commit; "FAILED <message>" for a
// sale the store refused or could not write (the harness counts them).
#include "core/db/app_database.h"
#include "core/models/sale_cart_line.h"
#include "core/util/errors.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <vector>

using namespace tallymed;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tallymed_crash_seller FILE SEED\n");
        return 2;
    }
    auto db = AppDatabase::forFile(argv[1], AppDatabase::OpenMode::write);
    try {
        db->initialize();
    } catch (const std::exception& e) {
        std::printf("FAILED %s\n", e.what());
        return 1;
    }
    const auto pharmacy = db->loadPharmacy();
    const auto admin = db->loadCurrentUser();
    if (!pharmacy || !admin) {
        std::printf("FAILED no pharmacy or administrator\n");
        return 1;
    }
    std::mt19937_64 random(std::stoull(argv[2]));
    std::vector<ProductStock> products;
    for (long sale = 0;; ++sale) {
        if (sale % 200 == 0) {
            products.clear();
            for (auto& p : db->listProductsWithStock(pharmacy->id)) {
                if (p.product.isActive && p.onHand > 0) {
                    products.push_back(std::move(p));
                }
            }
            if (products.empty()) {
                std::printf("FAILED nothing left to sell\n");
                return 1;
            }
        }
        // One to three lines, one to three units each, from what was sellable at the last look.
        std::vector<SaleCartLine> lines;
        const int lineCount = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < lineCount; ++i) {
            const ProductStock& p = products[random() % products.size()];
            const bool taken = std::any_of(lines.begin(), lines.end(),
                                           [&](const SaleCartLine& l) { return l.productId == p.product.id; });
            if (!taken) {
                SaleCartLine line;
                line.productId = p.product.id;
                line.productName = p.product.name;
                line.quantity = 1 + static_cast<std::int64_t>(random() % 3);
                line.unitPrice = p.sellingPrice;
                line.availableQuantity = p.onHand;
                lines.push_back(std::move(line));
            }
        }
        PaymentInput payment;
        payment.paymentMethod = "Cash";
        payment.paymentMethodCode = "cash";
        payment.amountPaid = 1e9;
        try {
            const ReceiptData receipt = db->completeSale(*admin, "T1", lines, payment, *pharmacy, pharmacy->id);
            std::printf("SOLD %s\n", receipt.sale.receiptNumber.c_str());
        } catch (const StateError& e) {
            // The list is only re-read every 200 sales, so a line may ask for units already sold:
            // the store refusing it, with nothing written, is the right answer, not a fault.
            std::printf("REFUSED %s\n", e.what());
            products.clear();
            sale = -1; // look at the stock again
        } catch (const std::exception& e) {
            std::printf("FAILED %s\n", e.what());
            products.clear();
            sale = -1;
        }
        std::fflush(stdout);
    }
}
