// The built plug-in in the substitute host, driven through its control mode
// as a user would: the IRC page, the tool bar action, the settings wizard
// from the host's menu, a screenshot.
#include "controlledhost.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "logfilenames.h"
#include "settings.h"
#include "testcert.h"
#include "testmain.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

class tst_Host : public QObject
{
    Q_OBJECT

private slots:
    void pageActionAndWizardRoundTrip();
    void dialogSetTakesAQuotedEmptyText();
    void dialogAcceptAnswersYesToTheCertificateQuestion();
    void dataFolderAskedForTheFirstRenderedLine();
    void networkCommandAddsAndConnectsANetwork();

private:
    QStringList run(const QStringList& commands, const QString& workFolder, int* exitCode, QString* errors);
};

namespace {

// host started in work (its data folder under it), waited on until its IRC
// page is hooked and in front; printed holds what "pages" printed last.
bool startHooked(ControlledHost& host, const QTemporaryDir& work, QStringList* printed)
{
    if (!host.start(work.path(), work.filePath("data")))
        return false;
    const auto hooked
        = [&] { return host.run("pages", testTimeoutMs, printed) && printed->contains("host: page 1 IRC current"); };
    return QTest::qWaitFor(hooked, testTimeoutMs);
}

} // namespace

QStringList tst_Host::run(const QStringList& commands, const QString& workFolder, int* exitCode, QString* errors)
{
    QProcess host;
    host.setWorkingDirectory(workFolder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    host.setProcessEnvironment(env);
    host.start(HV9HOST_PATH, {"--control", "--plugin", TELLRIN_PLUGIN_PATH, "--data-folder", workFolder + "/data"});
    if (!host.waitForStarted(10000))
        return {};
    host.write(commands.join('\n').toUtf8() + '\n');
    host.closeWriteChannel();
    host.waitForFinished(60000);
    *exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    *errors = QString::fromLocal8Bit(host.readAllStandardError());
    return QString::fromLocal8Bit(host.readAllStandardOutput()).split('\n');
}

void tst_Host::pageActionAndWizardRoundTrip()
{
    QTemporaryDir work;
    const QStringList values{"comboIP irc.example.org", "editPort 6697",        "editSrvPwd server-secret",
                             "checkAutoCon true",       "editNick tester",      "editCntPwd personal-secret",
                             "editUserID tid",          "editRealName Test Er", "textCmd /join #a\\n/join #b",
                             "checkPlaySounds true"};
    QStringList commands{"wait 1", "pages", "tabs", "tooltip Connect", "configure"};
    for (const QString& value : values)
        commands << "dialog set " + value;
    commands << "dialog accept"
             << "configure";
    for (const QString& value : values)
        commands << "dialog get " + value.section(' ', 0, 0);
    commands << "dialog reject"
             << "screenshot " + work.filePath("shot.png") << "quit";

    int exitCode = -2;
    QString errors;
    const QStringList out = run(commands, work.path(), &exitCode, &errors);
    QVERIFY2(exitCode == 0, qPrintable(QString::number(exitCode) + "\n" + errors + out.join('\n')));
    QVERIFY2(!errors.contains("host function"), qPrintable(errors)); // only the data folder entry was called
    QVERIFY(out.contains("init: Internet Relay Chat, version: "
                         + QString(TELLRIN_BITS == 64 ? "0.5 (64bit-r)" : "0.5 (32bit-r)")));
    QVERIFY(out.contains("shutdown: Internet Relay Chat"));

    const QStringList pages = out.filter(QRegularExpression("^host: page "));
    QCOMPARE(pages.size(), 2);
    QVERIFY2(pages.at(1).contains("1 IRC") && pages.at(1).endsWith("current"), qPrintable(pages.at(1)));
    QCOMPARE(out.filter(QRegularExpression("^host: tab ")), QStringList{"host: tab 0 Status #000000 current"});
    QVERIFY(out.contains("host: tooltip Connect"));

    // the second wizard shows everything the first one saved
    for (const QString& value : values) {
        const QString name = value.section(' ', 0, 0);
        const QString expected = "host: value " + name + " " + value.section(' ', 1);
        QVERIFY2(out.contains(expected), qPrintable(expected + "\n" + out.filter("host: value " + name).join('\n')));
    }
    const QString ini = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/HV9Client/irc_plugin.ini";
    QSettings settings(ini, QSettings::IniFormat);
    QCOMPARE(settings.value(Settings::serverKey).toString(), QStringLiteral("irc.example.org"));
    QCOMPARE(settings.value(Settings::commandsKey).toStringList(), (QStringList{"/join #a", "/join #b"}));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    QVERIFY(!raw.contains("server-secret") && !raw.contains("personal-secret"));

    const QImage shot(work.filePath("shot.png"));
    QVERIFY(!shot.isNull());
    QVERIFY(shot.width() > 300 && shot.height() > 200);
}

// "dialog set NAME """ empties the field; the quotes are not its text.
void tst_Host::dialogSetTakesAQuotedEmptyText()
{
    QTemporaryDir work;
    ControlledHost host;
    QVERIFY(host.start(work.path(), work.filePath("data")));
    QStringList printed;
    QVERIFY(
        host.run("configure\ndialog set editUserID someone\ndialog set editUserID \"\"\ndialog get editUserID\n"
                 "dialog set editRealName \"Two Words\"\ndialog get editRealName\ndialog reject",
                 30000, &printed));
    QCOMPARE(printed.filter("host: value "),
             (QStringList{"host: value editUserID ", "host: value editRealName Two Words"}));
    QVERIFY2(host.finish(30000), qPrintable(host.errors()));
}

// The question about an untrusted certificate is a Yes/No box: accepting it
// is Yes, which trusts the certificate and connects again.
void tst_Host::dialogAcceptAnswersYesToTheCertificateQuestion()
{
    TestCert cert;
    QVERIFY2(cert.generate("127.0.0.1"), qPrintable(cert.error()));
    FixtureServer server;
    server.enableTls(cert.certificate(), cert.key());
    HostedPlugin::writeSettings({{Settings::serverKey, "127.0.0.1"},
                                 {Settings::portKey, QString::number(server.port())},
                                 {Settings::autoConnectKey, true},
                                 {Settings::nickKey, "me"},
                                 {Settings::secureKey, true}});
    QTemporaryDir work;
    ControlledHost host;
    QVERIFY(host.start(work.path(), work.filePath("data")));
    QTRY_COMPARE_WITH_TIMEOUT(server.failedHandshakes(), 1, 20000); // the first attempt: the certificate is refused
    QStringList printed;
    QVERIFY(host.run("dialog accept", 20000, &printed));
    QVERIFY2(printed.filter("error").isEmpty(), qPrintable(printed.join('\n')));
    QVERIFY2(server.waitForLine("USER ", 20000), qPrintable(host.text("Status").join('\n')));
    QVERIFY(server.hasClient());
    QCOMPARE(server.failedHandshakes(), 1);
    QVERIFY2(host.finish(30000), qPrintable(host.errors()));
}

// The host allows its folder (entry 167) to be asked for no earlier than the
// first line a tab renders. Hooked and idle, with no line anywhere, the
// plug-in has not asked; Connect renders the first line and asks then, once
// (the answer is kept), and the log lands in the folder the host reported.
void tst_Host::dataFolderAskedForTheFirstRenderedLine()
{
    FixtureServer server;
    HostedPlugin::writeSettings({{Settings::serverKey, "127.0.0.1"},
                                 {Settings::portKey, QString::number(server.port())},
                                 {Settings::nickKey, "me"}});
    QTemporaryDir work;
    ControlledHost host;
    QStringList printed;
    QVERIFY2(startHooked(host, work, &printed), qPrintable(printed.join('\n')));
    QVERIFY(host.run("tabs\ncalls", testTimeoutMs, &printed));
    QVERIFY2(printed.contains("host: tab 0 Status #000000 current"), qPrintable(printed.join('\n')));
    QCOMPARE(printed.filter("host: call 167"), QStringList());

    QVERIFY(host.run("action Connect", testTimeoutMs));
    QVERIFY(server.waitForLine("USER ", testTimeoutMs));
    server.welcome("me");
    server.send(":me!u@h JOIN #c\n:bob!b@h PRIVMSG #c :kept in the log");
    QVERIFY(host.run("expect #c \"kept in the log\"", 2 * testTimeoutMs, &printed));
    QVERIFY2(printed.contains("host: ok"), qPrintable(printed.join('\n')));
    // "lastline" prints the tab's last line alone.
    server.send(":carol!c@h PRIVMSG #c :the last word");
    QVERIFY(host.run("expect #c \"the last word\"\nlastline #c", 2 * testTimeoutMs, &printed));
    const QStringList last = printed.filter(QRegularExpression("^host: lastline "));
    QCOMPARE(last.size(), 1);
    QVERIFY2(last.first().startsWith("host: lastline #c ") && last.first().trimmed().endsWith("<carol> the last word"),
             qPrintable(last.first()));
    QVERIFY(host.run("calls", testTimeoutMs, &printed));
    const QStringList calls = printed.filter("host: call 167");
    QCOMPARE(calls.size(), 1);
    const QRegularExpressionMatch call = QRegularExpression("^host: call 167 1 lines (\\d+)$").match(calls.first());
    QVERIFY2(call.hasMatch() && call.captured(1).toInt() >= 1, qPrintable(calls.first()));

    const QString log = LogFileNames(work.filePath("data/irc_plugin/")).filePath("127.0.0.1", "#c");
    const auto logged = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(" <bob> kept in the log\n");
    };
    QVERIFY2(QTest::qWaitFor(logged, testTimeoutMs), qPrintable(log));
    QVERIFY2(host.finish(30000), qPrintable(host.errors()));
}

