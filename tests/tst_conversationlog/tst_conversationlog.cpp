// Conversations on disk and in the view, through the page: the log files a
// scripted server's channels make (hostile names included), our own lines
// with their passwords masked, a log that cannot be written, the saved
// history a tab shows when it opens, find in a tab, and the read marker.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "clock.h"
#include "config.h"
#include "conversationlogs.h"
#include "findbar.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "loader.h"
#include "logwriter.h"
#include "settings.h"
#include "step.h"
#include "tabprobe.h"
#include "tabregistry.h"
#include "testmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTreeView>

namespace {

const QRegularExpression stampPattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));

} // namespace

class tst_ConversationLog : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanup();
    void channelLogFiles_data();
    void channelLogFiles();
    void namesDifferingInCaseShareOneLogAndReopenShowsIt();
    void ownLinesAreLoggedWithPasswordsMasked();
    void privateNoticeReadsAsANotice();
    void answersRepeatingASecretAreLoggedMasked();
    void loggingOffWritesNothing();
    void wizardBoxKeepsTheSetting_data();
    void wizardBoxKeepsTheSetting();
    void unwritableLogGivesOneRedLineAndTheConversationGoesOn();
    void reopeningShowsTheSavedLinesAsHistory();
    void savedHistoryReadsAsItWasShown_data();
    void savedHistoryReadsAsItWasShown();
    void findHighlightsAndMoves();
    void blanksKeepTheirWidth();
    void findBarIsOneLineAndEscGivesTheKeysBack();
    void findMatchStaysOnItsTextWhenTheMarkerMoves();
    void readMarkerMovesToTheFirstUnseenLine();
    void readMarkerIsNoLineOfTheScrollback();
    void linesAreFoundByTime_data();
    void linesAreFoundByTime();
    void timeIndexFollowsTheScrollback();
    void readMarkerIsPlacedByTime();
    void returningTabShowsItsNewestLines_data();
    void returningTabShowsItsNewestLines();

private:
    /// The plug-in on the fixture, its log batches on clock.
    void logIn(const QVariantMap& extra = {});
    /// The fixture's own join of channel; waits for the tab's line.
    void join(const QByteArray& channel);
    /// alice says text in channel; waits for it in the tab.
    void say(const QByteArray& channel, const QByteArray& text, const QString& label = QString());
    /// Moves the log clock past a batch and waits for the writing.
    void flushLogs();
    QString serverLogs() const { return host->dataFolder() + "irc_plugin/logs/127.0.0.1/"; }
    /// A log file's lines, each without its stamp (which must be there).
    QStringList logLines(const QString& file) const;
    /// Every file under the logs folder, relative to it.
    QStringList logFiles() const;
    void showWindow();
    /// A click on the tab's label in the page's tab bar.
    void clickTab(ChatTab* tab);
    /// Ctrl+F typed in the host's input line: the tab's find bar has the keyboard.
    void openFindBar(ChatTab* tab);
    /// A tab's lines, without the blanks the templates put around them.
    QStringList shownLines(const QString& label) const;
};

void tst_ConversationLog::cleanup()
{
    tearDown();
}

void tst_ConversationLog::logIn(const QVariantMap& extra)
{
    STEP(startPluginOnFixture("me", {}, extra));
    host->chat->conversationLogs()->setClock(&clock);
}

void tst_ConversationLog::join(const QByteArray& channel)
{
    fixture->send(":me!u@h JOIN " + channel);
    // The view leaves a control character of the name out.
    const QString shown = QString::fromUtf8(channel).remove(QRegularExpression("[\\x00-\\x1f]"));
    QVERIFY(waitLine(QString::fromUtf8(channel), "== me has joined " + shown));
    // What is typed next goes to it: a new channel comes to the front within a frame.
    QTRY_COMPARE_WITH_TIMEOUT(host->chat->currentTab(), host->tab(QString::fromUtf8(channel)), testTimeoutMs);
}

void tst_ConversationLog::say(const QByteArray& channel, const QByteArray& text, const QString& label)
{
    fixture->send(":alice!a@h PRIVMSG " + channel + " :" + text);
    QVERIFY(waitLine(label.isEmpty() ? QString::fromUtf8(channel) : label, QString::fromUtf8(text)));
}

void tst_ConversationLog::flushLogs()
{
    clock.advance(LogWriter::FlushDelay);
    QVERIFY(host->chat->conversationLogs()->writer()->waitForWritten(testTimeoutMs));
}

QStringList tst_ConversationLog::logLines(const QString& file) const
{
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot open %1)").arg(file)};
    QStringList out;
    for (const QString& line : QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts))
        out << (stampPattern.match(line).hasMatch() ? line.mid(20) : QStringLiteral("(no stamp) ") + line);
    return out;
}

QStringList tst_ConversationLog::logFiles() const
{
    const QString root = host->dataFolder() + "irc_plugin/logs/";
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(root.size());
    out.sort();
    return out;
}

QStringList tst_ConversationLog::shownLines(const QString& label) const
{
    QStringList out;
    for (const QString& line : host->lines(label))
        out << line.trimmed();
    return out;
}

void tst_ConversationLog::showWindow()
{
    host->window.show();
    QApplication::setActiveWindow(&host->window);
    QVERIFY(QTest::qWaitForWindowActive(&host->window));
}

void tst_ConversationLog::clickTab(ChatTab* tab)
{
    QTabBar* bar = host->chat->tabWidget()->tabBar();
    const int index = host->chat->tabWidget()->indexOf(tab);
    QVERIFY(index >= 0);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    QTRY_VERIFY_WITH_TIMEOUT(tab->isVisible(), testTimeoutMs);
}

