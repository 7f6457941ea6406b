#include "logwriter.h"

#include "clock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <deque>

#include <sys/stat.h>

namespace {

enum class FileKind { Missing, Regular, Folder, Device, Other };

// QFileInfo cannot tell a character device (writable at once) from a FIFO
// (whose opening blocks until someone reads it).
FileKind kindOf(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return FileKind::Missing;
    if (S_ISREG(info.st_mode))
        return FileKind::Regular;
    if (S_ISDIR(info.st_mode))
        return FileKind::Folder;
    if (S_ISCHR(info.st_mode))
        return FileKind::Device;
    return FileKind::Other;
}

} // namespace

// The writing thread: takes batches in order, groups each batch's lines by
// file and appends each file's lines with one open and one write.
class LogWriterThread
{
public:
    LogWriterThread(LogWriter* writer, qint64 limit)
        : writer(writer)
        , limit(limit)
    {
        thread.reset(QThread::create([this] { run(); }));
        thread->setObjectName(QStringLiteral("LogWriter"));
        thread->start(QThread::LowPriority);
    }

    ~LogWriterThread() { finish(); }

    void push(LogWriter::Batch&& batch)
    {
        QMutexLocker lock(&mutex);
        queue.push_back(std::move(batch));
        ++handed;
        wake.notify_one();
    }

    bool waitForWritten(int msecs)
    {
        QMutexLocker lock(&mutex);
        QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(msecs));
        while (done < handed) {
            if (!idle.wait(&mutex, deadline))
                return done >= handed;
        }
        return true;
    }

    void setFeed(std::shared_ptr<LogFeed> next)
    {
        QMutexLocker lock(&mutex);
        feed = std::move(next);
    }

    // Writes what was handed, then ends and joins the thread.
    void finish()
    {
        {
            QMutexLocker lock(&mutex);
            if (stopping)
                return;
            stopping = true;
            wake.notify_one();
        }
        thread->wait();
    }

private:
    void run()
    {
        for (;;) {
            LogWriter::Batch batch;
            {
                QMutexLocker lock(&mutex);
                while (queue.empty() && !stopping)
                    wake.wait(&mutex);
                if (queue.empty())
                    return;
                batch = std::move(queue.front());
                queue.pop_front();
                currentFeed = feed;
            }
            write(batch);
            {
                QMutexLocker lock(&mutex);
                ++done;
                idle.notify_all();
            }
        }
    }

    void write(const LogWriter::Batch& batch)
    {
        for (const QString& file : batch.resumed)
            failed.remove(file);
        for (const auto& [file, bytes] : batch.files) {
            if (!failed.contains(file))
                writeFile(file, bytes, batch.today);
        }
    }

    void writeFile(const QString& path, const QByteArray& bytes, const QDate& today)
    {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            const QFileInfo info(folder);
            fail(path,
                 info.exists() && !info.isDir()
                     ? QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder))
                     : QStringLiteral("the folder %1 cannot be created").arg(QDir::toNativeSeparators(folder)));
            return;
        }
        // A log left too large (by an earlier run) is rotated before it grows.
        const QFileInfo before(path);
        if (before.isFile() && before.size() > limit && !rotate(path, today))
            return;

        const FileKind kind = kindOf(path);
        if (kind == FileKind::Folder || kind == FileKind::Other) {
            // Opening a FIFO would wait for a reader, for ever.
            fail(path,
                 kind == FileKind::Folder ? QStringLiteral("it is a folder")
                                          : QStringLiteral("it is not a regular file"));
            return;
        }
        QFile file(path);
        // A device (/dev/null) has no end to append at.
        const QIODevice::OpenMode mode
            = kind == FileKind::Device ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Append;
        if (!file.open(mode)) {
            fail(path, QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : file.errorString());
            return;
        }
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            fail(path, file.errorString());
            return;
        }
        // One fstat for the size and the file's identity (the feed tells a
        // log apart from the one that takes its name after a rotation).
        struct stat info = {};
        const bool stated = ::fstat(file.handle(), &info) == 0;
        const qint64 size = stated ? qint64(info.st_size) : file.size();
        file.close();
        if (currentFeed && stated && kind != FileKind::Device)
            currentFeed->appended(path, quint64(info.st_ino), size - bytes.size(), bytes);
        if (size > limit)
            rotate(path, today);
    }

    bool rotate(const QString& path, const QDate& today)
    {
        QString base = path;
        if (base.endsWith(QLatin1String(".log")))
            base.chop(4);
        base += QLatin1Char('.') + today.toString(QStringLiteral("yyyy-MM-dd"));
        for (int n = 0; n < 10000; ++n) {
            const QString target = base + (n ? QStringLiteral("-%1").arg(n) : QString()) + QLatin1String(".log");
            const QFileInfo info(target);
            if (info.exists() || info.isSymLink())
                continue;
            QFile file(path);
            if (!file.rename(target)) {
                fail(path,
                     QStringLiteral("it cannot be renamed to %1: %2")
                         .arg(QDir::toNativeSeparators(target), file.errorString()));
                return false;
            }
            if (currentFeed)
                currentFeed->renamed(path, target);
            QMetaObject::invokeMethod(
                writer, [w = writer, path, target] { emit w->rotated(path, target); }, Qt::QueuedConnection);
            return true;
        }
        fail(path, QStringLiteral("it cannot be renamed: every name of today is taken"));
        return false;
    }

    // The file is paused here at once (its later lines are dropped) and the
    // writer hears of it once, on its own thread.
    void fail(const QString& path, const QString& reason)
    {
        failed.insert(path);
        QMetaObject::invokeMethod(
            writer, [w = writer, path, reason] { w->failed(path, reason); }, Qt::QueuedConnection);
    }

    LogWriter* const writer;
    const qint64 limit;
    std::unique_ptr<QThread> thread;

    QMutex mutex;
    QWaitCondition wake;
    QWaitCondition idle;
    std::deque<LogWriter::Batch> queue;
    quint64 handed = 0;
    quint64 done = 0;
    bool stopping = false;

    std::shared_ptr<LogFeed> feed; // under mutex

    QSet<QString> failed;                 // the writing thread's own
    std::shared_ptr<LogFeed> currentFeed; // the writing thread's copy of feed, for the batch it writes
};

