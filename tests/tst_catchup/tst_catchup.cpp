// "While you were away": after more than ten minutes behind the host's
// other pages, the IRC page lists the mentions and private messages it
// got meanwhile and its busiest channels, from ngircd with real peers; the
// page's clock is a manual one, so the absence takes no time.
#include "catchup.h"
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "step.h"
#include "tabwidget.h"
#include "testmain.h"

#include <QTextBlock>
#include <QTextBrowser>

class tst_CatchUp : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanup();

    void opensOnlyWhenSomethingWasMissed_data();
    void opensOnlyWhenSomethingWasMissed();
    void listsWhatWasMissedAsText();
    void entryShowsItsLine();
    void boundedEntries();
    void opensAfterAReconnection_data();
    void opensAfterAReconnection();

private:
    /// The plug-in as alice in #room with two peers there (fresh nicks each
    /// time, on the server shared by the tests), on the manual clock.
    void startInRoom();
    /// The page behind another page of the host for minutes; while away,
    /// with missed set, bob names alice in #room, carol says three lines and
    /// bob writes to alice in private. Then the page in front again.
    void awayFor(int minutes, bool missed);
    QString bob;
    QString carol;
    IrcPeer* bobPeer = nullptr;
    IrcPeer* carolPeer = nullptr;
    int run = 0;
};

void tst_CatchUp::cleanup()
{
    keepServer = true;
    tearDown();
}

void tst_CatchUp::startInRoom()
{
    STEP(reuseServer());
    STEP(startPluginOnServer(QStringLiteral("alice"), {QStringLiteral("/join #room")}));
    QVERIFY(waitLine("#room", "alice has joined #room"));
    useManualClock();
    // The lines so far bear the system's time: the manual clock goes on from there.
    clock.advance(qMax<qint64>(0, clock.now().msecsTo(QDateTime::currentDateTimeUtc())) + 1000);
    ++run;
    bob = QStringLiteral("bob%1").arg(run);
    carol = QStringLiteral("carol%1").arg(run);
    bobPeer = addPeer(bob, QStringLiteral("#room"));
    carolPeer = addPeer(carol, QStringLiteral("#room"));
    QVERIFY(bobPeer && carolPeer);
    QVERIFY(waitLine("#room", carol + " has joined #room"));
    host->window.show();
}

void tst_CatchUp::awayFor(int minutes, bool missed)
{
    host->window.tabWidget()->setCurrentIndex(0);
    clock.advance(minutes * 60 * 1000);
    if (missed) {
        bobPeer->sendRaw("PRIVMSG #room :alice: <b>look</b> & see");
        for (int i = 1; i <= 3; ++i)
            carolPeer->sendRaw("PRIVMSG #room :chatter " + QByteArray::number(i));
        bobPeer->sendRaw("PRIVMSG alice :psst <i>x</i>");
        QVERIFY(waitLine("#room", "chatter 3"));
        QVERIFY(waitLine(bob, "psst <i>x</i>"));
    }
    QVERIFY(!host->chat->catchUpView()); // not while the page is behind
    host->window.tabWidget()->setCurrentIndex(1);
}

void tst_CatchUp::opensOnlyWhenSomethingWasMissed_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("missed");
    QTest::addColumn<bool>("opens");
    QTest::newRow("11 minutes, missed") << 11 << true << true;
    QTest::newRow("9 minutes, missed") << 9 << true << false;
    QTest::newRow("11 minutes, nothing") << 11 << false << false;
}

