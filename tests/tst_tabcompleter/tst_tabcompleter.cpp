// Completion of commands, channels and nicks on the input line: which
// candidates a word gets and in which order, what goes around a completed
// word, cycling with Tab and Shift+Tab, and the per-channel nick order.
#include "casemapping.h"
#include "tabcompleter.h"
#include "testmain.h"

namespace {

// The rfc1459 case mapping, as the session folds names.
QString rfc1459(const QString& name)
{
    // Lower-casing handles letters, and foldCase with Rfc1459 also folds the special characters,
    // which the "{BO" row and the "bo\\" look-up need ("{" matching "[", "\" matching "|").
    return foldCase(name.toLower(), CaseMapping::Rfc1459); // letters beyond ASCII folded too
}

} // namespace

class tst_TabCompleter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void tabAndShiftTab_data();
    void tabAndShiftTab();
    void queryPartner_data();
    void queryPartner();
    void editStartsAfresh();
    void resetStartsAfresh();
    void speakersComeFirstMostRecentFirst();
    void nickListChangesKeepTheOrder();
    void changesAfterAListingApplyToIt_data();
    void changesAfterAListingApplyToIt();

private:
    TabCompleter::Sources sources() const;
    // Shared by every test and built with the same fold as the completer; init clears and refills
    // it before each test, so one test's renames, removals and speakers never reach the next.
    CompletionNicks nicks{rfc1459};
};

void tst_TabCompleter::init()
{
    nicks.clear();
    nicks.setNicks({"bob", "Bobby", "alice", "[bot]", "Zed", "bo|b"});
    nicks.spoke("alice");
    // After these calls Bobby is the latest speaker, then alice, and the rest follow by folded
    // text: "bob" < "bo|b" < "zed" < "{bot}", the order that matching("") gives.
    nicks.spoke("BOBBY"); // the most recent speaker, named in another case
}

TabCompleter::Sources tst_TabCompleter::sources() const
{
    TabCompleter::Sources s;
    // "/part" is listed with its slash, yet "/pa" completes to "/part " with one slash; the list
    // is unsorted, and "/q" still offers query before quit.
    s.commands = QStringList{"join", "/part", "quit", "query", "me", "msg"};
    s.channels = QStringList{"#qt", "#Qt-dev", "&local", "#other"};
    s.nicks = &nicks;
    // Only "#" and "&" begin channels here, so "+q" completes to nothing.
    s.channelTypes = "#&";
    s.networks = QStringList{"Libera", "OFTC", "libera-test"};
    return s;
}

