// Entry of the widget tests: the program's application object on the offscreen platform (unless
// the environment names another), then every test.
#include "Application.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    // The journals of unsent changes go into a state folder of this run's own: one test's
    // leftovers are never restored into another's views, nor the user's into a test's.
    QTemporaryDir state;
    if (!state.isValid())
        return 2;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    sorvanto::TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
