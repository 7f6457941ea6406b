// A busy channel calmed: the joins, parts and quits of those who have not
// spoken in the last 10 minutes left out (the setting, and a channel's own
// choice from its tab's menu), a netsplit's quits and its heal's joins folded
// into a line each; the log keeps every line all the same. Against the
// scripted server, on the page's manual clock.
#include "chattab.h"
#include "chatwidget.h"
#include "conversationlogs.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "logwriter.h"
#include "noisefilter.h"
#include "settings.h"
#include "step.h"
#include "testmain.h"

#include <QFile>
#include <QMenu>
#include <QTabBar>

class tst_NoiseFilter : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanup();

    void quietPeopleAreHidden();
    void channelChoosesFromItsTabMenu();
    void netsplitFoldsIntoLines();
    void hostileSplitIsBounded();
    void splitReason_data();
    void splitReason();

private:
    /// The plug-in in #room on the scripted server, with nicks listed, on
    /// the manual clock.
    void startInRoom(const QByteArray& nicks, const QVariantMap& extra = {});
    /// The lines of #room's log, once the writer wrote them.
    QStringList roomLog();
};

void tst_NoiseFilter::cleanup()
{
    tearDown();
}

void tst_NoiseFilter::startInRoom(const QByteArray& nicks, const QVariantMap& extra)
{
    STEP(startPluginOnFixture("me", {}, extra));
    STEP(useManualClock());
    QVERIFY(
        syncFixture(":me!u@h JOIN #room\r\n"
                    ":srv 353 me = #room :me "
                    + nicks
                    + "\r\n"
                      ":srv 366 me #room :End of NAMES list\r\n"));
    QVERIFY(waitLine("#room", "me has joined #room"));
}

QStringList tst_NoiseFilter::roomLog()
{
    clock.advance(LogWriter::FlushDelay);
    if (!host->chat->conversationLogs()->writer()->waitForWritten(testTimeoutMs))
        return {};
    QFile log(host->tab("#room")->logFile());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)
                                         : QStringList();
}

// bob spoke and keeps his part line; carol and dave, quiet, lose theirs
// (the log has them); ten minutes after bob spoke, he is quiet too.
void tst_NoiseFilter::quietPeopleAreHidden()
{
    STEP(startInRoom("bob carol erin", {{Settings::hideQuietKey.key, true}}));
    QVERIFY(host->tab("#room")->hidesQuiet());
    QVERIFY(
        syncFixture(":bob!b@h PRIVMSG #room :hello\r\n"
                    ":carol!c@h PART #room :bye\r\n"
                    ":dave!d@h JOIN #room\r\n"
                    ":bob!b@h PART #room :later\r\n"
                    ":erin!e@h PRIVMSG #room :marker\r\n"));
    QVERIFY(waitLine("#room", "<erin> marker"));
    QVERIFY(hasLine("#room", "bob has left [later]"));
    QVERIFY(!hasLine("#room", "carol has left [bye]"));
    QVERIFY(!hasLine("#room", "dave has joined #room"));

    // bob and erin spoke at the same time: 1 ms short of 10 minutes later
    // erin still counts as a speaker, 10 minutes later bob no longer does.
    clock.advance(NoiseFilter::quietWindowMs - 1);
    QVERIFY(syncFixture(":erin!e@h QUIT :gone\r\n"));
    QVERIFY(waitLine("#room", "erin quit [gone]"));
    clock.advance(1);
    QVERIFY(
        syncFixture(":bob!b@h JOIN #room\r\n"
                    ":bob!b@h PRIVMSG #room :back\r\n"));
    QVERIFY(waitLine("#room", "<bob> back"));
    QVERIFY(!hasLine("#room", "bob has joined #room"));

    const QStringList logged = roomLog();
    for (const QString& line : {"carol has left [bye]", "dave has joined #room", "bob has joined #room"})
        QVERIFY2(!logged.filter(line).isEmpty(), qPrintable(line + "\n" + logged.join('\n')));
}

// Off by default; the tab's menu turns it on for the channel alone, and the
// choice is kept in the settings for the next tab of that channel.
void tst_NoiseFilter::channelChoosesFromItsTabMenu()
{
    STEP(startInRoom("carol"));
    ChatTab* room = host->tab("#room");
    QVERIFY(!room->hidesQuiet());
    QVERIFY(syncFixture(":carol!c@h PART #room :one\r\n"));
    QVERIFY(waitLine("#room", "carol has left [one]"));

    QMenu menu;
    room->addChannelEntries(&menu);
    QAction* hide = menu.findChild<QAction*>("hideQuietAction");
    QVERIFY(hide);
    QVERIFY(hide->isCheckable() && !hide->isChecked());
    hide->trigger();
    QVERIFY(room->hidesQuiet());
    QVERIFY(
        syncFixture(":carol!c@h JOIN #room\r\n"
                    ":carol!c@h PART #room :two\r\n"
                    ":bob!b@h JOIN #room\r\n"
                    ":bob!b@h PRIVMSG #room :marker\r\n"));
    QVERIFY(waitLine("#room", "<bob> marker"));
    QVERIFY(!hasLine("#room", "carol has left [two]"));
    const QStringList kept = Settings::inGroup(Settings::quietChannelsKey, room->network()->networkGroup())
                                 .read(*Settings::openStore())
                                 .toStringList();
    QCOMPARE(kept, QStringList{"hide #room"});

    // The Status tab's menu has no such entry.
    QMenu statusMenu;
    host->tab("Status")->addChannelEntries(&statusMenu);
    QVERIFY(!statusMenu.findChild<QAction*>("hideQuietAction"));
}