void tst_ConversationLog::openFindBar(ChatTab* tab)
{
    QTextEdit* input = host->window.inputLine();
    input->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(input->hasFocus(), testTimeoutMs);
    QTest::keyClick(input, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(tab->findBar()->isVisible() && tab->findBar()->edit()->hasFocus(), testTimeoutMs);
}

// The server names the channel: whatever it says, the file is one plain
// name in the server's folder.
void tst_ConversationLog::channelLogFiles_data()
{
    QTest::addColumn<QByteArray>("channel");
    QTest::addColumn<QString>("file"); // empty: a shortened name (checked by its shape)

    QTest::newRow("parent folders") << QByteArray("#../../x") << "#%2E%2E%2F%2E%2E%2Fx.log";
    QTest::newRow("slash") << QByteArray("#a/b") << "#a%2Fb.log";
    QTest::newRow("device name") << QByteArray("#CON") << "#con.log";
    // Folded the server's way first (rfc1459: \ is the capital of |, ~ of ^).
    QTest::newRow("backslash, colon, tilde") << QByteArray("#a\\b:c~") << "#a%7Cb%3Ac^.log";
    QTest::newRow("control character") << QByteArray(
        "#a\x01"
        "b") << "#a%01b.log";
    QTest::newRow("leading dots") << QByteArray("&..") << "&%2E%2E.log";
    QTest::newRow("very long") << QByteArray("#" + QByteArray(300, 'L')) << QString();
}

void tst_ConversationLog::channelLogFiles()
{
    QFETCH(QByteArray, channel);
    QFETCH(QString, file);
    STEP(logIn());
    STEP(join(channel));
    STEP(say(channel, "hello there"));
    STEP(flushLogs());

    const QStringList files = logFiles();
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().startsWith("127.0.0.1/"), qPrintable(files.first()));
    const QString name = files.first().mid(QStringLiteral("127.0.0.1/").size());
    if (file.isEmpty()) {
        QVERIFY2(name.toUtf8().size() <= 255 && name.startsWith("#llll") && name.contains('~') && name.endsWith(".log"),
                 qPrintable(name));
    } else {
        QCOMPARE(name, file);
    }
    // A control character of the name is a space in the line (it cannot end it).
    const QString shownName = QString::fromUtf8(channel).replace(QChar(1), QLatin1Char(' '));
    QCOMPARE(logLines(serverLogs() + name), QStringList({"-- me has joined " + shownName, "<alice> hello there"}));
}

void tst_ConversationLog::namesDifferingInCaseShareOneLogAndReopenShowsIt()
{
    STEP(logIn());
    STEP(join("#Case"));
    STEP(say("#Case", "one"));
    STEP(say("#CASE", "two", "#Case")); // the server's name for the same channel
    const QStringList shownBefore = shownLines("#Case");
    host->enter("/part");
    QVERIFY(fixture->waitForLine("PART #Case", testTimeoutMs));
    fixture->send(":me!u@h PART #Case :bye");
    QTRY_VERIFY_WITH_TIMEOUT(!host->tab("#Case"), testTimeoutMs);

    // Opened again within the batch's second: the history holds every line.
    fixture->send(":me!u@h JOIN #CASE");
    QVERIFY(waitLine("#CASE", "== me has joined #CASE"));
    const QStringList shown = shownLines("#CASE");
    STEP(flushLogs());
    QCOMPARE(logFiles(), QStringList{"127.0.0.1/#case.log"});
    const QStringList logged = logLines(serverLogs() + "#case.log");
    QVERIFY2(logged.size() >= 4, qPrintable(logged.join('\n')));
    QCOMPARE(logged.mid(0, 3), QStringList({"-- me has joined #Case", "<alice> one", "<alice> two"}));
    QCOMPARE(logged.last(), QStringLiteral("-- me has joined #CASE"));
    // What the tab shows before the live lines is what the log held, as the
    // tab showed it then.
    QCOMPARE(shown.size(), logged.size() + 1);
    QCOMPARE(shown.mid(0, logged.size() - 1), shownBefore);
    QVERIFY(shown.at(logged.size() - 1).endsWith(ChatTab::historyEndText()));
}

// Messages, actions, notices and channel events each in their line's form;
// our own lines to a services bot carry no password.
void tst_ConversationLog::ownLinesAreLoggedWithPasswordsMasked()
{
    STEP(logIn());
    STEP(join("#room"));
    host->enter("hi all");
    host->enter("/me waves");
    fixture->send(
        ":alice!a@h NOTICE #room :\x02"
        "bold\x02 notice\n"
        ":alice!a@h TOPIC #room :new topic\n"
        ":bob!b@h JOIN #room\n"
        ":bob!b@h NICK bobby\n"
        ":alice!a@h KICK #room bobby :behave\n"
        ":carol!c@h JOIN #room\n"
        ":carol!c@h PART #room :later\n"
        ":dave!d@h JOIN #room\n"
        ":dave!d@h QUIT :gone");
    QVERIFY(syncFixture());
    host->enter("/msg NickServ IDENTIFY hunter2");
    host->enter("/msg NickServ REGISTER s3cret me@example.org");
    host->enter("/msg NickServ INFO alice");
    QVERIFY(fixture->waitForLine("PRIVMSG NickServ :INFO alice", testTimeoutMs));
    STEP(flushLogs());

    QCOMPARE(logLines(serverLogs() + "#room.log"),
             QStringList({
                 "-- me has joined #room",
                 "<me> hi all",
                 "* me waves",
                 "-alice- bold notice",
                 "-- alice changed the topic of #room to: new topic",
                 "-- bob has joined #room",
                 "-- bob has changed nick to bobby",
                 "-- bobby was kicked from #room by alice [behave]",
                 "-- carol has joined #room",
                 "-- carol has left [later]",
                 "-- dave has joined #room",
                 "-- dave quit [gone]",
             }));
    QCOMPARE(logLines(serverLogs() + "nickserv.log"),
             QStringList({"<me> IDENTIFY ****", "<me> REGISTER **** me@example.org", "<me> INFO alice"}));
    // The view is the user's own: the password stays there as typed.
    QVERIFY(hasLine("NickServ", "IDENTIFY hunter2"));
    QCOMPARE(logFiles(), QStringList({"127.0.0.1/#room.log", "127.0.0.1/nickserv.log"}));
}

// A private notice reads as one, as a channel's does, in the view (the
// speaker "whispers", the notice colour) and in the log ("-bob- text").
void tst_ConversationLog::privateNoticeReadsAsANotice()
{
    STEP(logIn());
    fixture->send(":bob!b@h PRIVMSG me :a message\n:bob!b@h NOTICE me :a notice");
    QVERIFY(syncFixture());
    QVERIFY(waitLine("bob", "<bob whispers> a notice"));
    QVERIFY(hasLine("bob", "<bob> a message"));
    QCOMPARE(lineColour(host->tab("bob"), "a notice"), colourOfClass(int(LineColor::Progress)));
    STEP(flushLogs());
    QCOMPARE(logLines(serverLogs() + "bob.log"), QStringList({"<bob> a message", "-bob- a notice"}));
}

