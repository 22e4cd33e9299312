#pragma once

#include <QMainWindow>

namespace tallymed {

// The program's one main window. It is created hidden, gets its content, renders a first frame
// off-screen and only then appears, so the user never sees an empty window. On Windows it also
// carries the program icon and keeps its title bar in the system's light or dark app theme.
class HostWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit HostWindow(QWidget* parent = nullptr);

    // Creates the native window (still hidden) titled `title`, with its frame at `origin` and a
    // client area of `size` logical pixels (Qt scales both by the monitor's DPI), showing
    // `content` (taken over). Returns false when there is no content or the platform could not
    // create the window.
    bool create(const QString& title, QPoint origin, QSize size, QWidget* content);
    // Polishes, lays out and paints everything once off-screen, then shows the window normally.
    void showWhenFirstFrameReady();

protected:
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif
};

} // namespace tallymed
