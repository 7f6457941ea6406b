// The reconnect plan, timed by a manual clock: the waits are the clock's,
// so no test waits real seconds for them, and an attempt that is not due
// is shown not to start by the clock's timer still running. While a
// connection is up, the link watch (registration, then the server's
// silence) is the one timer that runs; a failed attempt stops it.
#include "tst_irc.h"

#include "clock.h"
#include "fixtureserver.h"
#include "freeports.h"
#include "myircsession.h"
#include "recorder.h"

// After a lost connection the next attempt waits for the delay, to the millisecond.
void tst_Irc::lostConnectionWaitsForTheDelay()
{
    ManualClock* clock = useManualClock();
    session->setAutoReconnectDelay(10);
    STEP(logIn());
    QCOMPARE(clock->activeTimers(), 1); // the link watch
    server->dropClient();
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains(QStringLiteral("session|disconnected")), testTimeoutMs);
    QCOMPARE(clock->activeTimers(), 1);
    clock->advance(9999);
    QCOMPARE(clock->activeTimers(), 1); // not due yet
    QCOMPARE(server->connectionCount(), 1);
    clock->advance(1);
    QCOMPARE(clock->activeTimers(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs));
}

// A server that closes the link with ERROR is asked again after the delay,
// then twice as long each time, until a login succeeds.
void tst_Irc::serverErrorDoublesTheWait()
{
    ManualClock* clock = useManualClock();
    session->setAutoReconnectDelay(10);
    STEP(logIn());
    QSignalSpy failed(session, &MyIrcSession::attemptFailed);
    for (const int seconds : {10, 20, 40}) {
        const int connections = server->connectionCount();
        server->clear();
        server->send("ERROR :Closing Link: me (K-lined)");
        STEP(mark());
        QCOMPARE(session->autoReconnectDelay(), seconds);
        const int failures = failed.size();
        server->dropClient();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), failures + 1, testTimeoutMs);
        QCOMPARE(clock->activeTimers(), 1);
        clock->advance(seconds * 1000 - 1);
        QCOMPARE(clock->activeTimers(), 1);
        QCOMPARE(server->connectionCount(), connections);
        clock->advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), connections + 1, testTimeoutMs);
        QVERIFY(server->waitForLine("USER ", testTimeoutMs));
    }
    server->welcome("me");
    STEP(mark());
    QCOMPARE(session->autoReconnectDelay(), 10);
}

void tst_Irc::noReconnectAfterAskingToLeave_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("quit") << "quit";
    QTest::newRow("quit, a reason longer than a line") << "long quit";
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("reconnect off") << "never";
}

void tst_Irc::noReconnectAfterAskingToLeave()
{
    QFETCH(QString, how);
    ManualClock* clock = useManualClock();
    session->setAutoReconnectDelay(how == QLatin1String("never") ? -1 : 10);
    STEP(logIn());
    if (how == QLatin1String("quit")) {
        QVERIFY(session->quit(QStringLiteral("bye")));
        QVERIFY(server->waitForLine("QUIT :bye", testTimeoutMs));
        server->dropClient();
    } else if (how == QLatin1String("long quit")) {
        // Three bytes a character: 200 of them are 600 bytes, cut where a
        // line of 512 ends, between characters.
        const QString reason = QString(200, QChar(0xFFFD));
        QVERIFY(session->quit(reason));
        QVERIFY(server->waitForLine("QUIT :", testTimeoutMs));
        const QList<QByteArray> quits = server->receivedLinesWith("QUIT :");
        QCOMPARE(quits.size(), 1);
        const QByteArray sent = quits.first();
        QVERIFY2(sent.size() + 2 <= 512 && sent.size() + 2 > 512 - 3, sent.constData());
        QVERIFY(reason.toUtf8().startsWith(sent.mid(6)));
        server->dropClient();
    } else if (how == QLatin1String("disconnect")) {
        session->disconnectFromServer();
    } else {
        server->dropClient();
    }
    QTRY_VERIFY_WITH_TIMEOUT(recorder->events.contains(QStringLiteral("session|disconnected")), testTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!server->hasClient(), testTimeoutMs);
    QCOMPARE(clock->activeTimers(), 0);
    clock->advance(3600 * 1000);
    QCOMPARE(server->connectionCount(), 1);

    // asking again starts afresh, and a lost connection is retried again
    if (how != QLatin1String("never")) {
        QSignalSpy failed(session, &MyIrcSession::attemptFailed);
        session->connectToServer(QStringLiteral("127.0.0.1"), server->port());
        QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
        QVERIFY(server->waitForClient(testTimeoutMs));
        server->dropClient();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, testTimeoutMs);
        QCOMPARE(clock->activeTimers(), 1);
    }
}

// "A - A+2" with the server at A+2: the ports of a round are tried at once,
// one after another; a new round waits for the delay.
void tst_Irc::portRangeRoundsOnTheClock()
{
    const quint16 first = FreePorts::range(3);
    QVERIFY(first != 0);
    QVERIFY(server->listenAt(first + 2));
    ManualClock* clock = useManualClock();
    session->setAutoReconnectDelay(10);
    QSignalSpy failed(session, &MyIrcSession::attemptFailed);
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), first, first + 2);
    QVERIFY(server->waitForLine("USER ", testTimeoutMs)); // no wait on the way: the clock never moved
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed.at(0).at(0).value<quint16>(), quint16(first + 1));
    QCOMPARE(failed.at(1).at(0).value<quint16>(), quint16(first + 2));
    server->welcome("me");
    STEP(mark());

    // lost at the last port: the next round starts at the first, after the delay
    server->dropClient();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 3, testTimeoutMs);
    QCOMPARE(failed.at(2).at(0).value<quint16>(), first);
    QCOMPARE(clock->activeTimers(), 1);
    clock->advance(10 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(server->connectionCount(), 2, testTimeoutMs);
    QCOMPARE(failed.size(), 5);
    QCOMPARE(session->port(), quint16(first + 2));

    // no server at all: one round at once, then a wait before the next
    server->dropClient();
    QVERIFY(server->listenAt(FreePorts::one()));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 6, testTimeoutMs);
    QCOMPARE(clock->activeTimers(), 1);
    const int before = failed.size();
    clock->advance(10 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), before + 3, testTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(clock->activeTimers(), 1, testTimeoutMs);
    QCOMPARE(failed.last().at(0).value<quint16>(), first);
}
