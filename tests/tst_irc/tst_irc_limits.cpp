// The bounds against a flooding or hostile server: one read chain and a
// bounded read buffer, a bounded output, bounded collectors (MOTD, whois,
// names), the nick retry, the commands after login once per registration,
// the time-outs on a manual clock and the passwords dropped after login.
// Bounds are checked by their effects and sizes, never by times.
#include "tst_irc.h"

#include "clock.h"
#include "fixtureserver.h"
#include "myircsession.h"
#include "recorder.h"
#include "testcert.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sys/socket.h>

namespace {

/// The session's connected socket (the connection's, a child of the
/// session; a TLS socket's own plain socket beneath is not it).
QAbstractSocket* sessionSocket(MyIrcSession* session)
{
    for (QAbstractSocket* socket : session->findChildren<QAbstractSocket*>()) {
        if (socket->state() == QAbstractSocket::ConnectedState && !qobject_cast<QAbstractSocket*>(socket->parent()))
            return socket;
    }
    return nullptr;
}

/// A server that takes connections and then neither reads nor writes,
/// unless told to write. Its receive window is small, and the socket it
/// accepts stops taking bytes at once, so what a client writes piles up
/// on the client's side.
class DeafServer : public QObject
{
public:
    DeafServer()
    {
        server.listen(QHostAddress::LocalHost);
        const int small = 4096;
        ::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = server.nextPendingConnection()) {
                next->setReadBufferSize(1);
                next->setParent(this);
                client = next;
                ++connections;
            }
        });
    }

    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    QPointer<QTcpSocket> client;
    int connections = 0;
};

/// "<nick>|<text>" of the session's buffers' messages, in order.
class MessageLog : public QObject
{
public:
    explicit MessageLog(MyIrcSession* session)
    {
        connect(session, &MyIrcSession::bufferAdded, this, [this](MyIrcBuffer* buffer) {
            connect(buffer, &MyIrcBuffer::event, this, [this](const BufferEvent& event) {
                if (event.kind == BufferEvent::Message)
                    texts << event.text;
            });
        });
    }

    QStringList texts;
};

/// The session's server buffer's events of one kind.
class KindLog : public QObject
{
public:
    KindLog(MyIrcBuffer* buffer, BufferEvent::Kind kind)
    {
        connect(buffer, &MyIrcBuffer::event, this, [this, kind](const BufferEvent& event) {
            if (event.kind == kind)
                events << event;
        });
    }

    QList<BufferEvent> events;
};

QByteArray repeated(const QByteArray& line, int times)
{
    QByteArray lines;
    lines.reserve((line.size() + 2) * times);
    for (int i = 0; i < times; ++i)
        lines += line + "\r\n";
    return lines;
}

} // namespace

void tst_Irc::oneReadChainThroughAFlood_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("clear text") << false;
    QTest::newRow("TLS") << true;
}

// A flood of several times the read buffer arrives whole and in order
// (reading goes on while the full buffer says nothing new), while readyRead
// storms never start a second chain of read passes.
void tst_Irc::oneReadChainThroughAFlood()
{
    QFETCH(bool, secure);
    TestCert cert;
    if (secure) {
        QVERIFY2(cert.generate(QStringLiteral("127.0.0.1")), qPrintable(cert.error()));
        server->enableTls(cert.certificate(), cert.key());
        session->setSecure(true);
        session->setTrustedCertificates({{server->port(), QString::fromLatin1(cert.fingerprint())}});
    }
    STEP(logIn());
    QAbstractSocket* socket = sessionSocket(session);
    QVERIFY(socket);
    QCOMPARE(socket->readBufferSize(), qint64(MyIrcSession::readBufferBytes));

    MessageLog log(session);
    const int count = 6000; // about 6 times the read buffer
    QByteArray flood;
    for (int i = 0; i < count; ++i)
        flood += ":bob!b@h PRIVMSG me :line " + QByteArray::number(i) + " " + QByteArray(40, 'x') + "\r\n";
    QVERIFY(flood.size() > 4 * MyIrcSession::readBufferBytes);
    server->sendRaw(flood);
    QTRY_VERIFY_WITH_TIMEOUT(!log.texts.isEmpty(), testTimeoutMs);
    int mostQueued = 0;
    while (log.texts.size() < count) {
        const int before = log.texts.size();
        for (int i = 0; i < 20; ++i) {
            emit socket->readyRead();
            mostQueued = qMax(mostQueued, session->queuedReadPasses());
        }
        QTRY_VERIFY_WITH_TIMEOUT(log.texts.size() > before, testTimeoutMs);
    }
    // Never more than one pass waiting, however many readyRead come. Over
    // TLS the lines may arrive in pieces small enough to be handled at
    // once, so there a storm need not meet a waiting pass at all.
    if (secure)
        QVERIFY2(mostQueued <= 1, qPrintable(QString::number(mostQueued)));
    else
        QCOMPARE(mostQueued, 1);
    QCOMPARE(log.texts.size(), count);
    for (int i = 0; i < count; i += 997)
        QVERIFY2(log.texts.at(i).startsWith(QStringLiteral("line %1 ").arg(i)), qPrintable(log.texts.at(i)));
    STEP(mark());
    QCOMPARE(session->queuedReadPasses(), 0);
}

