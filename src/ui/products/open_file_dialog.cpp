/*
 * Implements the OpenFileDialog seam with the Qt file dialog: it opens in the user's documents
 * folder, filters on one extension and reads the chosen file whole, turning an unopenable,
 * oversized or failed read into a StateError with the caller's message. system() hands out one
 * shared instance.
 */
#include "ui/products/open_file_dialog.h"

#include "core/util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace tallymed {

namespace {

class SystemOpenFileDialog : public OpenFileDialog {
public:
    std::optional<OpenedFile> open(QWidget* parent, const QString& title, const QString& extension, qint64 maxBytes,
                                   const QString& unreadableMessage) override {
        // The user's documents folder; a profile without one gets the home folder rather than
        // the dialog's fallback, the program's working folder.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists()) {
            folder = QDir::homePath();
        }
        // For extension "xlsx" the filter reads "XLSX files (*.xlsx)".
        const QString filter = QStringLiteral("%1 files (*.%2)").arg(extension.toUpper(), extension);
        const QString path = QFileDialog::getOpenFileName(parent, title, folder, filter);
        if (path.isEmpty()) {
            return std::nullopt;
        }
        QFile file(path);
        // The size is checked before readAll, so a file over maxBytes is rejected without being
        // loaded.
        if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes) {
            throw StateError(unreadableMessage.toStdString());
        }
        OpenedFile opened{QFileInfo(path).fileName(), file.readAll()};
        // A failed read is caught through error() after readAll, not through the bytes returned.
        if (file.error() != QFileDevice::NoError) {
            throw StateError(unreadableMessage.toStdString());
        }
        return opened;
    }
};

} // namespace

OpenFileDialog& OpenFileDialog::system() {
    // Built on the first call; every caller after that gets the same object.
    static SystemOpenFileDialog dialog;
    return dialog;
}

} // namespace tallymed
