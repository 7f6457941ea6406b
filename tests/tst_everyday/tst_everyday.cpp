// The everyday keys and signals of the IRC page in the host window: tab
// completion and input history on the host's input line, tab navigation,
// mentions (line style, tab colour, the host's page label), and a paste that
// asks first and goes out paced. Completion, history and mentions run against
// the scripted server; the paste against ngircd with a real peer.
#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "ngircdserver.h"
#include "sendqueue.h"
#include "settings.h"
#include "step.h"
#include "tabwidget.h"
#include "tabprobe.h"
#include "testmain.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTabBar>
#include <QTextBlock>

#include <algorithm>

namespace {

struct KeyPress
{
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const KeyPress tab{Qt::Key_Tab, Qt::NoModifier};
const KeyPress backtab{Qt::Key_Backtab, Qt::ShiftModifier};
const KeyPress up{Qt::Key_Up, Qt::NoModifier};

// Whether the newest line holding text is drawn bold.
bool isBold(ChatTab* tab, const QString& text)
{
    for (QTextBlock block = tab->view()->document()->lastBlock(); block.isValid(); block = block.previous()) {
        if (!block.text().contains(text))
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat().fontWeight() >= QFont::Bold;
        }
        return false;
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(KeyPress)

class tst_Everyday : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void completion_data();
    void completion();
    void historyPerTab();
    void keysStayWithTheHostElsewhere();
    void tabNavigation();
    void mentions_data();
    void mentions();
    void unseenMentionsOnThePageLabel();
    void historyIsNeverAMention();
    void pasteAsksFirst();
    void pastedLinesGoOutPaced();

private:
    /// The plug-in on the scripted server as "me", in #room with bob, bobby,
    /// carol and Dora (bobby spoke last, then carol), the host window shown
    /// with its input line focused.
    void startInRoom(const QVariantMap& extra = {});
    /// Puts text on the host's input line, the cursor at its end, and presses the keys.
    QString typeAndPress(const QString& text, const QList<KeyPress>& keys);
    QTextEdit* line() const { return host->window.inputLine(); }
};

void tst_Everyday::initTestCase()
{
    captureSounds();
}

void tst_Everyday::cleanup()
{
    tearDown();
}

void tst_Everyday::startInRoom(const QVariantMap& extra)
{
    QVariantMap settings{{Settings::playSoundsKey, true}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        settings.insert(it.key(), it.value());
    STEP(startPluginOnFixture("me", {}, settings));
    QVERIFY(
        syncFixture(":me!u@h JOIN #room\r\n"
                    ":srv 353 me = #room :me bob bobby carol Dora\r\n"
                    ":srv 366 me #room :End of NAMES list\r\n"
                    ":me!u@h JOIN #other\r\n"
                    ":carol!c@h PRIVMSG #room :morning\r\n"
                    ":bobby!b@h PRIVMSG #room :hi all\r\n"));
    QVERIFY(waitLine("#room", "hi all"));
    host->chat->selectTab("#room");
    host->window.show();
    QApplication::setActiveWindow(&host->window);
    line()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(line()->hasFocus(), testTimeoutMs);
    fixture->clear();
    sounds.clear();
}

QString tst_Everyday::typeAndPress(const QString& text, const QList<KeyPress>& keys)
{
    line()->setPlainText(text);
    line()->moveCursor(QTextCursor::End);
    for (const KeyPress& key : keys)
        QTest::keyClick(line(), key.key, key.modifiers);
    return line()->toPlainText();
}

void tst_Everyday::completion_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<KeyPress>>("keys");
    QTest::addColumn<QString>("shown");

    QTest::newRow("the latest speaker first, at the line's start") << "bo" << QList<KeyPress>{tab} << "bobby: ";
    QTest::newRow("Tab again: the next candidate") << "bo" << QList<KeyPress>{tab, tab} << "bob: ";
    QTest::newRow("cycling wraps around") << "bo" << QList<KeyPress>{tab, tab, tab} << "bobby: ";
    QTest::newRow("Shift+Tab goes back") << "bo" << QList<KeyPress>{tab, tab, backtab} << "bobby: ";
    QTest::newRow("Shift+Tab first: the last candidate") << "bo" << QList<KeyPress>{backtab} << "bob: ";
    QTest::newRow("within the line: no colon") << "hello c" << QList<KeyPress>{tab} << "hello carol ";
    QTest::newRow("case as the server spells it") << "thanks do" << QList<KeyPress>{tab} << "thanks Dora ";
    QTest::newRow("a speaker before the quiet ones") << "c" << QList<KeyPress>{tab} << "carol: ";
    QTest::newRow("commands") << "/jo" << QList<KeyPress>{tab} << "/join ";
    QTest::newRow("channels we are in") << "see #o" << QList<KeyPress>{tab} << "see #other ";
    QTest::newRow("no candidate: the line stays") << "zed" << QList<KeyPress>{tab} << "zed";
}

void tst_Everyday::completion()
{
    QFETCH(QString, typed);
    QFETCH(QList<KeyPress>, keys);
    QFETCH(QString, shown);
    STEP(startInRoom());
    QCOMPARE(typeAndPress(typed, keys), shown);
    QCOMPARE(line()->textCursor().position(), shown.size());
    QVERIFY(fixture->receivedLines().isEmpty()); // nothing was sent
}

void tst_Everyday::historyPerTab()
{
    STEP(startInRoom());
    host->enter("first");
    host->enter("second");
    QVERIFY(fixture->waitForLine("PRIVMSG #room :second", testTimeoutMs));

    // A text of several lines: Up moves to its first line before it recalls.
    QCOMPARE(typeAndPress("one\ntwo", {up}), QStringLiteral("one\ntwo"));
    QTest::keyClick(line(), Qt::Key_Up);
    QCOMPARE(line()->toPlainText(), QStringLiteral("second"));
    QTest::keyClick(line(), Qt::Key_Down);
    QCOMPARE(line()->toPlainText(), QStringLiteral("one\ntwo"));

    QCOMPARE(typeAndPress("draft", {up}), QStringLiteral("second"));
    QTest::keyClick(line(), Qt::Key_Up);
    QCOMPARE(line()->toPlainText(), QStringLiteral("first"));
    QTest::keyClick(line(), Qt::Key_Up); // nothing older
    QCOMPARE(line()->toPlainText(), QStringLiteral("first"));
    QTest::keyClick(line(), Qt::Key_Down);
    QCOMPARE(line()->toPlainText(), QStringLiteral("second"));
    QTest::keyClick(line(), Qt::Key_Down); // the unsent text is the newest entry
    QCOMPARE(line()->toPlainText(), QStringLiteral("draft"));

    // Another tab has its own history.
    host->chat->selectTab("#other");
    QCOMPARE(typeAndPress(QString(), {up}), QString());
    host->enter("elsewhere");
    QCOMPARE(typeAndPress(QString(), {up}), QStringLiteral("elsewhere"));
    host->chat->selectTab("#room");
    QCOMPARE(typeAndPress(QString(), {up}), QStringLiteral("second"));
}

// The page takes no key while the host's own page is in front.
void tst_Everyday::keysStayWithTheHostElsewhere()
{
    STEP(startInRoom());
    host->enter("sent before");
    host->window.tabWidget()->setCurrentIndex(0);
    QCOMPARE(typeAndPress("bo", {tab}), QStringLiteral("bo")); // not completed; the host moves the focus
    line()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(line()->hasFocus(), testTimeoutMs);
    QCOMPARE(typeAndPress("draft", {up}), QStringLiteral("draft"));
    const int current = host->chat->tabWidget()->currentIndex();
    QTest::keyClick(line(), Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(line(), Qt::Key_1, Qt::AltModifier);
    QCOMPARE(host->chat->tabWidget()->currentIndex(), current);

    host->window.tabWidget()->setCurrentIndex(1);
    QCOMPARE(typeAndPress("bo", {tab}), QStringLiteral("bobby: "));
}

void tst_Everyday::tabNavigation()
{
    STEP(startInRoom());
    QVERIFY(syncFixture(":ann!a@h PRIVMSG me :psst\r\n:me!u@h JOIN #third\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(host->tab("ann") && host->tab("#third"), testTimeoutMs);
    QCOMPARE(host->labels(), (QStringList{"Status", "#room", "#other", "ann", "#third"}));
    TabWidget* tabs = host->chat->tabWidget();
    const auto press = [this, tabs](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(line(), key, modifiers);
        return tabs->tabText(tabs->currentIndex());
    };
    tabs->setCurrentIndex(0);
    QCOMPARE(press(Qt::Key_PageDown, Qt::ControlModifier), QStringLiteral("#room"));
    QCOMPARE(press(Qt::Key_PageUp, Qt::ControlModifier), QStringLiteral("Status"));
    QCOMPARE(press(Qt::Key_PageUp, Qt::ControlModifier), QStringLiteral("#third")); // wraps
    QCOMPARE(press(Qt::Key_PageDown, Qt::ControlModifier), QStringLiteral("Status"));
    QCOMPARE(press(Qt::Key_3, Qt::AltModifier), QStringLiteral("#other"));
    QCOMPARE(press(Qt::Key_9, Qt::AltModifier), QStringLiteral("#other")); // no ninth tab
    QCOMPARE(press(Qt::Key_1, Qt::AltModifier), QStringLiteral("Status"));

    // Alt+A: a mention first, then activity, wherever they are.
    QVERIFY(syncFixture(":bob!b@h PRIVMSG #other :just talk\r\n:bob!b@h PRIVMSG #third :me: look\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#third")), ChatWidget::mentionColor,
                              testTimeoutMs);
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#other")), ChatWidget::activityColor);
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("ann")), ChatWidget::mentionColor);
    QCOMPARE(press(Qt::Key_A, Qt::AltModifier), QStringLiteral("ann"));
    QCOMPARE(press(Qt::Key_A, Qt::AltModifier), QStringLiteral("#third"));
    QCOMPARE(press(Qt::Key_A, Qt::AltModifier), QStringLiteral("#other"));
    QCOMPARE(press(Qt::Key_A, Qt::AltModifier), QStringLiteral("#other")); // nothing left to see
}

void tst_Everyday::mentions_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("mention");

