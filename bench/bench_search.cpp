// Search across the logs: generates a log tree (1,000,000 lines by default,
// over 4 networks of 25 conversations), builds the index from it as the
// page does for a missing index, while a timer on the GUI thread ticks
// every 5 ms (its worst gap says whether the host would stall), then times
// word, phrase and filtered queries (the first 50 results, from search()
// to the answer on the GUI thread; the median of 9 runs) and compares the
// index's size with the logs'.
//   bench_search [--lines N] [--folder DIR] [--live]   (DIR: keep the tree there)
// --live first gives the cost of indexing 100,000 lines of a flood as they are logged.
#include "clock.h"
#include "logfilenames.h"
#include "logline.h"
#include "logwriter.h"
#include "searchindex.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int Networks = 4;
constexpr int Conversations = 25;

QStringList vocabulary()
{
    // Pseudo-words of 3 to 9 letters; drawn with a skew, so a few are common.
    QRandomGenerator random(7);
    QStringList words;
    for (int i = 0; i < 5000; ++i) {
        QString word;
        const int length = 3 + int(random.bounded(7));
        for (int c = 0; c < length; ++c)
            word += QChar('a' + int(random.bounded(26)));
        words.append(word);
    }
    words[0] = QStringLiteral("hello");
    words[1] = QStringLiteral("world");
    words[4990] = QStringLiteral("quasar"); // drawn rarely
    return words;
}

qint64 generate(const QString& root, int lines)
{
    const QStringList words = vocabulary();
    QRandomGenerator random(11);
    const LogFileNames names(root);
    QVector<QFile*> files;
    for (int n = 0; n < Networks; ++n) {
        for (int c = 0; c < Conversations; ++c) {
            const QString path
                = names.filePathInFolder(QStringLiteral("net%1").arg(n), QStringLiteral("#chan%1").arg(c));
            QDir().mkpath(QFileInfo(path).path());
            auto* file = new QFile(path);
            file->open(QIODevice::WriteOnly | QIODevice::Truncate);
            files.append(file);
        }
    }
    QDateTime time(QDate(2025, 1, 1), QTime(0, 0), Qt::LocalTime);
    for (int i = 0; i < lines; ++i) {
        QStringList said;
        const int count = 4 + int(random.bounded(10));
        for (int w = 0; w < count; ++w) {
            const double u = random.generateDouble();
            said.append(words.at(int(u * u * u * words.size())));
        }
        const QString line = LogLine::format(time, LogLine::Message, QStringLiteral("nick%1").arg(random.bounded(200)),
                                             said.join(' '));
        files.at(int(random.bounded(files.size())))->write(line.toUtf8() + '\n');
        if (i % 3 == 0)
            time = time.addSecs(20);
    }
    qint64 bytes = 0;
    for (QFile* file : files) {
        bytes += file->size();
        delete file;
    }
    return bytes;
}

