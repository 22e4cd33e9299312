#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

namespace tallymed {

// The platform's save-file dialog as a seam: the program uses the Qt dialog, tests a fake that
// picks the path itself.
class SaveFileDialog {
public:
    virtual ~SaveFileDialog() = default;

    // Asks where to save, proposing `suggestedName` and allowing only `extension` (without the
    // dot), then writes `bytes` to the chosen file whole. Returns the path written, or nothing
    // when the user cancels. Throws a StateError with a readable message when writing fails;
    // a file that existed stays as it was then.
    virtual std::optional<QString> save(QWidget* parent, const QString& title, const QString& suggestedName,
                                        const QString& extension, const QByteArray& bytes) = 0;

    // Asks where to save, as `save` does, and writes nothing: for a file written later (an export
    // that runs behind the window). Returns the chosen path with the extension, or nothing when
    // the user cancels.
    virtual std::optional<QString> choosePath(QWidget* parent, const QString& title, const QString& suggestedName,
                                              const QString& extension) = 0;

    // The system dialog (QFileDialog).
    static SaveFileDialog& system();

    // Writes `bytes` to `path` atomically; throws a StateError naming the file on failure.
    static void writeFile(const QString& path, const QByteArray& bytes);

protected:
    SaveFileDialog() = default;
    SaveFileDialog(const SaveFileDialog&) = default;
    SaveFileDialog& operator=(const SaveFileDialog&) = default;
};

} // namespace tallymed
