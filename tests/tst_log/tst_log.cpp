// The pieces of a conversation log that need no thread: safe file names for
// hostile channel and nick names, the line format, the masking of secrets
// sent to services (and of answers that repeat them), and the history read
// back from the end of a log.
#include "casemapping.h"
#include "clock.h"
#include "conversationlogs.h"
#include "logfilenames.h"
#include "loghistory.h"
#include "logline.h"
#include "recentlines.h"
#include "secretmask.h"
#include "sentsecrets.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <functional>

#include <sys/stat.h>

namespace {

// The IRC default case mapping (rfc1459): {}|^ are the lower case of []\~.
QString rfc1459Fold(const QString& name)
{
    // toLower handles the letters and foldCase the rfc1459 punctuation pairs; traced, "#[Foo]\~"
    // becomes "#{foo}|^", which the fileNames rows expect on disk as "#{foo}%7C^".
    return foldCase(name.toLower(), CaseMapping::Rfc1459); // letters beyond ASCII folded too
}

// Names a server or a peer may choose to break out of the logs folder, to
// hit a device or a hidden file, or to break the file system's rules.
QStringList hostileNames()
{
    // Each entry serves as a conversation and as a server in hostileNamesStayInside, and all of
    // them feed namesApartStayApart, which needs each to reach a path of its own. The NUL row
    // passes an explicit length of 9 so the zero byte stays in the string. The long rows (1000
    // bytes, 1200 bytes of two-byte é, 901 bytes of "#" and three-byte characters) are all past
    // the 255 bytes a file name may hold.
    return {QStringLiteral("#../../x"),
            QStringLiteral("#a/b"),
            QStringLiteral("#a\\b"),
            QStringLiteral("#CON"),
            QStringLiteral("CON"),
            QStringLiteral("nul.txt"),
            QStringLiteral("Com1"),
            QStringLiteral("lpt9"),
            QStringLiteral(".."),
            QStringLiteral("."),
            QStringLiteral("../.."),
            QStringLiteral("/etc/passwd"),
            QStringLiteral("\\\\server\\share"),
            QStringLiteral("C:\\x"),
            QString(),
            QStringLiteral(" "),
            QStringLiteral(".hidden"),
            QStringLiteral("trailing. . "),
            QStringLiteral("#a<b>c:d\"e|f?g*h"),
            QStringLiteral("#100%"),
            QStringLiteral("%2E%2E"),
            QString::fromUtf8("#nul\0byte", 9),
            QStringLiteral("#tab\there"),
            QStringLiteral("#line\r\nbreak"),
            QString::fromUtf8("#rtl\u202Eevil"),
            QString::fromUtf8("#\u00fcn\u00efc\u00f6d\u00e9"),
            QString(1000, QLatin1Char('a')),
            QString(1000, QLatin1Char('/')),
            QString(600, QChar(0x00e9)),
            QStringLiteral("#") + QString(300, QChar(0x4e2d)),
            QString(999, QLatin1Char('.')) + QLatin1Char('x')};
}

// Text after the last '/'; with no slash lastIndexOf gives -1, so the whole string comes back.
QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written, so a short write counts as
    // failure; for empty bytes write returns 0, which equals the size, so an empty file is made
    // and true returned, as the empty-file history row needs.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// "2026-01-01 00:00:00 <nick> line 0", a second later for each i. The stamp
// is made from UTC fields, which needs no time-zone look-up (12 MiB of such
// lines are made below); it reads back as the same local wall-clock time.
QByteArray stampedLine(int i)
{
    const QDateTime time = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i);
    // The stamp is 19 characters with one blank after it, so the history's text for this line
    // starts at "<nick>", which is what the history rows expect.
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() + " <nick> line " + QByteArray::number(i);
}

} // namespace

// One temporary folder serves every test; the zone is fixed once in initTestCase, and
// lineTimeZones puts it back after each of its rows.
class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void fileNames_data();
    void fileNames();
    void networkFolders_data();
    void networkFolders();
    void serverFolders_data();
    void serverFolders();
    void hostileNamesStayInside_data();
    void hostileNamesStayInside();
    void namesApartStayApart();
    void caseFoldedNamesMeet_data();
    void caseFoldedNamesMeet();

    void lineFormat_data();
    void lineFormat();
    void lineSplit_data();
    void lineSplit();
    void lineTimeIsLocal();
    void lineTimeZones_data();
    void lineTimeZones();

    void maskSecrets_data();
    void maskSecrets();
    void maskCommandLine_data();
    void maskCommandLine();
    void secretOfRawLine_data();
    void secretOfRawLine();
    void sentSecretsMaskForAWhile();
    void sentSecretsAreBounded();

    void historyLastLines_data();
    void historyLastLines();
    void historyOfLongFile();
    void historyReadsOnlyTheEnd();
    void historyAcrossBlocks();
    void historyOfNothing();

    void replayMatching_data();
    void replayMatching();
    void recentLinesFromTheLogAndBounded();
    void readingALogWritesItsOwnLinesFirst();

private:
    // Made with the test object and removed with its contents when that is destroyed, so files
    // from one test are still there in the next; each test writes a file name of its own.
    QTemporaryDir dir;
};

void TestLog::initTestCase()
{
    // Every path below is built in this folder, so nothing can run without it.
    QVERIFY(dir.isValid());
    // A fixed zone two hours east of UTC (a POSIX rule: no zone files needed),
    // so that local time differs from UTC wherever the test runs.
    qputenv("TZ", "XST-2");
    // tzset makes the C library read TZ again; without it the process can keep the zone it started
    // with.
    tzset();
    // Traced: 00:00 UTC plus two hours is 02:00, which shows the rule took hold before any stamp
    // is made.
    QCOMPARE(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toLocalTime().time(), QTime(2, 0));
}

void TestLog::fileNames_data()
{
    QTest::addColumn<QString>("conversation");
    QTest::addColumn<QString>("file");

    // Each row's file is the folded name made safe plus ".log": path separators, dots, the escape
    // character and characters Windows forbids become %XX in upper-case hex, a device stem gets
    // its first letter escaped, and other Unicode stays.
    QTest::newRow("plain channel") << "#welcome"
                                   << "#welcome.log";
    QTest::newRow("nick") << "Alice"
                          << "alice.log";
    QTest::newRow("rfc1459 case") << "#[Foo]\\~"
                                  << "#{foo}%7C^.log";
    QTest::newRow("climbing up") << "#../../x"
                                 << "#%2E%2E%2F%2E%2E%2Fx.log";
    QTest::newRow("slash") << "#a/b"
                           << "#a%2Fb.log";
    QTest::newRow("channel named like a device") << "#CON"
                                                 << "#con.log";
    // Folded to "con", a device name on Windows; escaping its first letter makes the stem differ,
    // while "#con" above needs nothing because of its '#'.
    QTest::newRow("device") << "CON"
                            << "%63on.log";
    // Here the stem "nul" is kept and the dot is escaped instead, so "nul%2Etxt" is no device;
    // hostileNamesStayInside checks that no dot is left in any stem.
    QTest::newRow("device with extension") << "nul.txt"
                                           << "nul%2Etxt.log";
    QTest::newRow("device COM") << "Com1"
                                << "%63om1.log";
    QTest::newRow("device LPT") << "LPT9"
                                << "%6Cpt9.log";
    // COM0 is not among the reserved COM1 to COM9, so it is only lower-cased.
    QTest::newRow("not a device") << "COM0"
                                  << "com0.log";
    QTest::newRow("dot dot") << ".."
                             << "%2E%2E.log";
    QTest::newRow("dot") << "."
                         << "%2E.log";
    // An empty name gives the stem "%", a lone escape character that decode must turn back into
    // the empty name; hostileNamesStayInside allows this one unpaired %.
    QTest::newRow("empty") << ""
                           << "%.log";
    QTest::newRow("hidden") << ".hidden"
                            << "%2Ehidden.log";
    // Windows drops trailing dots and blanks from file names, so both are escaped; the inner blank
    // in the next row is kept.
    QTest::newRow("trailing dot and space") << "#x. "
                                            << "#x%2E%20.log";
    QTest::newRow("inner space") << "#a b"
                                 << "#a b.log";
    QTest::newRow("windows forbidden") << "#<>:\"|?*"
                                       << "#%3C%3E%3A%22%7C%3F%2A.log";
    // The escape character is escaped itself, so a name holding a literal "%2F" can never share a
    // file with one holding "/"; namesApartStayApart relies on this.
    QTest::newRow("percent") << "#100%"
                             << "#100%25.log";
    // fromUtf8 with the explicit length 4 keeps the NUL inside the string.
    QTest::newRow("NUL") << QString::fromUtf8("#a\0b", 4) << "#a%00b.log";
    QTest::newRow("controls") << "#a\t\r\n\x7f"
                              << "#a%09%0D%0A%7F.log";
    // Escaping works on UTF-8 bytes: U+0085 is the two bytes C2 85 and U+202E the three bytes E2
    // 80 AE.
    QTest::newRow("C1 control") << QString::fromUtf8("#a\u0085") << "#a%C2%85.log";
    QTest::newRow("bidi override") << QString::fromUtf8("#a\u202Eb") << "#a%E2%80%AEb.log";
    // Letters beyond ASCII are kept but folded: "#Über" becomes "#über".
    QTest::newRow("unicode kept") << QString::fromUtf8("#\u00dcber") << QString::fromUtf8("#\u00fcber.log");
}

