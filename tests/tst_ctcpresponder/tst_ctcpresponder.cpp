// The answers to CTCP requests, how many go out in 10 seconds, the status
// line of a request, and what is made wire-safe.
#include "ctcpresponder.h"
#include "testmain.h"

#include <ctime>

namespace {

// Decodes the literal explicitly as UTF-8; the wireSafe rows use it for the euro sign and the
// emoji, whose byte lengths the limits are chosen around.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The local time of these tests: two hours ahead of UTC, whatever the machine's.
int fixedTimeZone(int, char**)
{
    // In POSIX TZ notation the offset is what is added to local time to get UTC, so "XYZ-2" puts
    // local time two hours ahead. That is why the TIME row expects 14:00 from a clock at 12:00
    // UTC.
    qputenv("TZ", "XYZ-2");
    // Makes the C library reread TZ, which has just been changed inside this running process.
    tzset();
    return -1;
}

} // namespace

class tst_CtcpResponder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void replies_data();
    void replies();
    void atMostThreeAnswersIn10Seconds();
    void statusLine_data();
    void statusLine();
    void wireSafe_data();
    void wireSafe();

private:
    // Made anew in init and deleted in cleanup, which QtTest runs around every test function and
    // data row. Time advanced in one test therefore never carries into another.
    ManualClock* clock = nullptr;
};

void tst_CtcpResponder::init()
{
    clock = new ManualClock(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC)); // a Thursday
}

void tst_CtcpResponder::cleanup()
{
    delete clock;
}

void tst_CtcpResponder::replies_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("argument");
    // An empty expected value means two things at once: reply must return nothing, and answers()
    // must be false (see replies()).
    QTest::addColumn<QString>("expected"); // empty: no answer

    // Built from qVersion() at run time, so the expected reply follows whichever Qt the test runs
    // on.
    const QString version = QStringLiteral("VERSION Tellrin 1.2.3 (Qt %1)").arg(qVersion());
    QTest::newRow("version") << "VERSION"
                             << "" << version;
    QTest::newRow("version in small letters") << "version"
                                              << "" << version;
    QTest::newRow("version argument ignored") << "VERSION"
                                              << "please\r\nQUIT" << version;
    QTest::newRow("ping echoes") << "PING"
                                 << "1712345678 123456"
                                 << "PING 1712345678 123456";
    QTest::newRow("ping without argument") << "PING"
                                           << ""
                                           << "PING";
    // Only CR, LF and \x01 are removed and the rest is kept, so "12\r\nQUIT :bye\x01\n" becomes
    // "12QUIT :bye".
    QTest::newRow("ping argument made safe") << "PING"
                                             << "12\r\nQUIT :bye\x01\n"
                                             << "PING 12QUIT :bye";
    // Given an explicit length of 3 so the embedded NUL stays in the string instead of ending the
    // literal there.
    QTest::newRow("ping NUL dropped") << "PING" << QString::fromLatin1("a\0b", 3) << "PING ab";
    // 1000 characters in, 200 out, so the reply is "PING " followed by exactly 200 x.
    QTest::newRow("ping argument clamped") << "PING" << QString(1000, 'x') << "PING " + QString(200, 'x');
    QTest::newRow("local time") << "TIME"
                                << ""
                                << "TIME Thu Jan 1 14:00:00 2026";
    QTest::newRow("clientinfo") << "CLIENTINFO"
                                << ""
                                << "CLIENTINFO ACTION CLIENTINFO PING TIME VERSION";
    QTest::newRow("clientinfo about a request") << "CLIENTINFO"
                                                << "PING"
                                                << "CLIENTINFO ACTION CLIENTINFO PING TIME VERSION";
    QTest::newRow("finger") << "FINGER"
                            << ""
                            << "";
    QTest::newRow("userinfo") << "USERINFO"
                              << ""
                              << "";
    QTest::newRow("action is no request") << "ACTION"
                                          << "waves"
                                          << "";
    QTest::newRow("dcc") << "DCC"
                         << "SEND x 1 2 3"
                         << "";
    QTest::newRow("nothing") << ""
                             << ""
                             << "";
}

void tst_CtcpResponder::replies()
{
    QFETCH(QString, command);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    CtcpResponder responder("1.2.3", clock);
    QCOMPARE(responder.reply(command, argument), expected);
    // Each row uses a fresh responder and clock, so the three-answer limit is never reached here
    // and reply and answers() must agree.
    QCOMPARE(CtcpResponder::answers(command), !expected.isEmpty());
}

