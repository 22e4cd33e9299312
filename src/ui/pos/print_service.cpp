#include "ui/pos/print_service.h"

#include "core/util/durable_file.h"
#include "core/util/errors.h"
#include "core/util/output_file.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace tallymed {

namespace {

PrintService* installedService = nullptr;

// Pages are drawn at the printer's own resolution in bands of this many device pixels, so a
// 500 mm receipt on a 1200 dpi printer never needs the whole page as one image in memory.
constexpr int bandHeight = 1024;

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
    const QByteArray pdf = document();
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        // "Print to file" gets the receipt's own PDF - real text on the receipt's own pages -
        // rather than a picture of it redrawn on whatever paper the dialog last offered.
        writePdfFile(pdf, printer.outputFileName());
        return;
    }
    // The dialog puts its own paper in place of the receipt's: the receipt's page format is set
    // again, so the roll gets an 80 mm page of the receipt's own height.
    printer.setPageLayout(pageLayoutOf(format));
    printer.setFullPage(true);
    renderPdfToPrinter(pdf, printer);
}

void writePdfFile(const QByteArray& pdf, const QString& path) {
    refuseDatabaseAsOutput(pathFromUtf8(path.toStdString()));
    {
        // Only a document that reads as a PDF is written, as only such a one would print.
        QByteArray bytes = pdf;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument document;
        loadDocument(document, buffer);
        if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) {
            throw DeviceError("The receipt document could not be read for printing.");
        }
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
        throw DeviceError("The receipt could not be saved to " + path.toStdString() + ".");
    }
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
    const qreal dpiX = printer.logicalDpiX();
    const qreal dpiY = printer.logicalDpiY();
    for (int page = 0; page < document.pageCount(); ++page) {
        if (page > 0 && !printer.newPage()) {
            painter.end();
            throw DeviceError("The printer could not start a new page.");
        }
        // One PDF point is 1/72 inch on paper: the page is drawn 1:1 at the printer's resolution,
        // never scaled up or down to another paper.
        const QSizeF points = document.pagePointSize(page);
        const QSize pageSize(qRound(points.width() * dpiX / 72.0), qRound(points.height() * dpiY / 72.0));
        for (int top = 0; top < pageSize.height(); top += bandHeight) {
            const int height = std::min(bandHeight, pageSize.height() - top);
            QPdfDocumentRenderOptions options;
            options.setScaledSize(pageSize);
            options.setScaledClipRect(QRect(0, top, pageSize.width(), height));
            const QImage band = document.render(page, QSize(pageSize.width(), height), options);
            if (band.isNull()) {
                painter.end();
                throw DeviceError("The receipt page could not be drawn for printing.");
            }
            painter.drawImage(QPoint(0, top), band);
        }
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
