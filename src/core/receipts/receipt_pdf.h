#pragma once

#include "../models/entities.h"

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

} // namespace tallymed