    QTest::newRow("our nick") << QByteArray(":bob!b@h PRIVMSG #other :hey me, look") << "#other"
                              << "hey me, look" << true;
    QTest::newRow("our nick in another case") << QByteArray(":bob!b@h PRIVMSG #other :ME: hi") << "#other"
                                              << "ME: hi" << true;
    QTest::newRow("an action") << QByteArray(
        ":bob!b@h PRIVMSG #other :\x01"
        "ACTION pokes me\x01") << "#other"
                               << "* bob pokes me" << true;
    QTest::newRow("a highlight word") << QByteArray(":bob!b@h PRIVMSG #other :who wants Pizza?") << "#other"
                                      << "who wants Pizza?" << true;
    QTest::newRow("a highlight phrase") << QByteArray(":bob!b@h PRIVMSG #other :no big deal") << "#other"
                                        << "no big deal" << true;
    QTest::newRow("a private message") << QByteArray(":bob!b@h PRIVMSG me :hello") << "bob"
                                       << "hello" << true;
    QTest::newRow("our nick inside a word") << QByteArray(":bob!b@h PRIVMSG #other :memes today") << "#other"
                                            << "memes today" << false;
    QTest::newRow("a highlight inside a word") << QByteArray(":bob!b@h PRIVMSG #other :pizzas") << "#other"
                                               << "pizzas" << false;
}

// A mention in a tab behind: its own line style, the mention colour on the
// label, the inbound sound; other lines the activity colour.
void tst_Everyday::mentions()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, label);
    QFETCH(QString, shown);
    QFETCH(bool, mention);
    STEP(startInRoom({{Settings::highlightsKey, "pizza, big deal"}}));
    QVERIFY(syncFixture(line + "\r\n"));
    QVERIFY(waitLine(label, shown));
    ChatTab* where = host->tab(label);
    TabWidget* tabs = host->chat->tabWidget();
    QCOMPARE(lineColour(where, shown), colourOfClass(mention ? 19 : 2));
    QCOMPARE(isBold(where, shown), mention);
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOf(where)),
             mention ? ChatWidget::mentionColor : ChatWidget::activityColor);
    QCOMPARE(sounds, QStringList{"./sound/default/chat_message_inbound.wav"});

    // More activity keeps the mention colour until the tab is seen.
    QVERIFY(syncFixture(where->tabType() == QueryTab ? ":bob!b@h PRIVMSG me :and more\r\n"
                                                     : ":carol!c@h PRIVMSG #other :and more\r\n"));
    QVERIFY(waitLine(label, "and more"));
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOf(where)),
             mention ? ChatWidget::mentionColor : ChatWidget::activityColor);
    host->chat->selectTab(label);
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOf(where)), QColor(Qt::black));
}

