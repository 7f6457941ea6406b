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
#include "hostfunctions.h"
#include "hostservertest.h"
#include "hostwindow.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "settings.h"
#include "sound.h"
#include "step.h"
#include "testmain.h"

#include <qt5keychain/keychain.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTabBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWizard>

#include <dlfcn.h>

#include <cstdio>

// Qt's object hooks (QtCore's, for debugging tools): entries 3 and 4 are
// called for every QObject made and destroyed.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

const int cycles = 20;
const QByteArray nick = "cycler";
const char configureHelperSwitch[] = "--configure-after-shutdown";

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
    void configureAfterShutdownThenUnload_data();
    void configureAfterShutdownThenUnload();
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
    Settings::storeChanged();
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

void tst_Lifecycle::configureAfterShutdownThenUnload_data()
{
    QTest::addColumn<QString>("cancel"); // when the wizard is cancelled

    QTest::newRow("before the store answered") << "at-once";
    QTest::newRow("after the store answered") << "loaded";
}

// A host may open the settings dialog of a plug-in it has shut down, cancel
// it, unload the library at once and run its event loop on: the credential
// store's answers to the wizard's reads, early or late, must land nowhere in
// the unloaded plug-in. This runs in a child process, a host of its own, so
// that a crash there fails this test only.
void tst_Lifecycle::configureAfterShutdownThenUnload()
{
    QFETCH(QString, cancel);
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(configureHelperSwitch), cancel});
    if (!helper.waitForFinished(testTimeoutMs * 2)) {
        // What it printed tells the step it hung in.
        helper.kill();
        helper.waitForFinished(testTimeoutMs);
        QFAIL(("the helper did not finish; it printed:\n" + helper.readAll()).constData());
    }
    const QByteArray out = helper.readAll();
    QVERIFY2(helper.exitStatus() == QProcess::NormalExit, out.constData());
    QVERIFY2(helper.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("helper: unloaded, store idle"), out.constData());
}