// keys: T is Tab, S is Shift+Tab, each on the text and cursor the previous one left.
void tst_TabCompleter::tabAndShiftTab_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("cursor"); // -1: at the end
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("newCursor");
    // When completed is false, text and cursor are expected back unchanged.
    QTest::addColumn<bool>("completed");

    // "bo" at the line start matches Bobby, bob and bo|b, speaker first; a nick at the start gets
    // ": ", so the cursor lands at 7, the length of "Bobby: ".
    QTest::newRow("speaker first, with colon at line start") << "bo" << -1 << "T"
                                                             << "Bobby: " << 7 << true;
    QTest::newRow("then alphabetical by fold") << "bo" << -1 << "TT"
                                               << "bob: " << 5 << true;
    QTest::newRow("third candidate") << "bo" << -1 << "TTT"
                                     << "bo|b: " << 6 << true;
    QTest::newRow("wraps to the first") << "bo" << -1 << "TTTT"
                                        << "Bobby: " << 7 << true;
    // With no cycle under way, Shift+Tab begins at the last candidate.
    QTest::newRow("shift+tab starts at the last") << "bo" << -1 << "S"
                                                  << "bo|b: " << 6 << true;
    QTest::newRow("shift+tab goes back") << "bo" << -1 << "TTS"
                                         << "Bobby: " << 7 << true;
    QTest::newRow("prefix in another case") << "BO" << -1 << "T"
                                            << "Bobby: " << 7 << true;
    QTest::newRow("folded special characters") << "{BO" << -1 << "T"
                                               << "[bot]: " << 7 << true;
    QTest::newRow("mid-line nick gets a space") << "hi al" << -1 << "T"
                                                << "hi alice " << 9 << true;
    // Only "bo" before the cursor is replaced; " there" already follows, so no space is added, and
    // the cursor goes to 3 + 5 = 8, after "Bobby".
    QTest::newRow("text after the cursor stays") << "hi bo there" << 5 << "T"
                                                 << "hi Bobby there" << 8 << true;
    QTest::newRow("cycling keeps the rest") << "hi bo there" << 5 << "TT"
                                            << "hi bob there" << 6 << true;
    // With the cursor at 1 the word is just "z", giving "Zed: " followed by the untouched "ebra",
    // cursor at 5.
    QTest::newRow("word before the cursor only") << "zebra" << 1 << "T"
                                                 << "Zed: ebra" << 5 << true;
    QTest::newRow("command") << "/jo" << -1 << "T"
                             << "/join " << 6 << true;
    QTest::newRow("command given with slash") << "/pa" << -1 << "T"
                                              << "/part " << 6 << true;
    QTest::newRow("commands alphabetical") << "/q" << -1 << "T"
                                           << "/query " << 7 << true;
    QTest::newRow("next command") << "/q" << -1 << "TT"
                                  << "/quit " << 6 << true;
    QTest::newRow("command in capitals") << "/MS" << -1 << "T"
                                         << "/msg " << 5 << true;
    QTest::newRow("channel") << "#q" << -1 << "T"
                             << "#qt " << 4 << true;
    // "#qt" and "#Qt-dev" fold to the same start, and the shorter "#qt" comes first.
    QTest::newRow("longer channel next") << "#q" << -1 << "TT"
                                         << "#Qt-dev " << 8 << true;
    QTest::newRow("another channel type") << "&l" << -1 << "T"
                                          << "&local " << 7 << true;
    QTest::newRow("channel mid-line") << "/join #o" << -1 << "T"
                                      << "/join #other " << 13 << true;
    QTest::newRow("channel types only from CHANTYPES") << "+q" << -1 << "T"
                                                       << "+q" << 2 << false;
    QTest::newRow("no match") << "xyz" << -1 << "T"
                              << "xyz" << 3 << false;
    QTest::newRow("empty line") << "" << -1 << "T"
                                << "" << 0 << false;
    QTest::newRow("empty word") << "hello " << -1 << "T"
                                << "hello " << 6 << false;
    QTest::newRow("no command matches") << "/zz" << -1 << "T"
                                        << "/zz" << 3 << false;
    // After /connect the word is matched against networks, with the network's own case: "of" gives
    // "OFTC ", cursor 9 + 5 = 14.
    QTest::newRow("network after /connect") << "/connect of" << -1 << "T"
                                            << "/connect OFTC " << 14 << true;
    // "LIB" matches Libera and libera-test regardless of case; the second Tab reaches libera-test,
    // cursor 24.
    QTest::newRow("networks alphabetical, case ignored") << "/disconnect LIB" << -1 << "TT"
                                                         << "/disconnect libera-test " << 24 << true;
    // An empty word after the command offers every network, the first being Libera.
    QTest::newRow("every network after the command") << "/CONNECT " << -1 << "T"
                                                     << "/CONNECT Libera " << 16 << true;
    // After /connect only networks are candidates, so "bo" stays as it is even though nicks match
    // it.
    QTest::newRow("no network, no nick there") << "/connect bo" << -1 << "T"
                                               << "/connect bo" << 11 << false;
    QTest::newRow("nicks after other commands") << "/msg bo" << -1 << "T"
                                                << "/msg Bobby " << 11 << true;
}

