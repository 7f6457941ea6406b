// What the everyday helpers of the input line cost.
//
//   build/64/bench/bench_everyday
//
// Prints the time one Tab takes among 10,000 nicks of a channel (target:
// under 1 ms) for a prefix that matches every nick (the worst case), one that
// matches a hundred and one that matches a single nick, each the median of
// many runs; exit status 1 when a target is missed.
#include "casemapping.h"
#include "tabcompleter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int nickCount = 10000;
const int runs = 201;

QString rfc1459(const QString& name)
{
    return foldCase(name.toLower(), CaseMapping::Rfc1459); // letters beyond ASCII folded too
}

/// Median milliseconds of one fresh completion of line.
double completionMs(const TabCompleter::Sources& sources, const QString& line)
{
    std::vector<double> times;
    QString text;
    for (int i = 0; i < runs; ++i) {
        TabCompleter completer(rfc1459);
        QElapsedTimer timer;
        timer.start();
        text = completer.complete(line, line.size(), sources).text;
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (text == line)
        std::printf("  (nothing completed for \"%s\")\n", qPrintable(line));
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CompletionNicks nicks(rfc1459);
    QStringList list;
    for (int i = 0; i < nickCount; ++i)
        list.append(QStringLiteral("Nick%1_%2").arg(i, 5, 10, QLatin1Char('0')).arg(i % 7 ? "x" : "[away]"));
    nicks.setNicks(list);
    for (int i = 0; i < nickCount; i += 10)
        nicks.spoke(list.at(i)); // a thousand speakers
    TabCompleter::Sources sources;
    sources.nicks = &nicks;

    bool met = true;
    std::printf("Tab completion among %d nicks (median of %d runs):\n", nickCount, runs);
    const struct
    {
        const char* what;
        QString line;
    } cases[] = {{"prefix matching every nick", "ni"},
                 {"prefix matching 100 nicks", "hello nick001"},
                 {"prefix matching one nick", "NICK04242"}};
    for (const auto& each : cases) {
        const double ms = completionMs(sources, each.line);
        const bool ok = ms < 1.0;
        met = met && ok;
        std::printf("  %-28s %8.3f ms  %s\n", each.what, ms, ok ? "(target < 1 ms met)" : "(target < 1 ms MISSED)");
    }
    return met ? 0 : 1;
}