namespace {

// Every QObject alive, as Qt's object hooks (the ones debugging tools use)
// report them: which of them are of a class of the plug-in is what matters
// once the host is about to unload it.
QSet<QObject*>* liveObjects = nullptr;

void addObject(QObject* object)
{
    liveObjects->insert(object);
}

void removeObject(QObject* object)
{
    liveObjects->remove(object);
}

// Notes the objects for as long as it lives.
struct ObjectWatch
{
    ObjectWatch()
    {
        liveObjects = &objects;
        qtHookData[3] = reinterpret_cast<quintptr>(&addObject);    // QHooks::AddQObject
        qtHookData[4] = reinterpret_cast<quintptr>(&removeObject); // QHooks::RemoveQObject
    }
    ~ObjectWatch()
    {
        qtHookData[3] = 0;
        qtHookData[4] = 0;
        liveObjects = nullptr;
    }
    QSet<QObject*> objects;
};

// The objects alive whose class (their virtual table) is in the plug-in file.
QStringList objectsOfThePlugin()
{
    QStringList found;
    for (QObject* object : qAsConst(*liveObjects)) {
        Dl_info info{};
        const void* table = *reinterpret_cast<void* const*>(object);
        if (dladdr(table, &info) && info.dli_fname
            && QFileInfo(QFile::decodeName(info.dli_fname)).fileName()
                == QFileInfo(QStringLiteral(TELLRIN_PLUGIN_PATH)).fileName())
            found << QString::fromLatin1(object->metaObject()->className());
    }
    return found;
}

// The child side of configureAfterShutdownThenUnload(): a bare host that
// loads the plug-in, starts it (it connects, reading the passwords), shuts it
// down, opens its settings dialog from its event loop, cancels it (at once,
// or once the store has filled the password fields), checks that nothing of
// the plug-in is left, unloads the library, and runs its event loop until
// the store has answered everything asked before (a request of its own, asked
// last, has its answer), and then a little longer.
int runConfigureAfterShutdown(int argc, char** argv)
{
    ObjectWatch watch;
    QApplication app(argc, argv);
    if (app.arguments().size() != 3)
        return 2;
    const bool atOnce = app.arguments().at(2) == QLatin1String("at-once");
    QLibrary library(QStringLiteral(TELLRIN_PLUGIN_PATH));
    if (!library.load()) {
        std::fprintf(stderr, "helper: %s\n", qPrintable(library.errorString()));
        return 3;
    }
    using SetTable = void (*)(HostFunctions);
    using Init = int (*)();
    using Shutdown = void (*)();
    using Configure = void (*)(void*, void*);
    auto setTable = reinterpret_cast<SetTable>(library.resolve("hv9plugin_setFunctionPointers"));
    auto init = reinterpret_cast<Init>(library.resolve("hv9plugin_init"));
    auto shutdown = reinterpret_cast<Shutdown>(library.resolve("hv9plugin_shutdown"));
    auto configure = reinterpret_cast<Configure>(library.resolve("hv9plugin_configure"));
    if (!setTable || !init || !shutdown || !configure)
        return 4;

    QTcpServer irc;
    if (!irc.listen(QHostAddress::LocalHost))
        return 5;
    HostServerTest::writePluginSettings("127.0.0.1", QString::number(irc.serverPort()), "helper");
    MainWindow window;
    window.show();
    setTable(hostfunctions::makeTable());
    if (init() != 0)
        return 6;
    if (!waitUntil([&irc] { return irc.hasPendingConnections(); }, &irc, &QTcpServer::newConnection, testTimeoutMs))
        return 7;

    // Cancels the wizard as soon as it shows (or once its fields are filled).
    QTimer canceller;
    canceller.setInterval(5);
    QObject::connect(&canceller, &QTimer::timeout, [&canceller, atOnce] {
        auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
        auto* field = wizard ? wizard->findChild<QLineEdit*>(QStringLiteral("editSrvPwd")) : nullptr;
        if (!field || (!atOnce && !field->isEnabled()))
            return;
        canceller.stop();
        wizard->reject();
    });
    QKeychain::ReadPasswordJob last(QStringLiteral("tst_lifecycle"));
    last.setAutoDelete(false);
    last.setKey(QStringLiteral("nothing"));
    QObject::connect(&last, &QKeychain::Job::finished, &app, [] {
        // What the answers posted runs meanwhile, the store's late failures too.
        QTimer::singleShot(500, qApp, [] { QCoreApplication::exit(0); });
    });
    QTimer::singleShot(testTimeoutMs, &app, [] { QCoreApplication::exit(8); });
    // As a host calls them: from its event loop.
    const auto step = [](const char* what) {
        std::printf("helper: %s\n", what);
        std::fflush(stdout);
    };
    step("connected");
    QTimer::singleShot(0, &app, [&] {
        shutdown();
        step("shut down");
        canceller.start();
        configure(nullptr, &window);
        step("configured");
        const QStringList left = objectsOfThePlugin();
        if (!left.isEmpty()) {
            std::fprintf(stderr, "helper: left after configure: %s\n", qPrintable(left.join(", ")));
            QCoreApplication::exit(9);
            return;
        }
        if (!library.unload()) {
            QCoreApplication::exit(10);
            return;
        }
        step("unloaded");
        // The store answers in order: once this read has its answer, so have
        // the wizard's.
        last.start();
    });
    if (const int code = app.exec(); code != 0)
        return code;
    std::printf("helper: unloaded, store idle\n");
    std::fflush(stdout);
    return 0;
}

int beforeTests(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], configureHelperSwitch) == 0)
        return runConfigureAfterShutdown(argc, argv);
    return -1;
}

} // namespace

IRC_TEST_MAIN_AFTER(tst_Lifecycle, beforeTests)
#include "tst_lifecycle.moc"