// The window slides: an answer stops counting once it is exactly 10 s old, and refused or
// unanswered requests never count.
void tst_CtcpResponder::atMostThreeAnswersIn10Seconds()
{
    CtcpResponder responder("1.0", clock);
    QVERIFY(!responder.reply("VERSION", "").isEmpty()); // at 0 s
    QVERIFY(responder.reply("FINGER", "").isEmpty());   // not answered, so not counted
    clock->advance(4000);
    QVERIFY(!responder.reply("PING", "1").isEmpty()); // at 4 s
    clock->advance(4000);
    QVERIFY(!responder.reply("TIME", "").isEmpty()); // at 8 s
    QVERIFY(responder.reply("PING", "2").isEmpty()); // a fourth, whoever asks
    clock->advance(1999);
    QVERIFY(responder.reply("CLIENTINFO", "").isEmpty()); // at 9.999 s
    clock->advance(1);
    QCOMPARE(responder.reply("PING", "3"), QStringLiteral("PING 3")); // the one of 0 s is 10 s old
    clock->advance(1);
    QVERIFY(responder.reply("PING", "4").isEmpty()); // 4, 8 and 10 s are within the last 10 s
    clock->advance(3999);
    // At 14 s the answer from 4 s is exactly 10 s old and leaves the window, so PING 5 goes out;
    // the window then holds 8, 10 and 14 s.
    QCOMPARE(responder.reply("PING", "5"), QStringLiteral("PING 5"));
    clock->advance(60000);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!responder.reply("VERSION", "").isEmpty());
    // After a 60 s gap the window is empty: three answers are allowed and the fourth is refused
    // whatever the command.
    QVERIFY(responder.reply("VERSION", "").isEmpty());
}

void tst_CtcpResponder::statusLine_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");

    QTest::newRow("version") << "bob"
                             << "VERSION"
                             << "bob asked for VERSION";
    QTest::newRow("small letters") << "bob"
                                   << "ping"
                                   << "bob asked for PING";
    // Requests that get no answer still get a status line, and the nick is shown unchanged.
    QTest::newRow("unanswered request") << "[bot]"
                                        << "FINGER"
                                        << "[bot] asked for FINGER";
    QTest::newRow("line breaks dropped") << "bob"
                                         << "VER\r\nSION"
                                         << "bob asked for VERSION";
    // Only the command is clamped, to 32 characters.
    QTest::newRow("long name clamped") << "bob" << QString(100, 'A') << "bob asked for " + QString(32, 'A');
}

void tst_CtcpResponder::statusLine()
{
    QFETCH(QString, nick);
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QCOMPARE(CtcpResponder::statusLine(nick, command), expected);
}

void tst_CtcpResponder::wireSafe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "hello world" << 200 << "hello world";
    // The literal is split because C++ hex escapes are greedy: "\x01d" would be read as the single
    // escape \x01d.
    QTest::newRow("controls dropped") << "a\rb\nc\x01"
                                         "d"
                                      << 200 << "abcd";
    // Controls other than CR, LF, \x01 and NUL pass through; the splits keep \x02b and \x034 from
    // being read as one escape.
    QTest::newRow("other controls kept") << "\x02"
                                            "bold\x02 \x03"
                                            "4red"
                                         << 200
                                         << "\x02"
                                            "bold\x02 \x03"
                                            "4red";
    QTest::newRow("exactly the limit") << QString(10, 'x') << 10 << QString(10, 'x');
    // Each é takes two bytes in UTF-8, so 150 of them make 300 bytes; 200 bytes hold 100.
    QTest::newRow("two-byte characters") << QString(150, QChar(0xe9)) << 200 << QString(100, QChar(0xe9));
    // a and b take one byte each and € takes three, which makes 5 bytes; the cut falls before €
    // and leaves 2 bytes, not 4.
    QTest::newRow("three-byte character not split") << u("ab€") << 4 << "ab";
    // x plus one emoji is 1 + 4 = 5 bytes; a second emoji would make 9, over 8.
    QTest::newRow("four-byte character not split") << u("x\U0001F600\U0001F600") << 8 << u("x\U0001F600");
    // A lone high surrogate has no UTF-8 form, so it is removed and its neighbours are kept.
    QTest::newRow("lone surrogate dropped") << QString("a") + QChar(0xd800) + "b" << 200 << "ab";
    QTest::newRow("nothing allowed") << "abc" << 0 << "";
}

void tst_CtcpResponder::wireSafe()
{
    QFETCH(QString, text);
    QFETCH(int, maxBytes);
    QFETCH(QString, expected);
    const QString safe = CtcpResponder::wireSafe(text, maxBytes);
    QCOMPARE(safe, expected);
    // The byte limit is checked on every row, separately from the exact comparison above.
    QVERIFY(safe.toUtf8().size() <= maxBytes);
}

IRC_TEST_MAIN_AFTER(tst_CtcpResponder, fixedTimeZone)
#include "tst_ctcpresponder.moc"