void TestLog::fileNames()
{
    QFETCH(QString, conversation);
    QFETCH(QString, file);

    // The data folder's trailing slash is not doubled: the expected path has one slash before
    // "irc_plugin/logs".
    const LogFileNames names(dir.path() + QStringLiteral("/irc_plugin/"), rfc1459Fold);
    const QString path = names.filePath(QStringLiteral("irc.example.net"), conversation);
    // Files sit in logs/<server folder>/, here a plain host name that needs no escaping.
    QCOMPARE(path, dir.path() + QStringLiteral("/irc_plugin/logs/irc.example.net/") + file);
    // The scheme is reversible: the file name gives back the folded name.
    const QString stem = file.left(file.size() - 4);
    // decode gives back the folded name, not the original: "Alice" returns as "alice".
    QCOMPARE(LogFileNames::decode(stem), rfc1459Fold(conversation));
}

// A further network's folder in the logs folder: its name made safe, apart
// from the folders taken already (the first network's server, the networks
// before it).
void TestLog::networkFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("folder");

    // No folder taken yet, so only the escaping shows in these rows.
    const QStringList none;
    QTest::newRow("plain") << "Libera" << none << "libera";
    QTest::newRow("a host") << "irc.example.org" << none << "irc.example.org";
    QTest::newRow("blanks") << "My Bouncer" << none << "my bouncer";
    QTest::newRow("separators") << "a/b\\c" << none << "a%2Fb%5Cc";
    QTest::newRow("dot dot") << ".." << none << "%2E%2E";
    // One name without a separator: the inner dots cannot climb.
    QTest::newRow("climbing up") << "../../etc" << none << "%2E%2E%2F..%2Fetc";
    QTest::newRow("controls") << "a\tb\nc" << none << "a%09b%0Ac";
    QTest::newRow("bidi override") << QString::fromUtf8("a\u202Eb") << none << "a%E2%80%AEb";
    // As for conversation files, a device name gets its first letter escaped.
    QTest::newRow("device") << "CON" << none << "%63on";
    // A bare '~' is left for the marks networkFolderName adds itself (~2, ~3, or ~ before a hash),
    // so one in the given name is escaped as %7E.
    QTest::newRow("mark of a cut name") << "x~2" << none << "x%7E2";
    // A taken name gets the first free suffix from ~2 on; the next row shows that the comparison
    // with taken names ignores case.
    QTest::newRow("the first network's server")
        << "irc.example.org" << QStringList{"irc.example.org"} << "irc.example.org~2";
    QTest::newRow("taken in another case") << "Libera" << QStringList{"LIBERA"} << "libera~2";
    // ~2 is taken as well, so ~3 is the first free one.
    QTest::newRow("taken twice") << "libera" << QStringList{"libera", "libera~2"} << "libera~3";
    // The given "libera~2" has its '~' escaped to "libera%7E2", which equals no taken name and
    // comes out with no suffix.
    QTest::newRow("a name that looks like a moved one")
        << "libera~2" << QStringList{"libera", "libera~2"} << "libera%7E2";
    // Worked example: the 300 'n's are cut to MaxNetworkBytes - 17, then '~' and the first 16 hex
    // digits of the SHA-256 of the whole name follow, 17 characters, so the folder is exactly
    // MaxNetworkBytes bytes and names differing only past the cut still get folders of their own.
    QTest::newRow("too long") << QString(300, QLatin1Char('n')) << none
                              << QString(LogFileNames::MaxNetworkBytes - 17, QLatin1Char('n')) + QLatin1Char('~')
            + QString::fromLatin1(QCryptographicHash::hash(QString(300, QLatin1Char('n')).toUtf8(),
                                                           QCryptographicHash::Sha256)
                                      .toHex()
                                      .left(16));
}

void TestLog::networkFolders()
{
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, folder);

    const QString made = LogFileNames::networkFolderName(name, taken);
    QCOMPARE(made, folder);
    // Whatever the name, the folder stays within MaxNetworkBytes plus 8 bytes, the bound this test
    // allows for a suffix.
    QVERIFY(made.toUtf8().size() <= LogFileNames::MaxNetworkBytes + 8);
    // One level below the logs folder, whatever the name.
    const LogFileNames names(dir.path() + QStringLiteral("/irc_plugin/"));
    // filePathInFolder takes the folder name as made, not a server name; the file's parent must be
    // logs/<made> exactly, so an escaped name such as "%2E%2E" is never cleaned into another
    // level.
    const QString path = names.filePathInFolder(made, QStringLiteral("#chan"));
    QCOMPARE(QFileInfo(path).path(), names.logsFolder() + QLatin1Char('/') + made);
}

void TestLog::serverFolders_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("folder");

    // Server names are lower-cased and keep their inner dots, so a host name or IPv4 address is
    // used as it is.
    QTest::newRow("host") << "irc.example.net"
                          << "irc.example.net";
    QTest::newRow("case") << "IRC.Example.NET"
                          << "irc.example.net";
    QTest::newRow("address") << "127.0.0.1"
                             << "127.0.0.1";
    // Windows forbids colons in file names, so each colon of an IPv6 address is escaped.
    QTest::newRow("ipv6") << "::1"
                          << "%3A%3A1";
    QTest::newRow("climbing up") << "../evil"
                                 << "%2E%2E%2Fevil";
    QTest::newRow("dot dot") << ".."
                             << "%2E%2E";
    // Only the trailing dot is escaped; the inner dots stay, unlike in a conversation's stem.
    QTest::newRow("trailing dot") << "irc.example.net."
                                  << "irc.example.net%2E";
    QTest::newRow("empty") << ""
                           << "%";
    // The part before the first dot is a device name, so its first letter is escaped while the
    // folder keeps its dot.
    QTest::newRow("device with extension") << "aux.example"
                                           << "%61ux.example";
}

void TestLog::serverFolders()
{
    QFETCH(QString, server);
    QFETCH(QString, folder);

    // Built from the bare temporary path, so the logs folder is <dir>/logs.
    const LogFileNames names(dir.path(), rfc1459Fold);
    QCOMPARE(names.serverFolder(server), dir.path() + QStringLiteral("/logs/") + folder);
    // The conversation file goes straight inside the server folder, with ".log" added.
    QCOMPARE(names.filePath(server, QStringLiteral("#x")), names.serverFolder(server) + QStringLiteral("/#x.log"));
}

void TestLog::hostileNamesStayInside_data()
{
    QTest::addColumn<QString>("name");
    // Row names are percent-encoded (keeping blank and '#') and cut to 40 characters, so controls
    // and NUL never reach the test's own output.
    for (const QString& name : hostileNames())
        QTest::newRow(qPrintable(name.left(40).toUtf8().toPercentEncoding(" #"))) << name;
}

