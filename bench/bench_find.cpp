// How long finding a word in a full scrollback takes: the find bar searches
// the view's 10,000 lines again at every key typed.
//
//   QT_QPA_PLATFORM=offscreen build/64/bench/bench_find
//
// Prints milliseconds per search (the median of several) for a word on every
// line, a word on one line in a hundred and a word on none, then a step to
// the next match, and whether the target (50 ms per search) is met (exit
// status 1 when it is not).
#include "chattab.h"
#include "chatview.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int runs = 7;
constexpr double targetMs = 50.0;

double medianMs(const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ChatTab tab(ChannelTab, [] { return QString(); });
    tab.resize(800, 600);
    tab.show();
    for (int i = 0; i < ChatView::scrollbackLines; ++i) {
        const QString rare = i % 100 == 0 ? QStringLiteral(" zanzibar") : QString();
        tab.appendLine(QStringLiteral("nick%1").arg(i % 50),
                       QStringLiteral("line %1: the quick brown fox jumps over the lazy dog%2").arg(i).arg(rare),
                       LineColor::Message);
    }
    ChatView* view = tab.view();
    QCoreApplication::processEvents();

    struct Row
    {
        const char* what;
        QString text;
    };
    const Row rows[] = {{"a word on every line", QStringLiteral("FOX")},
                        {"a word on every 100th line", QStringLiteral("zanzibar")},
                        {"a word on no line", QStringLiteral("no such word")}};
    printf("find in %d lines of scrollback:\n", view->document()->blockCount());
    bool met = true;
    // The first search after a change gathers the view's text; the searches
    // while typing find it gathered.
    {
        view->queueLine(QStringLiteral("one more line"));
        view->flushLines();
        QElapsedTimer timer;
        timer.start();
        const int count = view->findAll(QStringLiteral("FOX"));
        QCoreApplication::processEvents();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const bool ok = ms <= targetMs;
        met &= ok;
        printf("  %-28s %6d matches %8.2f ms  (target <= %.0f ms)  %s\n", "first search after new lines", count, ms,
               targetMs, ok ? "met" : "MISSED");
    }
    for (const Row& row : rows) {
        int count = 0;
        const double ms = medianMs([&] {
            count = view->findAll(row.text);
            QCoreApplication::processEvents(); // the highlights painted
        });
        const bool ok = ms <= targetMs;
        met &= ok;
        printf("  %-28s %6d matches %8.2f ms  (target <= %.0f ms)  %s\n", row.what, count, ms, targetMs,
               ok ? "met" : "MISSED");
    }
    view->findAll(QStringLiteral("fox"));
    const double step = medianMs([&] {
        view->findStep(true);
        QCoreApplication::processEvents();
    });
    printf("  %-28s %23.2f ms\n", "next match (of 10,000)", step);
    view->endFind();
    return met ? 0 : 1;
}
