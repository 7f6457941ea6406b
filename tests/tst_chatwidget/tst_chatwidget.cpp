// The IRC page in the host window: hooking, its tabs, the tool bar action
// and the input line copy.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "clock.h"
#include "hostedplugin.h"
#include "myircsession.h"
#include "paintpacer.h"
#include "tabwidget.h"
#include "testmain.h"

#include <QTimer>
#include <QTreeView>

#include <QAction>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolButton>

class tst_ChatWidget : public QObject
{
    Q_OBJECT

private slots:
    void hooksThePageStatusTabAndAction();
    void pageLandsFirstWhenTheHostHasNoPages();
    void droppedActionComesBack();
    void inputCopyKeepsTheLastNonEmptyText();
    void tabLookupIgnoresCaseFirstMatchWins();
    void removedTabPageIsDeleted();
    void showInAllTabsWritesEveryTab();
    void destructionTakesActionAndPageAway();
    void manyTabsLeaveTheWindowItsWidth();
    void tabLabelsKeepTenCharactersAndTheBarScrolls_data();
    void tabLabelsKeepTenCharactersAndTheBarScrolls();
    void paintingWaitsForTheEndOfAFrame();
    void caughtUpShowsWhatTheViewsHoldAtTheNextPass();
};

void tst_ChatWidget::hooksThePageStatusTabAndAction()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    ChatTabWidget* hostTabs = host.window.tabWidget();
    QCOMPARE(hostTabs->widget(1), static_cast<QWidget*>(host.chat));
    QCOMPARE(hostTabs->tabText(1), QStringLiteral("IRC"));
    QVERIFY(!hostTabs->tabIcon(1).isNull());
    QCOMPARE(hostTabs->currentIndex(), 1);
    QCOMPARE(host.chat->metaObject()->className(), "ChatWidget");
    QCOMPARE(host.chat->objectName(), QStringLiteral("ChatWidget"));

    TabWidget* tabs = host.chat->tabWidget();
    QCOMPARE(tabs->objectName(), QStringLiteral("ircTab"));
    QCOMPARE(tabs->elideMode(), Qt::ElideLeft);
    QVERIFY(tabs->usesScrollButtons()); // shown only when the tabs cannot all be
    QVERIFY(!tabs->tabsClosable());
    QCOMPARE(host.labels(), QStringList{"Status"});
    QVERIFY(!tabs->tabBar()->tabButton(0, QTabBar::RightSide));
    QCOMPARE(host.chat->currentTab()->tabType(), StatusTab);
    QVERIFY(host.chat->currentTab()->nickTree()->isHidden());

    const QList<QAction*> actions = host.window.toolBar()->actions();
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.first()->text(), QStringLiteral("Connect"));
    QVERIFY(!actions.first()->icon().isNull());
    QCOMPARE(host.chat->isConnected(), false);
    QVERIFY(host.lines("Status").isEmpty()); // no automatic connection without the setting
}

void tst_ChatWidget::pageLandsFirstWhenTheHostHasNoPages()
{
    HostedPlugin host;
    host.window.tabWidget()->clear();
    QVERIFY(host.waitHooked());
    QCOMPARE(host.window.tabWidget()->indexOf(host.chat), 0);
}

void tst_ChatWidget::droppedActionComesBack()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    QToolBar* toolBar = host.window.toolBar();
    QAction* action = host.chat->connectAction();
    toolBar->removeAction(action);
    QVERIFY(!toolBar->widgetForAction(action));
    QTRY_VERIFY_WITH_TIMEOUT(toolBar->widgetForAction(action), 2500);
    auto* baseTimer = host.chat->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(baseTimer);
    QVERIFY(!baseTimer->isActive()); // nothing looks at the tool bar while it keeps the action
    QSignalSpy tick(baseTimer, &QTimer::timeout);
    QAction* other = toolBar->addAction("Other"); // the host changes its tool bar
    toolBar->removeAction(other);
    QVERIFY(!baseTimer->isActive());
    toolBar->removeAction(action); // dropped again: back again
    QVERIFY(baseTimer->isActive());
    QVERIFY(tick.wait(2500));
    QVERIFY(toolBar->widgetForAction(action));
    QCOMPARE(toolBar->actions().count(action), 1); // a present action is left alone
    QVERIFY(!baseTimer->isActive());
}