// 50 quits of a split become one line once the burst is over, the heal's 48
// joins another; the log holds every quit and join. A nick of the split
// that comes back after the heal's window shows as a join again.
void tst_NoiseFilter::netsplitFoldsIntoLines()
{
    QByteArray nicks;
    for (int i = 0; i < 50; ++i)
        nicks += "split" + QByteArray::number(i) + ' ';
    STEP(startInRoom(nicks + "stays"));
    QByteArray quits;
    for (int i = 0; i < 50; ++i)
        quits += ":split" + QByteArray::number(i) + "!u@h QUIT :irc.a.net irc.b.net\r\n";
    QVERIFY(syncFixture(quits + ":stays!s@h PRIVMSG #room :during\r\n"));
    QVERIFY(waitLine("#room", "<stays> during"));
    const QString splitLine = QString::fromUtf8("Netsplit irc.a.net \u21c4 irc.b.net: 50 quits");
    clock.advance(NoiseFilter::burstMs - 1);
    QVERIFY(!hasLine("#room", splitLine));
    clock.advance(1);
    QVERIFY(waitLine("#room", splitLine));
    QVERIFY(host->lines("#room").filter("quit [").isEmpty());

    clock.advance(30 * 1000);
    QByteArray joins;
    for (int i = 0; i < 48; ++i)
        joins += ":split" + QByteArray::number(i) + "!u@h JOIN #room\r\n";
    QVERIFY(syncFixture(joins));
    clock.advance(NoiseFilter::burstMs);
    QVERIFY(waitLine("#room", "Netsplit over: 48 back"));
    QVERIFY(host->lines("#room").filter("has joined").size() == 1); // our own join alone

    clock.advance(NoiseFilter::healWindowMs);
    QVERIFY(syncFixture(":split49!u@h JOIN #room\r\n"));
    QVERIFY(waitLine("#room", "split49 has joined #room"));

    const QStringList logged = roomLog();
    QCOMPARE(logged.filter("quit [irc.a.net irc.b.net]").size(), 50);
    QCOMPARE(logged.filter(QRegularExpression("split\\d+ has joined #room")).size(), 49);
    QVERIFY(logged.filter("Netsplit").isEmpty());
}

// A server that sends a split of 30,000 nicks: the count is whole, the nicks
// kept stop at the bound, and one beyond it comes back as a plain join.
void tst_NoiseFilter::hostileSplitIsBounded()
{
    ManualClock manual;
    NoiseFilter filter([](const QString& nick) { return nick.toCaseFolded(); }, nullptr);
    filter.setClock(&manual);
    QStringList told;
    connect(&filter, &NoiseFilter::lineReady, this, [&told](const QString& line) { told << line; });
    const int total = NoiseFilter::maxSplitNicks + 10000;
    BufferEvent quit;
    quit.kind = BufferEvent::Quit;
    quit.text = "hub.example.net leaf.example.net";
    for (int i = 0; i < total; ++i) {
        quit.origin = "n" + QString::number(i);
        QVERIFY(filter.hides(quit));
    }
    manual.advance(NoiseFilter::burstMs);
    QCOMPARE(told,
             QStringList{QString::fromUtf8("Netsplit hub.example.net \u21c4 leaf.example.net: %1 quits").arg(total)});
    BufferEvent join;
    join.kind = BufferEvent::Joined;
    join.origin = "n0";
    QVERIFY(filter.hides(join)); // kept: folded into the heal
    join.origin = "n" + QString::number(total - 1);
    QVERIFY(!filter.hides(join)); // beyond the bound: a join like any other
}

void tst_NoiseFilter::splitReason_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("split");

    QTest::newRow("two servers") << "irc.a.net irc.b.net" << true;
    QTest::newRow("digits and dashes") << "hub-1.example.org leaf2.example.org" << true;
    QTest::newRow("one server") << "irc.a.net" << false;
    QTest::newRow("three words") << "irc.a.net irc.b.net irc.c.net" << false;
    QTest::newRow("two blanks") << "irc.a.net  irc.b.net" << false;
    QTest::newRow("no dot") << "localhost irc.b.net" << false;
    QTest::newRow("a word of a sentence") << "Quit: see you.later" << false;
    QTest::newRow("masked servers") << "*.net *.split" << false;
    QTest::newRow("leading dot") << ".a.net irc.b.net" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_NoiseFilter::splitReason()
{
    QFETCH(QString, reason);
    QFETCH(bool, split);
    QCOMPARE(NoiseFilter::isSplitReason(reason), split);
}

IRC_TEST_MAIN(tst_NoiseFilter)
#include "tst_noisefilter.moc"
