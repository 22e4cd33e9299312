#include "ui/reports/save_file_dialog.h"

#include "core/util/durable_file.h"
#include "core/util/errors.h"
#include "core/util/output_file.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tallymed {

namespace {

class SystemSaveFileDialog : public SaveFileDialog {
public:
    std::optional<QString> save(QWidget* parent, const QString& title, const QString& suggestedName,
                                const QString& extension, const QByteArray& bytes) override {
        const std::optional<QString> path = choosePath(parent, title, suggestedName, extension);
        if (path) {
            writeFile(*path, bytes);
        }
        return path;
    }

    std::optional<QString> choosePath(QWidget* parent, const QString& title, const QString& suggestedName,
                                      const QString& extension) override {
        // The user's documents folder; a profile without one gets the home folder rather than the
        // dialog's fallback, the program's working folder.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists()) {
            folder = QDir::homePath();
        }
        const QString filter = QStringLiteral("%1 files (*.%2)").arg(extension.toUpper(), extension);
        QString path = QFileDialog::getSaveFileName(parent, title, QDir(folder).filePath(suggestedName), filter);
        if (path.isEmpty()) {
            return std::nullopt;
        }
        if (QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) != 0) {
            path += QStringLiteral(".") + extension;
        }
        return path;
    }
};

} // namespace

SaveFileDialog& SaveFileDialog::system() {
    static SystemSaveFileDialog dialog;
    return dialog;
}

void SaveFileDialog::writeFile(const QString& path, const QByteArray& bytes) {
    refuseDatabaseAsOutput(pathFromUtf8(path.toStdString()));
    // QSaveFile writes beside the target and renames on commit, so a failed write never leaves
    // half a file where the user expects the export.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw StateError("Could not save " + QFileInfo(path).fileName().toStdString() + ": " +
                         file.errorString().toStdString());
    }
}

} // namespace tallymed
