#include <QCoreApplication>

#include <gtest/gtest.h>

// The controller is a QObject and queues its completions on the event loop, so every app test
// runs with a QCoreApplication in place.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
