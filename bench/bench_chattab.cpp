// How much a conversation line and a names reply cost on the host's GUI
// thread, against the bare widget doing the same work (the floor).
//
//   QT_QPA_PLATFORM=offscreen build/64/bench/bench_chattab [--names N]
//
// With --names N only a names reply of N nicks is timed: in all, the reply
// itself, the longest pass of the event loop while the nick list fills after
// it, and the first use of the completion, which takes the nicks in then.
// With --front only the time a tab of 10,000 lines behind takes to come to
// the front. With --flood N [behind] only N lines as the flood benchmark sends them (10,000 nicks,
// a link of its own in every line) go into a tab in front (or behind), the view flushed
// every 100 lines: run it under `perf stat -e instructions:u` at 20,000 and
// 100,000 lines to see what a line costs once the scrollback is full.
//
// Prints microseconds per line at three scrollback sizes, in the tab in front
// and in one behind it, milliseconds for a 10,000-nick names reply, the peak
// resident memory after 100,000 lines, the time a tab of 10,000 lines behind
// takes to come to the front, the ratios and whether each target is
// met (exit status 1 when one is missed). A tab keeps its newest 10,000 lines
// (ChatView::scrollbackLines): past that, each line also removes the oldest.
#include "chattab.h"
#include "myircsession.h"
#include "tabwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTreeWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const int sampleLines = 1000;
const int batchCount = 9;
const int scrollbacks[] = {1000, 10000, 100000};
const int nickCount = 10000;

QString messageFor(int i)
{
    return QStringLiteral("line %1: the quick brown fox jumps over the lazy dog, see www.example.org").arg(i);
}

// Appends lines until `total` exist, then times `sampleLines` more in
// batches; the median batch is the cost (single batches catch stray pauses).
double microsecondsPerLine(const std::function<void(int)>& append, int& count, int total,
                           const std::function<void()>& settle = nullptr)
{
    for (; count < total; ++count)
        append(count);
    if (settle)
        settle();
    QCoreApplication::processEvents();
    std::vector<double> batches;
    for (int batch = 0; batch < batchCount; ++batch) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < sampleLines / batchCount; ++i, ++count)
            append(count);
        if (settle)
            settle();                      // the lines the view queued go in
        QCoreApplication::processEvents(); // layout work the view defers is part of the cost
        batches.push_back(double(timer.nsecsElapsed()) / 1000.0 / (sampleLines / batchCount));
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

struct LineCosts
{
    double perLine[3];
};

// A channel tab in front, as the chat widget makes it (no data folder).
ChatTab* addTab(TabWidget& tabs, const QString& label)
{
    auto* tab = new ChatTab(ChannelTab, LineRenderer::FolderSource());
    tabs.insertClosableTab(-1, tab, label, true);
    tabs.setCurrentWidget(tab);
    return tab;
}

// background: the tab is added behind the one in front.
LineCosts measureChatTab(TabWidget& tabs, bool background)
{
    QWidget* front = tabs.currentWidget();
    ChatTab* tab = addTab(tabs, background ? QStringLiteral("#behind") : QStringLiteral("#bench"));
    if (background && front)
        tabs.setCurrentWidget(front);
    int count = 0;
    LineCosts costs{};
    for (int i = 0; i < 3; ++i)
        costs.perLine[i] = microsecondsPerLine(
            [tab](int n) { tab->appendLine(QStringLiteral("speaker"), messageFor(n), LineColor::Message); }, count,
            scrollbacks[i], [tab] { tab->view(); });
    return costs;
}

LineCosts measureFloor(QWidget& parent)
{
    auto* view = new QTextBrowser(&parent);
    view->resize(parent.size());
    view->show();
    view->document()->setDefaultStyleSheet(loadTextResource(QStringLiteral("default.qss"), QString()));
    const QString chatTemplate = loadTextResource(QStringLiteral("chat.tpl"), QString());
    // The floor inserts HTML that is ready: converting the message is part of
    // the real tab's cost, not of the widget's.
    QStringList lines;
    for (int n = 0; n < scrollbacks[2] + 3 * sampleLines; ++n)
        lines << renderLine(chatTemplate, QStringLiteral("speaker"), MyIrcSession::messageToHtml(messageFor(n)),
                            LineColor::Message, QStringLiteral("12:00"));
    int count = 0;
    LineCosts costs{};
    auto append = [&](int n) {
        const QString& line = lines.at(n);
        QTextCursor cursor(view->document());
        cursor.movePosition(QTextCursor::End);
        if (n > 0)
            cursor.insertBlock();
        cursor.insertHtml(line);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    };
    for (int i = 0; i < 3; ++i)
        costs.perLine[i] = microsecondsPerLine(append, count, scrollbacks[i]);
    return costs;
}

