// The plug-in's life in a host, the way a host that trusts it treats it: load,
// connect, a message in and one out with sounds on, a join, a whois and a ban
// reply, shutdown, and the library unloaded at once ("unload bare": the host
// neither flushes deferred deletes nor tidies anything up) while its event
// loop runs on; twenty times in one process, then a clean exit. Nothing of the
// plug-in or of the libraries it loaded may be left to run or to be destroyed
// once it is unloaded, or the host crashes here, at once or at its exit.
#include "chattab.h"
#include "chatwidget.h"
#include "controlledhost.h"
#include "eventwait.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "settings.h"
#include "sound.h"
#include "step.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTabBar>
#include <QTemporaryDir>

namespace {

const int cycles = 20;
const QByteArray nick = "cycler";

} // namespace

class tst_Lifecycle : public HostServerTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void twentyCyclesInOneProcess();
    void unloadWhileOurWizardIsOpen();
    void unloadWhileTheStoreIsSilent();
    void joinPartAndQueryCyclesLeaveNothingBehind();
    void ownPlayerLeavesNothingBehind();

private:
    void oneSession(int cycle);
    void unloadBare(const QString& before = QString());
    void exitCleanly();
};

void tst_Lifecycle::init()
{
    QVERIFY(qEnvironmentVariableIsSet("PRIVATE_KEYRING"));
    STEP(makeWorkFolder());
    // The host's working folder holds the sounds, as ./run lays them out.
    QVERIFY(QDir(work->path()).mkpath("sound/default"));
    for (const char* name : {"chat_message_inbound.wav", "chat_message_outbound.wav"}) {
        QVERIFY(QFile::copy(QStringLiteral(TELLRIN_SOURCE_DIR "/host/sound/default/") + name,
                            work->filePath(QStringLiteral("sound/default/") + name)));
    }
    startFixture();
    writePluginSettings("127.0.0.1", QString::number(fixture->port()), QString(nick),
                        {{Settings::playSoundsKey, true}});
}

void tst_Lifecycle::cleanup()
{
    tearDown();
}

// One connection's worth of use: what the server sends that makes the plug-in
// send or keep objects (a join, a whois, a ban reply), a message in, one out.
void tst_Lifecycle::oneSession(int cycle)
{
    const QByteArray n = QByteArray::number(cycle);
    QVERIFY2(waitUntil([this, cycle] { return fixture->connectionCount() >= cycle && fixture->hasClient(); }, fixture,
                       &FixtureServer::clientConnected, testTimeoutMs),
             qPrintable(hv9host->errors()));
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    fixture->welcome(nick);
    fixture->send(":" + nick + "!u@127.0.0.1 JOIN #life\n"
                 ":fixture.example 332 " + nick + " #life :cycle " + n + "\n"
                 ":fixture.example 353 " + nick + " = #life :" + nick + " bob\n"
                 ":fixture.example 366 " + nick + " #life :End of NAMES list\n");
    QStringList printed;
    QVERIFY(hv9host->run("expect #life \"cycle " + n + "\"", testTimeoutMs, &printed));
    QVERIFY2(printed.contains("host: ok"), qPrintable(printed.join('\n')));

    QVERIFY(hv9host->run("select #life\nsend out " + n + "\nsend /whois bob\nsend /join #banned", testTimeoutMs));
    QVERIFY(fixture->waitForLine("PRIVMSG #life :out " + n, testTimeoutMs));
    QVERIFY(fixture->waitForLine("WHOIS bob", testTimeoutMs));
    QVERIFY(fixture->waitForLine("JOIN #banned", testTimeoutMs));
    fixture->send(":fixture.example 311 " + nick + " bob b 127.0.0.1 * :Bob\n"
                 ":fixture.example 318 " + nick + " bob :End of WHOIS list\n"
                 ":fixture.example 474 " + nick + " #banned :Cannot join channel (+b)\n"
                 ":bob!b@127.0.0.1 PRIVMSG " + nick + " :private " + n + "\n"
                 ":bob!b@127.0.0.1 PRIVMSG #life :in " + n + "\n");
    QVERIFY(hv9host->run("expect #life \"in " + n + "\"", testTimeoutMs, &printed));
    QVERIFY2(printed.contains("host: ok"), qPrintable(printed.join('\n')));
    QVERIFY(hv9host->tabs().contains("bob"));
}

