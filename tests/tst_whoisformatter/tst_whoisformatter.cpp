// WHOIS replies as readable lines: each code's wording, durations, local
// dates with and without the year, and what falls back to the joined text.
#include "testmain.h"
#include "whoisformatter.h"

#include <ctime>

namespace {

// The local time of these tests: two hours ahead of UTC, whatever the machine's.
int fixedTimeZone(int, char**)
{
    // In POSIX TZ syntax the offset counts hours west of UTC, so "-2" puts local time two hours
    // east; the zone name itself is arbitrary.
    qputenv("TZ", "XYZ-2");
    // tzset makes the C library reread TZ right away, so local-time conversions later in this
    // process use the +2 zone instead of the machine's.
    tzset();
    return -1;
}

// The reference instant for every test: 12:00 UTC is 14:00 local on Jan 1 2026. A sign-on date is
// printed with its year only when that year differs from 2026.
const QDateTime now(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

} // namespace

class tst_WhoisFormatter : public QObject
{
    Q_OBJECT

private slots:
    void reply_data();
    void reply();
    void duration_data();
    void duration();
    void wholeAnswerInOrder();
};

void tst_WhoisFormatter::reply_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QStringList>("expected");

    // Each parameter list starts with the requesting nick and then the target nick. Formatted
    // lines drop both, and 311 splits into a user@host line and a real-name line.
    QTest::newRow("311 user") << 311 << QStringList{"me", "bob", "~bob", "host.example", "*", "Bob Smith"}
                              << QStringList{"user@host: ~bob@host.example", "real name: Bob Smith"};
    // An empty real name gives no "real name:" line at all, rather than a line with nothing after
    // the colon.
    QTest::newRow("311 empty real name") << 311 << QStringList{"me", "bob", "bob", "10.0.0.1", "*", ""}
                                         << QStringList{"user@host: bob@10.0.0.1"};
    QTest::newRow("312 server") << 312 << QStringList{"me", "bob", "irc.example.net", "Example IRC server"}
                                << QStringList{"on server irc.example.net (Example IRC server)"};
    // Without the server info field, the parentheses are left out as well.
    QTest::newRow("312 without info") << 312 << QStringList{"me", "bob", "irc.example.net"}
                                      << QStringList{"on server irc.example.net"};
    QTest::newRow("313 operator") << 313 << QStringList{"me", "bob", "is an IRC Operator"}
                                  << QStringList{"is an IRC Operator"};
    QTest::newRow("313 own wording") << 313 << QStringList{"me", "bob", "is a Server Administrator"}
                                     << QStringList{"is a Server Administrator"};
    // 1767223800 is 1800 s before 2026-01-01 00:00 UTC (1767225600). In the +2 zone that is 01:30
    // on Jan 1, the same year as now, so the year is omitted. 192 s becomes "3 min 12 s".
    QTest::newRow("317 idle and sign-on this year")
        << 317 << QStringList{"me", "bob", "192", "1767223800", "seconds idle, signon time"}
        << QStringList{"idle 3 min 12 s", "signed on Jan 1 01:30"}; // 23:30 UTC the day before
    // 1765576740 is 19 days 2 h 1 min before 2026-01-01 00:00 UTC, which is Dec 12 21:59 UTC.
    // Local time is 23:59, and the year 2025 is shown because it differs from now's.
    QTest::newRow("317 sign-on last year")
        << 317 << QStringList{"me", "bob", "47", "1765576740", "seconds idle, signon time"}
        << QStringList{"idle 47 s", "signed on Dec 12 2025 23:59"};
    // With no sign-on field only the idle line appears; 3600 s prints as "1 h".
    QTest::newRow("317 idle only") << 317 << QStringList{"me", "bob", "3600", "seconds idle"}
                                   << QStringList{"idle 1 h"};
    // When the idle value is not a number, or is negative as in the next row, no idle line is
    // made. The whole reply falls back to the parameters joined by spaces, starting from the
    // target nick.
    QTest::newRow("317 idle not a number")
        << 317 << QStringList{"me", "bob", "long", "seconds idle"} << QStringList{"bob long seconds idle"};
    QTest::newRow("317 negative idle") << 317 << QStringList{"me", "bob", "-5", "1767223800", "seconds idle"}
                                       << QStringList{"bob -5 1767223800 seconds idle"};
    // 318 always gives the fixed end text, whatever wording the server sends.
    QTest::newRow("318 end") << 318 << QStringList{"me", "bob", "End of WHOIS list"}
                             << QStringList{"End of /WHOIS list."};
    // The trailing space is trimmed, while the @ and + prefixes stay on each channel.
    QTest::newRow("319 channels") << 319 << QStringList{"me", "bob", "@#ops +#qt #welcome "}
                                  << QStringList{"channels: @#ops +#qt #welcome"};
    QTest::newRow("330 account") << 330 << QStringList{"me", "bob", "bobaccount", "is logged in as"}
                                 << QStringList{"logged in as bobaccount"};
    QTest::newRow("671 secure") << 671 << QStringList{"me", "bob", "is using a secure connection"}
                                << QStringList{"uses a secure connection"};
    QTest::newRow("338 ip only") << 338 << QStringList{"me", "bob", "192.0.2.7", "actually using host"}
                                 << QStringList{"actually using host 192.0.2.7"};
    // 338 accepts one or two fields before the trailing text, and the output wording is lower case
    // even when the server capitalises it.
    QTest::newRow("338 user@host and ip")
        << 338 << QStringList{"me", "bob", "~bob@real.example", "192.0.2.7", "Actually using host"}
        << QStringList{"actually using host ~bob@real.example 192.0.2.7"};
    QTest::newRow("378 connecting from") << 378 << QStringList{"me", "bob", "is connecting from *@host 192.0.2.7"}
                                         << QStringList{"connecting from *@host 192.0.2.7"};
    QTest::newRow("276 certificate") << 276 << QStringList{"me", "bob", "has client certificate fingerprint 0a1b2c"}
                                     << QStringList{"client certificate fingerprint 0a1b2c"};
    QTest::newRow("301 away") << 301 << QStringList{"me", "bob", "gone fishing"} << QStringList{"away: gone fishing"};
    // An unrecognised code is never dropped; it falls back to the joined text without the
    // requesting nick.
    QTest::newRow("unknown code joined") << 320 << QStringList{"me", "bob", "is identified to services"}
                                         << QStringList{"bob is identified to services"};
    // 311 with too few fields for user, host and real name also falls back to the joined text.
    QTest::newRow("too few parameters joined") << 311 << QStringList{"me", "bob", "~bob"} << QStringList{"bob ~bob"};
    QTest::newRow("330 without account") << 330 << QStringList{"me", "bob"} << QStringList{"bob"};
    // Empty parameters give an empty list, not a single empty line.
    QTest::newRow("nothing at all") << 330 << QStringList{} << QStringList{};
}