void tst_Everyday::unseenMentionsOnThePageLabel()
{
    STEP(startInRoom());
    QTabWidget* hostTabs = host->window.tabWidget();
    hostTabs->setCurrentIndex(0);
    QVERIFY(
        syncFixture(":bob!b@h PRIVMSG #room :me: one\r\n"
                    ":bob!b@h PRIVMSG #room :not for you\r\n"
                    ":bob!b@h PRIVMSG me :two\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(hostTabs->tabText(1), QStringLiteral("IRC (2)"), testTimeoutMs);
    QCOMPARE(host->chat->unseenMentions(), 2);
    // The tab in front kept the mention colour while the page was hidden.
    TabWidget* tabs = host->chat->tabWidget();
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#room")), ChatWidget::mentionColor);

    hostTabs->setCurrentIndex(1);
    QCOMPARE(hostTabs->tabText(1), QStringLiteral("IRC"));
    QCOMPARE(host->chat->unseenMentions(), 0);
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#room")), QColor(Qt::black));
}

// Replayed lines are shown as they were, but ask for no attention.
void tst_Everyday::historyIsNeverAMention()
{
    STEP(startInRoom());
    host->chat->selectTab("Status");
    BufferEvent replayed;
    replayed.kind = BufferEvent::Message;
    replayed.origin = QStringLiteral("bob");
    replayed.target = QStringLiteral("#room");
    replayed.text = QStringLiteral("me: an old line");
    replayed.history = true;
    ChatTab* room = host->tab("#room");
    room->on_event(replayed);
    QVERIFY(waitLine("#room", "me: an old line"));
    QCOMPARE(lineColour(room, "me: an old line"), colourOfClass(2));
    TabWidget* tabs = host->chat->tabWidget();
    QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOfTab("#room")), QColor(Qt::black));
    QVERIFY(sounds.isEmpty());
}

