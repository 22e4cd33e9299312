#include "core/receipts/receipt_pdf.h"
#include "core/util/errors.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/ui/widgets.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_toast.h"
#include "ui/pos/print_service.h"
#include "ui/pos/receipt_preview.h"
#include "ui/pos/receipt_preview_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::outputPath;

// Two fixed lines, 7.50 and 10.00, plus lineCount - 2 extra lines of 1.00 each. Default: the
// subtotal is 17.50, the discount 0.50, the total 17.00 and cash paid 20.00, so the change is
// 3.00. With a reference, payment is MTN MoMo and the amount paid equals the total, so the change
// is 0.
ReceiptData sampleReceipt(std::optional<std::string> reference = std::nullopt, int lineCount = 2) {
    ReceiptData receipt;
    receipt.pharmacy.id = "pharmacy-1";
    receipt.pharmacy.name = "Harbor Lane Pharmacy";
    receipt.pharmacy.address = "12 Harbor Lane, Accra";
    receipt.cashier.name = "Ama Mensah";
    receipt.sale.receiptNumber = "HLP-T1-20250305-0001";
    receipt.sale.saleDate = DateTime{2025, 3, 5, 9, 7, 0};
    // Any engaged optional counts here, even an empty string, yet the preview shows no Reference
    // row for an empty one.
    receipt.sale.paymentMethod = reference ? "MTN MoMo" : "Cash";
    receipt.sale.paymentReference = std::move(reference);
    receipt.lines.push_back({"Paracetamol 500mg", 3, 2.5, 7.5});
    receipt.lines.push_back({"Amoxicillin 250mg", 1, 10.0, 10.0});
    // Extra lines start at index 2, so lineCount is the total number of lines; values below 2
    // leave the two fixed lines.
    for (int i = 2; i < lineCount; ++i) {
        receipt.lines.push_back({"Vitamin C 1000mg batch " + std::to_string(i), 1, 1.0, 1.0});
    }
    double subtotal = 0;
    for (const ReceiptLine& line : receipt.lines) {
        subtotal += line.lineTotal;
    }
    receipt.sale.subtotal = subtotal;
    receipt.sale.discount = 0.5;
    receipt.sale.total = subtotal - 0.5;
    receipt.sale.amountPaid = receipt.sale.paymentReference ? receipt.sale.total : 20.0;
    receipt.sale.changeDue = receipt.sale.amountPaid - receipt.sale.total;
    return receipt;
}

// Counts the service calls and keeps what it was handed; optionally fails like an offline printer.
class FakePrintService : public PrintService {
public:
    // Records the name and format, then builds the document twice before any failure is thrown, so
    // a failing call is still counted and recorded.
    void printPdf(const DocumentSource& document, const ReceiptPdfPageFormat& format,
                  const QString& documentName) override {
        ++calls;
        lastName = documentName;
        lastFormat = format;
        // A real service may ask for the document again, say after a change of printer.
        documents = {document(), document()};
        if (failure) {
            // The preview shows this text as its toast unchanged, as the failure test checks.
            throw DeviceError(*failure);
        }
    }

    int calls = 0;
    QString lastName;
    ReceiptPdfPageFormat lastFormat;
    std::vector<QByteArray> documents;
    // Left unset, every call succeeds.
    std::optional<std::string> failure;
};

// Installs a process-wide print service for one test.
struct InstalledPrintService {
    // The destructor clears the global instance. Declared after its fake in a test, it is
    // destroyed first, so the instance never outlives the fake.
    explicit InstalledPrintService(PrintService& service) { PrintService::setInstance(&service); }
    ~InstalledPrintService() { PrintService::setInstance(nullptr); }
};

class ReceiptPreviewTest : public ::testing::Test {
protected:
    // Each call replaces the window, which destroys the previous one and its preview, so a pointer
    // from an earlier call is dangling afterwards. The action callback counts clicks in actions,
    // and canPrint false disables the print button.
    ReceiptPreview* open(const ReceiptData& receipt, bool canPrint = true) {
        window = std::make_unique<QWidget>();
        window->resize(480, 1100);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(16, 16, 16, 16);
        auto* preview = new ReceiptPreview(receipt, QStringLiteral("New Sale"), QStringLiteral("add"),
                                           [this] { ++actions; }, canPrint);
        layout->addWidget(preview);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return preview;
    }

