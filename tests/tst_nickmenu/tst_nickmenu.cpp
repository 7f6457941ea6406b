// The menu of a nick, in the nick list and on a speaker in the lines, against
// ngircd with real peers: what each entry puts on the wire (as the peers see
// it), the operator's entries only where we are one, a double click opening
// the conversation, Mention on the host's input line, Copy on the clipboard,
// and the ignore and notify lists.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "networkcontext.h"
#include "ngircdserver.h"
#include "nicklist.h"
#include "nickmenu.h"
#include "notifylist.h"
#include "serverreplies.h"
#include "step.h"
#include "testmain.h"

#include <QClipboard>
#include <QInputDialog>
#include <QMenu>
#include <QTreeView>

#include <memory>

class tst_NickMenu : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanupTestCase();

    void entriesReachTheWire_data();
    void entriesReachTheWire();
    void operatorEntriesOnlyForOperators_data();
    void operatorEntriesOnlyForOperators();
    void doubleClickOpensTheConversation();
    void mentionAndCopy();
    void ignoreAndNotifyChangeTheLists();
    void speakerInALineOffersTheMenu();
    void banMask_data();
    void banMask();

private:
    /// Once for every test: ngircd, the plug-in as "me" in #room (first
    /// there, so an operator) and in #theirs (after owner, so not one), with
    /// bob, carol and dave in #room; the host window shown, #room in front.
    void startOnce();
    ChatTab* room() const { return host->tab("#room"); }
    /// The entry of nick's menu in tab, or null when the menu has none such.
    QAction* entry(ChatTab* tab, const QString& nick, const QString& name);
    bool anyTabHasLine(const QString& ending) const;

    std::unique_ptr<QMenu> menu; // the menu the last entry() came from
    bool started = false;
};

void tst_NickMenu::cleanupTestCase()
{
    menu.reset();
    tearDown();
}

void tst_NickMenu::startOnce()
{
    if (started)
        return;
    STEP(startServer());
    STEP(startPluginOnServer("me", {"/join #room"}));
    QVERIFY(waitLine("#room", "== me has joined #room"));
    QVERIFY(addPeer("owner", "#theirs"));
    host->enter("/join #theirs");
    QVERIFY(waitLine("#theirs", "== me has joined #theirs"));
    for (const QString& nick : {"bob", "carol", "dave"}) {
        QVERIFY(addPeer(nick, "#room"));
        QTRY_VERIFY_WITH_TIMEOUT(room()->nickList().contains(nick), testTimeoutMs);
    }
    host->chat->selectTab("#room");
    host->window.show();
    started = true;
}

QAction* tst_NickMenu::entry(ChatTab* tab, const QString& nick, const QString& name)
{
    menu.reset(tab->nickMenu(nick));
    return menu ? menu->findChild<QAction*>(name) : nullptr;
}

bool tst_NickMenu::anyTabHasLine(const QString& ending) const
{
    const QStringList labels = host->labels();
    return std::any_of(labels.cbegin(), labels.cend(),
                       [&](const QString& label) { return host->hasLine(label, ending); });
}

// Each row acts on a nick of #room; bob, in #room, sees what the channel
// gets. A kick row acts on a nick of its own, who leaves the channel.
void tst_NickMenu::entriesReachTheWire_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("whoFirst");    // the nick's user@host learnt from a WHO reply first
    QTest::addColumn<QString>("reason");   // typed into the kick's dialog
    QTest::addColumn<QStringList>("seen"); // by bob, in lines he receives, in this order

    QTest::newRow("op") << "bob"
                        << "nickOp" << false << QString() << QStringList{"MODE #room +o bob"};
    QTest::newRow("deop") << "bob"
                          << "nickDeop" << false << QString() << QStringList{"MODE #room -o bob"};
    QTest::newRow("voice") << "bob"
                           << "nickVoice" << false << QString() << QStringList{"MODE #room +v bob"};
    QTest::newRow("devoice") << "bob"
                             << "nickDevoice" << false << QString() << QStringList{"MODE #room -v bob"};
    // ngircd gives every peer the same host: each ban is lifted after its row.
    QTest::newRow("ban") << "bob"
                         << "nickBan" << true << QString() << QStringList{"MODE #room +b *!*@"};
    // A line break in the reason ends it: nothing after it reaches the server.
    QTest::newRow("kick with the reason")
        << "carol"
        << "nickKick" << false << "too loud\r\nQUIT :injected" << QStringList{"KICK #room carol :too loud"};
    QTest::newRow("kick and ban") << "dave"
                                  << "nickKickBan" << true << "bye now"
                                  << QStringList{"MODE #room +b *!*@", "KICK #room dave :bye now"};
}

