// The plug-in outside the build tree: the folder that `cmake --install`
// makes is copied elsewhere, the original removed, and the copy loaded by
// hv9host of the same width, which connects with it. The plug-in's RPATH is
// $ORIGIN alone, and for 32 bits the Communi libraries beside it are the ones
// the host maps.
#include "controlledhost.h"
#include "eventwait.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "settings.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const int timeout = 30000;

QString pluginName()
{
    return QStringLiteral("tellrin%1.so").arg(TELLRIN_BITS);
}

QStringList expectedFiles()
{
    QStringList files{pluginName()};
    if (TELLRIN_BITS == 32)
        files << "libIrcCore.so.3"
              << "libIrcModel.so.3"
              << "libIrcUtil.so.3";
    files.sort();
    return files;
}

// "RPATH" or "RUNPATH" entries of an ELF file's dynamic section, as readelf shows them.
QStringList searchPaths(const QString& file, QString* error)
{
    QProcess readelf;
    readelf.start("readelf", {"-d", file});
    if (!readelf.waitForFinished(timeout) || readelf.exitCode() != 0) {
        *error = readelf.errorString() + readelf.readAllStandardError();
        return {};
    }
    QStringList paths;
    static const QRegularExpression entry("\\((RPATH|RUNPATH)\\)\\s+Library r(?:un)?path: \\[(.*)\\]");
    for (const QString& line : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch())
            paths << match.captured(1) + '=' + match.captured(2);
    }
    return paths;
}

bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        if (!QFile::copy(from + '/' + name, to + '/' + name))
            return false;
    }
    return true;
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    void copiedFolderLoadsAndConnects();
};

void tst_Install::copiedFolderLoadsAndConnects()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString installed = work.filePath("installed");
    QProcess install;
    install.start(CMAKE_COMMAND_PATH, {"--install", TELLRIN_BUILD_DIR, "--prefix", installed, "--component", "plugin"});
    QVERIFY(install.waitForFinished(timeout));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAllStandardError().constData());
    QCOMPARE(QDir(installed).entryList(QDir::Files, QDir::Name), expectedFiles());

    QString error;
    const QStringList paths = searchPaths(installed + '/' + pluginName(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(paths.size(), 1);
    QVERIFY2(paths.first().endsWith("=$ORIGIN"), qPrintable(paths.first()));

    // Somewhere else, with the installed folder gone.
    const QString moved = work.filePath("elsewhere/plugins");
    QVERIFY(copyFolder(installed, moved));
    QVERIFY(QDir(installed).removeRecursively());

    FixtureServer server;
    HostedPlugin::writeSettings({{Settings::serverKey, "127.0.0.1"},
                                 {Settings::portKey, QString::number(server.port())},
                                 {Settings::autoConnectKey, true},
                                 {Settings::nickKey, "mover"}});
    QVERIFY(QDir(work.path()).mkpath("data"));
    ControlledHost host;
    QVERIFY(host.start(work.path(), work.filePath("data"), moved + '/' + pluginName()));
    QVERIFY2(server.waitForClient(timeout), qPrintable(host.errors()));
    QVERIFY(server.waitForLine("USER ", timeout));
    server.welcome("mover");
    QStringList printed;
    QVERIFY(host.run("expect Status Connected", timeout, &printed));
    QVERIFY2(printed.contains("host: ok"), qPrintable(printed.join('\n')));
    QVERIFY(
        host.output().contains("\nhost: loaded " + QFileInfo(moved + '/' + pluginName()).absoluteFilePath().toUtf8()));

    // What the host mapped: the plug-in from the copy, and for 32 bits the
    // Communi libraries beside it.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(host.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    QVERIFY(mapped.contains(moved + '/' + pluginName()));
    const QRegularExpression communi("\\s(/\\S*libIrcCore\\.so\\S*)");
    const QString core = communi.match(mapped).captured(1);
    QVERIFY2(!core.isEmpty(), "no Communi library mapped");
    if (TELLRIN_BITS == 32)
        QVERIFY2(core.startsWith(moved + '/'), qPrintable(core));
    for (const QString& line : mapped.split('\n')) {
        // The host itself is the build's; nothing else may be.
        if (line.contains(TELLRIN_BUILD_DIR))
            QVERIFY2(line.endsWith(HV9HOST_PATH), qPrintable(line));
    }

    QVERIFY2(host.finish(timeout), qPrintable(host.errors()));
}

IRC_TEST_MAIN(tst_Install)
#include "tst_install.moc"