QStringList nicks(int count = nickCount)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("nick%1").arg((i * 7919) % count, 5, 10, QLatin1Char('0'));
    return names;
}

struct NamesCost
{
    double totalMs = 0;      // until every row is in the tree
    double firstMs = 0;      // the reply itself (ChatTab::on_nicksReset)
    double longestMs = 0;    // the longest call of processEvents() after it (the list filled a slice at a time)
    double completionMs = 0; // the completion taking the nicks in, at its first use after the reply
};

NamesCost namesReply(TabWidget& tabs, int count = nickCount)
{
    ChatTab* tab = addTab(tabs, QStringLiteral("#names%1").arg(count));
    const QStringList names = nicks(count);
    NickRows rows;
    for (const QString& name : names)
        rows.append({name, QString()});
    NamesCost cost;
    QElapsedTimer timer;
    timer.start();
    tab->on_nicksReset(rows);
    cost.firstMs = timer.nsecsElapsed() / 1e6;
    do {
        QElapsedTimer pass;
        pass.start();
        QCoreApplication::processEvents();
        cost.longestMs = qMax(cost.longestMs, pass.nsecsElapsed() / 1e6);
    } while (tab->nickList().isFilling());
    QElapsedTimer firstUse;
    firstUse.start();
    if (tab->completionNicks().size() != count)
        printf("the completion lists %d nicks, not %d\n", tab->completionNicks().size(), count);
    cost.completionMs = firstUse.nsecsElapsed() / 1e6;
    cost.totalMs = timer.nsecsElapsed() / 1e6;
    return cost;
}

double namesReplyMs(TabWidget& tabs)
{
    return namesReply(tabs).totalMs;
}

