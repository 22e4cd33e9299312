#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

namespace tallymed {

// A file the user chose: its name (without folders) and its bytes.
struct OpenedFile {
    QString fileName;
    QByteArray bytes;
};

// The platform's open-file dialog as a seam: the program uses the Qt dialog, tests a fake that
// hands over the bytes itself.
class OpenFileDialog {
public:
    virtual ~OpenFileDialog() = default;
    // Asks for one file limited to `extension` (without the dot), modal to `parent`'s window, and
    // reads it whole. Returns nothing when the user cancels. Throws a StateError with
    // `unreadableMessage` when the chosen file cannot be read or is larger than `maxBytes`.
    virtual std::optional<OpenedFile> open(QWidget* parent, const QString& title, const QString& extension,
                                           qint64 maxBytes, const QString& unreadableMessage) = 0;

    // The system dialog (QFileDialog).
    static OpenFileDialog& system();

protected:
    OpenFileDialog() = default;
    OpenFileDialog(const OpenFileDialog&) = default;
    OpenFileDialog& operator=(const OpenFileDialog&) = default;
};

} // namespace tallymed
