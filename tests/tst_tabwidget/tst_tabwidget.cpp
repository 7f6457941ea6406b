// The IRC page's tab widget: close buttons, close requests, look-up by label
// and label colours.
#include "clock.h"
#include "tabwidget.h"
#include "testmain.h"

#include <QLineEdit>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

Q_DECLARE_METATYPE(TabPresence)

class tst_TabWidget : public QObject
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
    void heldBarEndsLaidOutAsIfNeverHeld_data();
    void heldBarEndsLaidOutAsIfNeverHeld();
    void heldBarWaitsWhilePaintingIsOff();
    void heldBarWaitsForTheLinesOfItsBurst();
    void heldBarMeasuresABurstOfTabsOnce();
    void presenceMarkLeavesTheLabelColour_data();
    void presenceMarkLeavesTheLabelColour();

private:
    TabWidget* tabs = nullptr;
    QWidget* addTab(const QString& label, bool closable);
};

void tst_TabWidget::init()
{
    tabs = new TabWidget;
}

void tst_TabWidget::cleanup()
{
    delete tabs;
}

QWidget* tst_TabWidget::addTab(const QString& label, bool closable)
{
    auto* page = new QWidget;
    tabs->insertClosableTab(-1, page, label, closable);
    return page;
}

void tst_TabWidget::closableTabsHaveTheStyledButton()
{
    addTab("Status", false);
    addTab("#qt", true);
    QCOMPARE(tabs->objectName(), QStringLiteral("HookedTab"));
    QVERIFY(qobject_cast<IRCTabBar*>(tabs->tabBar()));
    QVERIFY(!tabs->tabBar()->tabButton(0, QTabBar::RightSide));
    auto* button = qobject_cast<TabCloseButton*>(tabs->tabBar()->tabButton(1, QTabBar::RightSide));
    QVERIFY(button);
    QCOMPARE(button->minimumSize(), QSize(18, 18));
    QCOMPARE(button->maximumSize(), QSize(18, 18));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!button->isFlat());
    const QString sheet = button->styleSheet();
    QCOMPARE(sheet.size(), 418);
    QVERIFY(sheet.endsWith("}\n\n"));
    QVERIFY(sheet.contains("   color: red;  border:none; \n"));
    QVERIFY(sheet.contains("QPushButton:hover { \n"));
    QVERIFY(sheet.contains("url(:/base/close3.png) no-repeat center;"));
    QCOMPARE(tabs->tabBar()->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(tabs->tabBar()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(!tabs->tabBar()->drawBase());
}

void tst_TabWidget::buttonClosesItsOwnTabAfterEarlierTabsLeave()
{
    addTab("Status", false);
    addTab("#a", true);
    addTab("#b", true);
    auto* third = qobject_cast<QAbstractButton*>(tabs->tabBar()->tabButton(2, QTabBar::RightSide));
    QSignalSpy spy(tabs, &TabWidget::closeTab);
    tabs->removeTab(1); // the tab widget itself never removes on a request
    third->click();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(tabs->count(), 2);
}

void tst_TabWidget::lookupIgnoresCaseAndTakesTheFirst_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("index");
    QTest::newRow("exact") << "#qt" << 1;
    QTest::newRow("other case") << "#QT" << 1;
    QTest::newRow("status before a look-alike") << "STATUS" << 0;
    QTest::newRow("missing") << "#none" << -1;
}

void tst_TabWidget::lookupIgnoresCaseAndTakesTheFirst()
{
    QFETCH(QString, label);
    QFETCH(int, index);
    addTab("Status", false);
    addTab("#qt", true);
    addTab("status", true);
    QCOMPARE(tabs->indexOfTab(label), index);
    QCOMPARE(tabs->isCurrentTab(label), index == tabs->currentIndex());
}

