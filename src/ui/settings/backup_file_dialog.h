#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace tallymed {

// The system's file dialogs for backup files, as a seam: the program uses the Qt dialogs, tests a
// fake that answers with a path of its own (or a cancel).
class BackupFileDialog {
public:
    virtual ~BackupFileDialog() = default;

    // The save dialog, proposing `suggestedName` and allowing `extension` (without the dot). The
    // chosen path comes back as chosen (no extension is added); nothing when cancelled.
    virtual std::optional<QString> chooseSaveFile(QWidget* parent, const QString& title, const QString& suggestedName,
                                                  const QString& extension) = 0;
    // The open dialog for one existing file with `extension`, or one of the databases a restore
    // kept of what it replaced (in `keptFolder`, offered beside the usual places; empty when there
    // is no such folder); nothing when cancelled.
    virtual std::optional<QString> chooseOpenFile(QWidget* parent, const QString& title, const QString& extension,
                                                  const QString& keptFolder) = 0;

    // The system dialogs (QFileDialog).
    static BackupFileDialog& system();

protected:
    BackupFileDialog() = default;
    BackupFileDialog(const BackupFileDialog&) = default;
    BackupFileDialog& operator=(const BackupFileDialog&) = default;
};

} // namespace tallymed
