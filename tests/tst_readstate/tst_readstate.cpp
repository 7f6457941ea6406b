// Read markers shared with the server (draft/read-marker): the server's
// marker moves the "where you left off" line and clears a tab read
// elsewhere; a tab the user looks at sends its newest line's time, at most
// once per tab every few seconds. No Debian server keeps read markers, so
// the scripted server plays one.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "myircsession.h"
#include "readsync.h"
#include "step.h"
#include "tabwidget.h"
#include "testmain.h"

#include <QTabBar>

namespace {

const QColor unread = ChatWidget::activityColor;
const QColor read(0, 0, 0, 255);

// "@time=2030-01-01T10:MM:00.000Z :bob!b@h PRIVMSG #room :TEXT"
QByteArray messageAt(int minute, const QByteArray& text)
{
    return "@time=2030-01-01T10:" + QByteArray::number(minute).rightJustified(2, '0')
        + ":00.000Z :bob!b@h PRIVMSG #room :" + text;
}

QByteArray stamp(int minute)
{
    return "timestamp=2030-01-01T10:" + QByteArray::number(minute).rightJustified(2, '0') + ":00.000Z";
}

} // namespace

class tst_ReadState : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanup();

    void markerFromServer_data();
    void markerFromServer();
    void seenTabSendsItsNewestLine();
    void markersAreThrottledPerTab();
    void neverOlderThanTheServers();
    void nothingWithoutTheCapability();

private:
    /// The plug-in on the scripted server as "me", with the capabilities
    /// (none: the server offers none), in #room behind the Status tab, on
    /// the manual clock, the host window shown.
    void startInRoom(const QByteArray& capabilities);
    QColor colourOf(const QString& label) const
    {
        TabWidget* tabs = host->chat->tabWidget();
        return tabs->tabBar()->tabTextColor(tabs->indexOfTab(label));
    }
    /// MARKREAD lines received since the last clear.
    int markReads() const { return fixture->receivedLinesWith("MARKREAD").size(); }
};

void tst_ReadState::cleanup()
{
    tearDown();
}

void tst_ReadState::startInRoom(const QByteArray& capabilities)
{
    STEP(startPluginOnFixture("me"));
    useManualClock();
    if (!capabilities.isEmpty()) {
        fixture->send(":irc.fixture.test CAP me NEW :" + capabilities);
        QVERIFY(fixture->waitForLine("CAP REQ", testTimeoutMs));
        fixture->send(":irc.fixture.test CAP me ACK :" + capabilities);
        QTRY_VERIFY_WITH_TIMEOUT(host->chat->session()->hasCapability(QStringLiteral("server-time")), testTimeoutMs);
    }
    QVERIFY(
        syncFixture(":me!u@h JOIN #room\r\n"
                    ":srv 353 me = #room :me bob\r\n"
                    ":srv 366 me #room :End of NAMES list"));
    QTRY_VERIFY_WITH_TIMEOUT(host->tab(QStringLiteral("#room")), testTimeoutMs);
    host->chat->selectTab(QStringLiteral("Status"));
    host->window.show();
    fixture->clear();
}

// Two lines at 10:01 and 10:05 came while #room was behind; the server's
// marker says where the reading stopped.
void tst_ReadState::markerFromServer_data()
{
    QTest::addColumn<int>("markerMinute");
    QTest::addColumn<QString>("lineAfter"); // the line the marker is before; empty: no marker
    QTest::addColumn<bool>("stillUnread");
    QTest::newRow("after every line") << 6 << QString() << false;
    QTest::newRow("at the last line") << 5 << QString() << false;
    QTest::newRow("between the lines") << 3 << QString("second") << true;
    QTest::newRow("before every line") << 0 << QString("first") << true;
}