// Whatever the server and the conversation are called, the file is a file
// two levels below the logs folder, its name fits every file system, even
// rotated, and nothing in it is a path separator, a control character or a
// broken escape.
void TestLog::hostileNamesStayInside()
{
    QFETCH(QString, name);

    // No trailing slash here, unlike fileNames; the logs folder must come out the same.
    const LogFileNames names(dir.path() + QStringLiteral("/irc_plugin"), rfc1459Fold);
    const QString logs = names.logsFolder();
    QCOMPARE(logs, dir.path() + QStringLiteral("/irc_plugin/logs"));
    // Matches a % not followed by two upper-case hex digits, so lower-case hex counts as broken
    // too.
    const QRegularExpression brokenEscape(QStringLiteral("%(?![0-9A-F]{2})"));
    // The hostile name is tried under a plain server and as the server itself, so server folders
    // are checked with the same list.
    for (const QString& server : {QStringLiteral("irc.example.net"), name}) {
        const QString path = names.filePath(server, name);
        QVERIFY(!path.isEmpty());
        // cleanPath leaves a path unchanged only when it has no "." or ".." part and no doubled or
        // trailing slash, so equality shows the path cannot climb.
        QCOMPARE(QDir::cleanPath(path), path);
        QVERIFY2(path.startsWith(logs + QLatin1Char('/')), qPrintable(path));
        // Exactly two parts below logs, the server folder and the file, whatever slashes the name
        // held.
        const QStringList parts = path.mid(logs.size() + 1).split(QLatin1Char('/'));
        QCOMPARE(parts.size(), 2);
        // The first part must be serverFolder's own last part, so filePath and serverFolder agree
        // on the folder.
        QCOMPARE(parts.at(0), fileNameOf(names.serverFolder(server)));
        for (const QString& part : parts) {
            QVERIFY(part != QLatin1String(".") && part != QLatin1String(".."));
            QVERIFY2(!part.startsWith(QLatin1Char('.')), qPrintable(part));
            QVERIFY2(!part.endsWith(QLatin1Char('.')) && !part.endsWith(QLatin1Char(' ')), qPrintable(part));
            // Room for the longest rotated name: ".YYYY-MM-DD-NNNN".
            QVERIFY2(part.toUtf8().size() + 16 <= 255, qPrintable(part));
            // The part must be valid text: its UTF-8, read back and encoded again, gives the same
            // bytes.
            QVERIFY(part.toUtf8() == QString::fromUtf8(part.toUtf8()).toUtf8());
            // No replacement character either, the mark of bytes that were not valid UTF-8.
            QVERIFY(!part.contains(QChar(QChar::ReplacementCharacter)));
            // Every % starts an escape, but for the empty name's "%".
            QVERIFY2(part.startsWith(QLatin1String("%.")) || part == QLatin1String("%")
                         || !brokenEscape.match(part).hasMatch(),
                     qPrintable(part));
            // Each character must be 0x20 or above, no backslash, and not in Unicode's format
            // category, which holds bidi overrides such as U+202E.
            for (const QChar c : part)
                QVERIFY2(c.unicode() >= 0x20 && c != QLatin1Char('\\') && c.category() != QChar::Other_Format,
                         qPrintable(part));
        }
        // The stem, the file name without ".log", holds no dot at all, so the file's only dot is
        // the one before "log".
        QVERIFY(!parts.at(1).left(parts.at(1).size() - 4).contains(QLatin1Char('.')));
        QVERIFY(parts.at(1).endsWith(QLatin1String(".log")));
        const QString stem = parts.at(1).left(parts.at(1).size() - 4);
        // With rfc1459Fold any '~' in a name folds to '^', so a '~' in the stem can only mark a
        // shortened name, whose hash decode cannot undo; only the other stems are checked for
        // reversal.
        if (!stem.contains(QLatin1Char('~')))
            QCOMPARE(LogFileNames::decode(stem), rfc1459Fold(name));
    }
}

// Different names (after folding) never share a file: the escape character
// is escaped itself, and names shortened for length keep a hash of the whole.
void TestLog::namesApartStayApart()
{
    // Added to the hostile list: names written as if already escaped, which would collide were %
    // left bare; long names differing only at the end or the start, or by one more character; and
    // a dotted name shaped like a dated file.
    QStringList names = hostileNames();
    names << QStringLiteral("#a%2Fb") << QStringLiteral("%2Ex") << QStringLiteral("%") << QStringLiteral("%63on")
          << QStringLiteral("#a.b") << QStringLiteral("#a%2Eb") << QStringLiteral("#x.2026-01-01")
          << QString(1000, QLatin1Char('a')) + QLatin1Char('b') << QString(1000, QLatin1Char('a')) + QLatin1Char('c')
          << QLatin1Char('b') + QString(1000, QLatin1Char('a')) << QString(1001, QLatin1Char('a'))
          << QString(600, QChar(0x00e9)) + QLatin1Char('x') << QString(999, QLatin1Char('/')) + QLatin1Char('x');
    const LogFileNames files(dir.path(), rfc1459Fold);
    // Maps each path to the first name that produced it.
    QHash<QString, QString> byFile;
    for (const QString& name : qAsConst(names)) {
        const QString path = files.filePath(QStringLiteral("net"), name);
        // A path not seen yet gives back the name itself, so the check passes for new paths; a
        // path seen before must belong to a name with the same fold.
        const QString other = byFile.value(path, name);
        QVERIFY2(rfc1459Fold(other) == rfc1459Fold(name),
                 qPrintable(QStringLiteral("%1 and %2 share %3").arg(other.left(30), name.left(30), path)));
        byFile.insert(path, name);
    }
    // Equal sizes mean every listed name got a path of its own, so no two entries may even fold
    // alike.
    QCOMPARE(byFile.size(), names.size());
}

void TestLog::caseFoldedNamesMeet_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");

    QTest::newRow("ascii") << "#Chan"
                           << "#cHAN";
    // Under rfc1459 '[' and ']' are the upper case of '{' and '}', so these two meet in one file.
    QTest::newRow("rfc1459 brackets") << "#[a]"
                                      << "#{A}";
    // Backslash is the upper case of '|', so both names fold to "nick|".
    QTest::newRow("rfc1459 backslash") << "nick\\"
                                       << "NICK|";
    // Both fold to "con" before the device rule applies, so they share "%63on.log".
    QTest::newRow("device in two cases") << "con"
                                         << "CON";
    // Long enough to be shortened with a hash, and both must still reach one file, so the
    // shortening works on the folded name.
    QTest::newRow("long") << QString(1000, QLatin1Char('a')) << QString(1000, QLatin1Char('A'));
}

void TestLog::caseFoldedNamesMeet()
{
    QFETCH(QString, a);
    QFETCH(QString, b);

    const LogFileNames names(dir.path(), rfc1459Fold);
    // The server names differ only in case and must give the same folder too.
    QCOMPARE(names.filePath(QStringLiteral("Irc.Example.Net"), a),
             names.filePath(QStringLiteral("irc.example.net"), b));
    // The fold is the server's: with a plain one, rfc1459's pairs differ.
    const LogFileNames plain(dir.path());
    // Built without a fold function, the same rfc1459 pair lands in two files, so the bracket
    // mapping comes only from the fold given.
    QCOMPARE(plain.filePath(QStringLiteral("net"), QStringLiteral("#[a]"))
                 == plain.filePath(QStringLiteral("net"), QStringLiteral("#{a}")),
             false);
}

void TestLog::lineFormat_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    const int message = LogLine::Message;
    // Each kind frames the nick in its own way: <nick> for messages, "* nick" for actions, -nick-
    // for notices, while events write "--" and no nick.
    QTest::newRow("message") << message << "alice"
                             << "hello there"
                             << "2026-03-04 05:06:07 <alice> hello there";
    QTest::newRow("action") << int(LogLine::Action) << "alice"
                            << "waves"
                            << "2026-03-04 05:06:07 * alice waves";
    QTest::newRow("notice") << int(LogLine::Notice) << "NickServ"
                            << "You are now identified"
                            << "2026-03-04 05:06:07 -NickServ- You are now identified";
    // The nick is not written for events, so "ignored" never appears.
    QTest::newRow("event") << int(LogLine::Event) << "ignored"
                           << "alice (a@host) has joined #x"
                           << "2026-03-04 05:06:07 -- alice (a@host) has joined #x";
    // An empty text still leaves the blank after the nick, which lineSplit's "empty message" row
    // reads back.
    QTest::newRow("empty text") << message << "alice"
                                << ""
                                << "2026-03-04 05:06:07 <alice> ";
    // The literal is split so that \x02 does not swallow the hex digit 'b' after it; the bold
    // marks are dropped.
    QTest::newRow("bold") << message << "a"
                          << "\x02"
                             "bold\x02 text"
                          << "2026-03-04 05:06:07 <a> bold text";
    // A colour code takes up to two digits of foreground and, after a comma, up to two of
    // background: "\x03" "04" and "\x03" "4,12" vanish, and a bare \x03 is dropped too.
    QTest::newRow("colours") << message << "a"
                             << "\x03"
                                "04red\x03 \x03"
                                "4,12on blue\x03"
                             << "2026-03-04 05:06:07 <a> red on blue";
    // Only two digits belong to the code: "12" is eaten and the third digit, "3", is text.
    QTest::newRow("colour takes two digits") << message << "a"
                                             << "\x03"
                                                "123"
                                             << "2026-03-04 05:06:07 <a> 3";
    // The background likewise: "4,12" is eaten and "3" stays.
    QTest::newRow("background takes two digits") << message << "a"
                                                 << "\x03"
                                                    "4,123"
                                                 << "2026-03-04 05:06:07 <a> 3";
    // A comma with no digit after it is not part of the code, so it stays with the text.
    QTest::newRow("comma without background") << message << "a"
                                              << "\x03"
                                                 "12,text"
                                              << "2026-03-04 05:06:07 <a> ,text";
    // No foreground digit follows, so the comma and "5" are plain text and only \x03 goes.
    QTest::newRow("comma without colour") << message << "a"
                                          << "\x03,5x"
                                          << "2026-03-04 05:06:07 <a> ,5x";
    // \x04 takes exactly six hex digits in either case, then optionally a comma and six more.
    QTest::newRow("hex colour") << message << "a"
                                << "\x04"
                                   "FF0000red\x04 \x04"
                                   "ff0000,00FF00both\x04"
                                << "2026-03-04 05:06:07 <a> red both";
    // Four hex digits are no colour: only \x04 is dropped and "FF00x" stays.
    QTest::newRow("short hex colour is text") << message << "a"
                                              << "\x04"
                                                 "FF00x"
                                              << "2026-03-04 05:06:07 <a> FF00x";
    // The six-digit colour is eaten, but a comma not followed by six hex digits stays as text.
    QTest::newRow("hex colour with bad background") << message << "a"
                                                    << "\x04"
                                                       "FF0000,zz"
                                                    << "2026-03-04 05:06:07 <a> ,zz";
    // Each of these formatting codes is removed without leaving a blank.
    QTest::newRow("other codes") << message << "a"
                                 << "\x0F\x11\x16\x1D\x1E\x1Fplain"
                                 << "2026-03-04 05:06:07 <a> plain";
    // Formatting is stripped from the nick as well.
    QTest::newRow("codes in nick") << message
                                   << "\x02"
                                      "a\x0F"
                                   << "x"
                                   << "2026-03-04 05:06:07 <a> x";
    // CR and LF become one blank each, hence two blanks, and the log keeps one line per message.
    QTest::newRow("CR LF") << message << "a"
                           << "one\r\ntwo"
                           << "2026-03-04 05:06:07 <a> one  two";
    // A line break cannot forge a second stamped line: it becomes a blank and the fake stamp is
    // just text.
    QTest::newRow("forged line") << message << "a"
                                 << "hi\n2026-01-01 00:00:00 <root> fake"
                                 << "2026-03-04 05:06:07 <a> hi 2026-01-01 00:00:00 <root> fake";
    // The explicit length 16 counts UTF-8 bytes (seven one-byte characters including NUL, the
    // two-byte U+0085, two three-byte separators, then x), so the NUL is kept; tab and NUL become
    // single blanks, and the five characters after v become five blanks.
    QTest::newRow("other controls") << message << "a" << QString::fromUtf8("t\tn\0v\x0B\x7F\u0085\u2028\u2029x", 16)
                                    << "2026-03-04 05:06:07 <a> t n v     x";
    // The CTCP \x01 marks become blanks rather than vanishing.
    QTest::newRow("CTCP marks") << int(LogLine::Action) << "a"
                                << "\x01x\x01"
                                << "2026-03-04 05:06:07 * a  x ";
    // The line break in the nick becomes a blank, so lineFormat expects split to fail on "<ev
    // il>".
    QTest::newRow("line break in nick") << message << "ev\nil"
                                        << "x"
                                        << "2026-03-04 05:06:07 <ev il> x";
    // A character outside the BMP, held as a surrogate pair, goes through unchanged.
    QTest::newRow("unicode") << message << "a" << QString::fromUtf8("\u00e9\U0001F600")
                             << QString::fromUtf8("2026-03-04 05:06:07 <a> \u00e9\U0001F600");
}