    // The rows come back in findChildren order. rowLabels compares that order with the paper's
    // expected order.
    static std::vector<ReceiptRow*> rows(const ReceiptPreview& preview) {
        const auto found = preview.findChildren<ReceiptRow*>();
        return {found.begin(), found.end()};
    }

    static QStringList rowLabels(const ReceiptPreview& preview) {
        QStringList labels;
        for (const ReceiptRow* row : rows(preview)) {
            labels << row->label();
        }
        return labels;
    }

    // Returns the first row with this label, or null. Callers dereference the result unchecked, so
    // the label must exist.
    static ReceiptRow* row(const ReceiptPreview& preview, const QString& label) {
        for (ReceiptRow* r : rows(preview)) {
            if (r->label() == label) {
                return r;
            }
        }
        return nullptr;
    }

    // Every QLabel on the receipt paper in findChildren order, used for the header's first lines
    // and the footer's last two.
    static QStringList paperTexts(const ReceiptPreview& preview) {
        QStringList texts;
        for (const QLabel* label : preview.findChild<QWidget*>(QStringLiteral("receiptPaper"))->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts;
    }

    QStringList toastTexts() const {
        return test::toastTexts(*window);
    }

    std::unique_ptr<QWidget> window;
    int actions = 0;
};

TEST_F(ReceiptPreviewTest, PaperListsTheRowsInOrderWithAReferenceRowOnlyWhenThereIsOne) {
    // Each sale line is labelled by quantity and unit price, for example "3 x GHS 2.50" for 3 at
    // 2.50.
    const QStringList before = {QStringLiteral("Receipt"), QStringLiteral("Date"), QStringLiteral("Cashier"),
                                QStringLiteral("3 x GHS 2.50"), QStringLiteral("1 x GHS 10.00"),
                                QStringLiteral("Subtotal"), QStringLiteral("Discount"), QStringLiteral("Tax"),
                                QStringLiteral("Total"), QStringLiteral("Payment")};
    const QStringList after = {QStringLiteral("Amount paid"), QStringLiteral("Change due")};
    struct Case {
        std::optional<std::string> reference;
        QStringList expected;
    };
    // An empty reference must give the same rows as no reference; only a non-empty one adds the
    // Reference row, placed between Payment and Amount paid.
    const Case cases[] = {
        {std::nullopt, before + after},
        {std::string(), before + after},
        {std::string("MM-88"), before + QStringList{QStringLiteral("Reference")} + after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference.value_or("<none>"));
        ReceiptData receipt = sampleReceipt(c.reference);
        ReceiptPreview* preview = open(receipt);
        EXPECT_EQ(rowLabels(*preview), c.expected);
        EXPECT_EQ(row(*preview, QStringLiteral("Receipt"))->value(), QStringLiteral("HLP-T1-20250305-0001"));
        // The date shows day first, then month, with 24-hour time.
        EXPECT_EQ(row(*preview, QStringLiteral("Date"))->value(), QStringLiteral("05/03/2025 09:07"));
        EXPECT_EQ(row(*preview, QStringLiteral("Cashier"))->value(), QStringLiteral("Ama Mensah"));
        EXPECT_EQ(row(*preview, QStringLiteral("3 x GHS 2.50"))->value(), QStringLiteral("GHS 7.50"));
        EXPECT_EQ(row(*preview, QStringLiteral("Discount"))->value(), QStringLiteral("GHS 0.50"));
        // Subtotal 17.50 minus the 0.50 discount.
        EXPECT_EQ(row(*preview, QStringLiteral("Total"))->value(), QStringLiteral("GHS 17.00"));
        EXPECT_TRUE(row(*preview, QStringLiteral("Total"))->isStrong());
        EXPECT_FALSE(row(*preview, QStringLiteral("Subtotal"))->isStrong());
        if (c.expected.contains(QStringLiteral("Reference"))) {
            EXPECT_EQ(row(*preview, QStringLiteral("Reference"))->value(), QStringLiteral("MM-88"));
        }
    }
}

TEST_F(ReceiptPreviewTest, HeaderShowsOnlyThePharmacyDetailsThatAreSet) {
    ReceiptData bare = sampleReceipt();
    ReceiptPreview* preview = open(bare);
    const QStringList texts = paperTexts(*preview);
    // A rule is 32 dashes, and the paper has four of them.
    const QString rule(32, QLatin1Char('-'));
    EXPECT_EQ(texts.mid(0, 4), (QStringList{QStringLiteral("TALLYMED"), QStringLiteral("Harbor Lane Pharmacy"),
                                            QStringLiteral("12 Harbor Lane, Accra"), rule}));
    EXPECT_EQ(texts.count(rule), 4);
    EXPECT_EQ(texts.mid(texts.size() - 2),
              (QStringList{QStringLiteral("Thank you - please come again"), QStringLiteral("Powered by Tallymed")}));

    ReceiptData full = sampleReceipt();
    full.pharmacy.address.reset();
    full.pharmacy.phone = "030 222 0000";
    full.pharmacy.tin = "C0001234567";
    // The blank VAT number and the removed address are both left out, so paper items 2 to 4 are
    // the phone number, then the prefixed TIN and licence.
    full.pharmacy.vatNumber = " ";
    full.pharmacy.licenseNumber = "PL-9";
    preview = open(full);
    EXPECT_EQ(paperTexts(*preview).mid(2, 3), (QStringList{QStringLiteral("030 222 0000"),
                                                           QStringLiteral("TIN: C0001234567"),
                                                           QStringLiteral("LICENSE: PL-9")}));
}

TEST_F(ReceiptPreviewTest, LongValuesWrapAndAreCutWithAnEllipsis) {
    ReceiptData receipt = sampleReceipt();
    // A 204-character receipt number is cut to 4 lines and the long cashier name to 2, each ending
    // in the ellipsis U+2026.
    receipt.sale.receiptNumber = "HLP-" + std::string(200, '7');
    receipt.cashier.name = "Nana Akosua Adwoa Serwaa Owusu-Ansah Boateng Mensah Asantewaa";
    receipt.lines.at(0).productName = "Amoxicillin and Clavulanate Potassium Film-Coated Tablets 875 mg / 125 mg";
    ReceiptPreview* preview = open(receipt);
    QCoreApplication::processEvents();

    // A long product name wraps and its line is as tall as its text, not cut to one line.
    const auto* name = preview->findChildren<QLabel*>(QStringLiteral("receiptLineNameLabel")).at(0);
    // The label must be at least two text lines tall and exactly its heightForWidth, which shows
    // the layout gives the wrapped text its full height.
    EXPECT_GE(name->height(), 2 * name->fontMetrics().height());
    EXPECT_EQ(name->height(), name->heightForWidth(name->width()));

    const QStringList number = row(*preview, QStringLiteral("Receipt"))->valueLines();
    EXPECT_EQ(number.size(), 4);
    EXPECT_TRUE(number.last().endsWith(QChar(0x2026)));
    const QStringList cashier = row(*preview, QStringLiteral("Cashier"))->valueLines();
    EXPECT_EQ(cashier.size(), 2);
    EXPECT_TRUE(cashier.last().endsWith(QChar(0x2026)));
    // Short rows stay on one line with both texts whole.
    EXPECT_EQ(row(*preview, QStringLiteral("Amount paid"))->valueLines(), QStringList{QStringLiteral("GHS 20.00")});
    EXPECT_EQ(row(*preview, QStringLiteral("Amount paid"))->labelLines(), QStringList{QStringLiteral("Amount paid")});
}

TEST_F(ReceiptPreviewTest, ActionRunsAndPrintIsDisabledWithoutPermission) {
    FakePrintService fake;
    InstalledPrintService installed(fake);
    // canPrint false disables printing, so a click on the print button never reaches the installed
    // service.
    ReceiptPreview* preview = open(sampleReceipt(), false);
    EXPECT_EQ(preview->actionButton()->text(), QStringLiteral("New Sale"));
    EXPECT_EQ(preview->printButton()->text(), QStringLiteral("Print Receipt"));
    EXPECT_FALSE(preview->printButton()->isEnabled());
    QTest::mouseClick(preview->printButton(), Qt::LeftButton);
    EXPECT_EQ(fake.calls, 0);
    QTest::mouseClick(preview->actionButton(), Qt::LeftButton);
    EXPECT_EQ(actions, 1);
    // The action and print buttons share one width.
    EXPECT_EQ(preview->actionButton()->width(), preview->printButton()->width());
}

TEST_F(ReceiptPreviewTest, PrintHandsTheServiceOneReceiptDocument) {
    FakePrintService fake;
    InstalledPrintService installed(fake);
    const ReceiptData receipt = sampleReceipt();
    ReceiptPreview* preview = open(receipt);
    QTest::mouseClick(preview->printButton(), Qt::LeftButton);

    ASSERT_EQ(fake.calls, 1);
    // The document name is the receipt number with ".pdf" appended.
    EXPECT_EQ(fake.lastName, QStringLiteral("HLP-T1-20250305-0001.pdf"));
    // The format must match what receiptPdfPageFormat computes for the same receipt.
    const ReceiptPdfPageFormat expected = receiptPdfPageFormat(receipt);
    EXPECT_DOUBLE_EQ(fake.lastFormat.width, expected.width);
    EXPECT_DOUBLE_EQ(fake.lastFormat.height, expected.height);
    EXPECT_DOUBLE_EQ(fake.lastFormat.marginTop, expected.marginTop);
    // The fake builds the document twice, and each result must be a whole PDF from header to end
    // marker.
    ASSERT_EQ(fake.documents.size(), 2u);
    for (const QByteArray& document : fake.documents) {
        EXPECT_TRUE(document.startsWith("%PDF-"));
        EXPECT_TRUE(document.trimmed().endsWith("%%EOF"));
    }
    // A successful print shows no toast.
    EXPECT_TRUE(toastTexts().isEmpty());
}

TEST_F(ReceiptPreviewTest, APrintFailureShowsAnErrorToastAndThePreviewStays) {
    FakePrintService fake;
    fake.failure = "The printer is offline.";
    ReceiptPreview* preview = open(sampleReceipt());
    // Set per preview, the fake is used without touching the process-wide instance.
    preview->setPrintService(&fake);
    QTest::mouseClick(preview->printButton(), Qt::LeftButton);

    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(toastTexts(), QStringList{QStringLiteral("The printer is offline.")});
    EXPECT_TRUE(preview->isVisible());
    // After the failure the preview stays usable: still visible, the print button still enabled,
    // and the action not run.
    EXPECT_TRUE(preview->printButton()->isEnabled());
    EXPECT_EQ(actions, 0);
}

TEST_F(ReceiptPreviewTest, WritesAScreenshot) {
    ReceiptPreview* preview = open(sampleReceipt(std::string("MM-240305-88")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(outputPath(QStringLiteral("receipt_preview.png"))));
    // With a reference row, the paper grows past 400 pixels.
    EXPECT_GT(preview->findChild<QWidget*>(QStringLiteral("receiptPaper"))->height(), 400);
}

// ---- The Qt print service, with the dialog step replaced by a PDF printer writing a file ----

struct PdfInfo {
    // The fields are filled from pdfinfo's "Pages", "Page size" and "Title" lines.
    int pages = 0;
    QString pageSize;
    QString title;
};

// Runs pdfinfo with a 30-second limit and reads its "Key: value" lines. A line without a colon
// matches no key and is skipped.
PdfInfo pdfInfo(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {path});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    PdfInfo info;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QString key = line.left(colon);
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QStringLiteral("Pages")) {
            info.pages = value.toInt();
        } else if (key == QStringLiteral("Page size")) {
            info.pageSize = value;
        } else if (key == QStringLiteral("Title")) {
            info.title = value;
        }
    }
    return info;
}

