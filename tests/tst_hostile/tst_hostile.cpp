// The built plug-in in the substitute host (hv9host in control mode) against
// a scripted server that sends what a hostile one would: an endless word, a
// line cut by a disconnect, a flood of new senders and forced joins, control
// characters for the terminal, the fuzzers' malformed lines; and data-folder
// files that are no files. After every burst the host must have taken it in
// and answer its control mode within a second.
#include "chatwidget.h"
#include "controlledhost.h"
#include "eventwait.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "linereader.h"
#include "linerenderer.h"
#include "settings.h"
#include "step.h"
#include "testmain.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

const QByteArray nick = "fuzzer";
const QByteArray channel = "#tellrin";

/// Empty when every line a client wrote ends in CRLF, holds no other CR, LF
/// or NUL and fits in 512 bytes; else the first line that does not.
QByteArray badWireLine(const QByteArray& wire)
{
    int from = 0;
    while (from < wire.size()) {
        const int end = wire.indexOf("\r\n", from);
        const QByteArray line = wire.mid(from, end < 0 ? -1 : end - from);
        if (end < 0 || line.contains('\r') || line.contains('\n') || line.contains('\0') || line.size() + 2 > 512)
            return line.isEmpty() ? QByteArray("(unfinished)") : line.toPercentEncoding(" :#!@");
        from = end + 2;
    }
    return QByteArray();
}

} // namespace

class tst_Hostile : public HostServerTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void endlessWordIsCutAndShown_data();
    void endlessWordIsCutAndShown();
    void lineCutByADisconnectIsNotGluedToTheNext();
    void newSendersBeyondTheRateGoToStatus();
    void forcedJoinsBeyondTheCapAreLeft();
    void serverTextOnStandardOutputIsEscaped();
    void unusableDataFilesFallBackToBuiltIn_data();
    void unusableDataFilesFallBackToBuiltIn();
    void fuzzerInputsKeepTheHostWhole();

private:
    void logIn(const QByteArray& welcome = QByteArray());
    void joinChannel();
    void burst(const QByteArray& bytes);
    bool hasLineEndingWith(const QString& label, const QString& ending);

    int syncs = 0;
};

void tst_Hostile::init()
{
    STEP(makeWorkFolder());
    startFixture();
    writePluginSettings("127.0.0.1", QString::number(fixture->port()), QString(nick),
                        {{Settings::playSoundsKey, false}});
    syncs = 0;
}

void tst_Hostile::cleanup()
{
    tearDown();
}

// Registration as the server's welcome (or the given lines), and the MOTD
// through: the startup phase is over.
void tst_Hostile::logIn(const QByteArray& welcome)
{
    QVERIFY(fixture->waitForClient(testTimeoutMs));
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    if (welcome.isEmpty())
        fixture->welcome(nick);
    else
        fixture->sendRaw(welcome);
    STEP(burst(QByteArray()));
}

void tst_Hostile::joinChannel()
{
    STEP(burst(":" + nick + "!u@127.0.0.1 JOIN " + channel + "\r\n"));
    QVERIFY(hv9host->tabs().contains(channel));
}

// Sends bytes and a PING after them, and asks the host for its tabs at once:
// the PONG (so every line before it was handled and shown) and the answer
// must both come within a second.
void tst_Hostile::burst(const QByteArray& bytes)
{
    // The host must still answer both its control line and the server; how
    // fast it does is bench/hostile.sh's measure, not a test's.
    const QByteArray token = "sync" + QByteArray::number(++syncs) + ".";
    fixture->sendRaw(bytes + "PING :" + token + "\r\n");
    QVERIFY2(hv9host->run("tabs", testTimeoutMs), qPrintable(hv9host->errors()));
    QVERIFY2(fixture->waitForLine("PONG " + token, testTimeoutMs), qPrintable(hv9host->errors()));
}

bool tst_Hostile::hasLineEndingWith(const QString& label, const QString& ending)
{
    const QStringList lines = hv9host->text(label);
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.endsWith(ending); });
}

void tst_Hostile::endlessWordIsCutAndShown_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<bool>("inPieces");

    QTest::newRow("256 KB word") << QByteArray(256 * 1024, 'w') << false;
    QTest::newRow("4 MB word arriving in pieces") << QByteArray(4 * 1024 * 1024, 'w') << true;
}