// The session says it caught up only with nothing left to handle (no pass
// waiting, nothing in the socket), right after the slice that emptied it:
// once at the end of a flood (and maybe where the flood paused), once for a
// line on a quiet link. Whether input waits is told from the system's
// buffer too, before the socket has read anything.
void tst_Irc::caughtUpOnceTheLinesAreIn()
{
    STEP(logIn());
    QAbstractSocket* socket = sessionSocket(session);
    QVERIFY(socket);
    MessageLog log(session);
    struct CaughtUp
    {
        int messages;
        int queuedPasses;
        qint64 unread;
        int slices; // linesHandled() so far
    };
    QList<CaughtUp> caught;
    int slices = 0;
    connect(session, &MyIrcSession::linesHandled, this, [&slices] { ++slices; });
    connect(session, &MyIrcSession::caughtUp, this, [&] {
        caught.append({log.texts.size(), session->queuedReadPasses(), socket->bytesAvailable(), slices});
    });

    const int count = 3000;
    server->sendRaw(repeated(":bob!b@h PRIVMSG me :" + QByteArray(40, 'x'), count));
    QTRY_VERIFY_WITH_TIMEOUT(!caught.isEmpty() && caught.last().messages == count, testTimeoutMs);
    QVERIFY2(slices > caught.size(), qPrintable(QStringLiteral("%1 slices, %2").arg(slices).arg(caught.size())));
    int slicesBefore = 0;
    for (const CaughtUp& at : qAsConst(caught)) {
        QCOMPARE(at.queuedPasses, 0);
        QCOMPARE(at.unread, qint64(0));
        QVERIFY(at.slices > slicesBefore); // each after a slice of its own
        slicesBefore = at.slices;
    }

    // Input waits while bytes are in the system's buffer and nothing has
    // read them yet (no pass of the event loop in between), and no more once
    // they are handled.
    QVERIFY(!session->hasInputWaiting());
    const int before = caught.size();
    server->sendRaw(":bob!b@h PRIVMSG me :one more\r\n");
    QDeadlineTimer arrival(testTimeoutMs);
    while (!session->hasInputWaiting() && !arrival.hasExpired())
        QThread::yieldCurrentThread();
    QVERIFY(session->hasInputWaiting());
    QCOMPARE(log.texts.size(), count);
    QTRY_COMPARE_WITH_TIMEOUT(log.texts.size(), count + 1, testTimeoutMs);
    QVERIFY(!session->hasInputWaiting());
    QTRY_COMPARE_WITH_TIMEOUT(caught.size(), before + 1, testTimeoutMs);
    QCOMPARE(caught.last().messages, count + 1);
    QCOMPARE(caught.last().slices, slices);
}