// The host unloads the library right after shutdown and keeps its event loop
// running; the plug-in's page and action must be gone by then. The lines
// before "unload" run in the same pass of the host's event loop: what sending
// them left for later must not outlive the library.
void tst_Lifecycle::unloadBare(const QString& before)
{
    QStringList printed;
    QVERIFY(hv9host->run(before + "unload bare\nwait 0.3\npages\ntooltip Connect", testTimeoutMs, &printed));
    QVERIFY2(printed.contains("host: unloaded"), qPrintable(printed.join('\n')));
    QCOMPARE(printed.filter(QRegularExpression("^host: page ")).size(), 1);
    QVERIFY2(printed.contains("host: error: no tool bar action 'Connect'"), qPrintable(printed.join('\n')));
    QVERIFY2(hv9host->isRunning(), qPrintable(hv9host->errors()));
}

void tst_Lifecycle::exitCleanly()
{
    QVERIFY2(hv9host->finish(testTimeoutMs), qPrintable(hv9host->errors()));
    const QString errors = hv9host->errors();
    QVERIFY2(!errors.contains("left page"), qPrintable(errors));
}

void tst_Lifecycle::twentyCyclesInOneProcess()
{
    STEP(startControlledHost());
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        if (cycle > 1) {
            fixture->clear();
            QStringList printed;
            QVERIFY(hv9host->run("load", testTimeoutMs, &printed));
            QVERIFY2(printed.contains("host: started"), qPrintable(printed.join('\n')));
        }
        STEP(oneSession(cycle));
        STEP(unloadBare("send last words " + QString::number(cycle) + "\nsend /whois bob\nsend /join #other\n"));
    }
    STEP(exitCleanly());
    const QByteArray out = hv9host->output();
    QCOMPARE(out.count("\nshutdown: Internet Relay Chat"), cycles);
}

// Auto-connect with incomplete settings opens the page's wizard; the host may
// unload the plug-in under it (and load it again) all the same.
void tst_Lifecycle::unloadWhileOurWizardIsOpen()
{
    HostedPlugin::writeSettings({{Settings::serverKey, "127.0.0.1"},
                                 {Settings::portKey, QString::number(fixture->port())},
                                 {Settings::autoConnectKey, true}});
    STEP(startControlledHost());
    for (int round = 0; round < 3; ++round) {
        QStringList printed;
        QVERIFY(hv9host->run("dialog get comboIP\nreload bare\nwait 0.3\ndialog get comboIP", testTimeoutMs, &printed));
        QVERIFY2(printed.count("host: value comboIP 127.0.0.1") == 2, qPrintable(printed.join('\n')));
        QVERIFY2(printed.contains("host: reloaded"), qPrintable(printed.join('\n')));
    }
    STEP(unloadBare());
    STEP(exitCleanly());
}