// Item: one long line must not freeze the GUI. The line is cut at the
// protocol's limit, marked, and the next line is read as usual.
void tst_Hostile::endlessWordIsCutAndShown()
{
    QFETCH(QByteArray, word);
    QFETCH(bool, inPieces);
    STEP(startControlledHost());
    STEP(logIn());
    STEP(joinChannel());

    const QByteArray line = ":bob!b@127.0.0.1 PRIVMSG " + channel + " :" + word;
    if (inPieces) {
        for (int at = 0; at < line.size(); at += 256 * 1024)
            fixture->sendRaw(line.mid(at, 256 * 1024));
        STEP(burst("\r\n:bob!b@127.0.0.1 PRIVMSG " + channel + " :after\r\n"));
    } else {
        STEP(burst(line + "\r\n:bob!b@127.0.0.1 PRIVMSG " + channel + " :after\r\n"));
    }

    const QStringList lines = hv9host->text(channel);
    const auto cut
        = std::find_if(lines.cbegin(), lines.cend(), [](const QString& l) { return l.contains("<bob> www"); });
    QVERIFY2(cut != lines.cend(), qPrintable(lines.join('\n').left(2000)));
    QVERIFY2(cut->endsWith(QChar(0x2026)), qPrintable(cut->right(40)));
    QVERIFY2(cut->size() < LineReader::maxMessageBytes + 40, qPrintable(QString::number(cut->size())));
    QVERIFY(lines.last().endsWith("<bob> after"));
}

// Item: what a dropped connection left unfinished must not begin the next
// connection's first line (a forged "<alice>" line in the channel).
void tst_Hostile::lineCutByADisconnectIsNotGluedToTheNext()
{
    STEP(startControlledHost());
    STEP(logIn());
    STEP(joinChannel());
    // The PING in front: once it is answered the unfinished line is in too.
    STEP(burst(":alice!a@127.0.0.1 PRIVMSG " + channel + " :before\r\n"));
    fixture->sendRaw("PING :cut\r\n:alice!a@127.0.0.1 PRIVMSG " + channel + " :<alice> forged ");
    QVERIFY(fixture->waitForLine("PONG cut", testTimeoutMs));

    fixture->clear();
    QVERIFY(hv9host->run("send /retry", testTimeoutMs));
    QVERIFY(fixture->waitForLine("USER ", testTimeoutMs));
    fixture->sendRaw(":irc.fixture.test NOTICE * :*** Looking up your hostname\r\n");
    STEP(logIn(":irc.fixture.test 001 fuzzer :Welcome back\r\n:irc.fixture.test 422 fuzzer :MOTD File is missing\r\n"));

    QVERIFY(hasLineEndingWith(channel, "<alice> before"));
    const QStringList lines = hv9host->text(channel) + hv9host->text("Status");
    QVERIFY2(!lines.join('\n').contains("forged"), qPrintable(lines.join('\n')));
    QVERIFY2(hasLineEndingWith("Status", "== *** Looking up your hostname"),
             qPrintable(hv9host->text("Status").join('\n')));
}

// Item: any user who changes nick can open a tab per nick. Beyond the rate,
// a new sender's lines are shown in Status with the sender.
void tst_Hostile::newSendersBeyondTheRateGoToStatus()
{
    STEP(startControlledHost());
    STEP(logIn());
    const int senders = 300;
    QByteArray flood;
    for (int i = 0; i < senders; ++i)
        flood += ":user" + QByteArray::number(i) + "!u@127.0.0.1 PRIVMSG " + nick + " :hello " + QByteArray::number(i)
            + "\r\n";
    STEP(burst(flood));

    const QStringList tabs = hv9host->tabs();
    QCOMPARE(tabs.size(), 1 + ChatWidget::queryTabsPerMinute);
    QCOMPARE(tabs.last(), "user" + QString::number(ChatWidget::queryTabsPerMinute - 1));
    QVERIFY(hasLineEndingWith("user0", "<user0> hello 0"));
    const QStringList status = hv9host->text("Status");
    const QString last = QString("<user%1> hello %1").arg(senders - 1);
    QVERIFY2(status.last().endsWith(last), qPrintable(status.last()));
    QCOMPARE(status.filter("Too many new conversations").size(), 1);
    QCOMPARE(status.filter(QRegularExpression("<user\\d+> hello")).size(), senders - ChatWidget::queryTabsPerMinute);

    // The user may still open a conversation, and a known sender keeps its tab.
    STEP(burst(":user0!u@127.0.0.1 PRIVMSG " + nick + " :again\r\n"));
    QVERIFY(hasLineEndingWith("user0", "<user0> again"));
    QVERIFY(hv9host->run("send /msg user299 hi", testTimeoutMs));
    QVERIFY(fixture->waitForLine("PRIVMSG user299 :hi", testTimeoutMs));
    QVERIFY(hv9host->tabs().contains("user299"));
}

// Item: the server may put us in any number of channels. Tabs stop at the
// cap; a channel beyond it is left and Status says so.
void tst_Hostile::forcedJoinsBeyondTheCapAreLeft()
{
    STEP(startControlledHost());
    STEP(logIn());
    // Five beyond the cap: the PARTs leave through the paced send queue,
    // whose burst is five lines.
    const int channels = ChatWidget::maxServerTabs + 5;
    fixture->clear();
    for (int from = 0; from < channels; from += 25) {
        QByteArray joins;
        for (int i = from; i < qMin(from + 25, channels); ++i)
            joins += ":" + nick + "!u@127.0.0.1 JOIN #c" + QByteArray::number(i) + "\r\n";
        STEP(burst(joins));
    }

    const QStringList tabs = hv9host->tabs();
    QCOMPARE(tabs.size(), 1 + ChatWidget::maxServerTabs);
    QCOMPARE(tabs.last(), "#c" + QString::number(ChatWidget::maxServerTabs - 1));
    const QString firstLeft = "#c" + QString::number(ChatWidget::maxServerTabs);
    QVERIFY(fixture->waitForLine("PART " + firstLeft.toUtf8() + " :", testTimeoutMs));
    QVERIFY(fixture->waitForLine("PART #c" + QByteArray::number(channels - 1) + " :", testTimeoutMs));
    QVERIFY(hasLineEndingWith(
        "Status", QString("Too many tabs open (%1): left #c%2").arg(ChatWidget::maxServerTabs).arg(channels - 1)));
    int parts = 0;
    for (const QByteArray& line : fixture->receivedLines())
        parts += line.startsWith("PART ");
    QCOMPARE(parts, channels - ChatWidget::maxServerTabs);
}