// Services that quote a command back (one they do not know) repeat its
// password: the answer is logged with it masked like our own line, also
// for a raw line; the view shows both as they are.
void tst_ConversationLog::answersRepeatingASecretAreLoggedMasked()
{
    STEP(logIn());
    host->enter("/msg NickServ ghost bob s3cretpw");
    QVERIFY(fixture->waitForLine("PRIVMSG NickServ :ghost bob s3cretpw", testTimeoutMs));
    fixture->send(
        ":NickServ!services@services.test NOTICE me :Unknown command \x02ghost bob s3cretpw\x02. "
        "\"/msg NickServ HELP\" for help.");
    QVERIFY(waitLine("NickServ", "Unknown command ghost bob s3cretpw. \"/msg NickServ HELP\" for help."));
    host->chat->selectTab("Status");
    host->enter("/quote NICKSERV recover bob Other Secret");
    QVERIFY(fixture->waitForLine("NICKSERV recover bob Other Secret", testTimeoutMs));
    fixture->send(":NickServ!services@services.test NOTICE me :Wrong password for bob: other secret");
    QVERIFY(waitLine("NickServ", "Wrong password for bob: other secret"));
    STEP(flushLogs());
    QCOMPARE(logLines(serverLogs() + "nickserv.log"),
             QStringList({"<me> ghost bob ****",
                          "-NickServ- Unknown command ghost bob ****. \"/msg NickServ HELP\" for help.",
                          "-NickServ- Wrong password for bob: ****"}));
}

void tst_ConversationLog::loggingOffWritesNothing()
{
    STEP(logIn({{Settings::loggingKey, false}}));
    STEP(join("#quiet"));
    STEP(say("#quiet", "not kept"));
    STEP(flushLogs());
    QCOMPARE(logFiles(), QStringList());
}

void tst_ConversationLog::wizardBoxKeepsTheSetting_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("shown");
    QTest::newRow("default") << QVariantMap() << true;
    QTest::newRow("off") << QVariantMap{{Settings::loggingKey, false}} << false;
    QTest::newRow("on") << QVariantMap{{Settings::loggingKey, true}} << true;
}

// The box sits on the fourth page, covers none of its widgets, is whole on
// the page, names the folder, and Finish stores what it says.
void tst_ConversationLog::wizardBoxKeepsTheSetting()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, shown);
    HostedPlugin::writeSettings(stored);
    Config::setLogFolder("/data/irc_plugin/logs");
    Config wizard;
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QCOMPARE(wizard.checkLogging->text(), QStringLiteral("Keep logs of conversations"));
    QCOMPARE(wizard.checkLogging->isChecked(), shown);
    QCOMPARE(wizard.labelLogFolder->toolTip(), QStringLiteral("in /data/irc_plugin/logs"));
    QCOMPARE(wizard.checkLogging->parentWidget(), wizard.wizardPage4);
    for (QWidget* mine : {static_cast<QWidget*>(wizard.checkLogging), static_cast<QWidget*>(wizard.labelLogFolder)}) {
        QVERIFY2(wizard.wizardPage4->rect().contains(mine->geometry()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 on a page of %6x%7")
                                .arg(mine->objectName())
                                .arg(mine->x())
                                .arg(mine->y())
                                .arg(mine->width())
                                .arg(mine->height())
                                .arg(wizard.wizardPage4->width())
                                .arg(wizard.wizardPage4->height())));
        for (QWidget* other : wizard.wizardPage4->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (other != wizard.checkLogging && other != wizard.labelLogFolder)
                QVERIFY2(!other->geometry().intersects(mine->geometry()), qPrintable(other->objectName()));
        }
    }
    wizard.checkLogging->setChecked(!shown);
    wizard.done(QDialog::Accepted);
    QCOMPARE(Settings::keepLogs(), !shown);
}

void tst_ConversationLog::unwritableLogGivesOneRedLineAndTheConversationGoesOn()
{
    STEP(logIn());
    // A folder where the log would be: no file can be opened there.
    QVERIFY(QDir().mkpath(serverLogs() + "#broken.log"));
    STEP(join("#broken"));
    STEP(join("#fine"));
    STEP(say("#broken", "first"));
    STEP(say("#fine", "kept"));
    STEP(flushLogs());
    const QString red = QStringLiteral(
                            "The log %1#broken.log cannot be written (it is a folder): logging of this "
                            "conversation is paused")
                            .arg(QDir::toNativeSeparators(serverLogs()));
    QVERIFY(waitLine("Status", red));

    STEP(say("#broken", "second"));
    STEP(say("#fine", "kept too"));
    STEP(flushLogs());
    QCoreApplication::processEvents();
    QCOMPARE(shownLines("Status").filter("cannot be written").size(), 1);
    const auto messageColour = [](const QTextBlock& block) {
        QColor last;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            last = it.fragment().charFormat().foreground().color();
        return last; // the message part comes last
    };
    const QTextBlock line = host->tab("Status")->view()->document()->lastBlock();
    QVERIFY2(line.text().trimmed().endsWith(red), qPrintable(line.text()));
    // Red as every error line, not the colour of what people say.
    const QColor colour = messageColour(line);
    host->chat->showInAllTabs("some error", LineColor::Error);
    QCOMPARE(messageColour(host->tab("Status")->view()->document()->lastBlock()), colour);
    QVERIFY(messageColour(host->tab("#broken")->view()->document()->findBlockByNumber(1)) != colour);
    QVERIFY(hasLine("#broken", "second"));
    QCOMPARE(logLines(serverLogs() + "#fine.log"),
             QStringList({"-- me has joined #fine", "<alice> kept", "<alice> kept too"}));
    QVERIFY(QFileInfo(serverLogs() + "#broken.log").isDir());
}

void tst_ConversationLog::reopeningShowsTheSavedLinesAsHistory()
{
    STEP(logIn());
    QVERIFY(QDir().mkpath(serverLogs()));
    {
        QFile old(serverLogs() + "#hist.log");
        QVERIFY(old.open(QIODevice::WriteOnly));
        for (int i = 0; i < 60; ++i)
            old.write(QStringLiteral("2026-01-01 10:%1:00 <bob> old line %2 @me\n")
                          .arg(i, 2, 10, QLatin1Char('0'))
                          .arg(i)
                          .toUtf8());
    }
    captureSounds();
    QSignalSpy shownSpy(host->chat->tabRegistry(), &TabRegistry::messageShown);
    STEP(join("#hist"));
    const QStringList shown = shownLines("#hist");
    QCOMPARE(shown.size(), 52);
    for (int i = 0; i < 50; ++i)
        QVERIFY2(shown.at(i).contains(QStringLiteral("<bob> old line %1 @me").arg(i + 10)), qPrintable(shown.at(i)));
    QVERIFY2(shown.at(0).contains("[Jan 1 10:10]"), qPrintable(shown.at(0))); // the line's own time and day
    QVERIFY(shown.at(50).endsWith(ChatTab::historyEndText()));
    QVERIFY(shown.at(51).endsWith("== me has joined #hist"));
    // History asks for no attention and is not logged again.
    QCOMPARE(shownSpy.count(), 0);
    QCOMPARE(sounds, QStringList());

    // Dim: the colour of the detail lines, not of what people say.
    STEP(say("#hist", "live line"));
    const QTextDocument* doc = host->tab("#hist")->view()->document();
    const auto colourOf = [](const QTextBlock& block) {
        QColor last;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            last = it.fragment().charFormat().foreground().color();
        return last; // the message part comes last
    };
    QVERIFY(colourOf(doc->findBlockByNumber(0)) != colourOf(doc->lastBlock()));
    QCOMPARE(colourOf(doc->findBlockByNumber(0)), colourOf(doc->findBlockByNumber(50)));

    STEP(flushLogs());
    const QStringList logged = logLines(serverLogs() + "#hist.log");
    QCOMPARE(logged.size(), 62);
    QCOMPARE(logged.mid(60), QStringList({"-- me has joined #hist", "<alice> live line"}));
}

