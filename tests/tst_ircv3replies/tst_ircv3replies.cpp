// Against InspIRCd with its IRCv3 modules and real peers: the replies to a
// command reach the tab it was typed in (labeled-response), and what the
// server tells of others reaches the nick list and the channel (setname,
// WHOX on join, bot mode, invite-notify). One server serves every test;
// each test has nicks and channels of its own.
#include "chattab.h"
#include "chatwidget.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "inspircdserver.h"
#include "ircpeer.h"
#include "nicklist.h"
#include "settings.h"
#include "step.h"
#include "tabprobe.h"
#include "testmain.h"

#include <memory>

class tst_Ircv3Replies : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void repliesReachTheTabTypedIn_data();
    void repliesReachTheTabTypedIn();
    void whoxAndBotModeFillTheNickList();
    void setNameShowsInTooltips();
    void othersInvitationsShowInTheChannel();

private:
    /// Our nick (alice), the peers bob and carol, #room (ours) and #other
    /// (bob's), for this test alone: "alice3", "#room3", ...
    QString name(const char* base) const { return QLatin1String(base) + QString::number(run); }
    /// A peer on the server, in the channels (joined in order).
    IrcPeer* peerIn(const char* nick, const QStringList& channels);
    /// The plug-in as alice, joining the channels; back once the last is joined.
    void startAlice(const QStringList& channels);
    /// A role's text of nick's row in the channel tab's nick list.
    QString rowText(const QString& channel, const QString& nick, int role) const;
    QString tooltip(const QString& channel, const QString& nick) const
    {
        return rowText(channel, nick, Qt::ToolTipRole);
    }
    QString shownNick(const QString& channel, const QString& nick) const
    {
        return rowText(channel, nick, Qt::DisplayRole);
    }
    /// Fails unless a line of the tab comes to contain text.
    void waitContains(const QString& label, const QString& text);

    std::unique_ptr<InspircdServer> ircd;
    int run = 0;
};

void tst_Ircv3Replies::initTestCase()
{
    QVERIFY2(InspircdServer::isAvailable(), "inspircd is missing (Debian package inspircd)");
    ircd = std::make_unique<InspircdServer>();
    QVERIFY2(ircd->start(testTimeoutMs), qPrintable(ircd->log()));
}

void tst_Ircv3Replies::cleanupTestCase()
{
    ircd.reset();
}

void tst_Ircv3Replies::init()
{
    ++run;
}

void tst_Ircv3Replies::cleanup()
{
    tearDown();
}

IrcPeer* tst_Ircv3Replies::peerIn(const char* nick, const QStringList& channels)
{
    auto* peer = new IrcPeer;
    peers << peer;
    peer->connectTo(ircd->host(), ircd->port(), name(nick));
    if (!peer->waitRegistered(testTimeoutMs))
        return nullptr;
    for (const QString& channel : channels) {
        if (!peer->joinAndWait(channel, testTimeoutMs))
            return nullptr;
    }
    return peer;
}

void tst_Ircv3Replies::startAlice(const QStringList& channels)
{
    QStringList commands;
    for (const QString& channel : channels)
        commands << QStringLiteral("/join ") + channel;
    writePluginSettings(ircd->host(), QString::number(ircd->port()), name("alice"),
                        {{Settings::commandsKey, commands}});
    STEP(startHostedPlugin());
    for (const QString& channel : channels)
        QVERIFY(waitLine(channel, QStringLiteral("== %1 has joined %2").arg(name("alice"), channel)));
}

QString tst_Ircv3Replies::rowText(const QString& channel, const QString& nick, int role) const
{
    ChatTab* tab = host->tab(channel);
    const QModelIndex row = tab ? tab->nickList().find(nick) : QModelIndex();
    return row.data(role).toString();
}

void tst_Ircv3Replies::waitContains(const QString& label, const QString& text)
{
    QTRY_VERIFY2_WITH_TIMEOUT(host->lines(label).join('\n').contains(text),
                              qPrintable(text + " not in " + label + ":\n" + host->lines(label).join('\n')),
                              testTimeoutMs);
}

// Typed in one tab, the answer shows there and not where it would show
// without a label (Status for a whois, the other channel's tab for its
// modes, names and refusals). {n} in a column stands for the test's number.
void tst_Ircv3Replies::repliesReachTheTabTypedIn_data()
{
    QTest::addColumn<QString>("typedIn");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("notIn");

    QTest::newRow("whois, from a channel") << "#room{n}"
                                           << "/whois bob{n}"
                                           << "- Whois of bob{n}"
                                           << "Status";
    QTest::newRow("modes of another channel, from Status") << "Status"
                                                           << "/mode #other{n}"
                                                           << "Mode of #other{n}: +"
                                                           << "#other{n}";
    QTest::newRow("names of another channel") << "#room{n}"
                                              << "/names #other{n}"
                                              << "Users on #other{n}: "
                                              << "#other{n}";
    QTest::newRow("refused, about another channel") << "#room{n}"
                                                    << "/mode #other{n} +m"
                                                    << "#other{n}: You must"
                                                    << "#other{n}";
    QTest::newRow("a standard reply: real name too long")
        << "#room{n}" << QStringLiteral("/setname ") + QString(200, QLatin1Char('x'))
        << "FAIL SETNAME: Real name is too long"
        << "Status";
}