void tst_TabCompleter::tabAndShiftTab()
{
    QFETCH(QString, line);
    QFETCH(int, cursor);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(int, newCursor);
    QFETCH(bool, completed);

    TabCompleter completer(rfc1459);
    // A cursor of -1 starts at the end of the line; each key feeds the previous result back
    // unchanged, which lets the completer cycle rather than treat the line as edited.
    TabCompleter::Result result{line, cursor < 0 ? int(line.size()) : cursor, false};
    for (QChar key : keys)
        result = completer.complete(result.text, result.cursor, sources(),
                                    key == 'S' ? TabCompleter::Backward : TabCompleter::Forward);
    QCOMPARE(result.text, text);
    QCOMPARE(result.cursor, newCursor);
    QCOMPARE(result.completed, completed);
}

void tst_TabCompleter::queryPartner_data()
{
    QTest::addColumn<bool>("withChannelNicks");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected"); // the texts of successive Tabs

    // With no channel list the partner is the only candidate, so the second Tab wraps onto it
    // again.
    QTest::newRow("the partner alone") << false << "ca" << QStringList{"Carol: ", "Carol: "};
    QTest::newRow("partner in another case") << false << "hi CA" << QStringList{"hi Carol "};
    QTest::newRow("no match") << false << "bo" << QStringList{"bo"};
    // The partner "bcarol" comes before Bobby, even though Bobby is the latest speaker in the
    // channel list.
    QTest::newRow("partner before channel nicks") << true << "b" << QStringList{"bcarol: ", "Bobby: "};
}

void tst_TabCompleter::queryPartner()
{
    QFETCH(bool, withChannelNicks);
    QFETCH(QString, line);
    QFETCH(QStringList, expected);

    TabCompleter::Sources s;
    s.nicks = withChannelNicks ? &nicks : nullptr;
    s.queryPartner = withChannelNicks ? "bcarol" : "Carol";
    TabCompleter completer(rfc1459);
    TabCompleter::Result result{line, int(line.size()), false};
    for (const QString& text : expected) {
        result = completer.complete(result.text, result.cursor, s);
        QCOMPARE(result.text, text);
    }
}

void tst_TabCompleter::editStartsAfresh()
{
    TabCompleter completer(rfc1459);
    TabCompleter::Result result = completer.complete("bo", 2, sources());
    QCOMPARE(result.text, QStringLiteral("Bobby: "));
    // The user typed after the completion: its word is completed, no cycling on.
    result = completer.complete(result.text + "al", result.cursor + 2, sources());
    QCOMPARE(result.text, QStringLiteral("Bobby: alice "));
    // The same text with the cursor moved is an edit too.
    result = completer.complete("hi bo", 5, sources());
    QCOMPARE(result.text, QStringLiteral("hi Bobby "));
    // The text equals the last result, but the cursor is 8 rather than 9, which is also an edit;
    // "Bobby" is completed afresh, and its first candidate is itself.
    result = completer.complete(result.text, 8, sources()); // the cursor after "Bobby"
    QCOMPARE(result.completed, true);
    QCOMPARE(result.text, QStringLiteral("hi Bobby ")); // "Bobby" completed afresh, not cycled to "bob"
    QCOMPARE(result.cursor, 8);
}

void tst_TabCompleter::resetStartsAfresh()
{
    TabCompleter completer(rfc1459);
    const TabCompleter::Result first = completer.complete("hi bo", 5, sources());
    QCOMPARE(first.text, QStringLiteral("hi Bobby "));
    completer.reset();
    const TabCompleter::Result again = completer.complete(first.text, first.cursor, sources());
    // After reset, the cursor sits after the added space, where the word is empty.
    QVERIFY(!again.completed); // the word before the cursor is empty now
    QCOMPARE(again.text, first.text);
}

void tst_TabCompleter::speakersComeFirstMostRecentFirst()
{
    QCOMPARE(nicks.matching(""), (QStringList{"Bobby", "alice", "bob", "bo|b", "Zed", "[bot]"}));
    nicks.spoke("zed");
    // Speaking as "zed" moves Zed to the front, still shown in its listed case.
    QCOMPARE(nicks.matching(""), (QStringList{"Zed", "Bobby", "alice", "bob", "bo|b", "[bot]"}));
    QCOMPARE(nicks.matching("b"), (QStringList{"Bobby", "bob", "bo|b"}));
    QCOMPARE(nicks.matching("bo\\"), (QStringList{"bo|b"})); // "\" folds to "|"
    QCOMPARE(nicks.matching("q"), QStringList());
}

