// "While you were away": after more than ten minutes behind the host's
// other pages, the IRC page lists the mentions and private messages it
// got meanwhile and its busiest channels, from ngircd with real peers; the
// page's clock is a manual one, so the absence takes no time.
#include "catchup.h"
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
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

IRC_TEST_MAIN(tst_CatchUp)
#include "tst_catchup.moc"