void TestLog::lineFormat()
{
    QFETCH(int, kind);
    QFETCH(QString, nick);
    QFETCH(QString, text);
    QFETCH(QString, line);

    // A local time, so the stamp reads 05:06:07 with no conversion.
    const QDateTime local(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString formatted = LogLine::format(local, LogLine::Kind(kind), nick, text);
    QCOMPARE(formatted, line);
    // What the history reads back is what was written.
    const LogHistoryLine back = LogHistory::parse(formatted);
    QCOMPARE(back.time, local);
    QCOMPARE(back.text, line.mid(LogLine::StampLength + 1));
    // And taken apart into what was said, by whom, which writes the same
    // line again; a nick with a blank in it (a line break was) cannot be.
    LogLine::Kind splitKind = LogLine::Event;
    QString splitNick;
    QString splitText;
    const bool split = LogLine::split(back.text, &splitKind, &splitNick, &splitText);
    // split should succeed for events, and for the other kinds only when the nick, stripped and
    // put on one line as format does, has no blank; "ev\nil" gives "ev il" and fails.
    QCOMPARE(split, kind == LogLine::Event || !LogLine::oneLine(LogLine::stripFormatting(nick)).contains(' '));
    if (split) {
        QCOMPARE(int(splitKind), kind);
        // Formatting the parts again must rebuild the very same line, so split undoes format on
        // its output.
        QCOMPARE(LogLine::format(local, splitKind, splitNick, splitText), formatted);
    }
}

void TestLog::lineSplit_data()
{
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("kind"); // -1: no form of ours
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("text");
    // Only the first frame counts: the text after it may hold other nicks, marks or dashes.
    QTest::newRow("message") << "<a> b <c> d" << int(LogLine::Message) << "a"
                             << "b <c> d";
    QTest::newRow("message with marks in it") << "<a> -- * x" << int(LogLine::Message) << "a"
                                              << "-- * x";
    QTest::newRow("notice") << "-NickServ- - hi -" << int(LogLine::Notice) << "NickServ"
                            << "- hi -";
    QTest::newRow("action") << "* a waves at <b>" << int(LogLine::Action) << "a"
                            << "waves at <b>";
    // Events give an empty nick; everything after "-- " is the text.
    QTest::newRow("event") << "-- a has joined #x" << int(LogLine::Event) << ""
                           << "a has joined #x";
    // An empty message after "<a> " still splits, with empty text.
    QTest::newRow("empty message") << "<a> " << int(LogLine::Message) << "a"
                                   << "";
    QTest::newRow("plain text") << "written by hand" << -1 << ""
                                << "";
    // A blank inside the angle brackets means there is no nick, so the line is no message.
    QTest::newRow("unclosed nick") << "<a b> c" << -1 << ""
                                   << "";
    QTest::newRow("empty nick") << "<> c" << -1 << ""
                                << "";
    // A dash must close the nick before a blank, and "-x text" has none.
    QTest::newRow("dash word") << "-x text" << -1 << ""
                               << "";
    // An action needs a blank and some text after the nick.
    QTest::newRow("action without text") << "* a" << -1 << ""
                                         << "";
}

// The text after a line's stamp, as the history takes it apart.
void TestLog::lineSplit()
{
    QFETCH(QString, said);
    QFETCH(int, kind);
    QFETCH(QString, nick);
    QFETCH(QString, text);
    // Set to values split must overwrite, so a row expecting an empty nick shows split wrote one.
    LogLine::Kind gotKind = LogLine::Event;
    QString gotNick = "unset";
    QString gotText = "unset";
    QCOMPARE(LogLine::split(said, &gotKind, &gotNick, &gotText), kind >= 0);
    // For lines in no form of ours only the result counts; the out values are not checked.
    if (kind < 0)
        return;
    QCOMPARE(int(gotKind), kind);
    QCOMPARE(gotNick, nick);
    QCOMPARE(gotText, text);
}

// The event's time (server time comes in UTC or with an offset) is written
// in local time.
void TestLog::lineTimeIsLocal()
{
    // 23:30:01 UTC on the last day of the year is 01:30:01 on the next day two hours east, so the
    // year changes in the stamp.
    const QDateTime utc(QDate(2026, 12, 31), QTime(23, 30, 1), Qt::UTC);
    QCOMPARE(LogLine::format(utc, LogLine::Message, QStringLiteral("a"), QStringLiteral("x")),
             QStringLiteral("2027-01-01 01:30:01 <a> x"));
    // 10:00 five hours west of UTC is 15:00 UTC, which is 17:00 in the zone two hours east.
    const QDateTime offset(QDate(2026, 6, 1), QTime(10, 0), Qt::OffsetFromUTC, -5 * 3600);
    QCOMPARE(LogLine::format(offset, LogLine::Event, QString(), QStringLiteral("x")),
             QStringLiteral("2026-06-01 17:00:00 -- x"));
    // No time given: now.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const LogHistoryLine now = LogHistory::parse(LogLine::format(QDateTime(), LogLine::Message, "a", "x"));
    // The stamp keeps whole seconds only, so the lower bound drops before's milliseconds; before
    // is taken a second early so a second ticking over in between cannot fail the check.
    QVERIFY(now.time >= before.addMSecs(-before.time().msec()));
    QVERIFY(now.time <= QDateTime::currentDateTime());
}

void TestLog::lineTimeZones_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QString>("stamp");

    // POSIX rules, so that no zone files are needed. Every row is in a
    // quarter hour of its own (stamps are worked out once a quarter hour).
    const QByteArray europe = "CET-1CEST,M3.5.0,M10.5.0/3";
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    // In this rule summer time starts on the last Sunday of March at 02:00 local: 00:59:59 UTC is
    // 01:59:59 at one hour east, and the next second, 01:00 UTC, is already 03:00 at two hours
    // east.
    QTest::newRow("before summer time") << europe << utc(2026, 3, 29, 0, 59, 59) << "2026-03-29 01:59:59";
    QTest::newRow("summer time begins") << europe << utc(2026, 3, 29, 1, 0, 0) << "2026-03-29 03:00:00";
    // Summer time ends on the last Sunday of October at 03:00 local: 00:59:59 UTC is 02:59:59
    // summer time, and 01:00 UTC goes back to 02:00.
    QTest::newRow("summer time ends") << europe << utc(2026, 10, 25, 0, 59, 59) << "2026-10-25 02:59:59";
    QTest::newRow("after summer time") << europe << utc(2026, 10, 25, 1, 0, 0) << "2026-10-25 02:00:00";
    // The date must change with the local time: 23:00 UTC is midnight at one hour east.
    QTest::newRow("midnight") << europe << utc(2026, 12, 31, 23, 0, 0) << "2027-01-01 00:00:00";
    QTest::newRow("before midnight") << europe << utc(2026, 12, 31, 22, 59, 59) << "2026-12-31 23:59:59";
    // XST-5:45 is five hours 45 minutes east: 18:14:59 UTC is 23:59:59, and the next second
    // reaches the next date, so an offset in quarter hours moves the date too.
    QTest::newRow("quarter-hour zone") << QByteArray("XST-5:45") << utc(2026, 1, 1, 18, 14, 59)
                                       << "2026-01-01 23:59:59";
    QTest::newRow("quarter-hour zone midnight")
        << QByteArray("XST-5:45") << utc(2026, 1, 1, 18, 15, 0) << "2026-01-02 00:00:00";
    // POSIX signs are reversed, so +9:30 is west: 05:00 UTC less nine and a half hours is 19:30 on
    // the day before, in the year before.
    QTest::newRow("west of UTC") << QByteArray("XST+9:30") << utc(2026, 1, 1, 5, 0, 0) << "2025-12-31 19:30:00";
    // A time before the epoch, so negative seconds must convert as well: 21:59:59 UTC plus two
    // hours is 23:59:59.
    QTest::newRow("before 1970") << QByteArray("XST-2") << utc(1969, 12, 31, 21, 59, 59) << "1969-12-31 23:59:59";
}