void tst_Ircv3Replies::repliesReachTheTabTypedIn()
{
    QFETCH(QString, typedIn);
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QFETCH(QString, notIn);
    const QString n = QString::number(run);
    for (QString* text : {&typedIn, &command, &shown, &notIn})
        text->replace(QLatin1String("{n}"), n);
    QVERIFY(peerIn("bob", {name("#other"), name("#room")}));
    STEP(startAlice({name("#room"), name("#other")}));
    host->chat->selectTab(typedIn);
    QCOMPARE(host->chat->currentTab(), host->tab(typedIn));
    host->enter(command);
    STEP(waitContains(typedIn, shown));
    QVERIFY2(!host->lines(notIn).join('\n').contains(shown), qPrintable(host->lines(notIn).join('\n')));
    if (shown.startsWith(QLatin1String("FAIL")))
        QCOMPARE(lineColour(host->tab(typedIn), shown), colourOfClass(13));
}

// carol is away and a bot before we join: WHOX tells (the real name too);
// dave turns into a bot later, and his message's tag tells; a whois (335)
// tells of erin.
void tst_Ircv3Replies::whoxAndBotModeFillTheNickList()
{
    const QString room = name("#room");
    IrcPeer* carol = peerIn("carol", {room});
    QVERIFY(carol);
    carol->sendRaw("MODE " + name("carol").toUtf8() + " +B");
    carol->sendRaw("AWAY :out");
    QVERIFY(carol->waitForLine(" 306 ", testTimeoutMs));
    IrcPeer* dave = peerIn("dave", {room});
    IrcPeer* erin = peerIn("erin", {room});
    QVERIFY(dave && erin);
    STEP(startAlice({room}));
    QTRY_VERIFY_WITH_TIMEOUT(tooltip(room, name("carol")).contains(QLatin1String("Real name: Test peer carol")),
                             testTimeoutMs);
    QVERIFY2(tooltip(room, name("carol")).contains(QLatin1String("Away")), qPrintable(tooltip(room, name("carol"))));
    QVERIFY2(tooltip(room, name("carol")).contains(QLatin1String("<br>bot</p>")),
             qPrintable(tooltip(room, name("carol"))));
    QCOMPARE(shownNick(room, name("carol")), name("carol") + QLatin1String(NickList::botMark));
    QVERIFY(tooltip(room, name("dave")).contains(QLatin1String("Real name: Test peer dave")));
    QCOMPARE(shownNick(room, name("dave")), name("dave"));

    dave->sendRaw("MODE " + name("dave").toUtf8() + " +B");
    QVERIFY(dave->waitForLine(" MODE ", testTimeoutMs));
    dave->sendRaw("PRIVMSG " + room.toUtf8() + " :beep");
    QVERIFY(waitLine(room, "beep"));
    QTRY_COMPARE_WITH_TIMEOUT(shownNick(room, name("dave")), name("dave") + QLatin1String(NickList::botMark),
                              testTimeoutMs);

    erin->sendRaw("MODE " + name("erin").toUtf8() + " +B");
    QVERIFY(erin->waitForLine(" MODE ", testTimeoutMs));
    host->chat->selectTab(room);
    host->enter("/whois " + name("erin"));
    QTRY_COMPARE_WITH_TIMEOUT(shownNick(room, name("erin")), name("erin") + QLatin1String(NickList::botMark),
                              testTimeoutMs);
}

// Others' SETNAME and ours: the rows' tooltips follow.
void tst_Ircv3Replies::setNameShowsInTooltips()
{
    const QString room = name("#room");
    IrcPeer* bob = peerIn("bob", {room});
    QVERIFY(bob);
    STEP(startAlice({room}));
    bob->sendRaw("SETNAME :Bob <b>Renamed</b>");
    QTRY_VERIFY2_WITH_TIMEOUT(tooltip(room, name("bob")).contains(QLatin1String("Real name: Bob &lt;b&gt;Renamed")),
                              qPrintable(tooltip(room, name("bob"))), testTimeoutMs);
    host->chat->selectTab(room);
    host->enter(QStringLiteral("/setname Alice Anew"));
    QTRY_VERIFY2_WITH_TIMEOUT(tooltip(room, name("alice")).contains(QLatin1String("Real name: Alice Anew")),
                              qPrintable(tooltip(room, name("alice"))), testTimeoutMs);
    QVERIFY(!host->lines(room).join('\n').contains(QLatin1String("Unknown command")));
}

// bob invites carol to a channel we are in: its tab says so; Status, where
// our own invitations show, says nothing. (InspIRCd tells the channel's
// halfops and above of invitations: the channel is ours.)
void tst_Ircv3Replies::othersInvitationsShowInTheChannel()
{
    const QString room = name("#room");
    STEP(startAlice({room}));
    IrcPeer* bob = peerIn("bob", {room});
    QVERIFY(bob && peerIn("carol", {}));
    host->chat->selectTab(room);
    host->enter("/op " + name("bob")); // InspIRCd lets halfops and above invite
    QVERIFY(bob->waitForLine(" MODE " + room + " +o", testTimeoutMs));
    bob->sendRaw("INVITE " + name("carol").toUtf8() + " " + room.toUtf8());
    const QString line = QStringLiteral("%1 invited %2 to %3").arg(name("bob"), name("carol"), room);
    QVERIFY(waitLine(room, "== " + line));
    QVERIFY2(host->lines("Status").filter(QLatin1String("invite")).isEmpty(),
             qPrintable(host->lines("Status").join('\n')));
}

IRC_TEST_MAIN(tst_Ircv3Replies)
#include "tst_ircv3replies.moc"
