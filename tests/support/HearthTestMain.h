#ifndef HEARTHTESTMAIN_H
#define HEARTHTESTMAIN_H

#include <QtTest>

#include "Application.h"

// QTEST_MAIN for tests that need the window server: the test runs inside an
// Application (the process's window server) instead of a plain QApplication.
// The machine's own input devices are not the test's: unless a test names
// key devices, the window server reads none.
#define HEARTH_TEST_MAIN(TestObject) \
    int main(int argc, char** argv) \
    { \
        if (!qEnvironmentVariableIsSet("HEARTH_KEYS")) \
            qputenv("HEARTH_KEYS", QByteArray()); \
        Application app("test", argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }

#endif // HEARTHTESTMAIN_H
