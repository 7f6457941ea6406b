// The capability negotiation and replayed history against the scripted
// server: what no real test server does (multi-line lists past their bound,
// chathistory).
#include "tst_irc.h"

#include "bufferevent.h"
#include "clock.h"
#include "fixtureserver.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "testcert.h"

namespace {

const QByteArray prefix = ":irc.fixture.test ";

// Every event of every buffer of the session, with its buffer's name.
struct EventLog
{
    QList<QPair<QString, BufferEvent>> events;

    explicit EventLog(MyIrcSession* session)
    {
        QObject::connect(session, &MyIrcSession::bufferAdded, session, [this](MyIrcBuffer* buffer) {
            QObject::connect(buffer, &MyIrcBuffer::event, buffer, [this, buffer](const BufferEvent& event) {
                events.append({buffer->receiver(), event});
            });
        });
    }

    QList<BufferEvent> messages(const QString& receiver) const
    {
        QList<BufferEvent> found;
        for (const auto& each : events) {
            if (each.first == receiver && each.second.kind == BufferEvent::Message)
                found.append(each.second);
        }
        return found;
    }
};

QByteArray isoTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toUtf8();
}

} // namespace

// The CAP lines the client sent, in order.
static QList<QByteArray> capLines(const FixtureServer& server)
{
    QList<QByteArray> caps;
    for (const QByteArray& line : server.receivedLines()) {
        if (line.startsWith("CAP "))
            caps.append(line);
    }
    return caps;
}

void tst_Irc::capabilityNegotiation_data()
{
    QTest::addColumn<QList<QByteArray>>("listing");
    QTest::addColumn<QByteArray>("request"); // empty: nothing requested
    QTest::addColumn<QStringList>("active");

    using L = QList<QByteArray>;
    QTest::newRow("one line") << L{"CAP * LS :multi-prefix sasl=PLAIN server-time x-unknown"}
                              << QByteArray("CAP REQ :server-time multi-prefix")
                              << QStringList{QStringLiteral("server-time"), QStringLiteral("multi-prefix")};
    QTest::newRow("three lines, values") << L{"CAP * LS * :server-time x-other=1,2",
                                              "CAP * LS * :batch draft/chathistory=50", "CAP * LS :echo-message"}
                                         << QByteArray("CAP REQ :server-time batch echo-message draft/chathistory")
                                         << QStringList{QStringLiteral("batch"), QStringLiteral("echo-message")};
    QTest::newRow("nothing wanted") << L{"CAP * LS :x-one x-two"} << QByteArray() << QStringList();
    // Past 100 lines the list counts as complete; what follows is not requested.
    L longList;
    for (int i = 1; i <= 150; ++i)
        longList << "CAP * LS * :x-cap-" + QByteArray::number(i) + (i == 5 ? " multi-prefix" : "")
                + (i == 120 ? " server-time" : "");
    longList << "CAP * LS :batch";
    QTest::newRow("bounded by lines") << longList << QByteArray("CAP REQ :multi-prefix")
                                      << QStringList{QStringLiteral("multi-prefix")};
    // Lines of about 8 KiB (tags): past 64 KiB the list counts as complete.
    const QByteArray tags = "@x-pad=" + QByteArray(8000, 'p') + ' ';
    L heavy;
    for (int i = 1; i <= 12; ++i)
        heavy << "\x01" + tags + prefix + "CAP * LS * :x-" + QByteArray::number(i) + (i == 2 ? " away-notify" : "")
                + (i == 10 ? " chghost" : "");
    heavy << "CAP * LS :batch";
    QTest::newRow("bounded by bytes") << heavy << QByteArray("CAP REQ :away-notify")
                                      << QStringList{QStringLiteral("away-notify")};
}

// The list is read whole (up to its bound) before anything is requested,
// once; "CAP END" follows the answer; what was acknowledged is in force.
void tst_Irc::capabilityNegotiation()
{
    QFETCH(QList<QByteArray>, listing);
    QFETCH(QByteArray, request);
    QFETCH(QStringList, active);
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForClient(testTimeoutMs));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    QByteArray burst;
    for (const QByteArray& line : listing)
        burst += (line.startsWith('\x01') ? line.mid(1) : prefix + line) + "\r\n";
    server->send(burst);
    if (!request.isEmpty()) {
        QVERIFY(server->waitForLine("CAP REQ ", testTimeoutMs));
        server->send(prefix + "CAP me ACK :" + request.mid(9));
    }
    QVERIFY(server->waitForLine("CAP END", testTimeoutMs));
    server->welcome("me");
    STEP(mark());
    QList<QByteArray> expected{"CAP LS 302"};
    if (!request.isEmpty())
        expected << request;
    expected << "CAP END";
    QCOMPARE(capLines(*server), expected);
    for (const QString& cap : active)
        QVERIFY2(session->hasCapability(cap), qPrintable(cap));
    QVERIFY(!session->hasCapability(QStringLiteral("sasl")));
}

