// The plug-in in the host window behind a real bouncer (ZNC in front of
// ngircd): the conversations with the bouncer's own control nicks, and what
// the bouncer replays, logged and shown once.
#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
#include "conversationlogs.h"
#include "credentials.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "laterstore.h"
#include "logline.h"
#include "logwriter.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "settings.h"
#include "step.h"
#include "testmain.h"
#include "zncserver.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

namespace {

// ZNC loads each of its modules once before it starts: slow on a busy machine.
constexpr int zncStartTimeoutMs = 60000;

// The credential store holds the bouncer's login as the server password (and no other).
QString bouncerLogin(const QString& key)
{
    return key == Settings::serverPasswordKey.key ? ZncServer::serverPassword() : QString();
}

} // namespace

class tst_Bouncer : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void ownLinesToTheBouncerAreShownOnceAndLogged();
    void replayIsLoggedAndShownOnce();

private:
    /// ngircd, and ZNC in front of it, not started yet (a test may configure it).
    void makeBouncer();
    /// ZNC started (made when there is none), and the plug-in logged in to it.
    void startBehindBouncer();

    ZncServer* znc = nullptr;
};

void tst_Bouncer::initTestCase()
{
    QVERIFY2(ZncServer::isAvailable(), "znc is missing (Debian package znc)");
    Settings::setCredentialBackend(std::make_unique<LaterStore>(bouncerLogin));
}

void tst_Bouncer::cleanupTestCase()
{
    Settings::setCredentialBackend(nullptr);
}

void tst_Bouncer::cleanup()
{
    tearDown();
    delete znc;
    znc = nullptr;
}

void tst_Bouncer::makeBouncer()
{
    STEP(startServer());
    znc = new ZncServer;
    znc->setUpstream(server->host(), server->port());
}

void tst_Bouncer::startBehindBouncer()
{
    if (!znc)
        STEP(makeBouncer());
    QVERIFY2(znc->start(zncStartTimeoutMs), qPrintable(znc->log()));
    writePluginSettings(znc->host(), QString::number(znc->port()), ZncServer::nick());
    STEP(startHostedPlugin());
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->session()->isRegistered(), testTimeoutMs);
}

// What we say to the bouncer's control nick comes back as its echo: shown
// once in that nick's conversation (never in Status), and logged there,
// whether sent with /msg or typed in the conversation's tab.
void tst_Bouncer::ownLinesToTheBouncerAreShownOnceAndLogged()
{
    STEP(startBehindBouncer());
    QVERIFY(host->chat->session()->hasCapability("echo-message"));
    host->chat->conversationLogs()->setClock(&clock);
    host->enter("/msg *status Version");
    QVERIFY(waitLine("*status", "build: cmake")); // ZNC's answer
    QCOMPARE(host->lines("*status").filter("<alice> Version").size(), 1);
    QCOMPARE(host->chat->currentTab(), host->tab("*status"));
    host->enter("ListNetworks");
    // The row of the one network, in no channel, its cell as wide as the
    // column's header ("Channels"): the view keeps the table's blanks.
    QVERIFY(waitLine("*status", "| 0        |"));
    QCOMPARE(host->lines("*status").filter("<alice> ListNetworks").size(), 1);
    QCOMPARE(host->lines("Status").filter("<alice>"), QStringList());

    clock.advance(LogWriter::FlushDelay);
    QVERIFY(host->chat->conversationLogs()->writer()->waitForWritten(testTimeoutMs));
    QFile log(host->tab("*status")->logFile());
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    const QStringList logged = QString::fromUtf8(log.readAll()).split('\n');
    QCOMPARE(logged.filter(QRegularExpression("^\\S+ \\S+ <alice> Version$")).size(), 1);
    QCOMPARE(logged.filter(QRegularExpression("^\\S+ \\S+ <alice> ListNetworks$")).size(), 1);
}