void tst_NickMenu::entriesReachTheWire()
{
    QFETCH(QString, nick);
    QFETCH(QString, entry);
    QFETCH(bool, whoFirst);
    QFETCH(QString, reason);
    QFETCH(QStringList, seen);
    STEP(startOnce());
    IrcPeer* bob = peers.at(1);
    if (whoFirst) {
        host->enter("/quote WHO #room");
        QTRY_VERIFY_WITH_TIMEOUT(!room()->buffer()->nickInfo(nick).userHost.isEmpty(), testTimeoutMs);
    }
    bob->clearLines();
    const QString mask = NickMenu::banMask(nick, room()->buffer()->nickInfo(nick).userHost);
    QAction* action = this->entry(room(), nick, entry);
    QVERIFY(action);
    action->trigger();
    if (!reason.isNull()) {
        QInputDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = room()->findChild<QInputDialog*>(QLatin1String(NickMenu::reasonDialogName))),
                                 testTimeoutMs);
        QVERIFY(bob->lines().filter("KICK").isEmpty()); // nothing goes before the reason is given
        dialog->setTextValue(reason);
        dialog->accept();
    }
    for (const QString& line : seen)
        QVERIFY(bob->waitForLine(line, testTimeoutMs));
    const QStringList got = bob->lines();
    const auto at = [&got](const QString& part) {
        return std::find_if(got.cbegin(), got.cend(), [&](const QString& line) { return line.contains(part); });
    };
    if (seen.size() == 2) // the ban before the kick
        QVERIFY(at(seen.first()) < at(seen.last()));
    if (!reason.isNull()) { // we are still there, and said nothing else
        host->enter("/msg #room after the kick");
        QVERIFY(bob->waitForLine("PRIVMSG #room :after the kick", testTimeoutMs));
        QVERIFY(bob->lines().filter("QUIT").isEmpty());
        QVERIFY(bob->lines().filter("injected").isEmpty());
    }
    if (seen.first().contains("+b")) {
        QVERIFY(bob->waitForLine("MODE #room +b " + mask, testTimeoutMs));
        host->enter("/unban " + mask);
        QVERIFY(bob->waitForLine("MODE #room -b " + mask, testTimeoutMs));
    }
}

void tst_NickMenu::operatorEntriesOnlyForOperators_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("isOperator");

    QTest::newRow("operator of #room") << "#room"
                                       << "bob" << true;
    QTest::newRow("not one of #theirs") << "#theirs"
                                        << "owner" << false;
}

void tst_NickMenu::operatorEntriesOnlyForOperators()
{
    QFETCH(QString, channel);
    QFETCH(QString, nick);
    QFETCH(bool, isOperator);
    STEP(startOnce());
    ChatTab* tab = host->tab(channel);
    QVERIFY(tab);
    QCOMPARE(NickMenu::isOperator(tab), isOperator);
    for (const char* name : {"nickOp", "nickDeop", "nickVoice", "nickDevoice", "nickKick", "nickBan", "nickKickBan"})
        QVERIFY2(bool(entry(tab, nick, name)) == isOperator, name);
    for (const char* name : {"nickQuery", "nickWhois", "nickMention", "nickCopy"})
        QVERIFY2(entry(tab, nick, name), name);
}