// CAP DEL takes a capability out of force; CAP NEW requests a wanted one.
void tst_Irc::capabilityNewAndDel()
{
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForClient(testTimeoutMs));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->send(prefix + "CAP * LS :echo-message cap-notify");
    QVERIFY(server->waitForLine("CAP REQ :cap-notify echo-message", testTimeoutMs));
    server->send(prefix + "CAP me ACK :cap-notify echo-message");
    QVERIFY(server->waitForLine("CAP END", testTimeoutMs));
    server->welcome("me");
    STEP(mark());
    QVERIFY(session->hasCapability(QStringLiteral("echo-message")));
    server->clear();
    server->send(prefix + "CAP me DEL :echo-message\n" + prefix + "CAP me NEW :x-new away-notify");
    QVERIFY(server->waitForLine("CAP REQ :away-notify", testTimeoutMs));
    server->send(prefix + "CAP me ACK :away-notify");
    STEP(mark());
    QVERIFY(!session->hasCapability(QStringLiteral("echo-message")));
    QVERIFY(session->hasCapability(QStringLiteral("away-notify")));
    QCOMPARE(capLines(*server), QList<QByteArray>{"CAP REQ :away-notify"}); // no CAP END after the welcome
    // Without echo-message the local echo is back.
    EventLog log(session);
    QVERIFY(session->message(QStringLiteral("bob"), QStringLiteral("hi")));
    QCOMPARE(log.messages(QStringLiteral("bob")).size(), 1);
}

// ISUPPORT's CLIENTTAGDENY: "*" denies every client-only tag but those
// named with "-", a plain name denies that tag.
void tst_Irc::clientTagDenyList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("typing"); // "typing" may go out

    QTest::newRow("none announced") << "" << true;
    QTest::newRow("all denied") << "*" << false;
    QTest::newRow("all but typing") << "*,-typing" << true;
    QTest::newRow("all but others") << "*,-draft/react,-typingx" << false;
    QTest::newRow("typing denied") << "typing" << false;
    QTest::newRow("others denied") << "draft/react,typing2,-typing" << true;
    QTest::newRow("typing among others") << "draft/react,typing" << false;
    QTest::newRow("an exemption alone") << "-typing" << true;
    QTest::newRow("empty items") << ",,*,,-typing," << true;
    QTest::newRow("case counts") << "TYPING" << true;
}

void tst_Irc::clientTagDenyList()
{
    QFETCH(QString, list);
    QFETCH(bool, typing);
    QCOMPARE(MyIrcSession::isClientTagAllowed(list, QStringLiteral("typing")), typing);
}

// Typing notices go out only while message-tags is in force and the
// server's CLIENTTAGDENY lets "typing" through; taking the token back
// ("-CLIENTTAGDENY") lets it through again.
void tst_Irc::typingNeedsClientTags_data()
{
    QTest::addColumn<QByteArray>("offer");    // the server's capabilities, all acknowledged
    QTest::addColumn<QByteArray>("isupport"); // empty: no CLIENTTAGDENY
    QTest::addColumn<bool>("sent");

    QTest::newRow("message-tags") << QByteArray("message-tags") << QByteArray() << true;
    QTest::newRow("every client tag denied") << QByteArray("message-tags") << QByteArray("CLIENTTAGDENY=*") << false;
    QTest::newRow("all but typing denied")
        << QByteArray("message-tags") << QByteArray("CLIENTTAGDENY=*,-typing") << true;
    QTest::newRow("typing denied") << QByteArray("message-tags") << QByteArray("CLIENTTAGDENY=draft/react,typing")
                                   << false;
    QTest::newRow("no message-tags") << QByteArray("server-time") << QByteArray() << false;
}

