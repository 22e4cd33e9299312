#include "ui/settings/backup_file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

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

    std::optional<QString> chooseOpenFile(QWidget* parent, const QString& title, const QString& extension) override {
        // The database a restore kept of what it replaced restores the same way: that is how a
        // restore is undone.
        const QString filter =
            filterFor(extension) + QStringLiteral(";;Databases kept before a restore (tallymed-before-restore-*.sqlite)");
        const QString path = QFileDialog::getOpenFileName(parent, title, startFolder(), filter);
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
};

} // namespace

BackupFileDialog& BackupFileDialog::system() {
    static SystemBackupFileDialog dialog;
    return dialog;
}

} // namespace tallymed