void tst_NickMenu::doubleClickOpensTheConversation()
{
    STEP(startOnce());
    QTreeView* tree = room()->nickTree();
    const QModelIndex row = room()->nickList().find("bob");
    QVERIFY(row.isValid());
    QVERIFY(tree->isVisible());
    tree->scrollTo(row);
    const QPoint at = tree->visualRect(row).center();
    // As a mouse does it: a click, then the second press that makes it a double click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY_WITH_TIMEOUT(host->labels().contains("bob"), testTimeoutMs);

    // The menu's entry does the same for another nick, and brings its tab to the front.
    QAction* open = entry(room(), "owner", "nickQuery");
    QVERIFY(open);
    open->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(host->labels().contains("owner"), testTimeoutMs);
    QCOMPARE(host->chat->currentTab(), host->tab("owner"));
    host->chat->selectTab("#room");
}

void tst_NickMenu::mentionAndCopy()
{
    STEP(startOnce());
    QTextEdit* line = host->window.inputLine();
    line->setPlainText(QString());
    QAction* mention = entry(room(), "bob", "nickMention");
    QVERIFY(mention);
    mention->trigger();
    QCOMPARE(line->toPlainText(), QStringLiteral("bob: "));
    line->setPlainText(QString());

    QGuiApplication::clipboard()->clear();
    QAction* copy = entry(room(), "bob", "nickCopy");
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("bob"));
}

// Ignore turns into Unignore and back, Notify into Unnotify, as the lists change.
void tst_NickMenu::ignoreAndNotifyChangeTheLists()
{
    STEP(startOnce());
    NetworkContext* network = room()->network();
    QVERIFY(!entry(room(), "bob", "nickUnignore"));
    entry(room(), "bob", "nickIgnore")->trigger();
    QVERIFY(network->replies()->ignored().contains("bob"));
    QAction* unignore = entry(room(), "bob", "nickUnignore");
    QVERIFY(unignore);
    unignore->trigger();
    QVERIFY(!network->replies()->ignored().contains("bob"));

    QVERIFY(!entry(room(), "bob", "nickUnnotify"));
    entry(room(), "bob", "nickNotify")->trigger();
    QVERIFY(network->notifyList()->contains("bob"));
    QAction* unnotify = entry(room(), "bob", "nickUnnotify");
    QVERIFY(unnotify);
    unnotify->trigger();
    QVERIFY(!network->notifyList()->contains("bob"));
}

// bob's line shows him as a link; the view's menu on it has his entries
// before the standard ones, and its Whois asks the server.
void tst_NickMenu::speakerInALineOffersTheMenu()
{
    STEP(startOnce());
    peers.at(1)->sendRaw("PRIVMSG #room :hello from bob");
    QVERIFY(waitLine("#room", "hello from bob"));
    ChatView* view = room()->view();
    view->flushLines();
    const QTextCursor found = view->document()->find(QStringLiteral("<bob>"));
    QVERIFY(!found.isNull());
    QTextCursor inside(view->document());
    inside.setPosition(found.selectionStart() + 2);
    const QPoint at = view->cursorRect(inside).center();
    QCOMPARE(view->anchorAt(at), QStringLiteral("#query:bob"));
    std::unique_ptr<QMenu> viewMenu(view->contextMenuAt(at));
    QAction* whois = viewMenu->findChild<QAction*>("nickWhois");
    QVERIFY(whois);
    QCOMPARE(viewMenu->actions().indexOf(whois), 1); // after Open conversation
    QVERIFY(viewMenu->actions().size() > 8);         // the standard entries follow
    whois->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(anyTabHasLine("- Whois of bob"), testTimeoutMs);

    // Away from any link, the standard menu alone.
    std::unique_ptr<QMenu> plain(view->contextMenuAt(QPoint(view->viewport()->width() - 2, 2)));
    QVERIFY(!plain->findChild<QAction*>("nickWhois"));
}

void tst_NickMenu::banMask_data()
{
    QTest::addColumn<QString>("userHost");
    QTest::addColumn<QString>("mask");

    QTest::newRow("host known") << "~bob@gw.example.org"
                                << "*!*@gw.example.org";
    QTest::newRow("host unknown") << ""
                                  << "bob!*@*";
    QTest::newRow("no host after @") << "bob@"
                                     << "bob!*@*";
}

void tst_NickMenu::banMask()
{
    QFETCH(QString, userHost);
    QFETCH(QString, mask);
    QCOMPARE(NickMenu::banMask("bob", userHost), mask);
}

IRC_TEST_MAIN(tst_NickMenu)
#include "tst_nickmenu.moc"