// A server that does not read what we send (our PONGs pile up) is a dead
// link once more than the bound waits: a red line, the connection closes
// and the reconnect plan starts.
void tst_Irc::outputBoundEndsTheLink()
{
    ManualClock* clock = useManualClock();
    DeafServer deaf;
    QVERIFY(deaf.port() != 0);
    session->setAutoReconnectDelay(10);
    QSignalSpy failed(session, &MyIrcSession::linkFailed);
    QSignalSpy disconnected(session, &MyIrcSession::disconnected);
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), deaf.port());
    QTRY_VERIFY_WITH_TIMEOUT(deaf.client, testTimeoutMs);
    deaf.client->write(":irc.fixture.test 001 me :Welcome\r\n");

    // PINGs as fast as the client takes them; each asks for a PONG of the same size.
    const QByteArray pings = repeated("PING :" + QByteArray(400, 'p'), 256);
    qint64 sent = 0;
    while (failed.isEmpty() && deaf.client && sent < 256LL * 1024 * 1024) {
        if (deaf.client->bytesToWrite() < 4 * pings.size()) {
            deaf.client->write(pings);
            sent += pings.size();
        }
        QTest::qWait(1);
    }
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).value<MyIrcSession::LinkFailure>(), MyIrcSession::LinkFailure::OutputBacklog);
    QCOMPARE(failed.at(0).at(1).toString(),
             QStringLiteral("The server is not reading what we send (over 1 MiB waiting)"));
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, testTimeoutMs);
    QVERIFY(!session->isSocketConnected());
    QCOMPARE(clock->activeTimers(), 1); // the wait before the next attempt
    clock->advance(10 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(deaf.connections, 2, testTimeoutMs);
}

void tst_Irc::collectorsAreBounded_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("part"); // one line of the endless answer, %1: its number
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<int>("bound");        // parts shown before the cut
    QTest::addColumn<int>("partsPerLine"); // parts one line carries
    const QByteArray s = ":irc.fixture.test ";
    QTest::newRow("motd") << s + "375 me :- MOTD -" << s + "372 me :- line %1" << s + "376 me :End of MOTD"
                          << MyIrcSession::maxMotdLines << 1;
    QTest::newRow("whois") << s + "311 me bob b h * :Bob" << s + "319 me bob :#c%1" << s + "318 me bob :End of WHOIS"
                           << MyIrcSession::maxWhoisReplies << 1;
    QTest::newRow("names") << QByteArray() << s + "353 me = #chan :%1" << s + "366 me #chan :End of NAMES"
                           << MyIrcSession::maxListedNames << 50;
}

// An answer that does not end is shown as it stands once it passes its
// bound, with a last line that says it was cut; the rest of it is dropped
// as it comes (its end shows nothing more), and the next answer is whole.
void tst_Irc::collectorsAreBounded()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, part);
    QFETCH(QByteArray, end);
    QFETCH(int, bound);
    QFETCH(int, partsPerLine);
    STEP(logIn());
    STEP(joinChannel());
    MyIrcBuffer* channel = session->findBuffer(QStringLiteral("#chan"));
    QVERIFY(channel);
    const bool names = start.isEmpty();
    const BufferEvent::Kind kind = names ? BufferEvent::Names
        : part.contains(" 372 ")         ? BufferEvent::Motd
                                         : BufferEvent::Whois;
    KindLog log(names ? channel : session->defaultBuffer(), kind);

    // Twice the bound, then the end.
    auto line = [&](int n) {
        QByteArray text;
        for (int i = 0; i < partsPerLine; ++i)
            text += (i ? " n" : "n") + QByteArray::number(n * partsPerLine + i);
        return QByteArray(part).replace("%1", names ? text : QByteArray::number(n));
    };
    QByteArray lines = start.isEmpty() ? QByteArray() : start + "\r\n";
    const int count = 2 * bound / partsPerLine;
    for (int n = 0; n < count; ++n)
        lines += line(n) + "\r\n";
    server->sendRaw(lines);
    STEP(mark());
    QCOMPARE(log.events.size(), 1);
    const BufferEvent cut = log.events.takeFirst();
    if (names) {
        QCOMPARE(cut.params.size(), bound);
        QCOMPARE(channel->nickRows().size(), bound);
    } else if (kind == BufferEvent::Motd) {
        QCOMPARE(cut.params.size(), bound + 1);
        QCOMPARE(cut.params.first(), QStringLiteral("- line 0"));
        QCOMPARE(cut.params.last(), QStringLiteral("(cut: more than %1 lines)").arg(bound));
    } else {
        QCOMPARE(cut.replies.size(), bound + 1);
        QCOMPARE(cut.replies.first(), (QStringList{"me", "bob", "b", "h", "*", "Bob"}));
        QCOMPARE(cut.replies.last().last(), QStringLiteral("(cut: more than %1 replies)").arg(bound));
    }

    server->send(end);
    STEP(mark());
    QCOMPARE(log.events.size(), 0); // what came after the cut was not kept
    if (names)
        QCOMPARE(channel->nickRows().size(), bound);

    // The next answer is whole again.
    server->send((start.isEmpty() ? QByteArray() : start + "\n") + line(0) + "\n" + line(1) + "\n" + end);
    STEP(mark());
    QCOMPARE(log.events.size(), 1);
    const int whole = names ? 2 * partsPerLine : kind == BufferEvent::Whois ? 3 : 2;
    QCOMPARE(names || kind == BufferEvent::Motd ? log.events.first().params.size() : log.events.first().replies.size(),
             whole);
}