void tst_Irc::typingNeedsClientTags()
{
    QFETCH(QByteArray, offer);
    QFETCH(QByteArray, isupport);
    QFETCH(bool, sent);
    STEP(logInOffering(offer));
    if (!isupport.isEmpty())
        server->send(prefix + "005 me " + isupport + " :are supported");
    STEP(mark());
    server->clear();
    QCOMPARE(session->canSendTyping(), sent);
    QCOMPARE(session->sendTyping(QStringLiteral("bob"), MyIrcSession::Typing::Active), sent);
    QCOMPARE(session->sendTyping(QStringLiteral("#chan"), MyIrcSession::Typing::Paused), sent);
    QCOMPARE(session->sendTyping(QStringLiteral("bob"), MyIrcSession::Typing::Done), sent);
    QVERIFY(!session->sendTyping(QStringLiteral("@bob"), MyIrcSession::Typing::Active)); // no target
    STEP(markWire());
    const QStringList expected = sent
        ? QStringList{"@+typing=active TAGMSG bob", "@+typing=paused TAGMSG #chan", "@+typing=done TAGMSG bob"}
        : QStringList();
    QCOMPARE(wireLines(), expected);

    server->send(prefix + "005 me -CLIENTTAGDENY :are supported");
    STEP(mark());
    QCOMPARE(session->canSendTyping(), offer == "message-tags");
}

void tst_Irc::securePolicyOnClearText_data()
{
    QTest::addColumn<QByteArray>("policy"); // %1: the TLS server's port
    QTest::addColumn<bool>("upgrades");
    QTest::newRow("port and duration") << QByteArray("sts=port=%1,duration=300") << true;
    QTest::newRow("port and preload") << QByteArray("sts=preload,port=%1") << true;
    QTest::newRow("no port") << QByteArray("sts=duration=300") << false;
    QTest::newRow("port not a number") << QByteArray("sts=port=%1x,duration=300") << false;
    QTest::newRow("port out of range") << QByteArray("sts=port=65536") << false;
}

// A clear-text server's policy with a port: nothing more goes out on that
// connection (no request, no CAP END); the session connects again at once
// with TLS to the port, and stays with TLS there after a lost connection.
// Without a usable port the policy changes nothing.
void tst_Irc::securePolicyOnClearText()
{
    QFETCH(QByteArray, policy);
    QFETCH(bool, upgrades);
    ManualClock* clock = useManualClock();
    TestCert cert;
    QVERIFY2(cert.generate(QStringLiteral("127.0.0.1")), qPrintable(cert.error()));
    FixtureServer tls;
    tls.enableTls(cert.certificate(), cert.key());
    session->setTrustedCertificates({{tls.port(), QString::fromLatin1(cert.fingerprint())}});
    session->setAutoReconnectDelay(10);
    session->setServerPassword(QStringLiteral("srv-secret"));
    QSignalSpy upgrade(session, &MyIrcSession::secureUpgrade);
    QSignalSpy kept(session, &MyIrcSession::securePolicyReceived);
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->clear();
    server->send(prefix + "CAP * LS :x-unknown " + policy.replace("%1", QByteArray::number(tls.port())));
    if (!upgrades) {
        QVERIFY(server->waitForLine("CAP END", testTimeoutMs));
        QCOMPARE(capLines(*server), QList<QByteArray>{"CAP END"});
        QCOMPARE(upgrade.size(), 0);
        QVERIFY(!session->isSecure());
        QCOMPARE(tls.connectionCount(), 0);
        return;
    }
    QVERIFY(tls.waitForClient(testTimeoutMs));
    QVERIFY(tls.waitForLine("USER ", testTimeoutMs));
    QCOMPARE(upgrade.size(), 1);
    QCOMPARE(upgrade.at(0).at(0).value<quint16>(), tls.port());
    QTRY_VERIFY_WITH_TIMEOUT(!server->hasClient(), testTimeoutMs);
    QVERIFY(server->receivedLines().isEmpty()); // not even CAP END
    QVERIFY(session->isSecure());
    QCOMPARE(session->port(), tls.port());
    QCOMPARE(tls.receivedLines().first(), QByteArray("CAP LS 302"));
    QVERIFY(tls.clearTextReceived().isEmpty());

    // On TLS the policy is to be kept (its port is the connection's); the
    // registration goes on.
    tls.send(prefix + "CAP * LS :sts=port=1,duration=300");
    QVERIFY(tls.waitForLine("CAP END", testTimeoutMs));
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.at(0),
             (QList<QVariant>{QStringLiteral("127.0.0.1"), QVariant::fromValue(tls.port()),
                              QVariant::fromValue(qint64(300))}));
    tls.welcome("me");
    QTRY_VERIFY_WITH_TIMEOUT(session->isRegistered(), testTimeoutMs);

    // A lost connection is tried again with TLS, at the policy's port.
    QSignalSpy failed(session, &MyIrcSession::attemptFailed);
    tls.dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, testTimeoutMs);
    QCOMPARE(failed.at(0).at(0).value<quint16>(), tls.port());
    QCOMPARE(clock->activeTimers(), 1);
    clock->advance(10 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(tls.connectionCount(), 2, testTimeoutMs);
    QVERIFY(tls.waitForClient(testTimeoutMs));
    QCOMPARE(server->connectionCount(), 1);
    QCOMPARE(tls.failedHandshakes(), 0);
}

