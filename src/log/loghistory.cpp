#include "loghistory.h"

#include "logline.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace {

constexpr qint64 BlockSize = 16 * 1024;

} // namespace

LogHistoryLine LogHistory::parse(const QString& line)
{
    if (line.size() > LogLine::StampLength && line.at(LogLine::StampLength) == QLatin1Char(' ')) {
        const QDateTime time
            = QDateTime::fromString(line.left(LogLine::StampLength), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (time.isValid())
            return {time, LogLine::oneLine(line.mid(LogLine::StampLength + 1))};
    }
    return {QDateTime(), LogLine::oneLine(line)};
}

QVector<LogHistoryLine> LogHistory::lastLines(const QString& path, int count)
{
    const QStringList raw = lastRawLines(path, count);
    QVector<LogHistoryLine> out;
    out.reserve(raw.size());
    for (const QString& line : raw)
        out.append(parse(line));
    return out;
}

QStringList LogHistory::lastRawLines(const QString& path, int count)
{
    QStringList out;
    // Only a regular file: opening a FIFO would wait for a writer.
    QFile file(path);
    if (count <= 0 || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.isSequential())
        return out;

    // Blocks from the end, until the text read holds count line breaks
    // before its last line (so count whole lines), or the start, or the cap.
    const qint64 size = file.size();
    QByteArray tail;
    qint64 start = size;
    const auto enoughLines = [&tail, count] {
        // A break at the very end ends the last line; it does not start one.
        const int breaks = tail.count('\n') - (tail.endsWith('\n') ? 1 : 0);
        return breaks >= count;
    };
    while (start > 0 && size - start < MaxBytes && !enoughLines()) {
        const qint64 length = qMin(BlockSize, qMin(start, MaxBytes - (size - start)));
        start -= length;
        if (!file.seek(start))
            return out;
        const QByteArray block = file.read(length);
        if (block.size() != length)
            return out;
        tail.prepend(block);
    }

    QList<QByteArray> lines = tail.split('\n');
    // Unless the start of the file was read, the first piece may be the end
    // of an earlier line.
    if (start > 0 && !lines.isEmpty())
        lines.removeFirst();
    QStringList reversed;
    for (int i = lines.size() - 1; i >= 0 && reversed.size() < count; --i) {
        QByteArray bytes = lines.at(i);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.isEmpty())
            continue;
        reversed.append(QString::fromUtf8(bytes));
    }
    out.reserve(reversed.size());
    for (int i = reversed.size() - 1; i >= 0; --i)
        out.append(reversed.at(i));
    return out;
}