// "Print to file" as the system dialog does it: it also puts its own paper (US Letter here) in
// place of the page layout set before it.
QtPrintService pdfFilePrinter(const QString& path, int* asked = nullptr) {
    // Stands in for the dialog: it counts calls, puts in Letter paper and sends PDF output to the
    // path. Returning true accepts the print. The tests still expect the receipt's own page size
    // in the file.
    return QtPrintService([path, asked](QPrinter& printer) {
        if (asked != nullptr) {
            ++*asked;
        }
        printer.setPageSize(QPageSize(QPageSize::Letter));
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        return true;
    });
}

// "226.772 x 510.236 pts" as whole millimetres: "80 x 180 mm".
QString inMillimetres(const QString& pageSize) {
    // pdfinfo gives "W x H pts", so the width is part 0 and the height part 2. Text with fewer
    // than three parts is returned unchanged.
    const QStringList parts = pageSize.split(QLatin1Char(' '));
    if (parts.size() < 3) {
        return pageSize;
    }
    // Points to whole millimetres: 226.772 × 25.4 / 72 rounds to 80.
    const auto mm = [](const QString& points) { return qRound(points.toDouble() * 25.4 / 72.0); };
    return QStringLiteral("%1 x %2 mm").arg(mm(parts.at(0))).arg(mm(parts.at(2)));
}

