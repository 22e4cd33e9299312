// The desktop program: one main window hosting the application's root screen, on one UI thread.
#include "host_window.h"

#include "app/app_state.h"
#include "core/db/app_database.h"
#include "ui/app/tallymed_app.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#ifdef Q_OS_WIN
#include "win32/win32_host.h"
#else
#include "ui/kit/material_icon.h"
#endif

namespace {

std::filesystem::path toPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef Q_OS_WIN
    tallymed::win32::attachParentConsole();
    // Declared before the application so COM outlives every window.
    const tallymed::win32::ComApartment com;
#endif
    QApplication app(argc, argv);
    // The data folder becomes ".../Tallymed/Tallymed" under the per-user application data.
    QCoreApplication::setOrganizationName(QStringLiteral("Tallymed"));
    QCoreApplication::setApplicationName(QStringLiteral("Tallymed"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+1"));
    tallymed::applyTheme(app);
#ifdef Q_OS_WIN
    const QStringList arguments = tallymed::win32::commandLineArguments();
#else
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    QApplication::setWindowIcon(
        tallymed::materialIcon(QStringLiteral("local_pharmacy"), QColor::fromRgba(tallymed::AppTheme::primary)));
#endif

    // The program's one store, made here and handed down; it outlives the controller and the window.
    tallymed::AppDatabase database(toPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    tallymed::AppState state(database);

    std::unique_ptr<tallymed::HostWindow> window;
    try {
        window = std::make_unique<tallymed::HostWindow>();
        if (!window->create(QStringLiteral("tallymed"), QPoint(10, 10), QSize(1280, 720),
                            new tallymed::TallymedApp(state, arguments))) {
            std::fputs("tallymed: the main window could not be created.\n", stderr);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tallymed: the main window could not be created: %s\n", e.what());
        return 1;
    }
    window->showWhenFirstFrameReady();
    const int code = QApplication::exec();
    // The window (and every screen in it) goes before the controller it watches.
    window.reset();
    return code;
}