// Stamps come from one conversion a quarter hour: they agree with Qt's own
// conversion across summer time changes, midnights and odd offsets.
void TestLog::lineTimeZones()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utc);
    QFETCH(QString, stamp);

    // Each row sets its own zone, and tzset makes the C library read it before any stamp is made.
    qputenv("TZ", zone);
    tzset();
    // The row's instant first; the loop after steps 4 h 47 min 13 s (17233 s), so about 600
    // samples over 120 days fall on varied minutes and seconds and cross any change of offset in
    // that span.
    QCOMPARE(LogLine::stamp(utc), stamp);
    QCOMPARE(LogLine::stamp(utc.addMSecs(999)), stamp); // a second's milliseconds are cut, not rounded
    // Samples over four months, checked against Qt's conversion.
    for (QDateTime t = utc.addDays(-60); t < utc.addDays(60); t = t.addSecs(4 * 3600 + 47 * 60 + 13))
        QCOMPARE(LogLine::stamp(t), t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The zone of initTestCase is put back for the tests that follow.
    qputenv("TZ", "XST-2");
    tzset();
}

void TestLog::maskSecrets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");

    // Only the password is masked: the command word, any account before it and the spacing stay as
    // written.
    QTest::newRow("identify") << "NickServ"
                              << "IDENTIFY hunter2"
                              << "IDENTIFY ****";
    QTest::newRow("identify account") << "NickServ"
                                      << "IDENTIFY alice hunter2"
                                      << "IDENTIFY alice ****";
    // A password with blanks is masked as one, since everything after the account is the secret.
    QTest::newRow("identify password with spaces") << "NickServ"
                                                   << "IDENTIFY alice correct horse"
                                                   << "IDENTIFY alice ****";
    QTest::newRow("lower case") << "nickserv"
                                << "identify hunter2"
                                << "identify ****";
    QTest::newRow("mixed case") << "NICKSERV"
                                << "IdEnTiFy alice hunter2"
                                << "IdEnTiFy alice ****";
    // ID counts the same as IDENTIFY.
    QTest::newRow("id") << "NickServ"
                        << "id hunter2"
                        << "id ****";
    QTest::newRow("spacing kept") << "NickServ"
                                  << "  IDENTIFY\t alice   hunter2 "
                                  << "  IDENTIFY\t alice   ****";
    // For REGISTER the secret is the first argument; the e-mail address after it stays.
    QTest::newRow("register") << "NickServ"
                              << "REGISTER hunter2 alice@example.org"
                              << "REGISTER **** alice@example.org";
    QTest::newRow("ghost") << "NickServ"
                           << "GHOST alice hunter2"
                           << "GHOST alice ****";
    // With no second argument there is no password to mask.
    QTest::newRow("ghost without password") << "NickServ"
                                            << "GHOST alice"
                                            << "GHOST alice";
    QTest::newRow("recover") << "NickServ"
                             << "recover alice hunter2"
                             << "recover alice ****";
    QTest::newRow("release") << "NickServ"
                             << "RELEASE alice hunter2"
                             << "RELEASE alice ****";
    QTest::newRow("group") << "NickServ"
                           << "GROUP alice hunter2"
                           << "GROUP alice ****";
    // Under SET only the PASSWORD option hides its value, as the "SET EMAIL" row shows.
    QTest::newRow("set password") << "NickServ"
                                  << "SET PASSWORD newpass"
                                  << "SET PASSWORD ****";
    QTest::newRow("set password lower case") << "nickserv"
                                             << "set password newpass"
                                             << "set password ****";
    QTest::newRow("set other") << "NickServ"
                               << "SET EMAIL a@example.org"
                               << "SET EMAIL a@example.org";
    // SASET takes a nick before the new password.
    QTest::newRow("saset password") << "NickServ"
                                    << "SASET PASSWORD bob newpass"
                                    << "SASET PASSWORD bob ****";
    // The code given to VERIFY REGISTER counts as a secret too.
    QTest::newRow("verify register") << "NickServ"
                                     << "VERIFY REGISTER alice abcdef"
                                     << "VERIFY REGISTER alice ****";
    QTest::newRow("chanserv identify") << "ChanServ"
                                       << "IDENTIFY #chan hunter2"
                                       << "IDENTIFY #chan ****";
    // After the channel only the first word is the password; the description after it stays.
    QTest::newRow("chanserv register with password") << "ChanServ"
                                                     << "REGISTER #chan hunter2 my channel"
                                                     << "REGISTER #chan **** my channel";
    QTest::newRow("chanserv register") << "ChanServ"
                                       << "REGISTER #chan"
                                       << "REGISTER #chan";
    QTest::newRow("operserv login") << "OperServ"
                                    << "LOGIN operpass"
                                    << "LOGIN ****";
    // A service addressed in its full nick@server form still counts as a service.
    QTest::newRow("quakenet auth") << "Q@CServe.quakenet.org"
                                   << "AUTH alice hunter2"
                                   << "AUTH alice ****";
    // NEWPASS hides all of its arguments under one mask.
    QTest::newRow("quakenet newpass") << "Q@CServe.quakenet.org"
                                      << "NEWPASS old new new"
                                      << "NEWPASS ****";
    QTest::newRow("login") << "X@channels.undernet.org"
                           << "LOGIN alice hunter2"
                           << "LOGIN alice ****";
    // Other services get the same commands masked.
    QTest::newRow("hostserv") << "HostServ"
                              << "IDENTIFY hunter2"
                              << "IDENTIFY ****";
    QTest::newRow("memoserv") << "MemoServ"
                              << "LOGIN hunter2"
                              << "LOGIN ****";
    // A services command that carries no secret is left unchanged.
    QTest::newRow("other services command") << "NickServ"
                                            << "INFO alice"
                                            << "INFO alice";
    // The command with nothing after it has nothing to mask.
    QTest::newRow("command alone") << "NickServ"
                                   << "IDENTIFY"
                                   << "IDENTIFY";
    // Only the first word is the command: IDENTIFY later in the text is not.
    QTest::newRow("command later in the text") << "MemoServ"
                                               << "SEND bob IDENTIFY x"
                                               << "SEND bob IDENTIFY x";
    QTest::newRow("empty") << "NickServ"
                           << ""
                           << "";
    // Masking depends on the target being a service: the same text to a person or a channel is
    // logged as it is.
    QTest::newRow("to a person") << "alice"
                                 << "IDENTIFY hunter2"
                                 << "IDENTIFY hunter2";
    QTest::newRow("to a channel") << "#help"
                                  << "ghost alice hunter2"
                                  << "ghost alice hunter2";
}

void TestLog::maskSecrets()
{
    QFETCH(QString, target);
    QFETCH(QString, text);
    QFETCH(QString, logged);

    QCOMPARE(SecretMask::maskSecrets(target, text), logged);
}