void tst_ChatWidget::inputCopyKeepsTheLastNonEmptyText()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    host.window.tabWidget()->setCurrentIndex(0); // typing on the host's own page still counts
    host.window.inputLine()->setPlainText("hello");
    QCOMPARE(host.chat->chatText(), QStringLiteral("hello"));
    host.window.inputLine()->clear();
    QCOMPARE(host.chat->chatText(), QStringLiteral("hello"));
    host.window.inputLine()->pressReturn(); // the host page is current: the line is the host's
    QCOMPARE(host.chat->chatText(), QStringLiteral("hello"));
}

// Names are compared as the server compares them (case, and rfc1459's
// []\~ as the capitals of {}|^). The Status tab is known by its role: a
// conversation called "status" is a tab of its own, and takes the name.
void tst_ChatWidget::tabLookupIgnoresCaseFirstMatchWins()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    ChatTab* status = host.chat->tabRegistry()->statusTab();
    QCOMPARE(host.chat->findTab("status"), status); // the label names Status while no conversation has it
    ChatTab* channel = host.chat->openTab("#Qt", ChannelTab, false);
    ChatTab* lookalike = host.chat->openTab("status", QueryTab, false);
    QVERIFY(lookalike != status);
    QCOMPARE(lookalike->tabType(), QueryTab);
    QCOMPARE(host.chat->openTab("STATUS", QueryTab, false), lookalike); // an existing tab is reused
    QCOMPARE(host.chat->openTab("Status", StatusTab, false), status);
    QCOMPARE(host.chat->findTab("Status"), lookalike);
    QCOMPARE(host.chat->tabRegistry()->statusTab(), status);
    QCOMPARE(host.labels(), (QStringList{"Status", "#Qt", "status"}));
    ChatTab* nick = host.chat->openTab("[away]", QueryTab, false);
    QCOMPARE(host.chat->findTab("{AWAY}"), nick);
    QCOMPARE(host.chat->findTab("#QT"), channel);
    QCOMPARE(host.chat->findTabIndex("#qt"), 1);
    QCOMPARE(host.chat->findTab("#none"), nullptr);
    host.chat->selectTab("#qT");
    QCOMPARE(host.chat->currentTab(), channel);
    host.chat->selectTab("#none");
    QCOMPARE(host.chat->currentTab(), channel);
}

void tst_ChatWidget::removedTabPageIsDeleted()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    QPointer<ChatTab> channel = host.chat->openTab("#a", ChannelTab, true);
    host.chat->removeTabByName("#A");
    QCOMPARE(host.labels(), QStringList{"Status"});
    QTRY_VERIFY(channel.isNull()); // once back in the event loop
    QCOMPARE(host.chat->tabWidget()->findChildren<ChatTab*>().size(), 1);
    host.chat->removeTabByName("#a"); // no such tab any more: nothing happens
    QCOMPARE(host.labels(), QStringList{"Status"});
    host.chat->removeTabByName("Status"); // a label, not a conversation: the Status tab stays
    QCOMPARE(host.labels(), QStringList{"Status"});
}

void tst_ChatWidget::showInAllTabsWritesEveryTab()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    host.chat->openTab("#a", ChannelTab, false);
    host.chat->openTab("bob", QueryTab, false);
    host.chat->showInAllTabs("Connected", LineColor::Progress);
    for (const QString& label : QStringList{"Status", "#a", "bob"}) {
        const QStringList lines = host.lines(label);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().trimmed().endsWith("] == Connected"), qPrintable(lines.first()));
    }
}

void tst_ChatWidget::destructionTakesActionAndPageAway()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    QCOMPARE(host.window.tabWidget()->count(), 2);
    delete host.chat.data();
    QVERIFY(host.window.toolBar()->actions().isEmpty());
    QCOMPARE(host.window.tabWidget()->count(), 1);
}

