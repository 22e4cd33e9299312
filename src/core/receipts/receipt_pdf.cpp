#include "receipt_pdf.h"

#include "../util/dates.h"
#include "../util/money.h"
#include "../util/text.h"

#include <hpdf.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tallymed {

namespace {

constexpr double mm = ReceiptPdfPageFormat::pointsPerMillimetre;
constexpr double plainSize = 9;
constexpr double nameSize = 11;
constexpr double lineSpacing = 1.2;
constexpr double rowGap = 8;
constexpr double rowPadding = 2;
constexpr double rulePadding = 7;
constexpr double smallSpace = 3;
constexpr const char* ruleText = "--------------------------------";
// Far more than any name or reference needs; a longer stored text prints cut, with "...".
constexpr std::size_t maxPrintedCharacters = 2000;

// UTF-8 to Windows-1252 (the WinAnsi encoding of the standard fonts). Control characters become
// blanks so a stored line break cannot upset the layout; anything without a code becomes "?".
std::string toWinAnsi(std::string_view utf8) {
    static constexpr std::pair<char32_t, unsigned char> extras[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        size_t length = 1;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1Fu;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0Fu;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07u;
            length = 4;
        } else {
            out += '?';
            ++i;
            continue;
        }
        bool valid = i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        i += length;
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            out += ' ';
        } else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(static_cast<unsigned char>(cp));
        } else {
            const auto* hit = std::find_if(std::begin(extras), std::end(extras),
                                           [cp](const auto& e) { return e.first == cp; });
            out += hit != std::end(extras) ? static_cast<char>(hit->second) : '?';
        }
    }
    return out;
}

struct Style {
    HPDF_Font font = nullptr;
    double size = plainSize;
    double lineHeight() const { return size * lineSpacing; }
};

enum class Align { left, centre, right };

// Lays the receipt out top to bottom on pages of the receipt format, starting a new page when
// the next piece does not fit.
class ReceiptWriter {
public:
    explicit ReceiptWriter(const ReceiptPdfPageFormat& format) : m_format(format) {
        // libharu is C: the handler only records the error and every call is checked afterwards,
        // so the exception is raised from C++ code rather than unwound through the library.
        m_doc.reset(HPDF_New(&ReceiptWriter::onError, this));
        if (!m_doc) {
            throw std::runtime_error("Could not create the receipt PDF.");
        }
        check(HPDF_SetCompressionMode(doc(), HPDF_COMP_ALL));
        m_plain = Style{checked(HPDF_GetFont(doc(), "Helvetica", "WinAnsiEncoding")), plainSize};
        m_bold = Style{checked(HPDF_GetFont(doc(), "Helvetica-Bold", "WinAnsiEncoding")), plainSize};
        m_name = Style{m_bold.font, nameSize};
    }

    // A stored text as the standard fonts print it: composed first, so "e" followed by a
    // combining accent prints as one "é" rather than "e?", and cut to a length the PDF writer
    // always takes (a run of tens of thousands of bytes would otherwise fail every reprint).
    static std::string printable(std::string_view utf8) {
        std::string text = normalizeNfc(utf8);
        if (codePointCount(text) > maxPrintedCharacters) {
            text = firstCodePoints(text, maxPrintedCharacters) + "...";
        }
        return toWinAnsi(text);
    }

    const Style& plain() const { return m_plain; }
    const Style& bold() const { return m_bold; }
    const Style& name() const { return m_name; }

    void setTitle(const std::string& title) {
        check(HPDF_SetInfoAttr(doc(), HPDF_INFO_TITLE, printable(title).c_str()));
        check(HPDF_SetInfoAttr(doc(), HPDF_INFO_CREATOR, "Tallymed"));
    }

    void space(double points) { m_y -= points; }

    // A text over the full content width, wrapped at blanks (or inside a word too long for a line).
    void text(const std::string& utf8, const Style& style, Align align) {
        for (const auto& line : wrap(printable(utf8), style, contentWidth())) {
            ensureRoom(style.lineHeight());
            draw(line, style, align, m_format.marginLeft, contentWidth());
            m_y -= style.lineHeight();
        }
    }

    // Label and value 8 points apart, the value right-aligned. The label keeps at most half the
    // width and gives the value whatever it does not use: in two equal columns a receipt number
    // such as "HLP-T1-20240105-0007" broke over two lines beside the short word "Receipt".
    void row(const std::string& label, const std::string& value, const Style& style) {
        const std::string labelText = printable(label);
        const double half = (contentWidth() - rowGap) / 2;
        const double labelColumn = std::min(half, width(labelText, style));
        const double column = contentWidth() - rowGap - labelColumn;
        const auto left = wrap(labelText, style, labelColumn > 0 ? labelColumn : half);
        const auto right = wrap(printable(value), style, column);
        const size_t lines = std::max(left.size(), right.size());
        ensureRoom(rowPadding * 2 + static_cast<double>(lines) * style.lineHeight());
        m_y -= rowPadding;
        for (size_t i = 0; i < lines; ++i) {
            if (i < left.size()) {
                draw(left[i], style, Align::left, m_format.marginLeft, labelColumn);
            }
            if (i < right.size()) {
                draw(right[i], style, Align::right, m_format.marginLeft + labelColumn + rowGap, column);
            }
            m_y -= style.lineHeight();
        }
        m_y -= rowPadding;
    }