QString pdfText(const QString& path) {
    // "-layout" keeps the page's layout in the text, and "-" sends it to standard output.
    return QString::fromStdString(test::popplerOutput("pdftotext", {"-layout", path.toStdString(), "-"}));
}

TEST(QtPrintService, PrintsEveryReceiptPageOnTheReceiptsPaper) {
    struct Case {
        int lines;
        int pages;
        QString pageSize;
    };
    // 80 × 180, 80 × 290 and 80 × 500 mm: the receipt's own pages, not the dialog's paper.
    const Case cases[] = {
        {1, 1, QStringLiteral("80 x 180 mm")},
        {10, 1, QStringLiteral("80 x 290 mm")},
        {60, 2, QStringLiteral("80 x 500 mm")},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The lines are resized after sampleReceipt, so the totals still come from two lines while
        // the paper lists c.lines copies of the first line.
        ReceiptData receipt = sampleReceipt(std::nullopt, 2);
        receipt.lines.resize(static_cast<std::size_t>(c.lines), receipt.lines.front());
        const QString path = QString::fromStdString((dir.path() / ("receipt-" + std::to_string(c.lines) + ".pdf")).string());
        int asked = 0;
        QtPrintService service = pdfFilePrinter(path, &asked);
        printReceipt(receipt, service);
        // The dialog step runs once per print, even when the receipt takes two pages.
        EXPECT_EQ(asked, 1);
        ASSERT_TRUE(QFile::exists(path));
        const PdfInfo info = pdfInfo(path);
        EXPECT_EQ(info.pages, c.pages);
        EXPECT_EQ(inMillimetres(info.pageSize), c.pageSize) << info.pageSize.toStdString();
        // The PDF title is the receipt number without ".pdf".
        EXPECT_EQ(info.title, QStringLiteral("HLP-T1-20250305-0001"));
        // Real text, as the admin tool writes it, not a picture of the receipt.
        const QString text = pdfText(path);
        EXPECT_TRUE(text.contains(QStringLiteral("Harbor Lane Pharmacy"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Powered by Tallymed"))) << text.toStdString();
    }
}

TEST(QtPrintService, ACancelledDialogPrintsNothingAndIsNoError) {
    test::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "never.pdf").string());
    int built = 0;
    // Returning false is how this callback reports a cancelled dialog.
    QtPrintService service([path](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        return false;
    });
    EXPECT_NO_THROW(service.printPdf(
        [&built] {
            ++built;
            return QByteArray();
        },
        receiptPdfPageFormat(sampleReceipt()), QStringLiteral("x.pdf")));
    // A cancel never builds the document and writes no file.
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(QtPrintService, AnUnreadableDocumentFailsWithAMessage) {
    test::TempDir dir;
    QtPrintService service = pdfFilePrinter(QString::fromStdString((dir.path() / "bad.pdf").string()));
    try {
        // Bytes that are not a PDF must fail with a DeviceError carrying this message. FAIL marks
        // the case where nothing was thrown.
        service.printPdf([] { return QByteArray("not a pdf"); }, receiptPdfPageFormat(sampleReceipt()),
                         QStringLiteral("bad.pdf"));
        FAIL() << "no error";
    } catch (const DeviceError& error) {
        EXPECT_STREQ(error.what(), "The receipt document could not be read for printing.");
    }
}

TEST_F(ReceiptPreviewTest, PrintButtonPrintsThroughTheQtServiceIntoAPdf) {
    test::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "from-preview.pdf").string());
    QtPrintService service = pdfFilePrinter(path);
    ReceiptPreview* preview = open(sampleReceipt(std::string("MM-88")));
    // The whole path, from button to Qt service to PDF file, with only the dialog replaced.
    preview->setPrintService(&service);
    QTest::mouseClick(preview->printButton(), Qt::LeftButton);

    EXPECT_TRUE(toastTexts().isEmpty()) << toastTexts().join(QStringLiteral("; ")).toStdString();
    ASSERT_TRUE(QFile::exists(path));
    const PdfInfo info = pdfInfo(path);
    EXPECT_EQ(info.pages, 1);
    EXPECT_EQ(inMillimetres(info.pageSize), QStringLiteral("80 x 180 mm")) << info.pageSize.toStdString();
    // The payment reference reaches the printed text.
    EXPECT_TRUE(pdfText(path).contains(QStringLiteral("MM-88")));
}

} // namespace
} // namespace tallymed