// The tab bar's least width is not the sum of its tabs': with fifty
// channels the host window would have to be wider than any screen (and
// was laid out and painted whole again for every tab that came).
void tst_ChatWidget::manyTabsLeaveTheWindowItsWidth()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    host.window.resize(800, 600);
    host.window.show();
    for (int i = 0; i < 60; ++i)
        host.chat->openTab(QStringLiteral("#channel-with-a-long-name-%1").arg(i), ChannelTab, false);
    QCOMPARE(host.chat->tabWidget()->count(), 61);
    QVERIFY2(host.chat->minimumSizeHint().width() < 400,
             qPrintable(QString::number(host.chat->minimumSizeHint().width())));
    QCoreApplication::processEvents();
    QCOMPARE(host.window.width(), 800);
}

void tst_ChatWidget::tabLabelsKeepTenCharactersAndTheBarScrolls_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("900 pixels") << 900 << true;
    QTest::newRow("room for all") << 2400 << false;
}

// Ten tabs in a host window: each label shows whole, or elided with at
// least its last ten characters; tabs that do not fit so make the bar
// scroll, and its arrows (clicked) bring the last tab into sight.
void tst_ChatWidget::tabLabelsKeepTenCharactersAndTheBarScrolls()
{
    QFETCH(int, width);
    QFETCH(bool, scrolls);
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    host.window.resize(width, 600);
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    const QStringList names{"*status",          "#release-alpha", "#release-beta", "#release-gamma", "#release-delta",
                            "#release-epsilon", "#release-zeta",  "#release-eta",  "#release-theta"};
    for (const QString& name : names)
        host.chat->openTab(name, name.startsWith('#') ? ChannelTab : QueryTab, false);
    // The user stays on Status: the newest channel does not come to the
    // front when its frame ends (on a slow run that would scroll the bar).
    host.chat->tabRegistry()->selectTab(host.tab("Status"));
    auto* bar = qobject_cast<IRCTabBar*>(host.chat->tabWidget()->tabBar());
    QVERIFY(bar);
    QCOMPARE(bar->count(), 10);
    QTRY_VERIFY(bar->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(host.chat->currentTab(), host.tab("Status"));

    int elided = 0;
    for (int i = 0; i < bar->count(); ++i) {
        const QString label = bar->tabText(i);
        QString shown = bar->shownLabel(i);
        if (shown == label)
            continue;
        ++elided;
        QVERIFY2(!scrolls || label.size() > IRCTabBar::minLabelChars, qPrintable(label + " shown as " + shown));
        for (const QString& ellipsis : {QString(QChar(0x2026)), QStringLiteral("...")}) {
            if (shown.startsWith(ellipsis)) {
                shown.remove(0, ellipsis.size());
                break;
            }
        }
        QVERIFY2(scrolls && label.endsWith(shown) && shown.size() >= IRCTabBar::minLabelChars,
                 qPrintable(label + " shown as " + bar->shownLabel(i)));
    }
    QCOMPARE(elided > 0, scrolls); // at their least width the long labels are elided

    QToolButton* right = bar->findChild<QToolButton*>("ScrollRightButton");
    QVERIFY(right);
    QCOMPARE(right->isVisible(), scrolls);
    const int last = bar->count() - 1;
    // The tabs' part of the bar ends where its arrows begin.
    const auto inSight = [&] {
        const QRect tab = bar->tabRect(last);
        const int end = right->isVisible() ? qMin(right->x(), bar->findChild<QToolButton*>("ScrollLeftButton")->x())
                                           : bar->width();
        return tab.left() >= 0 && tab.right() < end;
    };
    QCOMPARE(inSight(), !scrolls);
    for (int i = 0; i < bar->count() && !inSight(); ++i)
        QTest::mouseClick(right, Qt::LeftButton);
    QVERIFY(inSight());
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(last).center());
    QCOMPARE(bar->currentIndex(), last);
    QCOMPARE(host.chat->currentTab(), host.tab("#release-theta"));
}

