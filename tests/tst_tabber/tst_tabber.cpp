// The IRC page's tab widget: close buttons, close requests, look-up by label
// and label colours.
#include "tabber.h"
#include "testmain.h"

#include <QSignalSpy>

// Each test gets a new TabWidget from init, and cleanup deletes it after the test, so tabs added
// in one test never carry into the next; every test builds its tab indices from the order of its
// own addTab calls.
class tst_Tabber : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closableTabsHaveTheStyledButton();
    void buttonClosesItsOwnTabAfterEarlierTabsLeave();
    void lookupIgnoresCaseAndTakesTheFirst_data();
    void lookupIgnoresCaseAndTakesTheFirst();
    void currentTabTurnsBlackOthersKeepTheirColour();
    void colourOfUnknownLabelChangesNothing();
    void colourByPageReachesThatPageOnly();

private:
    TabWidget* tabs = nullptr;
    // Inserts at -1, which puts the page after the existing tabs; the indices used throughout
    // (Status at 0, then 1, 2) depend on that, and the returned page serves the page-based colour
    // look-ups.
    QWidget* addTab(const QString& label, bool closable);
};

void tst_Tabber::init()
{
    tabs = new TabWidget;
}

void tst_Tabber::cleanup()
{
    delete tabs;
}

QWidget* tst_Tabber::addTab(const QString& label, bool closable)
{
    auto* page = new QWidget;
    tabs->insertClosableTab(-1, page, label, closable);
    return page;
}

void tst_Tabber::closableTabsHaveTheStyledButton()
{
    addTab("Status", false);
    addTab("#qt", true);
    QCOMPARE(tabs->objectName(), QStringLiteral("HookedTab"));
    QVERIFY(qobject_cast<IRCTabBar*>(tabs->tabBar()));
    // The unclosable Status tab has no right-side button at all, not merely a hidden one.
    QVERIFY(!tabs->tabBar()->tabButton(0, QTabBar::RightSide));
    auto* button = qobject_cast<TabCloseButton*>(tabs->tabBar()->tabButton(1, QTabBar::RightSide));
    QVERIFY(button);
    QCOMPARE(button->minimumSize(), QSize(18, 18));
    QCOMPARE(button->maximumSize(), QSize(18, 18));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!button->isFlat());
    const QString sheet = button->styleSheet();
    // Pinning the exact length catches any edit to the style sheet, even one that leaves every
    // contains check below still true.
    QCOMPARE(sheet.size(), 418);
    QVERIFY(sheet.endsWith("}\n\n"));
    QVERIFY(sheet.contains("   color: red;  border:none; \n"));
    QVERIFY(sheet.contains("QPushButton:hover { \n"));
    QVERIFY(sheet.contains("url(:/base/close3.png) no-repeat center;"));
    QCOMPARE(tabs->tabBar()->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(tabs->tabBar()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(!tabs->tabBar()->drawBase());
}

void tst_Tabber::buttonClosesItsOwnTabAfterEarlierTabsLeave()
{
    addTab("Status", false);
    addTab("#a", true);
    addTab("#b", true);
    auto* third = qobject_cast<QAbstractButton*>(tabs->tabBar()->tabButton(2, QTabBar::RightSide));
    QSignalSpy spy(tabs, &TabWidget::closeTab);
    // Removing tab 1 shifts "#b" from index 2 to 1, so the single closeTab carrying 1 shows the
    // button reports its tab's current index, not the index it was created at; a count of 2 shows
    // the click only signals.
    tabs->removeTab(1); // the tab widget itself never removes on a request
    third->click();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(tabs->count(), 2);
}

void tst_Tabber::lookupIgnoresCaseAndTakesTheFirst_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("index");
    QTest::newRow("exact") << "#qt" << 1;
    QTest::newRow("other case") << "#QT" << 1;
    // "Status" at 0 and "status" at 2 differ only in case, so this row shows the first match wins.
    QTest::newRow("status before a look-alike") << "STATUS" << 0;
    QTest::newRow("missing") << "#none" << -1;
}

void tst_Tabber::lookupIgnoresCaseAndTakesTheFirst()
{
    QFETCH(QString, label);
    QFETCH(int, index);
    addTab("Status", false);
    addTab("#qt", true);
    addTab("status", true);
    QCOMPARE(tabs->indexOfTab(label), index);
    // The first tab added becomes current (index 0), so isCurrentTab holds only for the rows that
    // find 0; "missing" compares -1 with 0 and expects false.
    QCOMPARE(tabs->isCurrentTab(label), index == tabs->currentIndex());
}

void tst_Tabber::currentTabTurnsBlackOthersKeepTheirColour()
{
    const QColor blue(0, 117, 196);
    addTab("Status", false);
    addTab("#a", true);
    addTab("#b", true);
    // "#A" in capitals still colours tab 1, so setTabColor by label ignores case as indexOfTab
    // does.
    tabs->setTabColor("#A", blue);
    tabs->setTabColor("#b", blue);
    QCOMPARE(tabs->tabBar()->tabTextColor(1), blue);
    tabs->setCurrentIndex(1);
    // Selecting tab 1 sets its text to opaque black, while tab 2, not selected, keeps its blue.
    QCOMPARE(tabs->tabBar()->tabTextColor(1), QColor(0, 0, 0, 255));
    QCOMPARE(tabs->tabBar()->tabTextColor(2), blue);
}

void tst_Tabber::colourOfUnknownLabelChangesNothing()
{
    addTab("Status", false);
    const QColor before = tabs->tabBar()->tabTextColor(0);
    tabs->setTabColor("#nowhere", Qt::red);
    QCOMPARE(tabs->tabBar()->tabTextColor(0), before);
}

// Two labels that are the same but for case: the page, not the label, says
// which tab turns blue; a page that is no tab changes nothing.
void tst_Tabber::colourByPageReachesThatPageOnly()
{
    const QColor blue(0, 117, 196);
    QWidget* status = addTab("Status", false);
    addTab("#a", true);
    QWidget* lookalike = addTab("status", true);
    const QColor before = tabs->tabBar()->tabTextColor(0);
    tabs->setTabColor(lookalike, blue);
    QCOMPARE(tabs->tabBar()->tabTextColor(2), blue);
    QCOMPARE(tabs->tabBar()->tabTextColor(0), before);
    tabs->setTabColor(status, Qt::red);
    QCOMPARE(tabs->tabBar()->tabTextColor(0), QColor(Qt::red));
    QCOMPARE(tabs->tabBar()->tabTextColor(2), blue);

    // A page never added and a null page both have to leave every tab's colour untouched.
    QWidget stranger;
    tabs->setTabColor(&stranger, Qt::green);
    tabs->setTabColor(static_cast<QWidget*>(nullptr), Qt::green);
    for (int i = 0; i < tabs->count(); ++i)
        QVERIFY(tabs->tabBar()->tabTextColor(i) != QColor(Qt::green));
}

IRC_TEST_MAIN(tst_Tabber)
#include "tst_tabber.moc"