void tst_TabWidget::currentTabTurnsBlackOthersKeepTheirColour()
{
    const QColor blue(0, 117, 196);
    addTab("Status", false);
    addTab("#a", true);
    addTab("#b", true);
    tabs->setTabColor("#A", blue);
    tabs->setTabColor("#b", blue);
    QCOMPARE(tabs->tabBar()->tabTextColor(1), blue);
    tabs->setCurrentIndex(1);
    QCOMPARE(tabs->tabBar()->tabTextColor(1), QColor(0, 0, 0, 255));
    QCOMPARE(tabs->tabBar()->tabTextColor(2), blue);
}

void tst_TabWidget::colourOfUnknownLabelChangesNothing()
{
    addTab("Status", false);
    const QColor before = tabs->tabBar()->tabTextColor(0);
    tabs->setTabColor("#nowhere", Qt::red);
    QCOMPARE(tabs->tabBar()->tabTextColor(0), before);
}

// Two labels that are the same but for case: the page, not the label, says
// which tab turns blue; a page that is no tab changes nothing.
void tst_TabWidget::colourByPageReachesThatPageOnly()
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

    QWidget stranger;
    tabs->setTabColor(&stranger, Qt::green);
    tabs->setTabColor(static_cast<QWidget*>(nullptr), Qt::green);
    for (int i = 0; i < tabs->count(); ++i)
        QVERIFY(tabs->tabBar()->tabTextColor(i) != QColor(Qt::green));
}

void tst_TabWidget::heldBarEndsLaidOutAsIfNeverHeld_data()
{
    QTest::addColumn<bool>("byEventLoop"); // released by nobody: the event loop does it
    QTest::newRow("released") << false;
    QTest::newRow("left to the event loop") << true;
}

// Tabs added while the bar is held end where they would have been without
// the hold: same tab places, close buttons inside their tabs, the page under
// the bar. Meanwhile the bar is out of sight.
void tst_TabWidget::heldBarEndsLaidOutAsIfNeverHeld()
{
    QFETCH(bool, byEventLoop);
    TabWidget plain;
    const QStringList labels{"#a", "#channel-with-a-long-name", "#b", "query"};
    for (TabWidget* widget : {tabs, &plain}) {
        widget->resize(700, 300);
        widget->insertClosableTab(-1, new QWidget, "Status", false);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
    }
    for (const QString& label : labels)
        plain.insertClosableTab(-1, new QWidget, label, true);

    tabs->holdBarLayout();
    QVERIFY(tabs->isBarLayoutHeld());
    QVERIFY(!tabs->tabBar()->isVisible());
    for (const QString& label : labels)
        tabs->insertClosableTab(-1, new QWidget, label, true);
    if (byEventLoop)
        QTRY_VERIFY(!tabs->isBarLayoutHeld());
    else
        tabs->releaseBarLayout();
    QVERIFY(!tabs->isBarLayoutHeld());
    // The pages are placed under the bar before anything else happens.
    QCOMPARE(tabs->currentWidget()->geometry(), plain.currentWidget()->geometry());
    QCoreApplication::processEvents();

    QTabBar* bar = tabs->tabBar();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->geometry(), plain.tabBar()->geometry());
    QCOMPARE(tabs->currentWidget()->geometry(), plain.currentWidget()->geometry());
    for (int i = 0; i < tabs->count(); ++i) {
        QCOMPARE(bar->tabRect(i), plain.tabBar()->tabRect(i));
        QWidget* button = bar->tabButton(i, QTabBar::RightSide);
        QCOMPARE(bool(button), i > 0);
        if (button) {
            QVERIFY(button->isVisible());
            QCOMPARE(button->geometry(), plain.tabBar()->tabButton(i, QTabBar::RightSide)->geometry());
            QVERIFY(bar->tabRect(i).contains(button->geometry()));
        }
    }
}