    void rule() {
        ensureRoom(rulePadding * 2 + m_plain.lineHeight());
        m_y -= rulePadding;
        draw(ruleText, m_plain, Align::centre, m_format.marginLeft, contentWidth());
        m_y -= m_plain.lineHeight() + rulePadding;
    }

    std::string bytes() {
        check(HPDF_SaveToStream(doc()));
        const HPDF_UINT32 size = HPDF_GetStreamSize(doc());
        check();
        std::string out(size, '\0');
        HPDF_UINT32 read = size;
        const HPDF_STATUS status = HPDF_ReadFromStream(doc(), reinterpret_cast<HPDF_BYTE*>(out.data()), &read);
        // Reading the whole stream reports its end as an error code; only a short read is one.
        if (status == HPDF_STREAM_EOF && read == size && m_errorNo == HPDF_STREAM_EOF) {
            m_errorNo = HPDF_OK;
            HPDF_ResetError(doc());
        }
        check(status == HPDF_STREAM_EOF && read == size ? HPDF_OK : status);
        out.resize(read);
        return out;
    }

private:
    struct DocDeleter {
        void operator()(HPDF_Doc d) const { HPDF_Free(d); }
    };

    static void HPDF_STDCALL onError(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData) {
        auto* self = static_cast<ReceiptWriter*>(userData);
        if (self->m_errorNo == HPDF_OK) {
            self->m_errorNo = errorNo;
            self->m_detailNo = detailNo;
        }
    }

    HPDF_Doc doc() const { return m_doc.get(); }
    double contentWidth() const { return m_format.width - m_format.marginLeft - m_format.marginRight; }

    void check(HPDF_STATUS status = HPDF_OK) {
        if (status != HPDF_OK && m_errorNo == HPDF_OK) {
            m_errorNo = status;
        }
        if (m_errorNo != HPDF_OK) {
            char code[64];
            std::snprintf(code, sizeof code, "0x%04X, detail %u", static_cast<unsigned>(m_errorNo),
                          static_cast<unsigned>(m_detailNo));
            throw std::runtime_error(std::string("Could not build the receipt PDF (libharu error ") + code + ").");
        }
    }

    template <typename T> T checked(T handle) {
        check();
        if (handle == nullptr) {
            throw std::runtime_error("Could not build the receipt PDF.");
        }
        return handle;
    }

    double width(const std::string& text, const Style& style) {
        const HPDF_TextWidth w = HPDF_Font_TextWidth(style.font, reinterpret_cast<const HPDF_BYTE*>(text.data()),
                                                     static_cast<HPDF_UINT>(text.size()));
        check();
        return static_cast<double>(w.width) * style.size / 1000.0;
    }

    // Greedy wrapping at blanks; a word wider than the line is broken after a hyphen or else
    // between characters (the text is single-byte by now). Always at least one line.
    std::vector<std::string> wrap(const std::string& text, const Style& style, double maxWidth) {
        std::vector<std::string> words;
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = text.find(' ', start);
            const std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!word.empty()) {
                words.push_back(word);
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        std::vector<std::string> lines;
        std::string current;
        for (const auto& word : words) {
            const std::string candidate = current.empty() ? word : current + " " + word;
            if (width(candidate, style) <= maxWidth) {
                current = candidate;
                continue;
            }
            if (!current.empty()) {
                lines.push_back(current);
                current.clear();
            }
            for (char c : word) {
                if (!current.empty() && width(current + c, style) > maxWidth) {
                    // Receipt numbers read best broken after one of their hyphens.
                    const size_t hyphen = current.rfind('-');
                    const bool atHyphen = hyphen != std::string::npos && hyphen > 0 && hyphen + 1 < current.size() &&
                                          width(current.substr(hyphen + 1) + c, style) <= maxWidth;
                    const size_t cut = atHyphen ? hyphen + 1 : current.size();
                    lines.push_back(current.substr(0, cut));
                    current.erase(0, cut);
                }
                current += c;
            }
        }
        if (!current.empty() || lines.empty()) {
            lines.push_back(current);
        }
        return lines;
    }