// "network GROUP" adds the network of that settings group to the page and
// connects it; a group no network can have is refused.
void tst_Host::networkCommandAddsAndConnectsANetwork()
{
    FixtureServer server;
    HostedPlugin::writeSettings({{Settings::serverKey, "127.0.0.1"}, {Settings::nickKey, "me"}});
    {
        const auto store = Settings::openStore();
        Settings::inGroup(Settings::serverKey, "networks/2").write(*store, "127.0.0.1");
        Settings::inGroup(Settings::portKey, "networks/2").write(*store, QString::number(server.port()));
        Settings::inGroup(Settings::nickKey, "networks/2").write(*store, "other");
    }
    QTemporaryDir work;
    ControlledHost host;
    QStringList printed;
    QVERIFY2(startHooked(host, work, &printed), qPrintable(printed.join('\n')));
    QVERIFY(host.run("network networks/2", testTimeoutMs, &printed));
    QVERIFY2(printed.contains("host: network networks/2"), qPrintable(printed.join('\n')));
    QVERIFY(server.waitForLine("NICK other", testTimeoutMs));
    host.run("network a/b", testTimeoutMs, &printed);
    QVERIFY2(printed.contains("host: error: no network of settings group 'a/b'"), qPrintable(printed.join('\n')));
    QVERIFY2(host.finish(30000), qPrintable(host.errors()));
}

IRC_TEST_MAIN(tst_Host)
#include "tst_host.moc"
