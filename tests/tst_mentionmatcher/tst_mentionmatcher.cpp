// Which lines are mentions: our nick as a word (through the server's fold),
// the highlight list, private messages; and how the setting is read.
#include "casemapping.h"
#include "mentionmatcher.h"
#include "testmain.h"

#include <QSettings>

namespace {

// Passed to MentionMatcher as its fold: toLower first, then the RFC 1459 mapping, so "{BOT}" folds
// like "[bot]" and "A\B" like "a|b", which plain toLower would leave apart.
QString rfc1459(const QString& name)
{
    return foldCase(name.toLower(), CaseMapping::Rfc1459); // letters beyond ASCII folded too
}

// Makes the UTF-8 decoding of the non-ASCII literals in the rows explicit.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

class tst_MentionMatcher : public QObject
{
    Q_OBJECT

private slots:
    void mention_data();
    void mention();
    void nickChangesAndNoNick();
    void foldIsTheCurrentOne();
    void parseHighlights_data();
    void parseHighlights();
    void highlightsFromTheSettingsFile();
};

// Each row gives our nick, the line, whether it came privately and whether it must count as a
// mention; every row also has the highlight list set in mention().
void tst_MentionMatcher::mention_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isPrivate");
    QTest::addColumn<bool>("expected");

    // our nick as a word
    QTest::newRow("nick alone") << "bob"
                                << "bob" << false << true;
    QTest::newRow("nick in a sentence") << "bob"
                                        << "hello bob how are you" << false << true;
    QTest::newRow("nick inside a longer word") << "bob"
                                               << "hello bobby" << false << false;
    QTest::newRow("nick at the end of a word") << "bob"
                                               << "kebob is food" << false << false;
    QTest::newRow("addressed with colon") << "bob"
                                          << "bob: ping" << false << true;
    QTest::newRow("in parentheses") << "bob"
                                    << "(bob)" << false << true;
    QTest::newRow("apostrophe after") << "bob"
                                      << "bob's idea" << false << true;
    QTest::newRow("at sign before, comma after") << "bob"
                                                 << "@bob, look" << false << true;
    QTest::newRow("another case") << "bob"
                                  << "BOB!" << false << true;
    // Underscore, dash, pipe and digits next to the nick make it part of a longer nick, so these
    // rows must not match.
    QTest::newRow("underscore is a nick character") << "bob"
                                                    << "bob_ is away" << false << false;
    QTest::newRow("dash is a nick character") << "bob"
                                              << "bob-bot said" << false << false;
    QTest::newRow("pipe is a nick character") << "bob"
                                              << "bob|away" << false << false;
    QTest::newRow("digits are nick characters") << "bob"
                                                << "bob2 hi" << false << false;
    // The first "bob" sits inside "bobby"; the row only passes if the search goes on to the later
    // standalone "bob".
    QTest::newRow("later occurrence counts") << "bob"
                                             << "bobby and bob" << false << true;
    QTest::newRow("brackets in the nick") << "[bot]"
                                          << "thanks [bot]." << false << true;
    // Braces and brackets differ under toLower and only match through the RFC 1459 fold that
    // rfc1459() adds.
    QTest::newRow("brackets folded by the server's mapping") << "[bot]"
                                                             << "thanks {BOT}" << false << true;
    QTest::newRow("bracket nick inside a word") << "[bot]"
                                                << "x[bot] hi" << false << false;
    // In C++ source "A\\B" is the three characters A, backslash, B, which fold to "a|b".
    QTest::newRow("backslash folds to pipe") << "a|b"
                                             << "A\\B, hi" << false << true;
    QTest::newRow("caret and backtick nick") << "^`x"
                                             << "yo ^`X" << false << true;
    QTest::newRow("unicode nick, other case") << u("zoë") << u("hi ZOË!") << false << true;
    QTest::newRow("unicode letter before") << u("zoë") << u("Äzoë") << false << false;
    // U+0301 is a combining accent that belongs to the preceding "e", so the nick ends inside a
    // word here.
    QTest::newRow("combining mark after") << "zoe" << u("zoe\u0301 is here") << false << false;
    // Both this row and the next put a surrogate pair after the nick; they only differ if the
    // boundary check looks at the whole code point, since one is a letter and the other is not.
    QTest::newRow("letter outside the BMP after") << "bob" << u("bob\U0001D400") << false << false;
    QTest::newRow("emoji after") << "bob" << u("bob\U0001F600") << false << true;
    QTest::newRow("CJK letters around") << "bob" << u("你bob好") << false << false;
    // the highlight list: deploy, "Build Server", tellrin, c++
    QTest::newRow("highlight word") << "bob"
                                    << "we deploy today" << false << true;
    QTest::newRow("highlight in another case") << "bob"
                                               << "DEPLOY!" << false << true;
    QTest::newRow("highlight inside a word") << "bob"
                                             << "redeploy it" << false << false;
    QTest::newRow("highlight phrase") << "bob"
                                      << "the build server is down" << false << true;
    // "servers" carries the phrase into a longer word, and the reordered words of the next row do
    // not form the phrase at all.
    QTest::newRow("highlight phrase, longer word") << "bob"
                                                   << "the build servers" << false << false;
    QTest::newRow("highlight phrase split") << "bob"
                                            << "build the server" << false << false;
    // The row expects a match; the "C++" standing alone at the end satisfies it, whatever "c++17"
    // alone would give.
    QTest::newRow("highlight ending in symbols") << "bob"
                                                 << "c++17 or C++" << false << true;
    QTest::newRow("unicode highlight") << "bob" << u("so viel ÄRGER heute") << false << true;
    // private messages
    QTest::newRow("private message") << "bob"
                                     << "anything at all" << true << true;
    QTest::newRow("empty private message") << "bob"
                                           << "" << true << true;
    QTest::newRow("plain channel line") << "bob"
                                        << "anything at all" << false << false;
    QTest::newRow("empty channel line") << "bob"
                                        << "" << false << false;
}