void tst_TabCompleter::nickListChangesKeepTheOrder()
{
    // The renamed nick takes the new spelling and keeps Bobby's place as latest speaker.
    nicks.rename("Bobby", "Robert"); // keeps its place as the latest speaker
    QCOMPARE(nicks.matching(""), (QStringList{"Robert", "alice", "bob", "bo|b", "Zed", "[bot]"}));
    nicks.remove("ALICE");
    QVERIFY(!nicks.contains("alice"));
    QCOMPARE(nicks.matching(""), (QStringList{"Robert", "bob", "bo|b", "Zed", "[bot]"}));
    nicks.spoke("newcomer"); // heard before the join was seen
    QCOMPARE(nicks.matching("n"), QStringList{"newcomer"});
    // "newcomer" is not in this listing and is dropped (size 3); robert and alice keep their
    // speaker order ahead of zed, alice included even though she was removed before.
    nicks.setNicks({"robert", "zed", "alice"}); // a fresh names reply; speakers keep their place
    QCOMPARE(nicks.matching(""), (QStringList{"robert", "alice", "zed"}));
    QCOMPARE(nicks.size(), 3);
    nicks.add("Amy");
    // The second add replaces the first, so the entry takes the later case, "amy".
    nicks.add("amy"); // the same nick: replaces, no second entry
    QCOMPARE(nicks.matching("a"), (QStringList{"alice", "amy"}));
    nicks.clear();
    QCOMPARE(nicks.size(), 0);
}

// A listing is taken in when the list is next used: whatever comes after it,
// before any look-up, applies to the new listing, and who spoke before it
// keeps that place.
void tst_TabCompleter::changesAfterAListingApplyToIt_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected"); // matching("")
    QTest::addColumn<int>("size");
    // With no change, Bobby leads as a speaker; alice also spoke, but the new listing lacks her,
    // so amy, bob and carl follow in folded order.
    QTest::newRow("none") << "" << QStringList{"Bobby", "amy", "bob", "carl"} << 4;
    QTest::newRow("add") << "add" << QStringList{"Bobby", "amy", "bob", "carl", "dora"} << 5;
    QTest::newRow("remove") << "remove" << QStringList{"Bobby", "amy", "carl"} << 3;
    QTest::newRow("rename") << "rename" << QStringList{"Bobby", "amy", "carl", "rob"} << 4;
    // carl speaks after the listing and so becomes the latest speaker, ahead of Bobby.
    QTest::newRow("spoke") << "spoke" << QStringList{"carl", "Bobby", "amy", "bob"} << 4;
    // The second listing replaces the first, and Bobby keeps his speaker place in it.
    QTest::newRow("a second listing") << "list" << QStringList{"Bobby", "eve"} << 2;
    QTest::newRow("clear") << "clear" << QStringList() << 0;
}

void tst_TabCompleter::changesAfterAListingApplyToIt()
{
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    QFETCH(int, size);
    nicks.spoke("bobby");
    nicks.setNicks({"bob", "Bobby", "amy", "carl"});
    if (change == "add")
        nicks.add("dora");
    else if (change == "remove")
        nicks.remove("BOB");
    else if (change == "rename")
        nicks.rename("bob", "rob");
    else if (change == "spoke")
        nicks.spoke("carl");
    else if (change == "list")
        nicks.setNicks({"eve", "Bobby"});
    else if (change == "clear")
        nicks.clear();
    QCOMPARE(nicks.matching(""), expected);
    QCOMPARE(nicks.size(), size);
    // In every row, alice from init is gone even though she spoke.
    QCOMPARE(nicks.contains("alice"), false); // the old list is gone
}

IRC_TEST_MAIN(tst_TabCompleter)
#include "tst_tabcompleter.moc"
