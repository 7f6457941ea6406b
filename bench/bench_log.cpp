// Cost of logging a line: formatting it (LogLine::format), handing it to the
// LogWriter on the GUI thread (append), and the whole way until it is on
// disk (stop() returns once every line is written), for 100,000 lines to one
// conversation and spread over 20. Each figure is given in wall-clock time
// and in CPU time (of the GUI thread; of the whole process, the writing
// thread included, for "until written"): on a busy machine the CPU time is
// the one to compare.
#include "clock.h"
#include "logline.h"
#include "logwriter.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVector>

#include <cstdio>
#include <ctime>

namespace {

constexpr int Lines = 100000;

qint64 cpuNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Wall-clock and CPU time of one stretch.
class Stopwatch
{
public:
    explicit Stopwatch(clockid_t cpuClock = CLOCK_THREAD_CPUTIME_ID)
        : cpuClock(cpuClock)
        , cpuStart(cpuNs(cpuClock))
    {
        wall.start();
    }
    QByteArray perLine() const
    {
        return QString::asprintf("%7.1f ns/line (CPU %6.1f)", double(wall.nsecsElapsed()) / Lines,
                                 double(cpuNs(cpuClock) - cpuStart) / Lines)
            .toUtf8();
    }

private:
    clockid_t cpuClock;
    qint64 cpuStart;
    QElapsedTimer wall;
};

void run(const QString& folder, int files, const QStringList& lines)
{
    QVector<QString> paths;
    const QString sub = QStringLiteral("%1/%2").arg(folder).arg(files);
    for (int f = 0; f < files; ++f)
        paths.append(QStringLiteral("%1/#chan%2.log").arg(sub).arg(f));

    const Stopwatch total(CLOCK_PROCESS_CPUTIME_ID);
    LogWriter writer(Clock::system());
    const Stopwatch gui;
    for (int i = 0; i < Lines; ++i)
        writer.append(paths.at(i % files), lines.at(i));
    const QByteArray append = gui.perLine();
    writer.stop();
    const QByteArray written = total.perLine();

    qint64 bytes = 0;
    int count = 0;
    for (QDirIterator it(sub, QDir::Files); it.hasNext(); ++count)
        bytes += QFileInfo(it.next()).size();
    std::printf("%2d conversation(s): append %s, until written %s; %.1f MiB in %d files\n", files, append.constData(),
                written.constData(), bytes / 1048576.0, count);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    // Times as the IRC layer gives them: server time in UTC, or the local
    // time of arrival.
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const QDateTime local = QDateTime::currentDateTime();
    std::printf("%d lines\n", Lines);
    {
        const Stopwatch watch;
        for (int i = 0; i < Lines; ++i)
            LogLine::stamp(utc.addMSecs(i));
        std::printf("stamp of a UTC time:    %s\n", watch.perLine().constData());
    }
    {
        const Stopwatch watch;
        for (int i = 0; i < Lines; ++i)
            LogLine::stamp(local);
        std::printf("stamp of a local time:  %s\n", watch.perLine().constData());
    }

    QStringList lines;
    lines.reserve(Lines);
    {
        const Stopwatch watch;
        for (int i = 0; i < Lines; ++i) {
            lines.append(LogLine::format(utc.addMSecs(i), LogLine::Message, QStringLiteral("nick%1").arg(i % 1000),
                                         QStringLiteral("\x02message\x02 number %1 of the flood, with some \x03"
                                                        "04colour\x03 and text to make it a usual length")
                                             .arg(i)));
        }
        std::printf("format a message:       %s\n", watch.perLine().constData());
    }
    run(dir.path(), 1, lines);
    run(dir.path(), 20, lines);
    return 0;
}