void TestLog::maskCommandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("logged");

    // Command lines as typed: the target after /msg or /query decides as in maskSecrets, and
    // command and target keep their case.
    QTest::newRow("msg") << "/msg NickServ IDENTIFY hunter2"
                         << "/msg NickServ IDENTIFY ****";
    QTest::newRow("msg any case") << "/MSG nickSERV identify alice hunter2"
                                  << "/MSG nickSERV identify alice ****";
    QTest::newRow("query") << "/query NickServ id hunter2"
                           << "/query NickServ id ****";
    QTest::newRow("msg chanserv") << "/msg ChanServ IDENTIFY #chan hunter2"
                                  << "/msg ChanServ IDENTIFY #chan ****";
    QTest::newRow("msg quakenet") << "/msg Q@CServe.quakenet.org AUTH alice hunter2"
                                  << "/msg Q@CServe.quakenet.org AUTH alice ****";
    // Sent to a person, nothing is masked.
    QTest::newRow("msg a person") << "/msg alice IDENTIFY hunter2"
                                  << "/msg alice IDENTIFY hunter2";
    // A /msg with no text leaves nothing to mask.
    QTest::newRow("msg without text") << "/msg NickServ"
                                      << "/msg NickServ";
    // Service aliases stand for their target, so the text after them is masked as if sent to that
    // service.
    QTest::newRow("nickserv") << "/nickserv identify hunter2"
                              << "/nickserv identify ****";
    QTest::newRow("ns id") << "/ns id hunter2"
                           << "/ns id ****";
    QTest::newRow("NS") << "/NS GHOST alice hunter2"
                        << "/NS GHOST alice ****";
    QTest::newRow("ns set password") << "/ns set password newpass"
                                     << "/ns set password ****";
    QTest::newRow("ns register") << "/ns register hunter2 a@example.org"
                                 << "/ns register **** a@example.org";
    QTest::newRow("cs") << "/cs identify #chan hunter2"
                        << "/cs identify #chan ****";
    QTest::newRow("os login") << "/os login operpass"
                              << "/os login ****";
    QTest::newRow("operserv") << "/OperServ LOGIN operpass"
                              << "/OperServ LOGIN ****";
    // /quote and /raw send a raw server line: PASS hides its argument, and a trailing argument
    // after ':' is masked whole, colon included.
    QTest::newRow("quote pass") << "/quote PASS x"
                                << "/quote PASS ****";
    QTest::newRow("raw pass trailing") << "/raw pass :two words"
                                       << "/raw pass ****";
    // A raw PRIVMSG is judged by its target and text as in maskSecrets, with or without a colon
    // before the text.
    QTest::newRow("quote privmsg") << "/quote PRIVMSG NickServ :IDENTIFY hunter2"
                                   << "/quote PRIVMSG NickServ :IDENTIFY ****";
    QTest::newRow("quote privmsg without colon") << "/quote privmsg nickserv identify hunter2"
                                                 << "/quote privmsg nickserv identify ****";
    QTest::newRow("quote privmsg to a person") << "/quote PRIVMSG alice :IDENTIFY hunter2"
                                               << "/quote PRIVMSG alice :IDENTIFY hunter2";
    // A service name used as a raw command counts as well.
    QTest::newRow("quote nickserv") << "/quote NICKSERV IDENTIFY hunter2"
                                    << "/quote NICKSERV IDENTIFY ****";
    QTest::newRow("quote ns colon") << "/quote ns :identify hunter2"
                                    << "/quote ns :identify ****";
    // A bare IDENTIFY sent raw is masked.
    QTest::newRow("quote identify") << "/quote IDENTIFY hunter2"
                                    << "/quote IDENTIFY ****";
    // OPER hides its password but not the name before it.
    QTest::newRow("quote oper") << "/quote OPER admin operpass"
                                << "/quote OPER admin ****";
    // Whatever AUTHENTICATE carries is masked as one.
    QTest::newRow("quote authenticate") << "/quote AUTHENTICATE YWxpY2UAYWxpY2UAaHVudGVyMg=="
                                        << "/quote AUTHENTICATE ****";
    // A source prefix before the command is skipped, so PASS still counts.
    QTest::newRow("quote with prefix") << "/quote :me PASS x"
                                       << "/quote :me PASS ****";
    // A channel key in a raw MODE line is not treated as a secret.
    QTest::newRow("quote other") << "/quote MODE #chan +k key"
                                 << "/quote MODE #chan +k key";
    QTest::newRow("oper") << "/oper admin operpass"
                          << "/oper admin ****";
    QTest::newRow("OPER") << "/OPER admin operpass"
                          << "/OPER admin ****";
    QTest::newRow("pass") << "/pass hunter2"
                          << "/pass ****";
    // /me is not one of the commands that carry a secret, so the text stays even with IDENTIFY in
    // it.
    QTest::newRow("me") << "/me says IDENTIFY hunter2"
                        << "/me says IDENTIFY hunter2";
    // A line without a leading slash is not a command line and is left as it is.
    QTest::newRow("not a command") << "IDENTIFY hunter2"
                                   << "IDENTIFY hunter2";
    // A slash or /quote alone leaves nothing to mask and must not fail.
    QTest::newRow("slash alone") << "/"
                                 << "/";
    QTest::newRow("quote alone") << "/quote"
                                 << "/quote";
}

void TestLog::maskCommandLine()
{
    QFETCH(QString, line);
    QFETCH(QString, logged);

    QCOMPARE(SecretMask::maskCommandLine(line), logged);
}

void TestLog::secretOfRawLine_data()
{
    // Lines as they go to the server; the secret returned is what maskRawLine hides.
    QTest::addColumn<QString>("line"); // as it goes to the server
    QTest::addColumn<QString>("secret");
    QTest::newRow("to services") << "PRIVMSG NickServ :ghost bob s3cretpw"
                                 << "s3cretpw";
    // The whole rest after SET PASSWORD is the secret, blanks and all.
    QTest::newRow("a password with spaces") << "PRIVMSG NickServ :SET PASSWORD two words"
                                            << "two words";
    QTest::newRow("register") << "PRIVMSG NickServ :REGISTER hunter2 a@example.org"
                              << "hunter2";
    // Asterisks inside the secret must not confuse finding or masking it.
    QTest::newRow("asterisks in it") << "PRIVMSG NickServ :IDENTIFY *pa**"
                                     << "*pa**";
    // A raw services alias command has its secret found too.
    QTest::newRow("services command") << "NS identify hunter2"
                                      << "hunter2";
    // For PASS the trailing argument is returned with its colon.
    QTest::newRow("server password") << "PASS :srv pass"
                                     << ":srv pass";
    QTest::newRow("oper") << "OPER admin operpass"
                          << "operpass";
    // To a person, to a channel, or a command with no secret: the result is empty.
    QTest::newRow("to a person") << "PRIVMSG alice :IDENTIFY hunter2" << QString();
    QTest::newRow("to a channel") << "PRIVMSG #help :ghost alice hunter2" << QString();
    QTest::newRow("no secret") << "PRIVMSG NickServ :INFO alice" << QString();
}

void TestLog::secretOfRawLine()
{
    QFETCH(QString, line);
    QFETCH(QString, secret);
    // For each row with a secret, the check below rebuilds the line with the last occurrence of
    // the secret replaced by the mask, and maskRawLine must give exactly that.
    QCOMPARE(SecretMask::secretOfRawLine(line), secret);
    // What is masked in the line is the secret.
    if (!secret.isEmpty())
        QCOMPARE(SecretMask::maskRawLine(line),
                 line.left(line.lastIndexOf(secret)) + SecretMask::mask()
                     + line.mid(line.lastIndexOf(secret) + secret.size()));
}

// A secret sent is masked in what comes back (in any case) for keepMs, then
// forgotten; lines without one keep nothing.
void TestLog::sentSecretsMaskForAWhile()
{
    // A clock moved by hand, so expiry is checked at exact milliseconds.
    ManualClock clock;
    SentSecrets sent(&clock);
    // The answer repeats the secret inside bold codes and again in upper case.
    const QString answer = QStringLiteral("Unknown command \x02ghost bob s3cretpw\x02. S3CRETPW?");
    // Nothing noted yet, so nothing is masked.
    QCOMPARE(sent.mask(answer), answer);
    // A line to a channel is no services line, so none of its words is kept as a secret.
    sent.noteLine(QStringLiteral("PRIVMSG #room :s3cretpw is what I would never say"));
    // A services line without a secret keeps nothing either; isEmpty confirms neither line was
    // stored.
    sent.noteLine(QStringLiteral("PRIVMSG NickServ :INFO bob"));
    QVERIFY(sent.isEmpty());

    // The secret is taken from the raw line, while noteSecret adds one given directly.
    sent.noteLine(QStringLiteral("PRIVMSG NickServ :ghost bob s3cretpw"));
    sent.noteSecret(QStringLiteral("srv pass"));
    // Both copies are masked, the upper-case one too, and the bold codes around the first stay.
    QCOMPARE(sent.mask(answer), QStringLiteral("Unknown command \x02ghost bob ****\x02. ****?"));
    QCOMPARE(sent.mask(QStringLiteral("Bad password srv pass")), QStringLiteral("Bad password ****"));
    // One millisecond before keepMs the secret still masks.
    clock.advance(SentSecrets::keepMs - 1);
    QCOMPARE(sent.mask(QStringLiteral("s3cretpw")), SecretMask::mask());
    // Exactly keepMs after it was noted the secret is gone, and so is the one noted at the same
    // moment.
    clock.advance(1);
    QVERIFY(sent.isEmpty());
    QCOMPARE(sent.mask(answer), answer);
    // No timer is left running on the clock once everything has expired.
    QCOMPARE(clock.activeTimers(), 0);
}