void tst_Irc::replayedHistory_data()
{
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<bool>("asks");    // CHATHISTORY LATEST on joining
    QTest::addColumn<bool>("batched"); // the batch is followed
    QTest::newRow("chathistory, batch, server-time")
        << QByteArray("batch server-time draft/chathistory") << true << true;
    QTest::newRow("no chathistory") << QByteArray("batch server-time") << false << true;
    QTest::newRow("no batch") << QByteArray("server-time draft/chathistory") << true << false;
}

// Joining a new channel asks for its latest lines; the replies in a
// chathistory batch are history with their own times, and so is a line
// told as older than the registration; the live line after them is not.
void tst_Irc::replayedHistory()
{
    QFETCH(QByteArray, offer);
    QFETCH(bool, asks);
    QFETCH(bool, batched);
    EventLog log(session);
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForClient(testTimeoutMs));
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->send(prefix + "CAP * LS :" + offer);
    QVERIFY(server->waitForLine("CAP REQ :", testTimeoutMs));
    server->send(prefix + "CAP me ACK :" + server->receivedLines().last().mid(9));
    QVERIFY(server->waitForLine("CAP END", testTimeoutMs));
    server->welcome("me");
    STEP(mark());
    server->clear();
    server->send(":me!i@h JOIN #c");
    STEP(markWire());
    QCOMPARE(server->receivedLines().contains("CHATHISTORY LATEST #c * 50"), asks);

    const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
    const QDateTime live = QDateTime::currentDateTimeUtc().addSecs(1);
    server->send("@time=" + isoTime(yesterday) + " " + prefix + "BATCH +h1 chathistory #c\n"
                 + "@batch=h1;time=" + isoTime(yesterday) + " :bob!b@h PRIVMSG #c :old one\n"
                 + "@batch=h1;time=" + isoTime(yesterday.addSecs(60)) + " :bob!b@h PRIVMSG #c :old two\n"
                 + "@batch=h1 :bob!b@h PRIVMSG #c :untimed in the batch\n" + prefix + "BATCH -h1\n"
                 + "@batch=h1 :bob!b@h PRIVMSG #c :after the batch\n" + "@time=" + isoTime(live)
                 + " :bob!b@h PRIVMSG #c :live");
    STEP(mark());
    const QList<BufferEvent> lines = log.messages(QStringLiteral("#c"));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0).text, QStringLiteral("old one"));
    QCOMPARE(lines.at(0).time, yesterday.toLocalTime());
    // Shown in local time: the zone's offset at that moment.
    QCOMPARE(lines.at(0).time.offsetFromUtc(), yesterday.toLocalTime().offsetFromUtc());
    QCOMPARE(lines.at(1).time, yesterday.addSecs(60).toLocalTime());
    // Older than the registration: history with or without the batch.
    QVERIFY(lines.at(0).history);
    QVERIFY(lines.at(1).history);
    // Only the batch tells that this one is history.
    QCOMPARE(lines.at(2).history, batched);
    // Closed batch, no time: live.
    QCOMPARE(lines.at(3).history, false);
    QCOMPARE(lines.at(4).history, false);
    QCOMPARE(lines.at(4).time, live.toLocalTime());
}