void tst_MentionMatcher::mention()
{
    QFETCH(QString, nick);
    QFETCH(QString, text);
    QFETCH(bool, isPrivate);
    QFETCH(bool, expected);

    MentionMatcher matcher(rfc1459);
    matcher.setNick(nick);
    // The list mixes padded, empty and blank entries; since setHighlights trims and drops empty
    // ones (see nickChangesAndNoNick), " deploy" matches "deploy" and the blanks do not make every
    // line a mention, so "empty channel line" stays false.
    matcher.setHighlights({" deploy", "Build Server ", "", "  ", "tellrin", "c++", u("ärger")});
    QCOMPARE(matcher.isMention(text, isPrivate), expected);
}

void tst_MentionMatcher::nickChangesAndNoNick()
{
    MentionMatcher matcher(rfc1459);
    QVERIFY(!matcher.isMention("", false));
    QVERIFY(!matcher.namesNick("anything bob")); // no nick yet: nothing names us
    matcher.setNick("bob");
    QVERIFY(matcher.namesNick("hi bob"));
    matcher.setNick("robert");
    QVERIFY(!matcher.namesNick("hi bob"));
    QVERIFY(matcher.namesNick("hi Robert"));
    // No highlights are set on this matcher, so nothing can match through them.
    QVERIFY(!matcher.hasHighlight("hi robert"));
    QCOMPARE(matcher.nick(), QStringLiteral("robert"));
    // Outer spaces go, inner spaces stay, and empty entries are dropped.
    matcher.setHighlights({"  a b ", ""});
    QCOMPARE(matcher.highlights(), QStringList{"a b"});
}

void tst_MentionMatcher::foldIsTheCurrentOne()
{
    // The case mapping the server announces may arrive after our nick.
    bool rfc = false;
    // The lambda captures rfc by reference, so the result depends on the fold in force at match
    // time rather than at setNick: the same line fails at 553 and passes at 555.
    MentionMatcher matcher([&](const QString& name) { return rfc ? rfc1459(name) : name.toLower(); });
    matcher.setNick("[bot]");
    QVERIFY(!matcher.namesNick("hi {bot}"));
    rfc = true;
    QVERIFY(matcher.namesNick("hi {bot}"));
}

// Values come as one string or a list of strings; both are split on commas, trimmed, and cleared
// of empty items, and an unset QVariant gives an empty list.
void tst_MentionMatcher::parseHighlights_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("string") << QVariant("deploy, build server ,,tellrin, ")
                            << QStringList{"deploy", "build server", "tellrin"};
    QTest::newRow("list") << QVariant(QStringList{" a", "", "b c "}) << QStringList{"a", "b c"};
    QTest::newRow("list items with commas") << QVariant(QStringList{"a,b", "c"}) << QStringList{"a", "b", "c"};
    QTest::newRow("unset") << QVariant() << QStringList{};
    QTest::newRow("empty") << QVariant("") << QStringList{};
    QTest::newRow("only commas and spaces") << QVariant(" , ,") << QStringList{};
}

void tst_MentionMatcher::parseHighlights()
{
    QFETCH(QVariant, value);
    QFETCH(QStringList, expected);
    QCOMPARE(MentionMatcher::parseHighlights(value), expected);
}

void tst_MentionMatcher::highlightsFromTheSettingsFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("irc_plugin.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // QSettings' INI format reads an unquoted value containing commas as a QStringList, a quoted
    // one as a single QString, and a plain word as a QString, so parseHighlights is exercised on
    // all three shapes.
    file.write("[misc]\nhighlights=deploy, build server\nquoted=\"one, two\"\nsingle=alone\n");
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    // The file writes the list under [misc], so the key must stay "misc/highlights" for the
    // settings file to be read.
    QCOMPARE(MentionMatcher::highlightsKey, QStringLiteral("misc/highlights"));
    QCOMPARE(MentionMatcher::parseHighlights(settings.value(MentionMatcher::highlightsKey)),
             (QStringList{"deploy", "build server"}));
    QCOMPARE(MentionMatcher::parseHighlights(settings.value("misc/quoted")), (QStringList{"one", "two"}));
    QCOMPARE(MentionMatcher::parseHighlights(settings.value("misc/single")), QStringList{"alone"});
}

IRC_TEST_MAIN(tst_MentionMatcher)
#include "tst_mentionmatcher.moc"