    void ensureRoom(double height) {
        const bool pageIsEmpty = m_page != nullptr && m_y >= m_format.height - m_format.marginTop;
        if (m_page == nullptr || (m_y - height < m_format.marginBottom && !pageIsEmpty)) {
            newPage();
        }
    }

    void newPage() {
        m_page = checked(HPDF_AddPage(doc()));
        check(HPDF_Page_SetWidth(m_page, static_cast<HPDF_REAL>(m_format.width)));
        check(HPDF_Page_SetHeight(m_page, static_cast<HPDF_REAL>(m_format.height)));
        m_y = m_format.height - m_format.marginTop;
    }

    // One line of text whose line box starts at the cursor, inside [x, x + boxWidth].
    void draw(const std::string& line, const Style& style, Align align, double x, double boxWidth) {
        if (line.empty()) {
            return;
        }
        const double w = width(line, style);
        double left = x;
        if (align == Align::centre) {
            left = x + (boxWidth - w) / 2;
        } else if (align == Align::right) {
            left = x + boxWidth - w;
        }
        const double ascent = static_cast<double>(HPDF_Font_GetAscent(style.font)) / 1000.0 * style.size;
        const double descent = -static_cast<double>(HPDF_Font_GetDescent(style.font)) / 1000.0 * style.size;
        check();
        const double baseline = m_y - (style.lineHeight() - ascent - descent) / 2 - ascent;
        check(HPDF_Page_BeginText(m_page));
        check(HPDF_Page_SetFontAndSize(m_page, style.font, static_cast<HPDF_REAL>(style.size)));
        check(HPDF_Page_TextOut(m_page, static_cast<HPDF_REAL>(left), static_cast<HPDF_REAL>(baseline), line.c_str()));
        check(HPDF_Page_EndText(m_page));
    }

    ReceiptPdfPageFormat m_format;
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocDeleter> m_doc;
    HPDF_STATUS m_errorNo = HPDF_OK;
    HPDF_STATUS m_detailNo = HPDF_OK;
    HPDF_Page m_page = nullptr;
    double m_y = 0;
    Style m_plain;
    Style m_bold;
    Style m_name;
};

} // namespace

ReceiptPdfPageFormat receiptPdfPageFormat(const ReceiptData& receipt) {
    const double heightMm = std::clamp(150.0 + 14.0 * static_cast<double>(receipt.lines.size()), 180.0, 500.0);
    const double margin = 5 * mm;
    return ReceiptPdfPageFormat{80 * mm, heightMm * mm, margin, margin, margin, margin};
}

std::string buildReceiptPdf(const ReceiptData& receipt) {
    ReceiptWriter w(receiptPdfPageFormat(receipt));
    const ReceiptSale& sale = receipt.sale;
    w.setTitle(sale.receiptNumber);

    w.text("TALLYMED", w.bold(), Align::centre);
    w.space(smallSpace);
    w.text(receipt.pharmacy.name, w.name(), Align::centre);
    const Pharmacy& p = receipt.pharmacy;
    const std::pair<const char*, const std::optional<std::string>*> headerLines[] = {
        {"", &p.address}, {"", &p.phone}, {"TIN: ", &p.tin}, {"VAT: ", &p.vatNumber}, {"LICENSE: ", &p.licenseNumber}};
    for (const auto& [label, value] : headerLines) {
        if (*value && !(*value)->empty()) {
            w.text(label + **value, w.plain(), Align::centre);
        }
    }
    w.rule();

    w.row("Receipt", sale.receiptNumber, w.plain());
    w.row("Date", formatShortDateTime(sale.saleDate), w.plain());
    w.row("Cashier", receipt.cashier.name, w.plain());
    w.rule();

    for (const auto& line : receipt.lines) {
        w.text(line.productName, w.plain(), Align::left);
        w.row(std::to_string(line.quantity) + " x " + formatMoney(line.unitPrice), formatMoney(line.lineTotal),
              w.plain());
        w.space(smallSpace);
    }
    w.rule();

    w.row("Subtotal", formatMoney(sale.subtotal), w.plain());
    w.row("Discount", formatMoney(sale.discount), w.plain());
    w.row("Tax", formatMoney(sale.tax), w.plain());
    w.row("Total", formatMoney(sale.total), w.bold());
    w.row("Payment", sale.paymentMethod, w.plain());
    if (sale.paymentReference && !sale.paymentReference->empty()) {
        w.row("Reference", *sale.paymentReference, w.plain());
    }
    w.row("Amount paid", formatMoney(sale.amountPaid), w.plain());
    w.row("Change due", formatMoney(sale.changeDue), w.plain());
    w.rule();

    w.text("Thank you - please come again", w.plain(), Align::centre);
    w.space(smallSpace);
    w.text("Powered by Tallymed", w.plain(), Align::centre);
    return w.bytes();
}

} // namespace tallymed