void tst_WhoisFormatter::reply()
{
    QFETCH(int, code);
    QFETCH(QStringList, params);
    QFETCH(QStringList, expected);
    QCOMPARE(WhoisFormatter::lines(code, params, now), expected);
}

void tst_WhoisFormatter::duration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");

    // Units are days, h, min and s. Zero-valued units are skipped, but zero seconds overall still
    // prints "0 s".
    QTest::newRow("zero") << qint64(0) << "0 s";
    QTest::newRow("seconds") << qint64(59) << "59 s";
    QTest::newRow("a minute") << qint64(60) << "1 min";
    QTest::newRow("minutes and seconds") << qint64(192) << "3 min 12 s";
    // 3605 s is 1 h, 0 min and 5 s; the zero minutes are dropped.
    QTest::newRow("hours, no minutes") << qint64(3605) << "1 h 5 s";
    QTest::newRow("a day") << qint64(86400) << "1 day";
    QTest::newRow("days") << qint64(2 * 86400 + 4 * 3600) << "2 days 4 h";
    QTest::newRow("everything") << qint64(86400 + 3600 + 60 + 1) << "1 day 1 h 1 min 1 s";
    // Days are the largest unit, so a year stays "365 days". Only "day" takes a plural.
    QTest::newRow("a year") << qint64(365 * 86400) << "365 days";
}

void tst_WhoisFormatter::duration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(WhoisFormatter::duration(seconds), expected);
}

void tst_WhoisFormatter::wholeAnswerInOrder()
{
    const QList<WhoisReply> answer{
        {311, {"me", "bob", "~bob", "h", "*", "Bob"}},
        {319, {"me", "bob", "#a"}},
        {312, {"me", "bob", "s", "i"}},
        {671, {"me", "bob", "is using a secure connection"}},
        {317, {"me", "bob", "5", "1767223800", "seconds idle, signon time"}},
        {330, {"me", "bob", "acct", "is logged in as"}},
    };
    // Lines come out in the order the replies arrive (319 before 312), not sorted by code, and the
    // 317 reply contributes both of its lines in its own place.
    QCOMPARE(WhoisFormatter::lines(answer, now),
             (QStringList{"user@host: ~bob@h", "real name: Bob", "channels: #a", "on server s (i)",
                          "uses a secure connection", "idle 5 s", "signed on Jan 1 01:30", "logged in as acct"}));
    QCOMPARE(WhoisFormatter::lines(QList<WhoisReply>{}, now), QStringList());
}

IRC_TEST_MAIN_AFTER(tst_WhoisFormatter, fixedTimeZone)
#include "tst_whoisformatter.moc"