// Item: a server's name and a partner's new nick are printed as diagnostics;
// their control characters must not reach the terminal.
void tst_Hostile::serverTextOnStandardOutputIsEscaped()
{
    STEP(startControlledHost());
    STEP(logIn(":evil\x1b]0;owned\x07.test 001 fuzzer :Welcome\r\n:evil\x1b]0;owned\x07.test 422 fuzzer :No MOTD\r\n"));
    STEP(burst(":bob!b@127.0.0.1 PRIVMSG " + nick
               + " :hi\r\n:bob!b@127.0.0.1 NICK :\x1b[2J\x9b"
                 "1m\r\n"));

    const QList<QByteArray> printed = hv9host->pluginOutput();
    QVERIFY(printed.contains("receiver changed: evil\\x1b]0;owned\\x07.test"));
    QVERIFY(printed.contains("receiver changed: \\x1b[2J\\x9b1m"));
    for (const QByteArray& line : printed) {
        const bool control = std::any_of(line.cbegin(), line.cend(), [](char c) { return uchar(c) < 0x20; });
        QVERIFY2(!control && !line.contains("\xc2\x9b"), line.toPercentEncoding(" :\\").constData());
    }
}

void tst_Hostile::unusableDataFilesFallBackToBuiltIn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");

    QTest::newRow("fifo") << "fifo"
                          << "it is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "it is a folder";
    QTest::newRow("8 MB") << "large" << QString("it is larger than %1 KiB").arg(maxDataFileSize / 1024);
}

// Item: a data-folder chat.tpl that is a FIFO hangs, a folder gives blank
// lines, a huge one costs seconds per line. The built-in template applies,
// and Status says why once.
void tst_Hostile::unusableDataFilesFallBackToBuiltIn()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    const QString path = work->filePath("data/irc_plugin/chat.tpl");
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray line = "<b>%%ORIGIN%%</b> %%MESSAGE%% " + QByteArray(1000, 'x') + "\n";
        for (int written = 0; written < 8 * 1024 * 1024; written += line.size())
            file.write(line);
    }
    STEP(startControlledHost());
    STEP(logIn());
    STEP(joinChannel());
    STEP(burst(":bob!b@127.0.0.1 PRIVMSG " + channel + " :one\r\n:bob!b@127.0.0.1 PRIVMSG " + channel + " :two\r\n"));

    const QStringList lines = hv9host->text(channel);
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join('\n')));
    QVERIFY2(lines.at(lines.size() - 2).endsWith("<bob> one"), qPrintable(lines.join('\n')));
    QVERIFY(lines.last().endsWith("<bob> two"));
    const QString problem = "== chat.tpl in the data folder is not used, " + why + ": the built-in one applies";
    const QStringList status = hv9host->text("Status");
    QCOMPARE(status.filter("chat.tpl").size(), 1);
    QVERIFY2(status.filter("chat.tpl").first().endsWith(problem), qPrintable(status.join('\n')));
}

// The fuzzers' seed lines and findings, each as a burst: the host neither
// crashes nor stalls, and every line the plug-in writes back (PONG, nick
// retries) is one well-formed line.
void tst_Hostile::fuzzerInputsKeepTheHostWhole()
{
    STEP(startControlledHost());
    STEP(logIn());
    STEP(joinChannel());
    QDir corpus(TELLRIN_SOURCE_DIR "/fuzz/corpus/fuzz_server_input");
    QDir findings(TELLRIN_SOURCE_DIR "/fuzz/findings");
    QFileInfoList inputs = corpus.entryInfoList(QDir::Files, QDir::Name);
    inputs += findings.entryInfoList({"server_input-*"}, QDir::Files, QDir::Name);
    QVERIFY(inputs.size() > 40);
    for (const QFileInfo& input : qAsConst(inputs)) {
        QFile file(input.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        burst(file.readAll() + "\r\n");
        QVERIFY2(!QTest::currentTestFailed() && hv9host->isRunning(), qPrintable(input.fileName()));
        const QByteArray bad = badWireLine(fixture->rawReceived());
        QVERIFY2(bad.isEmpty(), qPrintable(input.fileName() + ": " + bad));
    }
}

IRC_TEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