// While painting is off above the tab widget (a paced burst), the bar stays
// held through a release; once painting is back on, the next release, or
// the widget itself a moment later, ends the hold.
void tst_TabWidget::heldBarWaitsWhilePaintingIsOff()
{
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* widget = new TabWidget;
    auto* input = new QLineEdit;
    layout->addWidget(widget);
    layout->addWidget(input);
    widget->insertClosableTab(-1, new QWidget, "Status", false);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));

    // A bar with the keyboard is not hidden, nor one whose close button has
    // it: the keyboard would move.
    widget->insertClosableTab(-1, new QWidget, "#b", true);
    for (QWidget* focused :
         {static_cast<QWidget*>(widget->tabBar()), widget->tabBar()->tabButton(1, QTabBar::RightSide)}) {
        focused->setFocus();
        QVERIFY(focused->hasFocus());
        widget->holdBarLayout();
        QVERIFY(!widget->isBarLayoutHeld());
        QVERIFY(focused->hasFocus());
    }
    input->setFocus();

    for (bool released : {true, false}) {
        page.setUpdatesEnabled(false);
        widget->holdBarLayout();
        widget->insertClosableTab(-1, new QWidget, "#c", true);
        widget->releaseBarLayout();
        QCoreApplication::processEvents();
        QVERIFY(widget->isBarLayoutHeld());
        QVERIFY(!widget->tabBar()->isVisible());
        page.setUpdatesEnabled(true);
        if (released)
            widget->releaseBarLayout();
        else
            QTRY_VERIFY(!widget->isBarLayoutHeld());
        QVERIFY(!widget->isBarLayoutHeld());
        QVERIFY(widget->tabBar()->isVisible());
        QVERIFY(input->hasFocus());
    }

    // A bar out of sight already is not held.
    widget->tabBar()->hide();
    widget->holdBarLayout();
    QVERIFY(!widget->isBarLayoutHeld());
}

// While the server's lines of the burst that opened the tabs wait, a
// release leaves the bar held; once they are in, the widget releases it by
// itself. Lines that never stop coming hold it barHoldMaxMs at most.
void tst_TabWidget::heldBarWaitsForTheLinesOfItsBurst()
{
    ManualClock clock;
    QWidget page; // the keyboard in the input line, not on the bar
    auto* layout = new QVBoxLayout(&page);
    auto* tabs = new TabWidget;
    auto* input = new QLineEdit;
    layout->addWidget(tabs);
    layout->addWidget(input);
    TabWidget& widget = *tabs;
    widget.setClock(&clock);
    widget.insertClosableTab(-1, new QWidget, "Status", false);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    input->setFocus();
    bool linesWait = true;
    widget.setReleaseWait([&linesWait] { return linesWait; });

    widget.holdBarLayout();
    widget.insertClosableTab(-1, new QWidget, "#a", true);
    widget.releaseBarLayout();
    QCoreApplication::processEvents();
    QVERIFY(widget.isBarLayoutHeld());
    QVERIFY(!widget.tabBar()->isVisible());
    linesWait = false;
    QTRY_VERIFY(!widget.isBarLayoutHeld());
    QVERIFY(widget.tabBar()->isVisible());
    QVERIFY(widget.tabBar()->tabButton(1, QTabBar::RightSide));

    linesWait = true;
    widget.holdBarLayout();
    widget.insertClosableTab(-1, new QWidget, "#b", true);
    clock.advance(TabWidget::barHoldMaxMs - 1);
    widget.releaseBarLayout();
    QVERIFY(widget.isBarLayoutHeld());
    clock.advance(1);
    QTRY_VERIFY(!widget.isBarLayoutHeld());
    QVERIFY(widget.tabBar()->isVisible());
    QVERIFY(widget.tabBar()->tabButton(2, QTabBar::RightSide));
}

namespace {

// Counts how often the bar asks its style for a tab's size: once each time
// it measures a tab.
class CountingStyle : public QProxyStyle
{
public:
    mutable int tabSizes = 0;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        if (type == CT_TabBarTab)
            ++tabSizes;
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
};

} // namespace