void tst_ConversationLog::savedHistoryReadsAsItWasShown_data()
{
    QTest::addColumn<QString>("conversation");
    QTest::addColumn<QByteArray>("lines"); // what the server sends meanwhile
    QTest::addColumn<QStringList>("typed");
    const QByteArray events
        = ":bob!b@h JOIN #ux\n"
          ":alice!a@h TOPIC #ux :new topic\n"
          ":alice!a@h MODE #ux +m\n"
          ":alice!a@h MODE #ux +o bob\n"
          ":bob!b@h NICK bobby\n"
          ":alice!a@h KICK #ux bobby :behave\n"
          ":carol!c@h JOIN #ux\n"
          ":carol!c@h PART #ux :later\n"
          ":dave!d@h JOIN #ux\n"
          ":dave!d@h QUIT :gone\n";
    QTest::newRow("channel") << "#ux"
                             << ":alice!a@h PRIVMSG #ux :hello -- there\n"
                                ":alice!a@h PRIVMSG #ux :\x01"
                                "ACTION waves\x01\n"
                                ":alice!a@h NOTICE #ux :a - notice -\n"
                                ":alice!a@h PRIVMSG #ux :\x02"
                                "bold\x02 and <b>markup</b>\n"
            + events << QStringList{"hi all", "/me nods"};
    QTest::newRow("query") << "alice"
                           << QByteArray(
                                  ":alice!a@h PRIVMSG me :psst\n"
                                  ":alice!a@h NOTICE me :private notice\n"
                                  ":alice!a@h PRIVMSG me :\x01"
                                  "ACTION winks\x01\n")
                           << QStringList{"/msg alice hello back", "/me smiles"};
}

// A conversation closed and opened again shows its saved lines as it
// showed them (the log writes them in a form of its own): what someone said
// after the speaker, an action or an event after the one mark of its line.
void tst_ConversationLog::savedHistoryReadsAsItWasShown()
{
    QFETCH(QString, conversation);
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, typed);
    STEP(logIn());
    const bool channel = conversation.startsWith('#');
    if (channel)
        STEP(join(conversation.toUtf8()));
    fixture->send(lines);
    QVERIFY(syncFixture());
    QTRY_VERIFY_WITH_TIMEOUT(host->tab(conversation), testTimeoutMs);
    host->chat->tabRegistry()->selectTab(host->tab(conversation));
    for (const QString& text : typed)
        host->enter(text);
    QVERIFY(waitLine(conversation, typed.last().mid(typed.last().indexOf(' ') + 1)));
    const QStringList shownBefore = shownLines(conversation);
    QVERIFY(shownBefore.size() >= typed.size() + 3);

    host->enter("/close");
    if (channel) {
        QVERIFY(fixture->waitForLine("PART " + conversation.toUtf8(), testTimeoutMs));
        fixture->send(":me!u@h PART " + conversation.toUtf8() + " :bye");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!host->tab(conversation), testTimeoutMs);
    if (channel)
        fixture->send(":me!u@h JOIN " + conversation.toUtf8());
    else
        fixture->send(":alice!a@h PRIVMSG me :back again");
    QVERIFY(waitLine(conversation, ChatTab::historyEndText()));
    const QStringList shown = shownLines(conversation);
    QStringList history;
    for (const QString& line : shown) {
        if (line.endsWith(ChatTab::historyEndText()))
            break;
        history << line;
    }
    QCOMPARE(history, shownBefore);
    QVERIFY(history.filter(QRegularExpression(" == (--|==) ")).isEmpty());
}