void tst_ReadState::markerFromServer()
{
    QFETCH(int, markerMinute);
    QFETCH(QString, lineAfter);
    QFETCH(bool, stillUnread);
    STEP(startInRoom("server-time message-tags draft/read-marker"));
    QVERIFY(syncFixture(messageAt(1, "first") + "\r\n" + messageAt(5, "second")));
    QVERIFY(waitLine("#room", "second"));
    QCOMPARE(colourOf("#room"), unread);
    ChatView* view = host->tab(QStringLiteral("#room"))->view();
    const int lines = view->lineCount();

    QVERIFY(syncFixture(":irc.fixture.test MARKREAD #room " + stamp(markerMinute)));
    QCOMPARE(colourOf("#room"), stillUnread ? unread : read);
    const int marker = view->readMarkerBlock();
    if (lineAfter.isEmpty()) {
        QCOMPARE(marker, -1);
    } else {
        QVERIFY(marker >= 0);
        const QStringList shown = host->lines(QStringLiteral("#room"));
        QCOMPARE(shown.value(marker).trimmed(), ChatView::readMarkerText());
        QVERIFY2(shown.value(marker + 1).trimmed().endsWith(lineAfter), qPrintable(shown.join('\n')));
    }
    QCOMPARE(view->lineCount(), lines); // the marker is no line
    QCOMPARE(markReads(), 0);           // read elsewhere: nothing to tell the server
}

void tst_ReadState::seenTabSendsItsNewestLine()
{
    STEP(startInRoom("server-time message-tags draft/read-marker"));
    QVERIFY(syncFixture(messageAt(1, "first") + "\r\n" + messageAt(5, "second")));
    QVERIFY(waitLine("#room", "second"));
    QCOMPARE(markReads(), 0); // behind: not seen
    host->chat->selectTab(QStringLiteral("#room"));
    QVERIFY(fixture->waitForLine("MARKREAD #room " + stamp(5), testTimeoutMs));
    QCOMPARE(markReads(), 1);
}

// One marker per tab per interval; what is seen meanwhile goes at its end,
// the newest line only.
void tst_ReadState::markersAreThrottledPerTab()
{
    STEP(startInRoom("server-time message-tags draft/read-marker"));
    QVERIFY(syncFixture(messageAt(1, "first")));
    QVERIFY(waitLine("#room", "first"));
    host->chat->selectTab(QStringLiteral("#room"));
    QVERIFY(fixture->waitForLine("MARKREAD #room " + stamp(1), testTimeoutMs));

    QVERIFY(syncFixture(messageAt(2, "second") + "\r\n" + messageAt(3, "third")));
    QVERIFY(waitLine("#room", "third"));
    clock.advance(ReadSync::intervalMs - 1);
    QVERIFY(syncFixture());
    QCOMPARE(markReads(), 1);
    clock.advance(1);
    QVERIFY(fixture->waitForLine("MARKREAD #room " + stamp(3), testTimeoutMs));
    QVERIFY(syncFixture());
    QCOMPARE(markReads(), 2); // the line at 10:02 never went on its own

    // After a quiet interval a line seen goes at once.
    clock.advance(ReadSync::intervalMs);
    QVERIFY(syncFixture(messageAt(4, "fourth")));
    QVERIFY(fixture->waitForLine("MARKREAD #room " + stamp(4), testTimeoutMs));
}

void tst_ReadState::neverOlderThanTheServers()
{
    STEP(startInRoom("server-time message-tags draft/read-marker"));
    QVERIFY(syncFixture(messageAt(1, "first") + "\r\n:irc.fixture.test MARKREAD #room " + stamp(20)));
    host->chat->selectTab(QStringLiteral("#room"));
    QVERIFY(syncFixture(messageAt(10, "late")));
    QVERIFY(waitLine("#room", "late"));
    clock.advance(ReadSync::intervalMs);
    QVERIFY(syncFixture());
    QCOMPARE(markReads(), 0);
    QVERIFY(!host->chat->session()->markRead(QStringLiteral("#room"),
                                             QDateTime(QDate(2030, 1, 1), QTime(10, 19), Qt::UTC)));
}

void tst_ReadState::nothingWithoutTheCapability()
{
    STEP(startInRoom("server-time message-tags"));
    QVERIFY(syncFixture(messageAt(1, "first")));
    QVERIFY(waitLine("#room", "first"));
    host->chat->selectTab(QStringLiteral("#room"));
    QVERIFY(syncFixture(messageAt(2, "second")));
    clock.advance(ReadSync::intervalMs);
    QVERIFY(syncFixture());
    QCOMPARE(markReads(), 0);
    QVERIFY(!host->chat->session()->markRead(QStringLiteral("#room"), QDateTime::currentDateTimeUtc()));
}

IRC_TEST_MAIN(tst_ReadState)
#include "tst_readstate.moc"
