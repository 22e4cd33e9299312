#include "ui/settings/backup_file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QUrl>

namespace tallymed {

namespace {

QString filterFor(const QString& extension) {
    return QStringLiteral("Tallymed backups (*.%1)").arg(extension);
}

// The user's documents folder; a profile without one gets the home folder rather than the
// dialog's fallback, the program's working folder.
QString startFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() || !QDir(folder).exists() ? QDir::homePath() : folder;
}

class SystemBackupFileDialog : public BackupFileDialog {
public:
    std::optional<QString> chooseSaveFile(QWidget* parent, const QString& title, const QString& suggestedName,
                                          const QString& extension) override {
        const QString path = QFileDialog::getSaveFileName(parent, title, QDir(startFolder()).filePath(suggestedName),
                                                          filterFor(extension));
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }

    std::optional<QString> chooseOpenFile(QWidget* parent, const QString& title, const QString& extension,
                                          const QString& keptFolder) override {
        // The database a restore kept of what it replaced restores the same way, with no
        // passphrase: that is how a restore is undone. Its folder is the program's own, which
        // nobody would find by browsing, so the dialog lists it among its places.
        QFileDialog dialog(parent, title, startFolder());
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setNameFilters({filterFor(extension),
                               QStringLiteral("Databases kept before a restore (tallymed-before-restore-*.sqlite)")});
        if (!keptFolder.isEmpty()) {
            QList<QUrl> places = dialog.sidebarUrls();
            places.append(QUrl::fromLocalFile(keptFolder));
            dialog.setSidebarUrls(places);
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        const QString path = dialog.selectedFiles().constFirst();
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
};

} // namespace

BackupFileDialog& BackupFileDialog::system() {
    static SystemBackupFileDialog dialog;
    return dialog;
}

} // namespace tallymed