void tst_Everyday::pasteAsksFirst()
{
    STEP(startInRoom());
    // Three lines go at once.
    host->enter("a\nb\nc");
    QVERIFY(fixture->waitForLine("PRIVMSG #room :c", testTimeoutMs));
    QVERIFY(!host->chat->pasteQuestionBox());

    // Four ask; No sends nothing and gives the text back.
    const QString paste = QStringLiteral("one\ntwo\n\nthree\nfour");
    host->enter(paste);
    QMessageBox* box = host->chat->pasteQuestionBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Send 4 lines to #room?"));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    box->button(QMessageBox::No)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!host->chat->pasteQuestionBox(), testTimeoutMs);
    QCOMPARE(line()->toPlainText(), paste);
    QVERIFY(syncFixture());
    QVERIFY(std::none_of(fixture->receivedLines().cbegin(), fixture->receivedLines().cend(),
                         [](const QByteArray& sent) { return sent.contains("one"); }));

    // Yes sends them, blank lines left out.
    host->enter(paste);
    box = host->chat->pasteQuestionBox();
    QVERIFY(box);
    box->button(QMessageBox::Yes)->click();
    QVERIFY(fixture->waitForLine("PRIVMSG #room :four", testTimeoutMs));
    QStringList sent;
    for (const QByteArray& each : fixture->receivedLines()) {
        if (each.startsWith("PRIVMSG #room :"))
            sent << QString::fromUtf8(each.mid(15));
    }
    QCOMPARE(sent, (QStringList{"a", "b", "c", "one", "two", "three", "four"}));
}

// A 50-line paste against ngircd: 5 lines at once, then one per 2 seconds of
// the page's clock; the peer gets every line in order and the link stays up.
void tst_Everyday::pastedLinesGoOutPaced()
{
    QVERIFY2(NgircdServer::isAvailable(), "ngircd is not installed");
    STEP(startServer());
    IrcPeer* bob = addPeer("bob", "#room");
    QVERIFY(bob);
    STEP(startPluginOnServer("alice", {"/join #room"}));
    QVERIFY(waitLine("#room", "== alice has joined #room"));
    host->chat->setClock(&clock);
    bob->clearLines();
    const auto received = [bob] {
        QStringList texts;
        for (const QString& each : bob->lines()) {
            if (each.contains(QLatin1String("PRIVMSG #room :")))
                texts << each.mid(each.indexOf(QLatin1String(" :")) + 2);
        }
        return texts;
    };

    QStringList paste;
    for (int i = 1; i <= 50; ++i)
        paste << QStringLiteral("line %1 of the paste").arg(i);
    host->enter(paste.join(QLatin1Char('\n')));
    QMessageBox* box = host->chat->pasteQuestionBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Send 50 lines to #room?"));
    box->button(QMessageBox::Yes)->click();

    SendQueue* queue = host->chat->sendQueue();
    auto* label = host->chat->findChild<QLabel*>(QStringLiteral("sendWaiting"));
    QVERIFY(label);
    QCOMPARE(queue->waiting(), 45);
    QVERIFY(label->isVisibleTo(host->chat));
    QCOMPARE(label->text(), QStringLiteral("45 lines waiting"));
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), 5, testTimeoutMs);

    // Each step of the clock lets one more line go; the next step comes once
    // the peer has it, so the server never sees more than it takes.
    for (int sent = 6; sent <= 50; ++sent) {
        clock.advance(SendQueue::intervalMs - 1);
        QCOMPARE(queue->waiting(), 50 - sent + 1);
        clock.advance(1);
        QCOMPARE(queue->waiting(), 50 - sent);
        QTRY_COMPARE_WITH_TIMEOUT(received().size(), sent, testTimeoutMs);
    }
    QCOMPARE(received(), paste);
    QVERIFY(label->isHidden());
    QVERIFY(host->chat->isConnected());
    // The link is still up: a message after the paste still arrives.
    host->enter("still here");
    clock.advance(SendQueue::intervalMs);
    QVERIFY(bob->waitForLine("still here", testTimeoutMs));
    QVERIFY(!hasLine("Status", "Excess Flood"));
    host->chat->setClock(nullptr);
}

IRC_TEST_MAIN(tst_Everyday)
#include "tst_everyday.moc"
