// main() for the plug-in's widget tests: every test binary gets a settings
// folder of its own, so no test reads or writes the user's real settings.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

class IsolatedSettings
{
public:
    IsolatedSettings() { qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit()); }
    QString configFolder() const { return dir.filePath(QStringLiteral("config")); }

private:
    QTemporaryDir dir;
};

// before(argc, argv) runs first, before any Qt object exists: it returns an
// exit code to end with (a helper process, a run started again elsewhere), or
// -1 to go on with the tests.
#define IRC_TEST_MAIN_AFTER(TestObject, before)                                                                        \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        if (const int early = before(argc, argv); early >= 0)                                                          \
            return early;                                                                                              \
        IsolatedSettings isolatedSettings;                                                                             \
        QApplication app(argc, argv);                                                                                  \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

#define IRC_TEST_MAIN(TestObject) IRC_TEST_MAIN_AFTER(TestObject, [](int, char**) { return -1; })