// The "time" tag, in whatever place among the tags and in the forms servers
// send, stamps the message; the message keeps its other tags, its text and
// the tag itself. A time the session does not read itself (an offset
// instead of Z, no seconds) is read as the library reads it; an impossible
// one leaves the message stamped now.
void tst_Irc::serverTimeTag_data()
{
    QTest::addColumn<QByteArray>("tags"); // %1: the time tag
    QTest::addColumn<QByteArray>("time");
    QTest::addColumn<QString>("expected"); // UTC, ISO with ms; empty: now
    const QString at = QStringLiteral("2025-03-30T01:59:58.250Z");
    QTest::newRow("alone") << QByteArray("@%1") << QByteArray("2025-03-30T01:59:58.250Z") << at;
    QTest::newRow("first") << QByteArray("@%1;msgid=m1") << QByteArray("2025-03-30T01:59:58.250Z") << at;
    QTest::newRow("between") << QByteArray("@msgid=m1;%1;+x=y") << QByteArray("2025-03-30T01:59:58.250Z") << at;
    QTest::newRow("last") << QByteArray("@msgid=m1;%1") << QByteArray("2025-03-30T01:59:58.250Z") << at;
    QTest::newRow("no fraction") << QByteArray("@%1") << QByteArray("2025-03-30T01:59:58Z")
                                 << QStringLiteral("2025-03-30T01:59:58.000Z");
    QTest::newRow("microseconds") << QByteArray("@msgid=m1;%1") << QByteArray("2025-03-30T01:59:58.250999Z") << at;
    QTest::newRow("one digit") << QByteArray("@%1") << QByteArray("2025-03-30T01:59:58.2Z")
                               << QStringLiteral("2025-03-30T01:59:58.200Z");
    QTest::newRow("leap year day") << QByteArray("@%1") << QByteArray("2024-02-29T23:59:59.999Z")
                                   << QStringLiteral("2024-02-29T23:59:59.999Z");
    QTest::newRow("offset, read by the library")
        << QByteArray("@msgid=m1;%1") << QByteArray("2025-03-30T03:59:58.250+02:00") << at;
    QTest::newRow("no such day") << QByteArray("@%1") << QByteArray("2025-02-29T01:00:00.000Z") << QString();
    QTest::newRow("hour 24, read by the library")
        << QByteArray("@%1") << QByteArray("2025-03-30T24:00:00.000Z") << QStringLiteral("2025-03-31T00:00:00.000Z");
    QTest::newRow("minute 60") << QByteArray("@%1") << QByteArray("2025-03-30T01:60:00.000Z") << QString();
    QTest::newRow("not a time") << QByteArray("@msgid=m1;%1") << QByteArray("yesterday") << QString();
}

void tst_Irc::serverTimeTag()
{
    QFETCH(QByteArray, tags);
    QFETCH(QByteArray, time);
    QFETCH(QString, expected);
    EventLog log(session);
    STEP(logInOffering("server-time message-tags"));
    server->send(":me!i@h JOIN #c");
    STEP(mark());
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QByteArray tagged = tags;
    tagged.replace("%1", "time=" + time);
    // A vendor's tag that ends in "time" is not the time.
    server->send(tagged + ";example.com/time=1 :bob!b@h PRIVMSG #c :hello; time=there");
    STEP(mark());
    const QList<BufferEvent> lines = log.messages(QStringLiteral("#c"));
    QCOMPARE(lines.size(), 1);
    const BufferEvent& line = lines.first();
    QCOMPARE(line.text, QStringLiteral("hello; time=there"));
    QCOMPARE(line.origin, QStringLiteral("bob"));
    if (expected.isEmpty()) {
        QVERIFY2(line.time >= before, qPrintable(line.time.toString(Qt::ISODateWithMs)));
    } else {
        QCOMPARE(line.time.toMSecsSinceEpoch(), QDateTime::fromString(expected, Qt::ISODateWithMs).toMSecsSinceEpoch());
        QCOMPARE(line.time.offsetFromUtc(), line.time.toLocalTime().offsetFromUtc());
    }
    QCOMPARE(line.tags.value(QStringLiteral("time")), QString::fromLatin1(time));
    QCOMPARE(line.tags.value(QStringLiteral("example.com/time")), QStringLiteral("1"));
    QCOMPARE(line.tags.value(QStringLiteral("msgid")), tags.contains("msgid") ? QStringLiteral("m1") : QString());
    QCOMPARE(line.tags.value(QStringLiteral("+x")), tags.contains("+x") ? QStringLiteral("y") : QString());
}

// A batch open past its bound (60 s on the session's clock) is closed:
// its later lines are live. Without the batch capability none is followed.
void tst_Irc::historyBatchIsBounded_data()
{
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<bool>("followed");
    QTest::newRow("batch") << QByteArray("batch") << true;
    QTest::newRow("no batch capability") << QByteArray("echo-message") << false;
}

void tst_Irc::historyBatchIsBounded()
{
    QFETCH(QByteArray, offer);
    QFETCH(bool, followed);
    ManualClock* clock = useManualClock();
    EventLog log(session);
    STEP(logInOffering(offer));
    server->send(":me!i@h JOIN #c\n" + prefix + "BATCH +p znc.in/playback #c\n"
                 + "@batch=p :bob!b@h PRIVMSG #c :replayed");
    STEP(mark());
    clock->advance(61 * 1000);
    server->send("@batch=p :bob!b@h PRIVMSG #c :too late for the batch");
    STEP(mark());
    const QList<BufferEvent> lines = log.messages(QStringLiteral("#c"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).history, followed);
    QCOMPARE(lines.at(1).history, false);
}