void tst_Irc::nickRetryIsBounded_data()
{
    QTest::addColumn<QByteArray>("isupport"); // before the login, as a hostile server sends it
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QStringList>("tries");

    QTest::newRow("a huge NICKLEN: ten tries")
        << QByteArray("NICKLEN=2000000000") << "me"
        << QStringList{"me0",      "me01",      "me012",      "me0123",      "me01234",
                       "me012345", "me0123456", "me01234567", "me012345678", "me0123456789"};
    QTest::newRow("a huge NICKLEN: at most 30 characters")
        << QByteArray("NICKLEN=2000000000") << QString(25, QLatin1Char('n'))
        << QStringList{QString(25, 'n') + "0", QString(25, 'n') + "01", QString(25, 'n') + "012",
                       QString(25, 'n') + "0123", QString(25, 'n') + "01234"};
    QTest::newRow("the server's NICKLEN")
        << QByteArray("NICKLEN=9") << "guest" << QStringList{"guest0", "guest01", "guest012", "guest0123"};
    QTest::newRow("no NICKLEN: 30") << QByteArray() << QString(27, QLatin1Char('g'))
                                    << QStringList{QString(27, 'g') + "0", QString(27, 'g') + "01",
                                                   QString(27, 'g') + "012"};
}

// While registering, a nick in use is tried again with a number, never
// longer than min(NICKLEN, 30) and at most ten times; then one red line and
// the wait for /nick, however many refusals still come.
void tst_Irc::nickRetryIsBounded()
{
    QFETCH(QByteArray, isupport);
    QFETCH(QString, nick);
    QFETCH(QStringList, tries);
    QSignalSpy retries(session, &MyIrcSession::nickRetry);
    QSignalSpy exhausted(session, &MyIrcSession::nickRetryExhausted);
    QSignalSpy ready(session, &MyIrcSession::ready);
    session->setNick(nick);
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    if (!isupport.isEmpty()) // the library takes ISUPPORT in at the end of the MOTD
        server->send(":irc.fixture.test 005 * " + isupport + " :are supported\n:irc.fixture.test 422 * :No MOTD");
    QByteArray refused = nick.toUtf8();
    for (const QString& tried : tries) {
        server->send(":irc.fixture.test 433 * " + refused + " :Nickname is already in use");
        QVERIFY2(server->waitForLine("NICK " + tried.toUtf8(), testTimeoutMs), qPrintable(tried));
        refused = tried.toUtf8();
    }
    // The refusals go on, as fast as the server likes.
    server->sendRaw(repeated(":irc.fixture.test 433 * " + refused + " :Nickname is already in use", 200));
    STEP(mark());
    QCOMPARE(retries.size(), tries.size());
    for (int i = 0; i < retries.size(); ++i)
        QCOMPARE(retries.at(i).at(0).toString(), tries.at(i));
    QCOMPARE(exhausted.size(), 1);
    QCOMPARE(session->requestedNick(), tries.last());
    int nickLines = 0;
    for (const QByteArray& line : server->receivedLines())
        nickLines += line.startsWith("NICK ") ? 1 : 0;
    QCOMPARE(nickLines, 1 + tries.size());

    // /nick asks again: its refusal gets one more line at most, not a new series.
    server->clear();
    session->setNick(QStringLiteral("other"));
    QVERIFY(server->waitForLine("NICK other", testTimeoutMs));
    server->send(":irc.fixture.test 433 * other :Nickname is already in use");
    STEP(mark());
    QCOMPARE(retries.size() + exhausted.size(), tries.size() + 2);
    QCOMPARE(ready.size(), 0); // an end of the MOTD before the welcome is no login
    server->welcome("other");
    STEP(mark());
    QCOMPARE(session->nick(), QStringLiteral("other"));
    QCOMPARE(ready.size(), 1);
}

