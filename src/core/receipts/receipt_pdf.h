#pragma once

#include "../models/cash_up_records.h"
#include "../models/entities.h"
#include "../models/refund_records.h"

#include <string>

namespace tallymed {

// The page of an 80 mm receipt roll, in PDF points (1 mm = 72 / 25.4 points).
struct ReceiptPdfPageFormat {
    static constexpr double pointsPerMillimetre = 72.0 / 25.4;

    double width = 0;
    double height = 0;
    double marginLeft = 0;
    double marginTop = 0;
    double marginRight = 0;
    double marginBottom = 0;
};

// 80 mm wide; (150 + 14 × lines) mm high, kept within 180–500 mm; 5 mm margins all round.
ReceiptPdfPageFormat receiptPdfPageFormat(const ReceiptData& receipt);

// The receipt as the bytes of a PDF document on `receiptPdfPageFormat`, flowing onto further
// pages of the same size when it does not fit. Text uses the standard Helvetica fonts, not
// embedded, in the Windows-1252 encoding (characters outside it print as "?"). Built in memory;
// throws std::runtime_error when the PDF library fails.
std::string buildReceiptPdf(const ReceiptData& receipt);

// A refund's receipt on the same paper, titled "REFUND": its number, the original receipt, date,
// cashier, reason, the lines refunded, the amount paid back and the method.
ReceiptPdfPageFormat refundReceiptPdfPageFormat(const RefundReceiptData& refund);
std::string buildRefundReceiptPdf(const RefundReceiptData& refund);

// The day's cash-up of one register on the same paper: "X REPORT" while the day is open,
// "Z REPORT" once closed; each method's sales, refunds and net, then the cash drawer.
ReceiptPdfPageFormat cashUpPdfPageFormat(const CashUpReport& report);
std::string buildCashUpPdf(const CashUpReport& report, const Pharmacy& pharmacy);

} // namespace tallymed