// A bouncer's burst of joins: the tabs come in one held pass, and the bar
// measures each tab a few times in all, not every tab again for each tab
// added (which grows with the square of the tabs). They end in the order
// they came, each with its close button.
void tst_TabWidget::heldBarMeasuresABurstOfTabsOnce()
{
    const int burst = 60;
    CountingStyle style;
    tabs->tabBar()->setStyle(&style);
    tabs->resize(900, 300);
    tabs->insertClosableTab(-1, new QWidget, "Status", false);
    tabs->show();
    QVERIFY(QTest::qWaitForWindowExposed(tabs));
    style.tabSizes = 0;

    tabs->tabBar()->clearFocus(); // the keyboard is on the host's input line
    tabs->holdBarLayout();
    QVERIFY(tabs->isBarLayoutHeld());
    for (int i = 0; i < burst; ++i)
        tabs->insertClosableTab(-1, new QWidget, QStringLiteral("#bnc%1").arg(i), true);
    tabs->releaseBarLayout();
    QCoreApplication::processEvents();
    // Held, a few measurements a tab (the bar and the tab widget each
    // measure every tab once or twice as they are laid out and shown); not
    // held, 60 tabs cost about 7,800.
    QVERIFY2(style.tabSizes <= 6 * (burst + 1), qPrintable(QString::number(style.tabSizes)));

    QCOMPARE(tabs->count(), burst + 1);
    QTabBar* bar = tabs->tabBar();
    QVERIFY(!bar->tabButton(0, QTabBar::RightSide));
    for (int i = 1; i <= burst; ++i) {
        QCOMPARE(tabs->tabName(i), QStringLiteral("#bnc%1").arg(i - 1));
        auto* button = qobject_cast<TabCloseButton*>(bar->tabButton(i, QTabBar::RightSide));
        QVERIFY(button);
        QVERIFY(button->isVisible());
        QVERIFY(bar->tabRect(i).contains(button->geometry()));
    }
    tabs->tabBar()->setStyle(nullptr);
}

// A watched partner's presence: a mark as wide as the network bar's dot
// before the label (none when not watched), a line of the tool tip between
// the name and a note; the label keeps the colour its news gave it, and a
// rename keeps the mark and says the new name.
void tst_TabWidget::presenceMarkLeavesTheLabelColour_data()
{
    QTest::addColumn<TabPresence>("presence");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QString>("tip"); // plain text, the lines joined by "|"
    QTest::newRow("online") << TabPresence::Online << true << "bob|bob is online|Notifications: nothing";
    QTest::newRow("offline") << TabPresence::Offline << true << "bob|bob is offline|Notifications: nothing";
    QTest::newRow("unknown") << TabPresence::Unknown << true << "bob|Notifications: nothing";
    QTest::newRow("not watched") << TabPresence::None << false << "bob|Notifications: nothing";
}

void tst_TabWidget::presenceMarkLeavesTheLabelColour()
{
    QFETCH(TabPresence, presence);
    QFETCH(bool, marked);
    QFETCH(QString, tip);
    addTab("Status", false);
    QWidget* bob = addTab("bob", true);
    const QColor news(0, 0, 255);
    tabs->setTabColor(bob, news);
    tabs->setTabNote(1, "Notifications: nothing");
    const int plain = tabs->tabBar()->tabRect(1).width();
    tabs->setTabPresence(bob, presence);
    QCOMPARE(tabs->tabPresence(bob), presence);
    QCOMPARE(tabs->tabBar()->tabTextColor(1), news);
    QCOMPARE(!tabs->tabIcon(1).isNull(), marked);
    const auto plainTip = [this] {
        QTextDocument document;
        document.setHtml(tabs->tabToolTip(1));
        return document.toPlainText().replace(QChar::LineSeparator, '|').replace('\n', '|');
    };
    QCOMPARE(plainTip(), tip);
    // the mark widens the tab by the room of an icon and a gap, no more
    const int wider = tabs->tabBar()->tabRect(1).width() - plain;
    const int iconRoom = tabs->tabBar()->iconSize().width() + tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace);
    QVERIFY2(marked ? wider > 0 && wider <= iconRoom : wider == 0, qPrintable(QString::number(wider)));
    tabs->setTabName(1, "bobby");
    QCOMPARE(tabs->tabPresence(bob), presence);
    QCOMPARE(plainTip(), QString(tip).replace("bob", "bobby"));
    delete bob;
    QCOMPARE(tabs->count(), 1);
}

IRC_TEST_MAIN(tst_TabWidget)
#include "tst_tabwidget.moc"
