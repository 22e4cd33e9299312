#include "host_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>

#ifdef Q_OS_WIN
#include "win32/win32_host.h"

#include <dwmapi.h>
#endif

namespace tallymed {

HostWindow::HostWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("hostWindow"));
}

bool HostWindow::create(const QString& title, QPoint origin, QSize size, QWidget* content) {
    if (content == nullptr) {
        return false;
    }
    setWindowTitle(title);
    setCentralWidget(content);
    move(origin);
    resize(size);
    // Asking for the handle creates the native window while it is still hidden.
    if (winId() == 0) {
        return false;
    }
#ifdef Q_OS_WIN
    const HWND handle = reinterpret_cast<HWND>(winId());
    win32::applyProgramIcon(handle);
    win32::updateTitleBarTheme(handle);
#endif
    return true;
}

void HostWindow::showWhenFirstFrameReady() {
    ensurePolished();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (layout() != nullptr) {
        layout()->activate();
    }
    // One off-screen render runs every polish, layout and paint path (fonts, style sheet, icon
    // glyphs) before the window is visible, so its first frame on screen is complete.
    (void)grab();
    showNormal();
}

#ifdef Q_OS_WIN
bool HostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType == "windows_generic_MSG") {
        const MSG* msg = static_cast<const MSG*>(message);
        // Sent to every top-level window when Windows switches between light and dark apps; Qt
        // still gets the message afterwards.
        if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED) {
            win32::updateTitleBarTheme(msg->hwnd);
        }
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}
#endif

} // namespace tallymed