// While changes keep coming, the widget is painted once a frame: the first
// change paints as usual, the next ones within the frame wait for its end,
// children included (one made meanwhile too); a child whose updates are
// off for reasons of its own keeps them off.
void tst_ChatWidget::paintingWaitsForTheEndOfAFrame()
{
    ManualClock clock;
    QWidget page;
    auto* child = new QWidget(&page);
    auto* own = new QWidget(child);
    own->setUpdatesEnabled(false);
    PaintPacer pacer(&page, &clock, nullptr);

    pacer.changed();
    QVERIFY(!pacer.isHolding());
    QVERIFY(page.updatesEnabled());
    clock.advance(10);
    pacer.changed();
    QVERIFY(pacer.isHolding());
    QVERIFY(!page.updatesEnabled());
    QVERIFY(!child->updatesEnabled());
    auto* late = new QWidget(child);
    QVERIFY(!late->updatesEnabled());
    clock.advance(20);
    pacer.changed();
    clock.advance(9);
    QVERIFY(pacer.isHolding()); // 39 ms after the paint
    clock.advance(1);
    QVERIFY(!pacer.isHolding());
    QVERIFY(page.updatesEnabled() && child->updatesEnabled() && late->updatesEnabled());
    QVERIFY(!own->updatesEnabled());

    // The frame painted at its end: a change within the next one waits again.
    clock.advance(5);
    pacer.changed();
    QVERIFY(pacer.isHolding());
    clock.advance(PaintPacer::frameMs);
    QVERIFY(!pacer.isHolding());
    // A quiet frame later, a change paints at once.
    clock.advance(PaintPacer::frameMs);
    pacer.changed();
    QVERIFY(!pacer.isHolding());

    // Changes that keep coming past longBurstMs are a flood: painted every longFrameMs.
    clock.advance(PaintPacer::frameMs);
    pacer.changed(); // a burst begins, painted at once
    QVERIFY(!pacer.isHolding());
    for (qint64 inBurst = 0; inBurst < PaintPacer::longBurstMs; inBurst += 10) {
        clock.advance(10);
        pacer.changed();
    }
    // The flood goes on: a change every millisecond.
    for (int waited = 0; pacer.isHolding() && waited < PaintPacer::longFrameMs; ++waited) {
        pacer.changed();
        clock.advance(1);
    }
    QVERIFY(!pacer.isHolding()); // painted just now
    pacer.changed();
    for (int waited = 1; waited < PaintPacer::longFrameMs; ++waited) {
        clock.advance(1);
        QVERIFY(pacer.isHolding());
        pacer.changed();
    }
    clock.advance(1);
    QVERIFY(!pacer.isHolding());

    // A frame without changes ends the flood: the next change paints at
    // once, and the frames are short again.
    clock.advance(PaintPacer::frameMs);
    pacer.changed();
    QVERIFY(!pacer.isHolding());
    clock.advance(10);
    pacer.changed();
    QVERIFY(pacer.isHolding());
    clock.advance(PaintPacer::frameMs - 10);
    QVERIFY(!pacer.isHolding());

    // Another clock: what waited is painted now rather than never.
    clock.advance(1);
    pacer.changed();
    QVERIFY(pacer.isHolding());
    ManualClock other;
    pacer.setClock(&other);
    QVERIFY(!pacer.isHolding());
    QVERIFY(page.updatesEnabled());
}

IRC_TEST_MAIN(tst_ChatWidget)
// Once the session has caught up with the server, every tab's view puts in
// what it holds at the next pass of the event loop, without waiting out its
// flush interval; not at once, inside the read pass that caught up.
void tst_ChatWidget::caughtUpShowsWhatTheViewsHoldAtTheNextPass()
{
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    QList<ChatView*> views;
    for (const QString& name : {QStringLiteral("#a"), QStringLiteral("bob")}) {
        ChatTab* tab = host.chat->openTab(name, name.startsWith('#') ? ChannelTab : QueryTab, false);
        tab->appendLine("bob", "first", LineColor::Message);
        views << tab->view(); // flushed just now: the next line waits out the interval
        tab->appendLine("bob", "second", LineColor::Message);
        QCOMPARE(views.last()->pendingLines(), 1);
    }
    emit host.chat->session()->caughtUp();
    for (ChatView* view : qAsConst(views))
        QCOMPARE(view->pendingLines(), 1);
    for (int i = 0; i < 3 && (views.first()->pendingLines() > 0 || views.last()->pendingLines() > 0); ++i)
        QCoreApplication::processEvents();
    for (ChatView* view : qAsConst(views))
        QCOMPARE(view->pendingLines(), 0);
}

#include "tst_chatwidget.moc"