// The end of the MOTD repeated (after a long MOTD or alone): the MOTD is
// shown once and ready() comes once; the commands after login hang on it.
void tst_Irc::repeatedEndOfMotdRunsNothingAgain()
{
    QSignalSpy ready(session, &MyIrcSession::ready);
    QSignalSpy registered(session, &MyIrcSession::registered);
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    MyIrcBuffer* status = session->defaultBuffer();
    QVERIFY(status);
    KindLog motd(status, BufferEvent::Motd);
    const QByteArray s = ":irc.fixture.test ";
    server->sendRaw(s + "001 me :Welcome\r\n" + s + "375 me :- MOTD -\r\n" + repeated(s + "372 me :- a line", 500)
                    + repeated(s + "376 me :End of MOTD", 20) + repeated(s + "422 me :No MOTD", 5));
    STEP(mark());
    QCOMPARE(ready.size(), 1);
    QCOMPARE(registered.size(), 1);
    QCOMPARE(motd.events.size(), 1);
    QCOMPARE(motd.events.first().params.size(), 500);
}

// The handshake of a TLS connection that never answers ends after 30
// seconds of the clock, with its own red line and no other; the reconnect
// plan follows.
void tst_Irc::secureHandshakeTimesOut()
{
    ManualClock* clock = useManualClock();
    DeafServer deaf;
    session->setAutoReconnectDelay(10);
    session->setSecure(true);
    QSignalSpy failed(session, &MyIrcSession::linkFailed);
    QSignalSpy secureFailed(session, &MyIrcSession::secureConnectionFailed);
    QSignalSpy connected(session, &MyIrcSession::connected);
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), deaf.port());
    QTRY_VERIFY_WITH_TIMEOUT(deaf.client, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(clock->activeTimers(), 1, testTimeoutMs); // the handshake's
    clock->advance(MyIrcSession::handshakeTimeoutMs - 1);
    QCOMPARE(failed.size(), 0);
    clock->advance(1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).value<MyIrcSession::LinkFailure>(), MyIrcSession::LinkFailure::SecureHandshakeTimeout);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("Secure connection timed out"));
    QCOMPARE(secureFailed.size(), 0);
    QCOMPARE(connected.size(), 0);
    QVERIFY(!session->isSocketConnected());
    QCOMPARE(clock->activeTimers(), 1); // the wait before the next attempt
    clock->advance(10 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(deaf.connections, 2, testTimeoutMs);
}

// A server that takes the connection and never welcomes us (SASL never
// answered included) is left after 60 seconds; the reconnect plan follows.
void tst_Irc::registrationTimesOut()
{
    ManualClock* clock = useManualClock();
    session->setAutoReconnectDelay(10);
    QSignalSpy failed(session, &MyIrcSession::linkFailed);
    QSignalSpy disconnected(session, &MyIrcSession::disconnected);
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    server->send(":irc.fixture.test NOTICE * :*** Looking up your hostname"); // lines are no welcome
    STEP(mark());
    clock->advance(MyIrcSession::registrationTimeoutMs - 1);
    QCOMPARE(failed.size(), 0);
    clock->advance(1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).value<MyIrcSession::LinkFailure>(), MyIrcSession::LinkFailure::RegistrationTimeout);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("Registration timed out"));
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(clock->activeTimers(), 1);
    clock->advance(10 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));

    // welcomed in time: no time-out
    server->welcome("me");
    STEP(mark());
    clock->advance(MyIrcSession::registrationTimeoutMs);
    QCOMPARE(failed.size(), 1);
    QVERIFY(session->isSocketConnected());
}

