/*
 * Tests PaymentDraft, which holds a subtotal, a chosen method and the raw discount, cash and
 * reference texts, and derives the total due, change, cover checks, per-field validation messages
 * and the PaymentInput to submit. parseDecimal is tested on its own, and the other tests show how
 * unreadable text counts as zero in the sums but as an error in validation. A very large cash
 * amount is rejected both by validate and by canPay.
 */
#include "app/payment_draft.h"

#include <gtest/gtest.h>

#include <optional>

namespace tallymed {
namespace {

// Any code other than "cash" gets the mobile money display name, so "mtn_momo" is the only other
// code these tests use.
PaymentMethodOption method(const std::string& code, bool requiresReference = false) {
    PaymentMethodOption m;
    m.code = code;
    m.displayName = code == "cash" ? "Cash" : "MTN MoMo";
    m.requiresReference = requiresReference;
    return m;
}

// Sets the fields in a fixed order: subtotal, discount, method, cash, reference; the texts are
// Latin-1 C strings.
PaymentDraft draft(double subtotal, const char* discount, std::optional<PaymentMethodOption> chosen, const char* cash,
                   const char* reference = "") {
    PaymentDraft d;
    d.setSubtotal(subtotal);
    d.setDiscountText(QString::fromLatin1(discount));
    d.setMethod(std::move(chosen));
    d.setCashText(QString::fromLatin1(cash));
    d.setReferenceText(QString::fromLatin1(reference));
    return d;
}

TEST(PaymentDraft, ReadsDecimalsWithAPointOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Accepted forms are digits with at most one point, on either side, and a leading minus.
    // Commas, thousands separators, exponents, named special values and a second point all give
    // nullopt. Negatives parse here and are refused later by validation.
    const Case cases[] = {
        {"12", 12.0},
        {"12.5", 12.5},
        {".5", 0.5},
        {"7.", 7.0},
        {"-3", -3.0},
        {"", std::nullopt},
        {"1,5", std::nullopt},
        {"1,000.00", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaymentDraft::parseDecimal(QString::fromLatin1(c.text)), c.value) << c.text;
    }
    // A 400-digit number is beyond double range, so the reader gives nullopt instead of infinity.
    EXPECT_EQ(PaymentDraft::parseDecimal(QString(400, QLatin1Char('9'))), std::nullopt) << "overflow";
}

TEST(PaymentDraft, SumsFollowTheFieldsAndUnreadableOnesCountAsZero) {
    // The discount text is trimmed, so " 5.5 " reads as 5.5. Due is 30 - 5.5 = 24.5 and change is
    // 50 - 24.5 = 25.5.
    const PaymentDraft d = draft(30.0, " 5.5 ", method("cash"), "50");
    EXPECT_DOUBLE_EQ(d.discount(), 5.5);
    EXPECT_DOUBLE_EQ(d.totalDue(), 24.5);
    EXPECT_DOUBLE_EQ(d.cashReceived(), 50.0);
    EXPECT_DOUBLE_EQ(d.change(), 25.5);
    EXPECT_TRUE(d.changeCovered());
    EXPECT_TRUE(d.canPay());

    // "5,5" counts as no discount, so 30 stays due. "lots" counts as 0 cash, and change floors at
    // 0 rather than -30.
    const PaymentDraft unreadable = draft(30.0, "5,5", method("cash"), "lots");
    EXPECT_DOUBLE_EQ(unreadable.totalDue(), 30.0);
    EXPECT_DOUBLE_EQ(unreadable.change(), 0.0);
    EXPECT_FALSE(unreadable.canPay());

    // A discount above the subtotal never makes the total negative or the change bigger.
    const PaymentDraft over = draft(10.0, "25", method("cash"), "0");
    // 10 - 25 is clamped to a total of 0.
    EXPECT_DOUBLE_EQ(over.totalDue(), 0.0);
    EXPECT_FALSE(over.changeCovered()) << "nothing due is not shown as covered";
    EXPECT_FALSE(draft(10.0, "0", std::nullopt, "10").canPay()) << "no method chosen";
    // Three items at 0.10 sum just above 0.30 and are paid with 0.30.
    EXPECT_TRUE(draft(0.1 + 0.1 + 0.1, "0", method("cash"), "0.30").canPay());
}

TEST(PaymentDraft, ValidationGivesEachFieldItsMessage) {
    struct Case {
        const char* name;
        PaymentDraft draft;
        const char* discount;
        const char* cash;
        const char* reference;
    };
    // A blank discount gets the same message as a negative one. A discount equal to the subtotal
    // is allowed, and for a non-cash method an empty cash field gives no error. requiresReference
    // on an option coded "cash" demands no reference, so cash is told apart by its code. Cash of
    // 1e9 passes while 1e17 is refused as unreadable.
    const Case cases[] = {
        {"all fine", draft(20, "2", method("cash"), "18"), "", "", ""},
        {"negative discount", draft(20, "-1", method("cash"), "21"), "Enter 0 or more", "", ""},
        {"blank discount", draft(20, "", method("cash"), "20"), "Enter 0 or more", "", ""},
        {"discount above subtotal", draft(20, "20.01", method("cash"), "20"), "Too high", "", ""},
        {"discount equal to subtotal", draft(20, "20", method("cash"), "0"), "", "", ""},
        {"cash not a number", draft(20, "0", method("cash"), "20 cedis"), "", "Enter amount paid", ""},
        {"cash short", draft(20, "0", method("cash"), "19.99"), "", "Cash amount must cover total", ""},
        {"cash covers after discount", draft(20, "5", method("cash"), "15"), "", "", ""},
        {"reference missing", draft(20, "0", method("mtn_momo", true), "", "  "), "", "", "Reference is required"},
        {"reference optional", draft(20, "0", method("mtn_momo", false), "", ""), "", "", ""},
        {"cash ignores the reference rule", draft(20, "0", method("cash", true), "20", ""), "", "", ""},
        // Amounts beyond any real sale, which once overflowed the pesewa comparison.
        {"discount of 1e17", draft(20, "100000000000000000", method("cash"), "20"), "Too high", "", ""},
        {"cash of 1e17", draft(20, "0", method("cash"), "100000000000000000"), "", "Enter amount paid", ""},
        {"cash at the bound", draft(20, "0", method("cash"), "1000000000"), "", "", ""},
    };
    for (const Case& c : cases) {
        const PaymentDraft::FieldErrors errors = c.draft.validate();
        EXPECT_EQ(errors.discount, QString::fromLatin1(c.discount)) << c.name;
        EXPECT_EQ(errors.cash, QString::fromLatin1(c.cash)) << c.name;
        EXPECT_EQ(errors.reference, QString::fromLatin1(c.reference)) << c.name;
        // any() is true exactly when at least one of the three messages is non-empty.
        EXPECT_EQ(errors.any(), *c.discount != 0 || *c.cash != 0 || *c.reference != 0) << c.name;
    }
}

TEST(PaymentDraft, ThePaymentCarriesTheMethodAmountAndDiscount) {
    // For cash, amountPaid is the 50 handed over, not the 25 due.
    const PaymentInput cash = draft(30, "5", method("cash"), "50").payment();
    EXPECT_EQ(cash.paymentMethod, "Cash");
    EXPECT_EQ(cash.paymentMethodCode, "cash");
    EXPECT_DOUBLE_EQ(cash.amountPaid, 50.0) << "cash pays what was handed over";
    EXPECT_DOUBLE_EQ(cash.discount, 5.0);

    // For a non-cash method, amountPaid is 30 - 5 = 25, and the 999 typed as cash is ignored.
    const PaymentInput momo = draft(30, "5", method("mtn_momo", true), "999", "MP-77").payment();
    EXPECT_EQ(momo.paymentMethodCode, "mtn_momo");
    EXPECT_DOUBLE_EQ(momo.amountPaid, 25.0) << "other methods pay the total due";
    EXPECT_EQ(momo.reference, "MP-77");

    // A reference typed for mobile money, then a switch to cash: the hidden field sends nothing.
    EXPECT_EQ(draft(30, "0", method("cash"), "30", "MP-77").payment().reference, "");
    // 1e17 cash covers the total but still fails canPay, the same bound that validate applies.
    EXPECT_FALSE(draft(30, "0", method("cash"), "100000000000000000").canPay());
}

} // namespace
} // namespace tallymed