void tst_CatchUp::opensOnlyWhenSomethingWasMissed()
{
    QFETCH(int, minutes);
    QFETCH(bool, missed);
    QFETCH(bool, opens);
    STEP(startInRoom());
    STEP(awayFor(minutes, missed));
    QCOMPARE(host->chat->catchUpView() != nullptr, opens);
    if (!opens)
        return;
    CatchUpView* view = host->chat->catchUpView();
    QVERIFY(view->isVisible());
    QTest::keyClick(view->browser(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!host->chat->catchUpView(), testTimeoutMs);
    // Back once more at once: what was shown is not shown again.
    host->window.tabWidget()->setCurrentIndex(0);
    host->window.tabWidget()->setCurrentIndex(1);
    QVERIFY(!host->chat->catchUpView());
}

void tst_CatchUp::listsWhatWasMissedAsText()
{
    STEP(startInRoom());
    STEP(awayFor(11, true));
    QVERIFY(host->chat->catchUpView());
    const QString text = host->chat->catchUpView()->text();
    // time, network, where, <who>, the line (isolated: its direction is its own)
    const QString line = QStringLiteral(" %1 <%2> \u2068%3\u2069");
    QVERIFY2(text.contains(line.arg("#room", bob, "alice: <b>look</b> & see")), qPrintable(text));
    QVERIFY2(text.contains(line.arg(bob, bob, "psst <i>x</i>")), qPrintable(text));
    QVERIFY2(text.contains("#room: 4 new lines"), qPrintable(text));
    QVERIFY(!text.contains("chatter")); // plain lines are counted, not listed
}

// The link of the mention, as the view made it, brings #room in front at that line.
void tst_CatchUp::entryShowsItsLine()
{
    STEP(startInRoom());
    host->chat->selectTab(QStringLiteral("Status"));
    STEP(awayFor(11, true));
    CatchUpView* view = host->chat->catchUpView();
    QVERIFY(view);
    QString href;
    for (QTextBlock block = view->browser()->document()->begin(); block.isValid() && href.isEmpty();
         block = block.next()) {
        if (!block.text().contains("look"))
            continue;
        for (auto it = block.begin(); !it.atEnd() && href.isEmpty(); ++it)
            href = it.fragment().charFormat().anchorHref();
    }
    QVERIFY(!href.isEmpty());
    emit view->browser()->anchorClicked(QUrl(href));
    ChatTab* room = host->tab(QStringLiteral("#room"));
    QCOMPARE(host->chat->tabWidget()->currentWidget(), room);
    QVERIFY2(room->view()->textCursor().block().text().contains("<b>look</b>"),
             qPrintable(room->view()->textCursor().block().text()));
}

// Past maxEntries the record keeps counting and says how many more.
void tst_CatchUp::boundedEntries()
{
    STEP(startInRoom());
    host->window.tabWidget()->setCurrentIndex(0);
    clock.advance(11 * 60 * 1000);
    const int sent = CatchUpLog::maxEntries + 3;
    QByteArray lines;
    for (int i = 1; i <= sent; ++i)
        lines += "PRIVMSG alice :n" + QByteArray::number(i) + "\r\n";
    bobPeer->sendRaw(lines.chopped(2));
    QVERIFY(waitLine(bob, "n" + QString::number(sent)));
    host->window.tabWidget()->setCurrentIndex(1);
    QVERIFY(host->chat->catchUpView());
    const QString text = host->chat->catchUpView()->text();
    QVERIFY2(text.contains("and 3 more"), qPrintable(text.right(200)));
    QVERIFY(text.contains("\u2068n200\u2069"));
    QVERIFY(!text.contains("\u2068n201\u2069"));
}

// The link down for a while, with the page in front: once the login again
// is through and its lines have settled (a replayed mention and a private
// message among them), the view opens if the link was down long enough.
// The scripted server, which drops the link and replays as told.
void tst_CatchUp::opensAfterAReconnection_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("opens");
    QTest::newRow("down 11 minutes") << 11 << true;
    QTest::newRow("down 5 minutes") << 5 << false;
}

void tst_CatchUp::opensAfterAReconnection()
{
    QFETCH(int, minutes);
    QFETCH(bool, opens);
    STEP(startPluginOnFixture("alice"));
    useManualClock();
    clock.advance(qMax<qint64>(0, clock.now().msecsTo(QDateTime::currentDateTimeUtc())) + 1000);
    host->window.show();
    QVERIFY(syncFixture(":alice!u@h JOIN #room"));
    QTRY_VERIFY_WITH_TIMEOUT(host->tab(QStringLiteral("#room")), testTimeoutMs);
    fixture->clear();
    fixture->dropClient();
    QTRY_VERIFY_WITH_TIMEOUT(!host->chat->session()->isSocketConnected(), testTimeoutMs);
    clock.advance(qint64(minutes) * 60 * 1000); // the reconnection's wait is over on the way
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    fixture->welcome("alice");
    QVERIFY(
        syncFixture(":alice!u@h JOIN #room\r\n"
                    ":bob!b@h PRIVMSG #room :alice: are you back?\r\n"
                    ":bob!b@h PRIVMSG alice :psst"));
    QVERIFY(waitLine("bob", "psst"));
    QVERIFY(!host->chat->catchUpView()); // the lines have not settled yet
    clock.advance(CatchUp::settleMs);
    QCOMPARE(host->chat->catchUpView() != nullptr, opens);
    if (!opens)
        return;
    const QString text = host->chat->catchUpView()->text();
    QVERIFY2(text.contains("alice: are you back?"), qPrintable(text));
    QVERIFY2(text.contains("psst"), qPrintable(text));
}

IRC_TEST_MAIN(tst_CatchUp)
#include "tst_catchup.moc"