LogWriter::LogWriter(Clock* clock, qint64 rotateBytes, QObject* parent)
    : QObject(parent)
    , clock(clock)
    , limit(qMax<qint64>(1, rotateBytes))
    , timer(clock->createTimer(this))
    , writing(std::make_unique<LogWriterThread>(this, limit))
{
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, &LogWriter::flush);
}

LogWriter::~LogWriter()
{
    stop();
}

void LogWriter::append(const QString& file, const QString& line)
{
    if (stopped || file.isEmpty() || paused.contains(file))
        return;
    // Most lines go to the file the last one went to.
    if (lastFile < 0 || pending.files.at(lastFile).first != file) {
        auto known = fileIndex.constFind(file);
        if (known == fileIndex.constEnd()) {
            pending.files.append({file, QByteArray()});
            known = fileIndex.insert(file, pending.files.size() - 1);
        }
        lastFile = *known;
    }
    QByteArray& bytes = pending.files[lastFile].second;
    const int start = bytes.size();
    bytes += line.toUtf8();
    for (char* c = bytes.data() + start; c != bytes.data() + bytes.size(); ++c) {
        if (*c == '\r' || *c == '\n')
            *c = ' ';
    }
    bytes += '\n';
    if (++pending.lines >= BatchLines)
        flush();
    else if (!timer->isActive())
        timer->start(FlushDelay);
}

void LogWriter::flush()
{
    timer->stop();
    if (pending.files.isEmpty() && pending.resumed.isEmpty())
        return;
    pending.today = clock->now().toLocalTime().date();
    // What the buffers grew by beyond their lines would stay with them
    // while the search index waits to read them.
    for (auto& file : pending.files)
        file.second.squeeze();
    writing->push(std::move(pending));
    pending = Batch();
    fileIndex.clear();
    lastFile = -1;
}

bool LogWriter::waitForWritten(int msecs)
{
    return writing->waitForWritten(msecs);
}

void LogWriter::stop()
{
    if (stopped)
        return;
    flush();
    stopped = true;
    writing->finish();
}

void LogWriter::setFeed(std::shared_ptr<LogFeed> feed)
{
    writing->setFeed(std::move(feed));
}

void LogWriter::resume(const QString& file)
{
    if (stopped || !paused.remove(file))
        return;
    pending.resumed.append(file);
    if (!timer->isActive())
        timer->start(FlushDelay);
}

void LogWriter::failed(const QString& file, const QString& reason)
{
    if (paused.contains(file))
        return;
    paused.insert(file);
    emit writeFailed(file, reason);
}