qint64 indexBytes(const QString& path)
{
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

// ms from search() to the answer; the hits' count in *hits.
double timeQuery(SearchIndex& index, const QString& typed, int* hits)
{
    QVector<double> runs;
    for (int run = 0; run < 9; ++run) {
        QEventLoop loop;
        SearchResult result;
        const auto connection = QObject::connect(&index, &SearchIndex::found, &loop, [&](const SearchResult& r) {
            result = r;
            loop.quit();
        });
        QElapsedTimer timer;
        timer.start();
        index.search(SearchQuery::parse(typed));
        loop.exec();
        runs.append(timer.nsecsElapsed() / 1e6);
        QObject::disconnect(connection);
        *hits = result.hits.size();
    }
    std::sort(runs.begin(), runs.end());
    return runs.at(runs.size() / 2);
}

// The cost of indexing as lines are logged: 100,000 lines of a flood through
// a log writer, with and without the index fed, in CPU time of the whole
// process (the GUI thread's part, handing lines to the writer, is the same
// either way: the writer's thread hands its batches to the index).
void liveCost(const QString& root)
{
    for (const bool indexed : {false, true}) {
        const QString folder = root + (indexed ? "/live-indexed" : "/live-plain");
        const QString logs = LogFileNames(folder).logsFolder();
        SearchIndex index;
        index.setEnabled(indexed);
        index.setLogsFolder(logs);
        index.waitForIdle();
        QElapsedTimer wall;
        wall.start();
        const std::clock_t cpuStart = std::clock();
        {
            LogWriter writer(Clock::system());
            writer.setFeed(indexed ? index.feed() : nullptr);
            const QString file
                = LogFileNames(folder).filePath(QStringLiteral("flood.example"), QStringLiteral("#flood"));
            const QDateTime time = QDateTime::currentDateTime();
            for (int i = 0; i < 100000; ++i)
                writer.append(file,
                              LogLine::format(time, LogLine::Message, QStringLiteral("flooder%1").arg(i % 50),
                                              QStringLiteral("message %1 of the flood with some words in it").arg(i)));
        }
        index.waitForIdle();
        std::printf("100,000 flood lines logged%s: %.0f ms wall, %.0f ms CPU of the process\n",
                    indexed ? " and indexed" : " (no index)  ", wall.nsecsElapsed() / 1e6,
                    double(std::clock() - cpuStart) * 1000 / CLOCKS_PER_SEC);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int lines = 1000000;
    QString folder;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--lines"))
            lines = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--folder"))
            folder = args.at(i + 1);
    }
    QTemporaryDir temporary;
    const QString root = folder.isEmpty() ? temporary.path() : folder;
    const QString logs = LogFileNames(root).logsFolder();

    if (args.contains(QLatin1String("--live")))
        liveCost(root);
    QElapsedTimer step;
    step.start();
    const qint64 logBytes = generate(root, lines);
    std::printf("generated %d lines (%.1f MiB of logs) in %.1f s\n", lines, logBytes / 1048576.0,
                step.elapsed() / 1000.0);

    SearchIndex index;
    // A kept tree is indexed anew too.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(QFileInfo(logs).path() + QStringLiteral("/logsearch.sqlite") + QLatin1String(suffix));
    // The GUI thread's ticks while the index is made.
    QElapsedTimer sinceTick;
    qint64 worstGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            worstGap = std::max(worstGap, sinceTick.elapsed());
        sinceTick.start();
    });
    ticker.start(5);
    QEventLoop built;
    QObject::connect(&index, &SearchIndex::statusChanged, &built, [&](const SearchIndexStatus& status) {
        if (status.state == SearchIndexStatus::Ready || status.state == SearchIndexStatus::Failed)
            built.quit();
    });
    step.restart();
    const std::clock_t cpuStart = std::clock();
    index.setLogsFolder(logs);
    built.exec();
    index.waitForIdle();
    const double rebuildS = step.elapsed() / 1000.0;
    const double rebuildCpuS = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    ticker.stop();
    const qint64 size = indexBytes(index.indexPath());
    std::printf(
        "rebuild: %.1f s (CPU of the process %.1f s; target <= 30 s), worst GUI tick gap %lld ms (target "
        "<= 50 ms)\n",
        rebuildS, rebuildCpuS, worstGap);
    std::printf("index: %.1f MiB, %.2fx the logs (target <= 1.5x)\n", size / 1048576.0, double(size) / logBytes);

    const struct
    {
        const char* what;
        const char* typed;
        double target;
    } queries[] = {
        {"common word", "hello", 100},
        {"two words", "hello world", 100},
        {"rare word", "quasar", 100},
        {"no such word", "zzzzzz", 100},
        {"common word, old lines", "hello before:2025-01-03", 100},
        {"word from a nick", "from:nick7 hello", 100},
        {"word in a channel", "in:#chan3 network:net1 world", 100},
        {"phrase", "\"hello world\"", 300},
        {"filters only", "after:2025-01-20 before:2025-01-22", 100},
    };
    for (const auto& query : queries) {
        int hits = 0;
        const double ms = timeQuery(index, QString::fromUtf8(query.typed), &hits);
        std::printf("%-24s %-36s %7.1f ms  %3d hits  (target <= %.0f ms)\n", query.what, query.typed, ms, hits,
                    query.target);
    }
    return 0;
}