void tst_ConversationLog::findHighlightsAndMoves()
{
    STEP(logIn());
    STEP(showWindow());
    STEP(join("#find"));
    QByteArray lines;
    for (int i = 0; i < 40; ++i)
        lines += ":alice!a@h PRIVMSG #find :line " + QByteArray::number(i) + (i % 3 == 0 ? " NeedLE" : " hay") + "\n";
    fixture->send(lines);
    QVERIFY(waitLine("#find", "line 39 NeedLE"));
    ChatTab* tab = host->tab("#find");
    FindBar* bar = tab->findBar();
    QVERIFY(!bar->isVisible());

    // Ctrl+F in the host's input line while the IRC page is in front.
    host->window.inputLine()->setFocus();
    host->window.inputLine()->setPlainText("draft");
    QTest::keyClick(host->window.inputLine(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), testTimeoutMs);
    QCOMPARE(host->window.inputLine()->toPlainText(), QStringLiteral("draft"));
    QTRY_VERIFY(bar->edit()->hasFocus());

    QTest::keyClicks(bar->edit(), "needle");
    QCOMPARE(tab->view()->findCount(), 14);
    // The matches on screen are highlighted, each on the word.
    const auto highlighted = [tab] {
        QStringList words;
        for (const QTextEdit::ExtraSelection& match : tab->view()->extraSelections())
            words << match.cursor.selectedText();
        return words;
    };
    QVERIFY(!highlighted().isEmpty());
    QCOMPARE(highlighted().filter(QRegularExpression("^NeedLE$")).size(), highlighted().size());
    QCOMPARE(bar->position(), QStringLiteral("14 of 14"));
    const auto currentLine = [tab] { return tab->view()->textCursor().block().text().trimmed(); };
    QVERIFY2(currentLine().endsWith("line 39 NeedLE"), qPrintable(currentLine()));
    QCOMPARE(tab->view()->textCursor().selectedText(), QStringLiteral("NeedLE"));

    QTest::keyClick(bar->edit(), Qt::Key_Return);
    QCOMPARE(bar->position(), QStringLiteral("1 of 14"));
    QVERIFY2(currentLine().endsWith("line 0 NeedLE"), qPrintable(currentLine()));
    QTest::keyClick(bar->edit(), Qt::Key_Return);
    QCOMPARE(bar->position(), QStringLiteral("2 of 14"));
    QVERIFY(currentLine().endsWith("line 3 NeedLE"));
    QTest::keyClick(bar->edit(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(bar->edit(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(bar->position(), QStringLiteral("14 of 14"));

    // A line that came meanwhile counts at the next step.
    STEP(say("#find", "late needle"));
    QTest::keyClick(bar->edit(), Qt::Key_Return);
    QCOMPARE(bar->position(), QStringLiteral("15 of 15"));
    QVERIFY(currentLine().endsWith("late needle"));

    QTest::keyClicks(bar->edit(), "x");
    QCOMPARE(bar->position(), QStringLiteral("No matches"));
    QCOMPARE(tab->view()->extraSelections().size(), 0);
    QTest::keyClick(bar->edit(), Qt::Key_Backspace);
    QCOMPARE(tab->view()->findCount(), 15);
    QVERIFY(highlighted().contains("needle"));

    QTest::keyClick(bar->edit(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(tab->view()->extraSelections().size(), 0);

    // Another page of the host in front: Ctrl+F is not ours.
    host->chat->loader()->chatTabWidget()->setCurrentIndex(0);
    host->window.inputLine()->setFocus();
    QTest::keyClick(host->window.inputLine(), Qt::Key_F, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QVERIFY(!bar->isVisible());
    // Nor is anything found or highlighted in the log: find lives in the view.
    STEP(flushLogs());
    QCOMPARE(logLines(serverLogs() + "#find.log").size(), 42);
}

// A bouncer's table (runs of blanks, a tab) keeps its columns in the view as
// in the log; such a line still wraps, keeps its links and styles, and find
// finds text with its blanks.
void tst_ConversationLog::blanksKeepTheirWidth()
{
    STEP(logIn());
    host->window.resize(900, 600);
    STEP(showWindow());
    STEP(join("#tbl"));
    const QStringList table{"+----------+----------+",
                            "| Name     | Status   |",
                            "| #chan    | Joined   |",
                            "| #a       | Detached |",
                            "1\tone |",
                            "1234\tfour |"};
    QByteArray sent;
    for (const QString& row : table)
        sent += ":alice!a@h PRIVMSG #tbl :" + row.toUtf8() + "\n";
    const QString words = QStringLiteral("word  ").repeated(60);
    sent += ":alice!a@h PRIVMSG #tbl :see  http://a.example/p  \x02" "bold  text\x02  " + words.toUtf8() + "end\n";
    fixture->send(sent);
    QVERIFY(waitLine("#tbl", "end"));
    ChatTab* tab = host->tab("#tbl");
    ChatView* view = tab->view();
    QTextDocument* doc = view->document();

    // Each row as sent (a tab up to the next stop of eight), in the view and in the log.
    QStringList shown;
    for (QString row : table)
        shown << row.replace("1\tone", "1       one").replace("1234\tfour", "1234    four");
    STEP(flushLogs());
    const QStringList logged = logLines(serverLogs() + "#tbl.log");
    QList<QTextBlock> blocks;
    for (int i = 0; i < shown.size(); ++i) {
        const QTextCursor found = doc->find("<alice> " + shown.at(i));
        QVERIFY2(!found.isNull(), qPrintable(shown.at(i)));
        QCOMPARE(found.block().text().replace(QChar::Nbsp, ' ').trimmed().section("<alice> ", 1), shown.at(i));
        QCOMPARE(logged.at(i + 1), "<alice> " + table.at(i).toUtf8().replace('\t', ' '));
        blocks << found.block();
    }
    // The columns line up: each row's bars (and the text after the tab) are
    // where the first row's are.
    const auto xOf = [view](const QTextBlock& block, int at) {
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + at);
        return view->cursorRect(cursor).x();
    };
    const auto columns = [&](const QTextBlock& block, const QString& marks) {
        QList<int> xs;
        const QString text = block.text();
        for (int at = text.indexOf("<alice>") + 8; at < text.size(); ++at) {
            if (marks.contains(text.at(at)))
                xs << xOf(block, at);
        }
        return xs;
    };
    for (int i = 1; i < 4; ++i)
        QCOMPARE(columns(blocks.at(i), "|"), columns(blocks.at(0), "+"));
    QCOMPARE(columns(blocks.at(4), "o"), columns(blocks.at(5), "f"));

    // The long line wraps within the view, keeps its link and its bold words.
    const QTextBlock longLine = doc->find("end").block();
    QVERIFY(longLine.layout()->lineCount() > 1);
    for (int i = 0; i < longLine.layout()->lineCount(); ++i)
        QVERIFY(longLine.layout()->lineAt(i).naturalTextWidth() <= view->viewport()->width());
    QStringList links;
    QStringList bold;
    for (auto it = longLine.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.isAnchor() && !format.anchorHref().startsWith('#'))
            links << it.fragment().text() + " -> " + format.anchorHref();
        if (format.fontWeight() == QFont::Bold)
            bold << it.fragment().text().replace(QChar::Nbsp, ' ');
    }
    QCOMPARE(links, QStringList{"http://a.example/p -> http://a.example/p"});
    QCOMPARE(bold.join(QString()), QStringLiteral("bold  text"));

    // Find, typed into the find bar, finds text with its blanks.
    STEP(openFindBar(tab));
    FindBar* bar = tab->findBar();
    QTest::keyClicks(bar->edit(), "#chan    | joined");
    QCOMPARE(bar->position(), QStringLiteral("1 of 1"));
    QCOMPARE(view->textCursor().selectedText().replace(QChar::Nbsp, ' '), QStringLiteral("#chan    | Joined"));
    bar->edit()->clear();
    QTest::keyClicks(bar->edit(), "1       one");
    QCOMPARE(bar->position(), QStringLiteral("1 of 1"));
}

// The bar takes one line of the tab, the view and the nick list the rest;
// Esc closes it, the match's selection and highlights go with it, and what
// is typed next goes to the host's input line.
void tst_ConversationLog::findBarIsOneLineAndEscGivesTheKeysBack()
{
    STEP(logIn());
    host->window.resize(900, 600);
    STEP(showWindow());
    STEP(join("#find"));
    STEP(say("#find", "a line with a needle"));
    ChatTab* tab = host->tab("#find");
    QTextEdit* input = host->window.inputLine();
    STEP(openFindBar(tab));
    FindBar* bar = tab->findBar();
    QTest::keyClicks(bar->edit(), "needle");
    QCOMPARE(bar->position(), QStringLiteral("1 of 1"));
    QCOMPARE(tab->view()->textCursor().selectedText(), QStringLiteral("needle"));

    const int line = bar->fontMetrics().lineSpacing();
    QTRY_VERIFY2_WITH_TIMEOUT(bar->height() <= 2 * line,
                              qPrintable(QStringLiteral("bar %1 px, a line %2 px").arg(bar->height()).arg(line)),
                              testTimeoutMs);
    // The view and the nick list give up the bar's line and no more.
    QVERIFY2(tab->view()->height() + bar->height() + line >= tab->height(),
             qPrintable(QStringLiteral("view %1 px, bar %2 px, tab %3 px")
                            .arg(tab->view()->height())
                            .arg(bar->height())
                            .arg(tab->height())));
    QCOMPARE(tab->nickTree()->height(), tab->view()->height());
    QVERIFY(bar->geometry().top() >= tab->view()->geometry().bottom());

    QTest::keyClick(bar->edit(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QVERIFY(!tab->view()->textCursor().hasSelection());
    QCOMPARE(tab->view()->extraSelections().size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(tab->view()->height(), tab->height(), testTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(input->hasFocus(), testTimeoutMs);
    QTest::keyClicks(QApplication::focusWidget(), "typed on");
    QCOMPARE(input->toPlainText(), QStringLiteral("typed on"));
}

// A find's match is the selection: lines that come while its tab is
// behind move the read marker from above it, and it stays on its word (the
// selection, the highlight and where Enter goes next).
void tst_ConversationLog::findMatchStaysOnItsTextWhenTheMarkerMoves()
{
    STEP(logIn());
    STEP(showWindow());
    STEP(join("#find"));
    ChatTab* tab = host->tab("#find");
    ChatTab* status = host->tab("Status");
    const auto lines = [](int from, int to) {
        QByteArray sent;
        for (int i = from; i < to; ++i)
            sent
                += ":alice!a@h PRIVMSG #find :line " + QByteArray::number(i) + (i % 3 == 0 ? " NeedLE" : " hay") + "\n";
        return sent;
    };
    fixture->send(lines(0, 20));
    QVERIFY(waitLine("#find", "line 19 hay"));
    // The marker goes before line 20.
    STEP(clickTab(status));
    fixture->send(lines(20, 40));
    QVERIFY(waitLine("#find", "line 39 NeedLE"));
    STEP(clickTab(tab));
    QVERIFY(tab->view()->readMarkerBlock() > 0);

    STEP(openFindBar(tab));
    FindBar* bar = tab->findBar();
    QTest::keyClicks(bar->edit(), "needle");
    QCOMPARE(bar->position(), QStringLiteral("14 of 14"));
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(bar->edit(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(bar->position(), QStringLiteral("10 of 14"));
    const auto selectedLine = [tab] { return tab->view()->textCursor().block().text().trimmed(); };
    QVERIFY2(selectedLine().endsWith("line 27 NeedLE"), qPrintable(selectedLine()));

    // Behind: a new line takes the marker from before line 20 to before itself.
    const int marker = tab->view()->readMarkerBlock();
    STEP(clickTab(status));
    STEP(say("#find", "late hay"));
    STEP(clickTab(tab));
    QVERIFY(tab->view()->readMarkerBlock() > marker);
    QCOMPARE(tab->view()->textCursor().selectedText(), QStringLiteral("NeedLE"));
    QVERIFY2(selectedLine().endsWith("line 27 NeedLE"), qPrintable(selectedLine()));
    // The current match is highlighted as such, on that word.
    QTRY_VERIFY_WITH_TIMEOUT(!tab->view()->extraSelections().isEmpty(), testTimeoutMs);
    QStringList current;
    const QTextCharFormat plain = tab->view()->extraSelections().constFirst().format;
    for (const QTextEdit::ExtraSelection& match : tab->view()->extraSelections()) {
        if (match.format.background() != plain.background() || tab->view()->extraSelections().size() == 1)
            current << match.cursor.block().text().trimmed();
    }
    QVERIFY2(current.size() == 1 && current.first().endsWith("line 27 NeedLE"), qPrintable(current.join(" / ")));
    QTest::keyClick(bar->edit(), Qt::Key_Return);
    QCOMPARE(bar->position(), QStringLiteral("11 of 14"));
    QVERIFY2(selectedLine().endsWith("line 30 NeedLE"), qPrintable(selectedLine()));
}

void tst_ConversationLog::readMarkerMovesToTheFirstUnseenLine()
{
    STEP(logIn());
    STEP(showWindow());
    STEP(join("#a"));
    STEP(join("#b"));
    TabRegistry* tabs = host->chat->tabRegistry();
    ChatTab* a = host->tab("#a");
    ChatTab* b = host->tab("#b");
    tabs->selectTab(a);
    STEP(say("#a", "seen one"));
    QCOMPARE(a->view()->readMarkerBlock(), -1);

    tabs->selectTab(b);
    STEP(say("#a", "unseen two"));
    STEP(say("#a", "unseen three"));
    tabs->selectTab(a);
    QStringList shown = shownLines("#a");
    int marker = a->view()->readMarkerBlock();
    QVERIFY(marker > 0);
    QCOMPARE(shown.at(marker), ChatView::readMarkerText());
    QVERIFY(shown.at(marker - 1).endsWith("seen one"));
    QVERIFY(shown.at(marker + 1).endsWith("unseen two"));

    // Back without new lines: the marker stays.
    tabs->selectTab(b);
    tabs->selectTab(a);
    QCOMPARE(a->view()->readMarkerBlock(), marker);

    // New lines behind again: the one marker moves down.
    tabs->selectTab(b);
    STEP(say("#a", "unseen four"));
    tabs->selectTab(a);
    shown = shownLines("#a");
    QCOMPARE(shown.filter(ChatView::readMarkerText()).size(), 1);
    marker = a->view()->readMarkerBlock();
    QVERIFY(shown.at(marker - 1).endsWith("unseen three"));
    QVERIFY(shown.at(marker + 1).endsWith("unseen four"));
    QCOMPARE(marker + 2, shown.size());

    // Lines of a tab in front get none.
    QCOMPARE(b->view()->readMarkerBlock(), -1);
    STEP(flushLogs());
    QVERIFY(logLines(serverLogs() + "#a.log").filter(ChatView::readMarkerText()).isEmpty());
    QCOMPARE(logLines(serverLogs() + "#a.log").size(), 5);
}

// The scrollback keeps its lines besides the marker; a marker whose line
// went out with the oldest lines is gone, and the count is right again.
void tst_ConversationLog::readMarkerIsNoLineOfTheScrollback()
{
    ChatView view;
    view.show();
    view.setInFront(true);
    for (int i = 0; i < ChatView::scrollbackLines; ++i)
        view.queueLine(QStringLiteral("line %1").arg(i));
    view.setInFront(false);
    for (int i = ChatView::scrollbackLines; i < ChatView::scrollbackLines + 3; ++i)
        view.queueLine(QStringLiteral("line %1").arg(i));
    view.setInFront(true);
    view.flushLines();
    QTextDocument* doc = view.document();
    QCOMPARE(doc->blockCount(), ChatView::scrollbackLines + 1);
    QCOMPARE(doc->firstBlock().text(), QStringLiteral("line 3"));
    QCOMPARE(view.readMarkerBlock(), ChatView::scrollbackLines - 3);
    QCOMPARE(doc->findBlockByNumber(view.readMarkerBlock()).text(), ChatView::readMarkerText());

    // Enough new lines in front to push the marker out.
    for (int i = 0; i < ChatView::scrollbackLines - 2; ++i)
        view.queueLine(QStringLiteral("more %1").arg(i));
    view.flushLines();
    QCOMPARE(view.readMarkerBlock(), -1);
    QCOMPARE(doc->blockCount(), ChatView::scrollbackLines);
    QVERIFY(doc->toPlainText().count(ChatView::readMarkerText()) == 0);
    QCOMPARE(doc->lastBlock().text(), QStringLiteral("more %1").arg(ChatView::scrollbackLines - 3));
}

namespace {
// The base of the times the lines of the time index tests carry (local time,
// as events carry it).
const QDateTime timeBase(QDate(2026, 3, 1), QTime(12, 0));

// The text of the view's block number, "none" for -1.
QString blockText(ChatView& view, int block)
{
    return block < 0 ? QStringLiteral("none") : view.document()->findBlockByNumber(block).text();
}
} // namespace

// Lines of equal times are found as one (the last at, the first after); a
// line older than the one before it counts at that one's time; the read
// marker is skipped, and a time in UTC finds what the same local time does.
void tst_ConversationLog::linesAreFoundByTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("at");    // the last line at time or earlier
    QTest::addColumn<QString>("after"); // the first line later than time

    QTest::newRow("before every line") << timeBase.addSecs(-5) << "none"
                                       << "a";
    QTest::newRow("at the first") << timeBase << "a"
                                  << "b";
    QTest::newRow("between two") << timeBase.addSecs(15) << "b"
                                 << "c1";
    QTest::newRow("at three equal") << timeBase.addSecs(20) << "c3"
                                    << "d";
    QTest::newRow("in UTC") << timeBase.addSecs(20).toUTC() << "c3"
                            << "d";
    QTest::newRow("just before the marker") << timeBase.addMSecs(29999) << "c3"
                                            << "d";
    QTest::newRow("at the last, and an older one after it") << timeBase.addSecs(30) << "late"
                                                            << "none";
    QTest::newRow("after every line") << timeBase.addSecs(60) << "late"
                                      << "none";
}

void tst_ConversationLog::linesAreFoundByTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, at);
    QFETCH(QString, after);

    ChatView view;
    view.setInFront(true);
    view.queueLine("a", timeBase);
    view.queueLine("b", timeBase.addSecs(10));
    for (const char* line : {"c1", "c2", "c3"})
        view.queueLine(line, timeBase.addSecs(20));
    view.setInFront(false); // the marker goes before d
    view.queueLine("d", timeBase.addSecs(30));
    view.queueLine("late", timeBase.addSecs(5));
    QCOMPARE(view.lineCount(), 7);
    QCOMPARE(blockText(view, view.readMarkerBlock()), ChatView::readMarkerText());

    QCOMPARE(blockText(view, view.lineAt(time)), at);
    QCOMPARE(blockText(view, view.firstLineAfter(time)), after);
}

// Lines the scrollback drops go from the index (the marker with them is no
// line); a document emptied by /clear empties it.
void tst_ConversationLog::timeIndexFollowsTheScrollback()
{
    ChatView view;
    view.setInFront(true);
    for (int i = 0; i < ChatView::scrollbackLines; ++i)
        view.queueLine(QStringLiteral("line %1").arg(i), timeBase.addSecs(i));
    view.flushLines();
    view.setInFront(false);
    for (int i = ChatView::scrollbackLines; i < ChatView::scrollbackLines + 100; ++i)
        view.queueLine(QStringLiteral("line %1").arg(i), timeBase.addSecs(i));
    QCOMPARE(view.lineCount(), ChatView::scrollbackLines);
    QCOMPARE(blockText(view, 0), QStringLiteral("line 100"));
    QCOMPARE(view.lineAt(timeBase.addSecs(50)), -1);
    QCOMPARE(blockText(view, view.firstLineAfter(timeBase.addSecs(50))), QStringLiteral("line 100"));
    QCOMPARE(blockText(view, view.lineAt(timeBase.addSecs(100))), QStringLiteral("line 100"));
    const int newest = ChatView::scrollbackLines + 99;
    QCOMPARE(blockText(view, view.lineAt(timeBase.addSecs(newest))), QStringLiteral("line %1").arg(newest));
    QCOMPARE(view.lineAt(timeBase.addSecs(newest)), ChatView::scrollbackLines); // after the marker

    // Enough lines to push the marker out: it was no line.
    view.setInFront(true);
    for (int i = newest + 1; i < newest + 1 + ChatView::scrollbackLines - 50; ++i)
        view.queueLine(QStringLiteral("line %1").arg(i), timeBase.addSecs(i));
    QCOMPARE(view.readMarkerBlock(), -1);
    QCOMPARE(view.lineCount(), ChatView::scrollbackLines);
    const int oldest = newest + 1 - 50;
    QCOMPARE(blockText(view, 0), QStringLiteral("line %1").arg(oldest));
    QCOMPARE(view.firstLineAfter(timeBase.addSecs(oldest - 1)), 0);
    QCOMPARE(view.lineAt(timeBase.addSecs(oldest + 10)), 10);

    view.clear();
    QCOMPARE(view.lineCount(), 0);
    QCOMPARE(view.lineAt(timeBase.addSecs(newest * 2)), -1);
    view.queueLine("after clear", timeBase);
    QCOMPARE(view.lineCount(), 1);
    QCOMPARE(blockText(view, view.lineAt(timeBase)), QStringLiteral("after clear"));
}

// The marker goes before the first line later than the time given: between
// two lines, before every line, after lines of an equal time; none when no
// line is later. It moves from where it was, and a line coming while the
// view is behind does not move it again.
void tst_ConversationLog::readMarkerIsPlacedByTime()
{
    ChatView view;
    view.setInFront(true);
    for (int i = 0; i < 10; ++i)
        view.queueLine(QStringLiteral("line %1").arg(i), timeBase.addSecs(i));
    view.queueLine("same", timeBase.addSecs(9));

    const auto markerThenLine = [&view] {
        const int marker = view.readMarkerBlock();
        return marker < 0 ? QStringLiteral("none") : blockText(view, marker) + " / " + blockText(view, marker + 1);
    };
    const QString marker = ChatView::readMarkerText();
    view.placeReadMarker(timeBase.addMSecs(4500));
    QCOMPARE(view.readMarkerBlock(), 5);
    QCOMPARE(markerThenLine(), marker + " / line 5");
    view.placeReadMarker(timeBase.addSecs(-1));
    QCOMPARE(view.readMarkerBlock(), 0);
    QCOMPARE(markerThenLine(), marker + " / line 0");
    view.placeReadMarker(timeBase.addSecs(2));
    QCOMPARE(markerThenLine(), marker + " / line 3");
    QCOMPARE(view.document()->toPlainText().count(marker), 1);
    QCOMPARE(view.lineCount(), 11);
    QCOMPARE(blockText(view, view.lineAt(timeBase.addSecs(3))), QStringLiteral("line 3"));

    view.setInFront(false);
    view.placeReadMarker(timeBase.addSecs(8));
    view.queueLine("new", timeBase.addSecs(20));
    QCOMPARE(markerThenLine(), marker + " / line 9");
    QCOMPARE(blockText(view, view.readMarkerBlock() + 2), QStringLiteral("same"));

    view.placeReadMarker(timeBase.addSecs(20));
    QCOMPARE(view.readMarkerBlock(), -1);
    QCOMPARE(view.document()->toPlainText().count(marker), 0);
    QCOMPARE(view.lineCount(), 12);
}

void tst_ConversationLog::returningTabShowsItsNewestLines_data()
{
    QTest::addColumn<QList<int>>("sends"); // lines per send while the tab is behind, each put in before the next
    QTest::addColumn<int>("heightChange"); // the window's height changes by this while the tab is behind
    QTest::addColumn<int>("otherTabs");    // further tabs shown while it is behind
    QTest::addColumn<bool>("compact");     // the view gives up its document once behind (as tabs do)
    // A view that keeps its document while hidden (as one with a find open does).
    QTest::newRow("two lines, one at a time") << QList<int>{1, 1} << 0 << 0 << false;
    QTest::newRow("two lines at once") << QList<int>{2} << 0 << 0 << false;
    QTest::newRow("window lower meanwhile") << QList<int>{1, 1} << -150 << 0 << false;
    QTest::newRow("window higher meanwhile") << QList<int>{1, 1} << 150 << 0 << false;
    QTest::newRow("more lines than fit") << QList<int>{25, 25, 25} << 0 << 0 << false;
    // The view gave up its document: it is built again when the tab comes back.
    QTest::newRow("two lines, document given up") << QList<int>{1, 1} << 0 << 0 << true;
    QTest::newRow("window lower meanwhile, document given up") << QList<int>{1, 1} << -150 << 0 << true;
    QTest::newRow("more lines than fit, document given up")
        << QList<int>{25, 25, 25} << 0 << ChatView::keptDocuments << true;
}

// Lines that come while a tab is behind go into its view then; when it
// comes back, the view shows its newest line at the bottom, the marker in
// sight above the new lines when they fit, whatever size the window has
// taken meanwhile.
void tst_ConversationLog::returningTabShowsItsNewestLines()
{
    QFETCH(QList<int>, sends);
    QFETCH(int, heightChange);
    QFETCH(int, otherTabs);
    QFETCH(bool, compact);
    STEP(logIn());
    host->window.resize(900, 600);
    STEP(showWindow());
    STEP(join("#eps"));
    ChatTab* tab = host->tab("#eps");
    ChatTab* status = host->tab("Status");
    auto* view = tab->findChild<ChatView*>("textEdit");
    view->setCompactBehind(compact);
    // Read without putting queued lines in (the tab does that on its own),
    // nor building a document the view gave up.
    const auto putIn = [view](const QString& text) {
        return view->pendingLines() == 0 && view->plainText().section('\n', -1).trimmed().endsWith(text);
    };
    // Both pages seen once, so that each has its place in the window.
    STEP(clickTab(status));
    STEP(clickTab(tab));
    // Lines wider than any that follows, the marker's included: no line
    // laid out later widens the document (which would make the editor work
    // its scroll range out again).
    const QString wide(60, QLatin1Char('w'));
    QByteArray earlier;
    for (int i = 0; i < 30; ++i)
        earlier += ":alice!a@h PRIVMSG #eps :earlier " + QByteArray::number(i) + ' ' + wide.toLatin1() + "\n";
    fixture->send(earlier);
    QTRY_VERIFY_WITH_TIMEOUT(putIn("earlier 29 " + wide), testTimeoutMs);
    // Settled as after a while of reading: the scroll bar is in its place.
    QTRY_VERIFY_WITH_TIMEOUT(view->verticalScrollBar()->isVisible(), testTimeoutMs);

    STEP(clickTab(status));
    for (int i = 0; i < otherTabs; ++i) {
        const QByteArray other = "#other" + QByteArray::number(i);
        STEP(join(other));
        STEP(clickTab(host->tab(QString::fromLatin1(other))));
    }
    // Status and the other tabs were in front since.
    QCOMPARE(view->hasDocument(), !compact || 1 + otherTabs < ChatView::keptDocuments);
    int sent = 0;
    for (const int count : qAsConst(sends)) {
        QByteArray lines;
        for (int i = 0; i < count; ++i)
            lines += ":alice!a@h PRIVMSG #eps :unseen " + QByteArray::number(++sent) + "\n";
        fixture->send(lines);
        QTRY_VERIFY_WITH_TIMEOUT(putIn(QStringLiteral("unseen %1").arg(sent)), testTimeoutMs);
    }
    if (heightChange != 0) {
        const int before = status->height();
        host->window.resize(900, 600 + heightChange);
        QTRY_COMPARE_WITH_TIMEOUT(status->height(), before + heightChange, testTimeoutMs);
    }
    STEP(clickTab(tab));

    QTextDocument* doc = view->document();
    const QTextBlock last = doc->lastBlock();
    QVERIFY(last.text().trimmed().endsWith(QStringLiteral("unseen %1").arg(sent)));
    const auto lineRect = [view](const QTextBlock& block) {
        QTextCursor at(block);
        return view->cursorRect(at);
    };
    const int bottom = view->viewport()->height();
    // The newest line is whole and at the bottom: less than two lines of white below it.
    const int pitch = lineRect(last).top() - lineRect(last.previous()).top();
    QTRY_VERIFY2_WITH_TIMEOUT(lineRect(last).bottom() < bottom && bottom - lineRect(last).bottom() < 2 * pitch,
                              qPrintable(QStringLiteral("newest line at %1..%2 of %3")
                                             .arg(lineRect(last).top())
                                             .arg(lineRect(last).bottom())
                                             .arg(bottom)),
                              testTimeoutMs);
    const QTextBlock marker = doc->findBlockByNumber(view->readMarkerBlock());
    QCOMPARE(marker.text(), ChatView::readMarkerText());
    if (sent < bottom / pitch)
        QVERIFY2(lineRect(marker).top() >= 0, qPrintable(QString::number(lineRect(marker).top())));
    else
        QVERIFY(lineRect(marker).bottom() < 0);
}

IRC_TEST_MAIN(tst_ConversationLog)
#include "tst_conversationlog.moc"