void tst_Irc::silentServerGetsAPing_data()
{
    QTest::addColumn<bool>("answers");
    QTest::newRow("answered") << true;
    QTest::newRow("never answered") << false;
}

// 120 seconds without a line: a PING. Any line within 60 seconds answers
// it; none ends the link as "Connection timed out", and the reconnect plan
// follows. A server that talks is never asked.
void tst_Irc::silentServerGetsAPing()
{
    QFETCH(bool, answers);
    ManualClock* clock = useManualClock();
    session->setAutoReconnectDelay(10);
    QSignalSpy failed(session, &MyIrcSession::linkFailed);
    STEP(logIn());
    server->clear();

    // talking at 100 s: nothing asked at 120 s
    clock->advance(100 * 1000);
    server->send(":bob!b@h PRIVMSG me :still here");
    STEP(mark());
    clock->advance(20 * 1000);
    STEP(markWire());
    QCOMPARE(wireLines(), QStringList());
    clock->advance(MyIrcSession::silenceBeforePingMs - 20 * 1000 - 1);
    STEP(markWire());
    QCOMPARE(wireLines(), QStringList());
    clock->advance(1);
    QVERIFY(server->waitForLine("PING :127.0.0.1", testTimeoutMs));

    if (answers) {
        server->send(":irc.fixture.test PONG irc.fixture.test :127.0.0.1");
        STEP(mark());
    }
    clock->advance(MyIrcSession::pingTimeoutMs);
    if (answers) {
        QCOMPARE(failed.size(), 0);
        QVERIFY(session->isSocketConnected());
        server->clear();
        clock->advance(MyIrcSession::silenceBeforePingMs - MyIrcSession::pingTimeoutMs);
        QVERIFY(server->waitForLine("PING :127.0.0.1", testTimeoutMs)); // silent again
        return;
    }
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).value<MyIrcSession::LinkFailure>(), MyIrcSession::LinkFailure::PingTimeout);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("Connection timed out"));
    QVERIFY(!session->isSocketConnected());
    QCOMPARE(clock->activeTimers(), 1);
    clock->advance(10 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
}

// The passwords are dropped once the registration is done; a reconnection
// of the session's own asks the source for them again and sends those.
void tst_Irc::passwordsAreDroppedAfterLogin()
{
    ManualClock* clock = useManualClock();
    session->setAutoReconnectDelay(10);
    int asked = 0;
    session->setPasswordSource([&asked](const auto& deliver) {
        ++asked;
        deliver(QStringLiteral("server-two"), QStringLiteral("account-two"));
    });
    session->setServerPassword(QStringLiteral("server-one"));
    session->setAccountLogin(QStringLiteral("me"), QStringLiteral("account-one"));
    QVERIFY(session->holdsPasswords());
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    QVERIFY(server->receivedLines().contains("PASS :server-one"));
    QVERIFY(session->holdsPasswords()); // until the welcome
    server->welcome("me");
    STEP(mark());
    QVERIFY(!session->holdsPasswords());
    QCOMPARE(asked, 0);

    // an attempt that fails before its welcome keeps the new ones for the next
    QSignalSpy attempts(session, &MyIrcSession::attemptFailed);
    server->clear();
    server->dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 1, testTimeoutMs);
    QCOMPARE(clock->activeTimers(), 1);
    clock->advance(10 * 1000);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    QCOMPARE(asked, 1);
    QVERIFY(server->receivedLines().contains("PASS :server-two"));
    QVERIFY(session->holdsPasswords());
    server->clear();
    server->dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 2, testTimeoutMs);
    QCOMPARE(clock->activeTimers(), 1);
    clock->advance(10 * 1000);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    QCOMPARE(asked, 1);
    QVERIFY(server->receivedLines().contains("PASS :server-two"));
}
