#pragma once

#include "core/models/entities.h"
#include "core/receipts/receipt_pdf.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QPrinter;

namespace tallymed {

// The system print service as the program uses it: lay one PDF document out and print it. The
// Qt implementation below shows the print dialog; tests install a fake with setInstance.
class PrintService {
public:
    // Builds the document's bytes. A service may call it more than once (say, after the user picks
    // another printer); each call builds the document afresh.
    using DocumentSource = std::function<QByteArray()>;

    virtual ~PrintService() = default;

    // Prints the document laid out on `format` under `documentName`. Returns when the service has
    // finished with it, whether it was printed or the user cancelled; throws DeviceError
    // (core/util/errors.h) on failure, with a message fit for an error toast. Any other failure
    // shows as the generic error text.
    virtual void printPdf(const DocumentSource& document, const ReceiptPdfPageFormat& format,
                          const QString& documentName) = 0;

    // The process's print service: the one installed by setInstance, else a QtPrintService.
    static PrintService& instance();
    // Installs `service` (not owned; it must outlive its use); nullptr restores the Qt service.
    static void setInstance(PrintService* service);
};

// Prints on the system's printers: QPrintDialog on a QPrinter set to the document's page format
// and name, then every page of the PDF rendered by QtPdf onto the chosen printer on the document's
// own page format (the dialog's paper does not replace it). Printing to a PDF file writes the
// document itself to that file.
class QtPrintService : public PrintService {
public:
    // The step where the user chooses the printer; false means cancelled. The default is a modal
    // QPrintDialog over the active window. Tests pass a step that points the printer at a file.
    using ChoosePrinter = std::function<bool(QPrinter& printer)>;

    explicit QtPrintService(ChoosePrinter choosePrinter = {});

    void printPdf(const DocumentSource& document, const ReceiptPdfPageFormat& format,
                  const QString& documentName) override;

    static bool showPrintDialog(QPrinter& printer);

private:
    ChoosePrinter m_choosePrinter;
};

// Draws every page of `pdf` onto `printer`, one printer page per PDF page, at the printer's own
// resolution and actual size. Throws DeviceError when the document cannot be read or the printer
// cannot be drawn on.
void renderPdfToPrinter(const QByteArray& pdf, QPrinter& printer);

// Writes `pdf` to `path` when it reads as a PDF document; throws otherwise, or when the file cannot
// be written (nothing is left half-written).
void writePdfFile(const QByteArray& pdf, const QString& path);

// Prints a receipt with exactly one call to `service`: the receipt's page format, the document
// name "{receipt number}.pdf" and a source that builds the receipt PDF on every call. Throws
// whatever building the document or the service throws.
void printReceipt(const ReceiptData& receipt, PrintService& service = PrintService::instance());

} // namespace tallymed