// A credential store that never answers (its bus accepts the connection and
// says nothing) holds nothing up: the plug-in waits for the passwords without
// blocking, unloads at once, and the store's late failure, once the bus goes
// away, ends inside the store's library, not in the unloaded plug-in.
void tst_Lifecycle::unloadWhileTheStoreIsSilent()
{
    QLocalServer bus;
    QVERIFY(bus.listen(work->filePath("silent-bus")));
    QList<QLocalSocket*> held;
    connect(&bus, &QLocalServer::newConnection, &bus, [&bus, &held] {
        while (QLocalSocket* socket = bus.nextPendingConnection())
            held << socket;
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.fullServerName());
    STEP(startControlledHost(environment));
    QVERIFY2(waitUntil([&held] { return !held.isEmpty(); }, &bus, &QLocalServer::newConnection, testTimeoutMs),
             qPrintable(hv9host->errors()));

    QStringList printed;
    QVERIFY(hv9host->run("tabs", testTimeoutMs, &printed)); // the page is there, the host answers
    QVERIFY2(printed.contains("host: tab 0 Status #000000 current"), qPrintable(printed.join('\n')));
    QCOMPARE(fixture->connectionCount(), 0); // still waiting for the passwords
    STEP(unloadBare());
    for (QLocalSocket* socket : held)
        socket->abort();
    QVERIFY(hv9host->run("wait 0.5", testTimeoutMs));
    QVERIFY2(hv9host->isRunning(), qPrintable(hv9host->errors()));
    QCOMPARE(fixture->connectionCount(), 0); // the late answer started nothing
    STEP(exitCleanly());
}

// Closed and parted conversations are deleted, tab and buffer: fifty joins
// and parts of the same channel by the server, and fifty queries opened and
// closed, leave the tabs and buffers of one channel.
void tst_Lifecycle::joinPartAndQueryCyclesLeaveNothingBehind()
{
    STEP(startPluginOnFixture(nick));
    const auto counts = [this] {
        return QList<int>{host->chat->tabWidget()->count(), host->chat->findChildren<ChatTab*>().size(),
                          host->chat->session()->buffers().size(),
                          host->chat->session()->findChildren<MyIrcBuffer*>().size()};
    };
    const QByteArray me = ":" + nick + "!u@127.0.0.1 ";
    for (int cycle = 0; cycle < 50; ++cycle)
        QVERIFY(syncFixture(me + "JOIN #cycle\n" + me + "PART #cycle :bye\n"));
    QVERIFY(syncFixture(me + "JOIN #cycle\n"));
    QCOMPARE(host->labels(), (QStringList{"Status", "#cycle"}));
    // Status and #cycle: tabs, pages, buffers in the session, buffer objects
    QTRY_COMPARE(counts(), (QList<int>{2, 2, 2, 2}));

    for (int cycle = 0; cycle < 50; ++cycle) {
        host->enter("/msg bob" + QString::number(cycle) + " hello");
        QVERIFY(host->tab("bob" + QString::number(cycle)));
        QTabBar* bar = host->chat->tabWidget()->tabBar();
        const int index = host->chat->findTabIndex("bob" + QString::number(cycle));
        auto* button = qobject_cast<QAbstractButton*>(bar->tabButton(index, QTabBar::RightSide));
        if (!button)
            button = qobject_cast<QAbstractButton*>(bar->tabButton(index, QTabBar::LeftSide));
        QVERIFY(button);
        button->click();
    }
    QVERIFY(syncFixture(QByteArray()));
    QCOMPARE(host->labels(), (QStringList{"Status", "#cycle"}));
    QTRY_COMPARE(counts(), (QList<int>{2, 2, 2, 2}));
}

// The plug-in's own player, on a machine without a sound device, leaves
// nothing behind per sound (no object of the application's, no object of
// ours), and stopping it is final until the next sound.
void tst_Lifecycle::ownPlayerLeavesNothingBehind()
{
    Settings::openStore()->setValue(Settings::playSoundsKey, true);
    setSoundPlayer(nullptr); // the plug-in's own
    const QString file = QStringLiteral(TELLRIN_SOURCE_DIR "/host/sound/default/chat_message_inbound.wav");
    const int appChildren = qApp->children().size();
    const int topLevels = QApplication::allWidgets().size();
    for (int i = 0; i < 200; ++i)
        playSound(file);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(qApp->children().size(), appChildren);
    QCOMPARE(QApplication::allWidgets().size(), topLevels);
    stopSounds();
    stopSounds(); // twice is harmless
    playSound(file);
    stopSounds();
    QCOMPARE(qApp->children().size(), appChildren);
}

IRC_TEST_MAIN(tst_Lifecycle)
#include "tst_lifecycle.moc"