// At most maxSecrets are kept: a new one drops the oldest; each goes keepMs
// after it came.
void TestLog::sentSecretsAreBounded()
{
    ManualClock clock;
    SentSecrets sent(&clock);
    // maxSecrets + 1 secrets, a second apart: secret i is noted at i × 1000 ms, and the loop ends
    // with the clock at (maxSecrets + 1) × 1000 ms.
    for (int i = 0; i <= SentSecrets::maxSecrets; ++i) {
        sent.noteSecret(QStringLiteral("secret%1x").arg(i));
        clock.advance(1000);
    }
    // The first one was dropped to make room, though its time was not up.
    QCOMPARE(sent.mask(QStringLiteral("secret0x")), QStringLiteral("secret0x"));
    for (int i = 1; i <= SentSecrets::maxSecrets; ++i)
        QCOMPARE(sent.mask(QStringLiteral("secret%1x").arg(i)), SecretMask::mask());
    // The clock now reads keepMs + 1000 ms: secret1, noted at 1000, is exactly keepMs old and
    // gone, while secret2, noted at 2000, has 1000 ms left.
    clock.advance(SentSecrets::keepMs - 1000 * SentSecrets::maxSecrets); // the second one's time is up
    QCOMPARE(sent.mask(QStringLiteral("secret1x")), QStringLiteral("secret1x"));
    QCOMPARE(sent.mask(QStringLiteral("secret2x")), SecretMask::mask());
    // An empty secret; whether it is kept or not, after keepMs more everything has expired.
    sent.noteSecret(QString());
    clock.advance(SentSecrets::keepMs);
    QVERIFY(sent.isEmpty());
}

void TestLog::historyLastLines_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("stamped"); // how many of them have a time

    QByteArray many;
    QStringList last50;
    for (int i = 0; i < 200; ++i) {
        many += stampedLine(i) + '\n';
        if (i >= 151)
            last50 << QStringLiteral("<nick> line %1").arg(i);
    }
    // The cut keeps 30 bytes, the 19-character stamp, its blank and the first ten characters
    // "<nick> lin"; a last line with no newline is still returned, with its time.
    QTest::newRow("last 50 of 200, partial last line")
        << many + stampedLine(200).left(30) << 50 << (last50 << QStringLiteral("<nick> line 200").left(10)) << 50;
    // Asking for more lines than the file holds gives all of them.
    QTest::newRow("fewer than asked") << QByteArray(stampedLine(1) + '\n' + stampedLine(2) + '\n') << 50
                                      << QStringList{"<nick> line 1", "<nick> line 2"} << 2;
    // The last line has no newline and is still one of the two.
    QTest::newRow("count") << QByteArray(stampedLine(1) + '\n' + stampedLine(2) + '\n' + stampedLine(3)) << 2
                           << QStringList{"<nick> line 2", "<nick> line 3"} << 2;
    // Each invalid byte becomes U+FFFD, and the cut three-byte sequence E2 82 gives two.
    QTest::newRow("invalid UTF-8") << QByteArray(
        "2026-01-01 00:00:00 <a> bad \xff\xfe end\n"
        "2026-01-01 00:00:01 <a> cut \xe2\x82\n")
                                   << 50 << QStringList{"<a> bad \uFFFD\uFFFD end", "<a> cut \uFFFD\uFFFD"} << 2;
    // A file ending in the first byte of a multi-byte character gives one replacement character.
    QTest::newRow("partial character at the end")
        << QByteArray("2026-01-01 00:00:00 <a> x\n2026-01-01 00:00:01 <a> \xe2") << 50
        << QStringList{"<a> x", "<a> \uFFFD"} << 2;
    // CR before LF is dropped and empty lines are skipped.
    QTest::newRow("CRLF and empty lines")
        << QByteArray("2026-01-01 00:00:00 <a> x\r\n\n\r\n2026-01-01 00:00:01 <a> y\r\n") << 50
        << QStringList{"<a> x", "<a> y"} << 2;
    // A line whose stamp is missing or not a real date is kept whole as text, with no time; only
    // the last of the three has one.
    QTest::newRow("lines without stamp") << QByteArray(
        "free text\n2026-13-01 00:00:00 bad date\n2026-01-01 00:00:01 <a> y\n")
                                         << 50 << QStringList{"free text", "2026-13-01 00:00:00 bad date", "<a> y"}
                                         << 1;
    // In a line not written by format, the tab and the colour code each read back as a blank.
    QTest::newRow("controls in a foreign line") << QByteArray(
        "2026-01-01 00:00:00 <a> a\tb\x03"
        "c\n") << 50 << QStringList{"<a> a b c"} << 1;
    // An empty file, or a count of zero, gives no lines.
    QTest::newRow("empty file") << QByteArray() << 50 << QStringList() << 0;
    QTest::newRow("nothing asked") << QByteArray(stampedLine(1) + '\n') << 0 << QStringList() << 0;
}

void TestLog::historyLastLines()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, count);
    QFETCH(QStringList, texts);
    QFETCH(int, stamped);

    // Every row writes the same file, and writeFile truncates, so no row sees the lines of
    // another.
    const QString path = dir.filePath(QStringLiteral("history.log"));
    QVERIFY(writeFile(path, contents));
    const QVector<LogHistoryLine> lines = LogHistory::lastLines(path, count);
    QStringList got;
    int withTime = 0;
    for (const LogHistoryLine& line : lines) {
        got << line.text;
        withTime += line.time.isValid() ? 1 : 0;
    }
    QCOMPARE(got, texts);
    QCOMPARE(withTime, stamped);
}

// A 12 MiB log: its last 50 lines, in order, with their times.
void TestLog::historyOfLongFile()
{
    const QString path = dir.filePath(QStringLiteral("long.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 12 MiB of one line, then 60 lines of their own.
    const QByteArray filler = stampedLine(0) + " padding padding padding padding padding padding\n";
    // Traced: the filler is 82 bytes (a 33-byte stamped line, 48 bytes of padding, the newline),
    // so a chunk holds 12787 of them, 1048534 bytes, just under 1 MiB, and twelve make 12582408
    // bytes.
    const QByteArray chunk = filler.repeated(1024 * 1024 / filler.size());
    for (int mib = 0; mib < 12; ++mib)
        QCOMPARE(file.write(chunk), qint64(chunk.size()));
    const int first = 1000000;
    const int i = first + 60;
    for (int n = first; n < i; ++n) {
        const QByteArray line = stampedLine(n) + " padding padding padding padding padding padding\n";
        QCOMPARE(file.write(line), qint64(line.size()));
    }
    // More than 12 million bytes, so the file is far larger than the end the history reads.
    QVERIFY(file.size() > 12 * 1000 * 1000);
    file.close();

    const QVector<LogHistoryLine> lines = LogHistory::lastLines(path);
    QCOMPARE(lines.size(), 50);
    for (int k = 0; k < 50; ++k) {
        const int n = i - 50 + k;
        QCOMPARE(lines.at(k).text,
                 QStringLiteral("<nick> line %1 padding padding padding padding padding padding").arg(n));
        // The stamp was made from UTC fields and reads back as the same wall-clock time, so it is
        // compared with a local time.
        QCOMPARE(lines.at(k).time, QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(n));
    }
}

// A file whose lines are longer than what is read at most: only the end is
// read, so the huge line is not returned, only the lines after it.
void TestLog::historyReadsOnlyTheEnd()
{
    const QString path = dir.filePath(QStringLiteral("huge.log"));
    QVERIFY(writeFile(path,
                      stampedLine(0) + '\n' + stampedLine(1) + QByteArray(3 * LogHistory::MaxBytes, 'x') + '\n'
                          + stampedLine(2) + '\n' + stampedLine(3) + '\n'));
    const QVector<LogHistoryLine> lines = LogHistory::lastLines(path);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).text, QStringLiteral("<nick> line 2"));
    QCOMPARE(lines.at(1).text, QStringLiteral("<nick> line 3"));
}

// Lines of multi-byte characters whose bytes straddle the blocks read.
void TestLog::historyAcrossBlocks()
{
    const QString path = dir.filePath(QStringLiteral("blocks.log"));
    QByteArray contents;
    QStringList expected;
    for (int i = 0; i < 60; ++i) {
        // Line i holds 1000 + 37 i euro signs, 3000 to 9549 bytes of them, so line ends and block
        // bounds fall at changing places inside characters.
        const QString text = QStringLiteral("<n> ") + QString(1000 + i * 37, QChar(0x20AC)); // 3 bytes each
        contents += "2026-01-01 00:00:00 " + text.toUtf8() + '\n';
        // 60 lines, of which the last 50 are expected.
        if (i >= 10)
            expected << text;
    }
    QVERIFY(writeFile(path, contents));
    const QVector<LogHistoryLine> lines = LogHistory::lastLines(path);
    QStringList got;
    for (const LogHistoryLine& line : lines)
        got << line.text;
    QCOMPARE(got.size(), expected.size());
    // QCOMPARE on these lists would print their very long contents on failure; this only reports
    // false.
    QVERIFY(got == expected);
}

