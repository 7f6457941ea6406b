// Up and Down on the input line of a tab: the order lines come back in, the
// unsent text, what is not stored, changes to recalled lines, the limit.
#include "inputhistory.h"
#include "testmain.h"

class tst_InputHistory : public QObject
{
    Q_OBJECT

private slots:
    void browse_data();
    void browse();
    void keepsTheNewestHundred();
    void stopBrowsingDropsChanges();
};

// Each step is "add TEXT", or "up CURRENT -> SHOWN" / "down CURRENT -> SHOWN":
// the key pressed with CURRENT on the line must put SHOWN there.
void tst_InputHistory::browse_data()
{
    QTest::addColumn<QStringList>("steps");

    // After a and b are added, up from the empty line gives b, then a, and at the oldest entry up
    // stays on a. Down then walks back to b and to the unsent empty text, and one more down keeps
    // it.
    QTest::newRow("newest first, stops at the oldest, back down to the unsent text") << QStringList{
        "add a", "add b", "up  -> b", "up b -> a", "up a -> a", "down a -> b", "down b -> ", "down  -> "};
    QTest::newRow("unsent text is the newest entry") << QStringList{"add a", "up draft -> a", "down a -> draft"};
    QTest::newRow("down without browsing changes nothing") << QStringList{"add a", "down x -> x"};
    QTest::newRow("nothing entered yet") << QStringList{"up x -> x", "down x -> x"};
    QTest::newRow("the previous line is not stored twice") << QStringList{"add a", "add a", "up  -> a", "up a -> a"};
    QTest::newRow("an older line again is stored")
        << QStringList{"add a", "add b", "add a", "up  -> a", "up a -> b", "up b -> a", "up a -> a"};
    QTest::newRow("empty and blank lines are not stored")
        << QStringList{"add a", "add ", "add    ", "up  -> a", "up a -> a"};
    QTest::newRow("text with spaces around is stored as typed") << QStringList{"add  a ", "up  ->  a "};
    // Up with b2 on the line stores the change at b's place. Coming back down shows b2, and after
    // returning to the unsent text, up shows b2 again.
    QTest::newRow("a changed recalled line keeps its change while browsing")
        << QStringList{"add a", "add b", "up  -> b", "up b2 -> a", "down a -> b2", "down b2 -> ", "up  -> b2"};
    // Adding c ends the browse and drops b2, so the stored entries stay a, b, c.
    QTest::newRow("entering a line drops the changes, entries stay as entered")
        << QStringList{"add a", "add b", "up  -> b", "up b2 -> a", "add c", "up  -> c", "up c -> b", "up b -> a"};
    QTest::newRow("a change to the unsent text is kept")
        << QStringList{"add a", "up x -> a", "down a -> x", "up xy -> a", "down a -> xy"};
    // At the oldest entry, up with a2 returns a2 itself: the change is kept, and there is nothing
    // older to show.
    QTest::newRow("a change at the oldest line stays on up")
        << QStringList{"add a", "up  -> a", "up a2 -> a2", "down a2 -> ", "up  -> a2"};
}

// Each step splits at its first space into op and rest. For "up  -> b", rest is " -> b", so
// current is "" and shown is "b". For "down b -> ", shown is empty.
void tst_InputHistory::browse()
{
    QFETCH(QStringList, steps);
    InputHistory history;
    for (const QString& step : steps) {
        const QString op = step.section(QLatin1Char(' '), 0, 0);
        const QString rest = step.mid(op.size() + 1);
        if (op == QLatin1String("add")) {
            history.add(rest);
            // Every add must end any browse in progress.
            QVERIFY(!history.isBrowsing());
            continue;
        }
        const QString current = rest.section(QStringLiteral(" -> "), 0, 0);
        const QString shown = rest.section(QStringLiteral(" -> "), 1);
        const QString got = op == QLatin1String("up") ? history.up(current) : history.down(current);
        QVERIFY2(got == shown, qPrintable(QStringLiteral("%1: got \"%2\"").arg(step, got)));
    }
}

void tst_InputHistory::keepsTheNewestHundred()
{
    InputHistory history;
    for (int i = 0; i < 150; ++i)
        history.add(QStringLiteral("line %1").arg(i));
    QCOMPARE(history.entries().size(), InputHistory::limit);
    QCOMPARE(history.entries().constFirst(), QStringLiteral("line 50"));
    QCOMPARE(history.entries().constLast(), QStringLiteral("line 149"));
    QString text = QStringLiteral("draft");
    for (int i = 0; i < 100; ++i)
        text = history.up(text);
    QCOMPARE(text, QStringLiteral("line 50"));
    QCOMPARE(history.up(text), QStringLiteral("line 50")); // nothing older
    for (int i = 0; i < 100; ++i)
        text = history.down(text);
    QCOMPARE(text, QStringLiteral("draft"));
    QVERIFY(!history.isBrowsing());
}

// stopBrowsing drops the change "b changed" and the draft. Down outside a browse returns its
// argument. The next up starts a new browse with "" as the unsent text, which the down to it
// returns.
void tst_InputHistory::stopBrowsingDropsChanges()
{
    InputHistory history;
    history.add("a");
    history.add("b");
    QCOMPARE(history.up("draft"), QStringLiteral("b"));
    QCOMPARE(history.up("b changed"), QStringLiteral("a"));
    QVERIFY(history.isBrowsing());
    history.stopBrowsing();
    QVERIFY(!history.isBrowsing());
    QCOMPARE(history.down("x"), QStringLiteral("x"));
    QCOMPARE(history.up(""), QStringLiteral("b")); // unchanged
    QCOMPARE(history.down("b"), QString());        // the unsent text is the one of this browse
    QCOMPARE(history.entries(), (QStringList{"a", "b"}));
}

IRC_TEST_MAIN(tst_InputHistory)
#include "tst_inputhistory.moc"