double treeFloorMs(QWidget& parent)
{
    auto* tree = new QTreeWidget(&parent);
    tree->setColumnCount(2);
    tree->resize(parent.size());
    tree->show();
    const QStringList names = nicks();
    QElapsedTimer timer;
    timer.start();
    QList<QTreeWidgetItem*> items;
    for (const QString& name : names)
        items << new QTreeWidgetItem({QString(), name});
    tree->addTopLevelItems(items);
    tree->sortItems(1, Qt::AscendingOrder);
    QCoreApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

// Fonts, glyph caches and the style are set up by the first lines any view
// shows; neither measurement should pay for that.
void warmUp(TabWidget& tabs)
{
    ChatTab* tab = addTab(tabs, QStringLiteral("#warm-up"));
    for (int n = 0; n < 2000; ++n)
        tab->appendLine(QStringLiteral("speaker"), messageFor(n), LineColor::Message);
    QCoreApplication::processEvents();
    tabs.removeTab(tabs.indexOf(tab));
    delete tab;
}

bool report(const char* what, double ratio, double target)
{
    const bool met = ratio <= target;
    printf("%-44s %6.2f  (target <= %.1f)  %s\n", what, ratio, target, met ? "met" : "MISSED");
    return met;
}

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A tab behind with a full scrollback comes to the front: its view builds
// its document then. The median of several tabs.
double toFrontMs(TabWidget& tabs)
{
    const int rounds = 5;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QWidget* front = tabs.currentWidget();
        ChatTab* tab = addTab(tabs, QStringLiteral("#front%1").arg(round));
        if (front)
            tabs.setCurrentWidget(front);
        for (int n = 0; n < scrollbacks[1]; ++n)
            tab->appendLine(QStringLiteral("speaker"), messageFor(n), LineColor::Message);
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        tabs.setCurrentWidget(tab);
        QCoreApplication::processEvents(); // painted
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Lines as bench_floodserver sends them.
double floodMs(TabWidget& tabs, int lines, bool background)
{
    QWidget* front = tabs.currentWidget();
    if (background && !front)
        front = addTab(tabs, QStringLiteral("#front"));
    // Behind: added as a joined channel is, never shown.
    ChatTab* tab = new ChatTab(ChannelTab, LineRenderer::FolderSource());
    tabs.insertClosableTab(-1, tab, QStringLiteral("#flood"), true);
    tabs.setCurrentWidget(background ? front : tab);
    // Flushed as the host's probe does: a view behind builds no document.
    auto* view = tab->findChild<ChatView*>(QStringLiteral("textEdit"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < lines; ++i) {
        tab->appendLine(QStringLiteral("nick%1").arg(i % nickCount),
                        QStringLiteral("see http://www.example.org/page/%1?q=flood&x=1 and "
                                       "https://example.com/a/b#c lorem ipsum dolor")
                            .arg(i),
                        LineColor::Message);
        if (i % 100 == 99)
            view->flushLines();
    }
    view->flushLines();
    QCoreApplication::processEvents();
    const double ms = timer.nsecsElapsed() / 1e6;
    printf("formats in the document: %d, peak resident memory %ld MiB\n", view->document()->allFormats().size(),
           peakResidentKiB() / 1024);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    TabWidget tabs;
    tabs.resize(800, 600);
    tabs.show();
    warmUp(tabs);
    // "--names N": only a names reply of N nicks, pass by pass.
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--names")) {
        const int count = args.at(2).toInt();
        const NamesCost cost = namesReply(tabs, count);
        printf(
            "names reply, %d nicks: %.1f ms in all, %.1f ms the reply, %.1f ms the longest pass after it, "
            "%.1f ms the completion's first use\n",
            count, cost.totalMs, cost.firstMs, cost.longestMs, cost.completionMs);
        return 0;
    }
    if (args.size() == 2 && args.at(1) == QLatin1String("--front")) {
        printf("a tab of %d lines behind brought to the front: %.1f ms\n", scrollbacks[1], toFrontMs(tabs));
        return 0;
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("--flood")) {
        const int count = args.at(2).toInt();
        const bool behind = args.size() > 3 && args.at(3) == QLatin1String("behind");
        printf("flood of %d lines into a tab %s: %.1f ms\n", count, behind ? "behind" : "in front",
               floodMs(tabs, count, behind));
        return 0;
    }
    const LineCosts tabCosts = measureChatTab(tabs, false);
    const long peakKiB = peakResidentKiB();
    const LineCosts backCosts = measureChatTab(tabs, true);
    const double names = namesReplyMs(tabs);
    const double toFront = toFrontMs(tabs);

    QWidget floorWindow;
    floorWindow.resize(800, 600);
    floorWindow.show();
    const LineCosts floorCosts = measureFloor(floorWindow);
    const double treeFloor = treeFloorMs(floorWindow);

    printf("%-28s %12s %14s %12s\n", "scrollback (lines)", "ChatTab us", "background us", "floor us");
    for (int i = 0; i < 3; ++i)
        printf("%-28d %12.1f %14.1f %12.1f\n", scrollbacks[i], tabCosts.perLine[i], backCosts.perLine[i],
               floorCosts.perLine[i]);
    printf("names reply, %d nicks:      %8.1f ms (floor %.1f ms)\n", nickCount, names, treeFloor);
    printf("peak resident memory after %d lines: %ld MiB\n", scrollbacks[2], peakKiB / 1024);
    printf("a tab of %d lines behind brought to the front: %.1f ms\n\n", scrollbacks[1], toFront);

    double worstToFloor = 0;
    for (int i = 0; i < 3; ++i)
        worstToFloor = qMax(worstToFloor, tabCosts.perLine[i] / floorCosts.perLine[i]);
    double backToFront = 0;
    for (int i = 0; i < 3; ++i)
        backToFront = qMax(backToFront, backCosts.perLine[i] / tabCosts.perLine[i]);
    bool met = true;
    met &= report("line at 100,000 / line at 1,000", tabCosts.perLine[2] / tabCosts.perLine[0], 1.5);
    met &= report("background line / front line (worst of three)", backToFront, 1.0);
    met &= report("line / floor line (worst of the three)", worstToFloor, 1.5);
    met &= report("names reply / floor fill", names / treeFloor, 2.0);
    met &= report("tab of 10,000 lines to the front / 100 ms", toFront / 100, 1.0);
    return met ? 0 : 1;
}
