#include "ui/pos/print_service.h"

#include "core/util/errors.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace tallymed {

namespace {

PrintService* installedService = nullptr;

// Receipts are text on a narrow roll: 300 dpi keeps them crisp on thermal and office printers
// while a 500 mm page stays a few megabytes of image instead of hundreds at a PDF printer's 1200.
constexpr int maxRenderDpi = 300;

QPageLayout pageLayoutOf(const ReceiptPdfPageFormat& format) {
    const QPageSize size(QSizeF(format.width, format.height), QPageSize::Point, QString(), QPageSize::ExactMatch);
    const QMarginsF margins(format.marginLeft, format.marginTop, format.marginRight, format.marginBottom);
    return QPageLayout(size, QPageLayout::Portrait, margins, QPageLayout::Point);
}

// QPdfDocument reads a device through its own loader, which may finish on the event loop.
void loadDocument(QPdfDocument& document, QBuffer& buffer) {
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Loading) {
        return;
    }
    QEventLoop loop;
    QObject::connect(&document, &QPdfDocument::statusChanged, &loop, [&loop](QPdfDocument::Status status) {
        if (status != QPdfDocument::Status::Loading) {
            loop.quit();
        }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (document.status() == QPdfDocument::Status::Loading) {
        loop.exec();
    }
}

} // namespace

PrintService& PrintService::instance() {
    static QtPrintService systemService;
    return installedService != nullptr ? *installedService : systemService;
}

void PrintService::setInstance(PrintService* service) {
    installedService = service;
}

QtPrintService::QtPrintService(ChoosePrinter choosePrinter) : m_choosePrinter(std::move(choosePrinter)) {
    if (!m_choosePrinter) {
        m_choosePrinter = &QtPrintService::showPrintDialog;
    }
}

bool QtPrintService::showPrintDialog(QPrinter& printer) {
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted;
}

void QtPrintService::printPdf(const DocumentSource& document, const ReceiptPdfPageFormat& format,
                              const QString& documentName) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(documentName);
    printer.setCreator(QStringLiteral("Tallymed"));
    printer.setPageLayout(pageLayoutOf(format));
    // The PDF already carries the receipt's margins, so pages are drawn edge to edge.
    printer.setFullPage(true);
    if (!m_choosePrinter(printer)) {
        return;
    }
    renderPdfToPrinter(document(), printer);
}

void renderPdfToPrinter(const QByteArray& pdf, QPrinter& printer) {
    QByteArray bytes = pdf;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    loadDocument(document, buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) {
        throw DeviceError("The receipt document could not be read for printing.");
    }

    QPainter painter;
    if (!painter.begin(&printer)) {
        throw DeviceError("The printer could not be started.");
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int dpi = std::min(printer.resolution(), maxRenderDpi);
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    for (int page = 0; page < document.pageCount(); ++page) {
        if (page > 0 && !printer.newPage()) {
            painter.end();
            throw DeviceError("The printer could not start a new page.");
        }
        const QSizeF points = document.pagePointSize(page);
        const QSize imageSize = (points * dpi / 72.0).toSize();
        const QImage image = document.render(page, imageSize);
        if (image.isNull()) {
            painter.end();
            throw DeviceError("The receipt page could not be drawn for printing.");
        }
        // A printer whose paper differs from the receipt's gets the whole page scaled onto it.
        const qreal scale = std::min(paper.width() / image.width(), paper.height() / image.height());
        const QSizeF drawn = QSizeF(image.size()) * scale;
        painter.drawImage(QRectF((paper.width() - drawn.width()) / 2, 0, drawn.width(), drawn.height()), image);
    }
    if (!painter.end()) {
        throw DeviceError("The printer did not finish the receipt.");
    }
}

void printReceipt(const ReceiptData& receipt, PrintService& service) {
    const PrintService::DocumentSource source = [receipt] {
        const std::string pdf = buildReceiptPdf(receipt);
        return QByteArray(pdf.data(), static_cast<qsizetype>(pdf.size()));
    };
    service.printPdf(source, receiptPdfPageFormat(receipt),
                     QString::fromStdString(receipt.sale.receiptNumber) + QStringLiteral(".pdf"));
}

} // namespace tallymed