void TestLog::historyOfNothing()
{
    QVERIFY(LogHistory::lastLines(dir.filePath(QStringLiteral("missing.log"))).isEmpty());
    // A folder, not a file, gives no lines either.
    QVERIFY(LogHistory::lastLines(dir.path()).isEmpty()); // a folder
    // A FIFO would block whoever opens it until a writer comes.
    const QString fifo = dir.filePath(QStringLiteral("fifo.log"));
    // mkfifo with owner-only rights must succeed, or the check after it would prove nothing.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The call must return, with no lines; a plain open for reading would wait for a writer and
    // hang the test.
    QVERIFY(LogHistory::lastLines(fifo).isEmpty());
}

// One line as logged or replayed: the parts format needs, plus a message id, empty when there is
// none.
struct LoggedLine
{
    QDateTime time;
    LogLine::Kind kind = LogLine::Message;
    QString nick;
    QString text;
    QString msgid;

    // The line as the log would hold it, so matching works on exactly what is written.
    QString line() const { return LogLine::format(time, kind, nick, text); }
};

// Registered so that it can be a column type in the data table.
Q_DECLARE_METATYPE(LoggedLine)

// A line logged before, and a replayed one: the same message when both have
// a msgid and it is the same, else when their log lines are the same (the
// log's second, kind, sender and text). Times come in local time and in UTC
// (the server's), with milliseconds the log does not keep.
void TestLog::replayMatching_data()
{
    QTest::addColumn<LoggedLine>("logged");
    QTest::addColumn<LoggedLine>("replayed");
    QTest::addColumn<bool>("same");

    // The 100 ms fraction shows that milliseconds the log does not keep play no part.
    const QDateTime utc(QDate(2026, 1, 1), QTime(12, 0, 0, 100), Qt::UTC);
    const QDateTime local = utc.toLocalTime(); // 14:00:00.100 here
    const LoggedLine said{local, LogLine::Message, QStringLiteral("bob"), QStringLiteral("hi there"), QString()};
    // Copies the base line and applies one change, so each row differs from it in one thing.
    const auto with = [&said](const std::function<void(LoggedLine&)>& change) {
        LoggedLine line = said;
        change(line);
        return line;
    };
    // utc + 800 ms is 12:00:00.900, still the same second.
    QTest::newRow("same second, sender and text")
        << said << with([&](LoggedLine& l) { l.time = utc.addMSecs(800); }) << true;
    // utc + 900 ms is 12:00:01.000, the next second, so the lines differ.
    QTest::newRow("the next second") << said << with([&](LoggedLine& l) { l.time = utc.addMSecs(900); }) << false;
    QTest::newRow("another sender") << said << with([](LoggedLine& l) { l.nick = QStringLiteral("carol"); }) << false;
    QTest::newRow("another text") << said << with([](LoggedLine& l) { l.text = QStringLiteral("hi there!"); }) << false;
    QTest::newRow("an action") << said << with([](LoggedLine& l) { l.kind = LogLine::Action; }) << false;
    // format strips the bold codes, so the lines are the same.
    QTest::newRow("formatting the log does not keep")
        << said << with([](LoggedLine& l) { l.text = QStringLiteral("\x02hi\x02 there"); }) << true;
    // Equal msgids win over a five-second difference in time.
    QTest::newRow("same msgid, another second")
        << with([](LoggedLine& l) { l.msgid = QStringLiteral("m1"); }) << with([&](LoggedLine& l) {
               l.msgid = QStringLiteral("m1");
               l.time = utc.addSecs(-5);
           })
        << true;
    // Different msgids mean different messages even when the lines are equal.
    QTest::newRow("other msgids, same line") << with([](LoggedLine& l) { l.msgid = QStringLiteral("m1"); })
                                             << with([](LoggedLine& l) { l.msgid = QStringLiteral("m2"); }) << false;
    // With a msgid on one side only, the line decides.
    QTest::newRow("msgid only on the replayed line")
        << said << with([](LoggedLine& l) { l.msgid = QStringLiteral("m2"); }) << true;
    QTest::newRow("msgid only on the logged line")
        << with([](LoggedLine& l) { l.msgid = QStringLiteral("m1"); }) << said << true;
    QTest::newRow("msgid on one side, another text") << said << with([](LoggedLine& l) {
        l.msgid = QStringLiteral("m2");
        l.text = QStringLiteral("bye");
    }) << false;
}

void TestLog::replayMatching()
{
    QFETCH(LoggedLine, logged);
    QFETCH(LoggedLine, replayed);
    QFETCH(bool, same);
    RecentLines recent;
    // An empty set holds nothing.
    QVERIFY(!recent.contains(replayed.line(), replayed.msgid));
    // Unrelated lines before and after, so the match must be found among several.
    recent.add(QStringLiteral("2026-01-01 09:00:00 <x> before"));
    recent.add(logged.line(), logged.msgid);
    recent.add(QStringLiteral("2026-01-01 23:00:00 <x> after"));
    QCOMPARE(recent.contains(replayed.line(), replayed.msgid), same);
}

// Seeded from what the log holds (read back as written), it knows those
// lines; it keeps the newest Capacity of everything it was given.
void TestLog::recentLinesFromTheLogAndBounded()
{
    const QString path = dir.filePath(QStringLiteral("recent.log"));
    const QDateTime start(QDate(2026, 1, 1), QTime(10, 0));
    QByteArray contents;
    // Capacity + 10 lines, numbered 0 to Capacity + 9, a second apart from 10:00 local.
    for (int i = 0; i < RecentLines::Capacity + 10; ++i)
        contents += LogLine::format(start.addSecs(i), LogLine::Message, QStringLiteral("bob"),
                                    QStringLiteral("line %1").arg(i))
                        .toUtf8()
            + '\n';
    QVERIFY(writeFile(path, contents));
    // The same lines made from UTC times; they give the same text because format writes local
    // time.
    const auto line = [&start](int i) {
        return LogLine::format(start.addSecs(i).toUTC(), LogLine::Message, QStringLiteral("bob"),
                               QStringLiteral("line %1").arg(i));
    };

    RecentLines recent;
    recent.seed(LogHistory::lastRawLines(path, RecentLines::Capacity));
    QCOMPARE(recent.size(), RecentLines::Capacity);
    QVERIFY(!recent.contains(line(9)));
    QVERIFY(recent.contains(line(10)));
    QVERIFY(recent.contains(line(RecentLines::Capacity + 9)));
    QVERIFY(!recent.contains(line(RecentLines::Capacity + 10)));

    recent.add(line(RecentLines::Capacity + 10), QStringLiteral("m"));
    QCOMPARE(recent.size(), RecentLines::Capacity);
    QVERIFY(recent.contains(line(RecentLines::Capacity + 10)));
    // Found by msgid alone, with an empty line.
    QVERIFY(recent.contains(QString(), QStringLiteral("m")));
    QVERIFY(!recent.contains(line(10))); // the oldest made room
    QVERIFY(recent.contains(line(11)));
}

// A log read (a tab opening) holds the lines appended to it and not yet
// written; lines waiting for other logs are left to their batch, so a tab
// opened in a burst does not wait for the writer's other files.
void TestLog::readingALogWritesItsOwnLinesFirst()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    ManualClock clock;
    // The data folder comes from this function: the temporary folder with a trailing slash.
    ConversationLogs logs([&root] { return root.path() + '/'; });
    // The logs take the test's clock, which never moves here, so lines reach disk only when a log
    // is read.
    logs.setClock(&clock);
    const QString room = logs.filePath(QStringLiteral("irc.example.net"), QStringLiteral("#room"));
    const QString other = logs.filePath(QStringLiteral("irc.example.net"), QStringLiteral("#other"));
    const QDateTime at(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // append returns the formatted line, non-empty when the line was taken.
    const QString first = logs.append(room, at, LogLine::Message, QStringLiteral("bob"), QStringLiteral("one"));
    QVERIFY(!first.isEmpty());

    // Reading another log gives nothing and leaves the room's line waiting.
    QCOMPARE(logs.lastLines(other, 5), QStringList());
    QVERIFY(!QFileInfo::exists(room)); // still in the batch, for the clock's second

    const QString second = logs.append(room, at, LogLine::Message, QStringLiteral("bob"), QStringLiteral("two"));
    logs.append(other, at, LogLine::Message, QStringLiteral("carol"), QStringLiteral("three"));
    // Reading the room's log writes its two waiting lines first, in order, and returns them.
    QCOMPARE(logs.lastLines(room, 5), QStringList({first, second}));
    // The other log's waiting line is returned too when that log is read.
    QCOMPARE(logs.lastLines(other, 5).size(), 1); // written by the same flush
    const QString fourth = logs.append(room, at, LogLine::Message, QStringLiteral("bob"), QStringLiteral("four"));
    // The count takes the newest lines: asking for one gives just the fourth.
    QCOMPARE(logs.lastLines(room, 1), QStringList{fourth});
}

// A core application without a GUI runs these tests.
QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
