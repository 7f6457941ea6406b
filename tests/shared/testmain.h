// main() for the plug-in's widget tests: every test binary gets a settings
// folder of its own, so no test reads or writes the user's real settings.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

class IsolatedSettings
{
public:
    IsolatedSettings()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    }
    QString configFolder() const { return dir.filePath(QStringLiteral("config")); }

private:
    QTemporaryDir dir;
};

#define IRC_TEST_MAIN(TestObject)                                                                                    \
    int main(int argc, char** argv)                                                                                  \
    {                                                                                                                \
        IsolatedSettings isolatedSettings;                                                                           \
        QApplication app(argc, argv);                                                                                \
        TestObject tc;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                   \
        return QTest::qExec(&tc, argc, argv);                                                                        \
    }