// ZNC keeping its buffers replays, at every attach, what was said while we
// were away and what we saw live. Lines that reach us only by the replay
// land in the logs (channel and private) with the times they were said;
// nothing is logged or shown twice, however often we come back.
void tst_Bouncer::replayIsLoggedAndShownOnce()
{
    STEP(makeBouncer());
    znc->addChannel("#zz");
    znc->setKeepBuffers(true);
    STEP(startBehindBouncer());
    QVERIFY2(znc->waitUntilJoined("#zz", testTimeoutMs), qPrintable(znc->log()));
    IrcPeer* bob = addPeer("bob", "#zz");
    QVERIFY(bob);
    host->chat->conversationLogs()->setClock(&clock);
    QVERIFY(waitLine("#zz", "== alice has joined #zz"));
    bob->sendRaw("PRIVMSG #zz :seen live");
    QVERIFY(waitLine("#zz", "<bob> seen live"));

    const auto away = [&](int detachments) {
        host->chat->disconnectFromIrc();
        QVERIFY2(znc->waitUntilDetachments(detachments, testTimeoutMs), qPrintable(znc->log()));
    };
    const auto back = [&] {
        const int connected = host->lines("Status").filter("== Connected").size();
        host->chat->connectAction()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(host->lines("Status").filter("== Connected").size(), connected + 1, testTimeoutMs);
    };
    STEP(away(1));
    const QDateTime before = QDateTime::currentDateTime();
    bob->sendRaw("PRIVMSG #zz :said while away");
    bob->sendRaw("PRIVMSG alice :told while away");
    QVERIFY2(znc->waitUntilLogged("PRIVMSG alice :told while away", testTimeoutMs), qPrintable(znc->log()));
    const QDateTime after = QDateTime::currentDateTime();
    // Back in a later second: a line logged at its arrival would show it.
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime().toSecsSinceEpoch() > after.toSecsSinceEpoch(), testTimeoutMs);
    STEP(back());
    QVERIFY(waitLine("#zz", "<bob> said while away"));
    QVERIFY(waitLine("bob", "<bob> told while away"));

    // Away and back once more: the kept buffer comes again, and a live line after it.
    STEP(away(2));
    STEP(back());
    bob->sendRaw("PRIVMSG #zz :live again");
    bob->sendRaw("PRIVMSG alice :live in private");
    QVERIFY(waitLine("#zz", "<bob> live again"));
    QVERIFY(waitLine("bob", "<bob> live in private"));

    const auto once = [](const QStringList& lines, const QString& text) { return lines.filter(text).size() == 1; };
    const QStringList channel = host->lines("#zz");
    for (const QString& text : {"<bob> seen live", "<bob> said while away", "<bob> live again"})
        QVERIFY2(once(channel, text), qPrintable(text + "\n" + channel.join('\n')));
    const QStringList query = host->lines("bob");
    for (const QString& text : {"<bob> told while away", "<bob> live in private"})
        QVERIFY2(once(query, text), qPrintable(text + "\n" + query.join('\n')));

    clock.advance(LogWriter::FlushDelay);
    QVERIFY(host->chat->conversationLogs()->writer()->waitForWritten(testTimeoutMs));
    const auto read = [](const QString& file) {
        QFile log(file);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)
                                             : QStringList();
    };
    const QStringList channelLog = read(host->tab("#zz")->logFile());
    const QStringList queryLog = read(host->tab("bob")->logFile());
    for (const QString& text : {" <bob> seen live", " <bob> said while away", " <bob> live again"})
        QVERIFY2(once(channelLog, text), qPrintable(text + "\n" + channelLog.join('\n')));
    for (const QString& text : {" <bob> told while away", " <bob> live in private"})
        QVERIFY2(once(queryLog, text), qPrintable(text + "\n" + queryLog.join('\n')));
    // Said while we were away, logged with that time.
    for (const QString& line :
         channelLog.filter(" <bob> said while away") + queryLog.filter(" <bob> told while away")) {
        const QDateTime stamp
            = QDateTime::fromString(line.left(LogLine::StampLength), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(stamp.toSecsSinceEpoch() >= before.toSecsSinceEpoch()
                     && stamp.toSecsSinceEpoch() <= after.toSecsSinceEpoch(),
                 qPrintable(line));
    }
}

IRC_TEST_MAIN(tst_Bouncer)
#include "tst_bouncer.moc"
