// Entry point of the widget tests: one themed QApplication for every test, then GoogleTest.
#include "ui/kit/theme.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Widgets need a platform; offscreen needs no display, and CTest sets it anyway.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // GoogleTest takes its own flags out of argv first, so Qt never sees them.
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    tallymed::applyTheme(app);
    return RUN_ALL_TESTS();
}
