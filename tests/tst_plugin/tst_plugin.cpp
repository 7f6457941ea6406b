// The plug-in file as the host sees it: its exports, identity answers,
// function table layout and resource bundle.
#include "hostfunctiontable.h"
#include "stdoutcapture.h"

#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QtTest>

// Each slot checks the plug-in file the way a host meets it: through nm for its dynamic exports,
// or loaded with QLibrary for its answers, its resources and its shutdown output.
class tst_Plugin : public QObject
{
    Q_OBJECT

private slots:
    void exportsExactlyTheTenEntryPoints_data();
    void exportsExactlyTheTenEntryPoints();
    void identityAnswers();
    void functionTableLayout();
    void bundleRegisteredWhileLoaded();
    void shutdownWithoutInitOnlyPrints();
};

// Kept in sorted order because the export test sorts the names nm reports and compares the whole
// list, so one extra or one missing export fails it.
static const QStringList entryPoints = {
    "hv9plugin_apiVersion", "hv9plugin_author",  "hv9plugin_configure",       "hv9plugin_description",
    "hv9plugin_init",       "hv9plugin_name",    "hv9plugin_offersConfigure", "hv9plugin_setFunctionPointers",
    "hv9plugin_shutdown",   "hv9plugin_version",
};

// The builds for each width sit in folders named 64 and 32 under the folder this returns, as the
// data function's probe shows.
static QString buildFolder()
{
    // <build>/plugin/tellrinNN.so
    return QFileInfo(QStringLiteral(TELLRIN_PLUGIN_PATH)).absolutePath() + QStringLiteral("/../..");
}

void tst_Plugin::exportsExactlyTheTenEntryPoints_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("this build") << QStringLiteral(TELLRIN_PLUGIN_PATH);
    // Both deliverables are checked wherever both have been built.
    for (const char* bits : {"64", "32"}) {
        // For example, bits "64" gives <folder>/64/plugin/tellrin64.so. A missing file adds no
        // row, and a file that is this build's own is checked a second time under its own row
        // name.
        const QString other = buildFolder() + "/" + bits + "/plugin/tellrin" + bits + ".so";
        if (QFile::exists(other))
            QTest::newRow(qPrintable(QStringLiteral("tellrin") + bits)) << other;
    }
}

void tst_Plugin::exportsExactlyTheTenEntryPoints()
{
    QFETCH(QString, file);
    QProcess nm;
    // -D with --defined-only lists only the dynamic symbols the file itself defines, which are
    // what a loader can resolve by name.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), file});
    QVERIFY(nm.waitForFinished(30000));
    QCOMPARE(nm.exitCode(), 0);
    QStringList names;
    const QList<QByteArray> lines = nm.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        // simplified() collapses nm's padding. A three-field line is address, type and name; a
        // two-field line has no address; lines with any other count, such as the empty last one,
        // are skipped.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3)
            names << QString::fromLatin1(fields.at(2));
        else if (fields.size() == 2)
            names << QString::fromLatin1(fields.at(1));
    }
    names.sort();
    QCOMPARE(names, entryPoints);
}

void tst_Plugin::identityAnswers()
{
    QLibrary library(QStringLiteral(TELLRIN_PLUGIN_PATH));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    using Text = const char* (*)();
    using Number = int (*)();
    // Each entry point is called with no arguments; the text ones return a C string read as
    // Latin-1.
    auto text = [&](const char* name) { return QString::fromLatin1(reinterpret_cast<Text>(library.resolve(name))()); };
    auto number = [&](const char* name) { return reinterpret_cast<Number>(library.resolve(name))(); };

    QCOMPARE(text("hv9plugin_name"), QStringLiteral("Internet Relay Chat"));
    QCOMPARE(text("hv9plugin_version"),
             TELLRIN_BITS == 64 ? QStringLiteral("0.5 (64bit-r)") : QStringLiteral("0.5 (32bit-r)"));
    QCOMPARE(text("hv9plugin_description"), QStringLiteral("Internet Relay Chat support."));
    // The author must start with a non-space and end in " <name@host>", where the address has one
    // @ and no spaces or angle brackets.
    QVERIFY(QRegularExpression(QStringLiteral("^\\S.* <[^<>@\\s]+@[^<>@\\s]+>$"))
                .match(text("hv9plugin_author"))
                .hasMatch());
    QCOMPARE(number("hv9plugin_apiVersion"), 11);
    QCOMPARE(number("hv9plugin_offersConfigure"), 2);
    QVERIFY(library.unload());
}

void tst_Plugin::functionTableLayout()
{
    // 1416 and 708 are both 177 pointer-sized slots (177×8 and 177×4), which the last comparison
    // checks whatever the width.
    QCOMPARE(int(sizeof(HostFunctions)), TELLRIN_BITS == 64 ? 1416 : 708);
    // 1336 = 167×8 and 668 = 167×4, so queryHostFolder is slot 167 counting from zero; adding or
    // removing a member before it moves this offset.
    QCOMPARE(int(offsetof(HostFunctions, queryHostFolder)), TELLRIN_BITS == 64 ? 1336 : 668);
    QCOMPARE(int(sizeof(HostFunctions) / sizeof(void*)), 177);
}

void tst_Plugin::bundleRegisteredWhileLoaded()
{
    static const char* const files[] = {
        "chat.tpl",     "notice.tpl",      "default.qss",         "close1.png",    "close2.png",
        "close3.png",   "irc-hash.png",    "irc-hash-red.png",    "irc-popup.png", "irc-connection.png",
        "irc-user.png", "irc-chatlog.png", "32x32_player_on.png",
    };
    // The path must be absent before loading, so its presence afterwards can only come from the
    // plug-in.
    QVERIFY(!QFile::exists(QStringLiteral(":/base/chat.tpl")));
    QLibrary library(QStringLiteral(TELLRIN_PLUGIN_PATH));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    for (const char* name : files)
        QVERIFY2(QFile::exists(QStringLiteral(":/base/") + name), name);
    // The count equals the files listed, so an extra resource in the bundle fails as well.
    QCOMPARE(QDir(QStringLiteral(":/base")).entryList().size(), 13);
    QVERIFY(library.unload());
    // Both probes must vanish after unload, showing that the bundle is unregistered when the
    // library goes.
    QVERIFY(!QFile::exists(QStringLiteral(":/base/chat.tpl")));
    QVERIFY(!QFile::exists(QStringLiteral(":/base/irc-hash.png")));
}

void tst_Plugin::shutdownWithoutInitOnlyPrints()
{
    QLibrary library(QStringLiteral(TELLRIN_PLUGIN_PATH));
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    // Shutdown is called without init ever having run. The capture must see exactly one line, and
    // no top-level widget may be left behind.
    auto shutdown = reinterpret_cast<void (*)()>(library.resolve("hv9plugin_shutdown"));
    StdoutCapture capture;
    shutdown();
    QCOMPARE(capture.finish(), QByteArray("shutdown: Internet Relay Chat\n"));
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    QVERIFY(library.unload());
}

QTEST_MAIN(tst_Plugin)
#include "tst_plugin.moc"
