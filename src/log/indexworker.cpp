#include "indexworker.h"

#include "freedmemory.h"
#include "logfilenames.h"
#include "logline.h"
#include "searchkeys.h"
#include "sqlitedb.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int SchemaVersion = 2;
/// Lines of a check or rebuild per transaction: live batches wait at most that long.
constexpr int LinesPerStep = 50000;
constexpr qint64 ReadBytes = 1 << 20;
constexpr qint64 StatusEveryMs = 100;
/// The most text of batches that waits for the index; beyond it a batch
/// only says where its lines are.
constexpr qint64 MaxQueuedBytes = 1024 * 1024;

// A contentless full-text table: the text stays in the logs, which the
// query side reads at the offsets kept in lines. who holds the speaker's
// token, loc the conversation's (SearchKeys), so filters are index lookups.
// A log is known by its inode, which it keeps when it is rotated: the
// batches of a log and the log read from disk are never taken for each
// other, whatever was renamed meanwhile.
const char* const Schema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE convs(id INTEGER PRIMARY KEY, network TEXT NOT NULL, conversation TEXT NOT NULL,
                   UNIQUE(network, conversation));
CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL, inode INTEGER NOT NULL UNIQUE, conv INTEGER NOT NULL,
                   size INTEGER NOT NULL);
CREATE TABLE lines(id INTEGER PRIMARY KEY, file INTEGER NOT NULL, offset INTEGER NOT NULL);
CREATE VIRTUAL TABLE fts USING fts5(text, who, loc, content='', columnsize=0,
                                    tokenize='unicode61 remove_diacritics 2');
INSERT INTO meta VALUES('version', '2');
)";

void removeIndexFiles(const QString& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

struct OnDisk
{
    quint64 inode = 0;
    qint64 size = -1;
};

OnDisk statOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {quint64(info.st_ino), qint64(info.st_size)};
}

} // namespace

// The worker thread's own state: the connection, the files known and the
// job of lines on disk still to index.
class IndexWriter
{
public:
    explicit IndexWriter(IndexWorker* owner)
        : owner(owner)
        , random(QRandomGenerator::global()->generate())
    {
    }

    void configure(bool on, const QString& folder)
    {
        if (on == enabled && folder == logs && db.isOpen())
            return;
        enabled = on;
        logs = folder;
        close();
    }
    bool canWork() const { return enabled && !logs.isEmpty(); }
    bool hasJob() const { return !job.empty(); }

    // Done for now: the pages SQLite keeps cached go, and the memory the
    // work freed goes back to the system (the thread's own heap included),
    // so that indexing a burst leaves nothing behind in the host.
    void releaseMemory()
    {
        if (db.isOpen())
            sqlite3_db_release_memory(db.handle());
        FreedMemory::releaseNow();
    }

    void apply(std::deque<IndexWorker::Task>& tasks, bool recheck, bool drop)
    {
        if (!canWork())
            return;
        if (drop) {
            close();
            removeIndexFiles(path());
        }
        if (recheck || drop || !db.isOpen() || !QFile::exists(path()))
            open();
        if (!db.isOpen())
            return;
        db.exec("BEGIN");
        for (const IndexWorker::Task& task : tasks) {
            if (task.renamedTo.isEmpty())
                append(task.file, task.inode, task.offset, task.bytes, task.length);
            else
                rename(task.renamedTo);
        }
        commit();
    }

    // One step of the job: up to LinesPerStep lines from disk.
    void step()
    {
        if (!db.isOpen())
            return;
        db.exec("BEGIN");
        int budget = LinesPerStep;
        while (budget > 0 && !job.empty()) {
            const auto& [inode, rel] = job.front();
            FileRow* row = rowOf(inode, rel);
            if (!row || catchUp(*row, -1, &budget))
                job.pop_front();
        }
        commit();
        if (job.empty()) {
            db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            db.exec("PRAGMA cache_size=-2000");
            db.exec("PRAGMA shrink_memory");
            setState(SearchIndexStatus::Ready);
        }
        report(job.empty());
    }

    void close()
    {
        statements.reset();
        db.close();
        files.clear();
        convs.clear();
        job.clear();
        status = SearchIndexStatus();
        report(true);
    }

private:
    struct FileRow
    {
        qint64 id = 0;
        quint64 inode = 0;
        QString path; // within the logs folder
        qint64 conv = 0;
        qint64 size = 0;
        qint64 lastSecond = 0; // of the last stamped line read, for lines without one
        qint64 lastKey = 0;    // of the last line indexed
    };
    struct Statements
    {
        explicit Statements(SqliteDb& db)
            : insertLine(db, "INSERT INTO lines(id, file, offset) VALUES(?1, ?2, ?3)")
            , insertText(db, "INSERT INTO fts(rowid, text, who, loc) VALUES(?1, ?2, ?3, ?4)")
            , insertFile(db, "INSERT INTO files(path, inode, conv, size) VALUES(?1, ?2, ?3, 0)")
            , setSize(db, "UPDATE files SET size = ?2 WHERE id = ?1")
            , setPath(db, "UPDATE files SET path = ?2 WHERE id = ?1")
            , insertConv(db, "INSERT INTO convs(network, conversation) VALUES(?1, ?2)")
        {
        }
        SqliteStatement insertLine, insertText, insertFile, setSize, setPath, insertConv;
    };

    QString path() const { return IndexWorker::indexPathFor(logs); }

    void commit()
    {
        if (!db.exec("COMMIT") || db.isCorrupt())
            failed();
    }

    // A damaged file or one of another version is made anew; a log that
    // shrank or went since it was indexed (edited, deleted by hand) makes
    // the index stale, and it is made anew too: the text of lines gone
    // cannot be taken out of a contentless index.
    void open()
    {
        close();
        const QString file = path();
        if (QFile::exists(file) && (!openExisting(file) || !loadKnown() || !walk(false)))
            close(); // create() puts a new one in its place
        if (!db.isOpen() && !create(file))
            return;
        status.state = status.totalBytes > 0 ? (fresh ? SearchIndexStatus::Rebuilding : SearchIndexStatus::Updating)
                                             : SearchIndexStatus::Ready;
        // A check or rebuild reads log after log, each over all its time:
        // its keys land all over the tables, which a large cache keeps in
        // memory; it is given back once the job is done (step()).
        if (!job.empty())
            db.exec("PRAGMA cache_size=-65536");
        report(true);
    }

    bool openExisting(const QString& file)
    {
        fresh = false;
        return db.open(file, SqliteDb::ReadWrite) && db.value("PRAGMA quick_check") == QLatin1String("ok")
            && db.value("SELECT value FROM meta WHERE key = 'version'") == QString::number(SchemaVersion) && prepare();
    }

    bool create(const QString& file)
    {
        fresh = true;
        ++owner->fileGeneration;
        QDir().mkpath(QFileInfo(file).absolutePath());
        // Made under another name and renamed into place with its tables,
        // so a search never opens an index without them.
        const QString building = file + QLatin1String(".new");
        removeIndexFiles(building);
        removeIndexFiles(file);
        {
            SqliteDb made;
            if (made.open(building, SqliteDb::ReadWrite) && made.exec(Schema))
                made.close();
        }
        const bool placed
            = std::rename(QFile::encodeName(building).constData(), QFile::encodeName(file).constData()) == 0;
        if (!placed || !db.open(file, SqliteDb::Existing) || !prepare() || !walk(true)) {
            const QString reason = db.error();
            close();
            status.state = SearchIndexStatus::Failed;
            status.problem = reason;
            report(true);
            return false;
        }
        return true;
    }

    bool prepare()
    {
        // What is lost in a crash is rebuilt from the logs.
        db.exec("PRAGMA journal_mode=WAL");
        db.exec("PRAGMA synchronous=OFF");
        // The write-ahead log is cut back after each checkpoint: it would
        // otherwise keep the size of the largest step of a rebuild.
        db.exec("PRAGMA journal_size_limit=4194304");
        statements = std::make_unique<Statements>(db);
        return statements->insertLine.isValid() && statements->insertText.isValid();
    }

    bool loadKnown()
    {
        SqliteStatement conv(db, "SELECT id, network, conversation FROM convs");
        while (conv.next())
            convs.insert(conv.text(1) + QLatin1Char('\n') + conv.text(2), conv.int64(0));
        SqliteStatement file(db, "SELECT id, path, inode, conv, size FROM files");
        while (file.next())
            files.insert(
                quint64(file.int64(2)),
                FileRow{file.int64(0), quint64(file.int64(2)), file.text(1), file.int64(3), file.int64(4), 0, 0});
        return conv.done() && file.done();
    }

    // The logs on disk against what the index holds: what grew is the job;
    // false when a log shrank or went.
    bool walk(bool all)
    {
        QHash<quint64, QPair<QString, qint64>> onDisk; // inode: path, size
        QDirIterator folders(logs, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        while (folders.hasNext()) {
            const QString folder = folders.next();
            QDirIterator logFiles(folder, {QStringLiteral("*.log")}, QDir::Files | QDir::NoSymLinks);
            while (logFiles.hasNext()) {
                const QString file = logFiles.next();
                const OnDisk found = statOf(file);
                if (found.inode)
                    onDisk.insert(found.inode, {relative(file), found.size});
            }
        }
        if (!all) {
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                const auto disk = onDisk.constFind(it.key());
                if (disk == onDisk.cend() || disk->second < it->size)
                    return false;
            }
        }
        status.doneBytes = status.totalBytes = 0;
        for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it) {
            const qint64 known = files.value(it.key()).size;
            if (it->second > known) {
                job.push_back({it.key(), it->first});
                status.totalBytes += it->second - known;
            }
        }
        return true;
    }

    // LOGS/FOLDER/NAME.log to FOLDER/NAME.log; empty for any other path.
    QString relative(const QString& file) const
    {
        const QString rel = QDir(logs).relativeFilePath(file);
        if (rel.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(rel) || rel.count(QLatin1Char('/')) != 1)
            return QString();
        return rel;
    }

    FileRow* rowOf(quint64 inode, const QString& rel)
    {
        auto it = files.find(inode);
        if (it != files.end())
            return &*it;
        if (rel.isEmpty())
            return nullptr;
        const int slash = rel.indexOf(QLatin1Char('/'));
        const QString network = LogFileNames::decode(rel.left(slash));
        // The first dot of a log's name starts ".log" or a rotation date.
        const QString conversation = LogFileNames::decode(rel.mid(slash + 1).section(QLatin1Char('.'), 0, 0));
        const qint64 conv = convId(network, conversation);
        Statements& s = *statements;
        s.insertFile.bind(1, rel);
        s.insertFile.bind(2, qint64(inode));
        s.insertFile.bind(3, conv);
        if (!s.insertFile.run())
            return nullptr;
        return &*files.insert(inode, FileRow{sqlite3_last_insert_rowid(db.handle()), inode, rel, conv, 0, 0, 0});
    }

    qint64 convId(const QString& network, const QString& conversation)
    {
        const QString key = network + QLatin1Char('\n') + conversation;
        if (const auto it = convs.constFind(key); it != convs.cend())
            return *it;
        statements->insertConv.bind(1, network);
        statements->insertConv.bind(2, conversation);
        statements->insertConv.run();
        const qint64 id = sqlite3_last_insert_rowid(db.handle());
        convs.insert(key, id);
        return id;
    }

    // Lines before offset that the index has not seen are read from disk
    // first (and the batch's own when it came without them, length bytes);
    // lines it has seen (a check read them already) are skipped.
    void append(const QString& file, quint64 inode, qint64 offset, const QByteArray& bytes, qint64 length)
    {
        FileRow* row = rowOf(inode, relative(file));
        if (!row)
            return;
        if (offset + length > row->size)
            catchUp(*row, offset + length, nullptr);
        const qint64 end = offset + bytes.size();
        const qint64 skip = row->size - offset;
        if (end <= row->size || skip < 0)
            return; // seen already, or what comes before could not be read
        indexLines(*row, bytes.constData() + skip, bytes.size() - skip, row->size, nullptr);
        saveSize(*row);
    }

    // The renamed log is the same file: only its name changes.
    void rename(const QString& renamedTo)
    {
        const QString to = relative(renamedTo);
        const auto it = files.find(statOf(renamedTo).inode);
        if (it == files.end() || to.isEmpty())
            return;
        it->path = to;
        statements->setPath.bind(1, it->id);
        statements->setPath.bind(2, to);
        statements->setPath.run();
    }

    // The row's log, found by its inode: at its name, or renamed since
    // within its folder (a rotation the index has not been told of yet).
    bool openLog(const FileRow& row, QFile& file)
    {
        const QString at = QDir(logs).filePath(row.path);
        const quint64 inode = row.inode;
        if (statOf(at).inode != inode) {
            QDirIterator siblings(QFileInfo(at).path(), {QStringLiteral("*.log")}, QDir::Files | QDir::NoSymLinks);
            QString found;
            while (found.isEmpty() && siblings.hasNext()) {
                const QString sibling = siblings.next();
                if (statOf(sibling).inode == inode)
                    found = sibling;
            }
            if (found.isEmpty())
                return false;
            file.setFileName(found);
        } else {
            file.setFileName(at);
        }
        return file.open(QIODevice::ReadOnly);
    }

    // Reads the row's log from the indexed size up to upTo (-1: its end),
    // at most *budget lines when given; true when it reached the end.
    bool catchUp(FileRow& row, qint64 upTo, int* budget)
    {
        QFile file;
        if (!openLog(row, file) || !file.seek(row.size))
            return true;
        const qint64 end = upTo < 0 ? file.size() : qMin(upTo, file.size());
        while (row.size < end && (!budget || *budget > 0) && !owner->quitting) {
            const QByteArray chunk = file.read(qMin(ReadBytes, end - row.size));
            if (chunk.isEmpty())
                break;
            const qint64 used = indexLines(row, chunk.constData(), chunk.size(), row.size, budget);
            if (used == 0)
                break; // a last line without its line break yet
            status.doneBytes += used;
            if (!file.seek(row.size))
                break;
            reportSometimes();
        }
        saveSize(row);
        return row.size >= end || !budget || *budget > 0;
    }

    // Indexes the whole lines of data (which starts at offset of the file);
    // returns the bytes used and moves row.size past them.
    qint64 indexLines(FileRow& row, const char* data, qint64 size, qint64 offset, int* budget)
    {
        qint64 pos = 0;
        while (pos < size && (!budget || *budget > 0)) {
            const char* nl = static_cast<const char*>(memchr(data + pos, '\n', size_t(size - pos)));
            if (!nl)
                break;
            const qint64 length = nl - (data + pos);
            if (length > 0)
                indexLine(row, QString::fromUtf8(data + pos, int(length)), offset + pos);
            pos += length + 1;
            if (budget)
                --*budget;
        }
        row.size = offset + pos;
        return pos;
    }

    void indexLine(FileRow& row, const QString& line, qint64 offset)
    {
        const qint64 second = SearchKeys::secondOfStamp(line);
        if (second >= 0)
            row.lastSecond = second;
        LogLine::Kind kind = LogLine::Event;
        QString nick, text;
        if (second < 0 || !LogLine::split(line.mid(LogLine::StampLength + 1), &kind, &nick, &text))
            text = second < 0 ? line : line.mid(LogLine::StampLength + 1);
        Statements& s = *statements;
        const qint64 base = SearchKeys::keyOfSecond(row.lastSecond);
        // Lines of one second share its key's upper bits. A log's lines of
        // one second take numbers one after the other, so they keep their
        // order; its first line of a second starts at a number of its own
        // (in the lower half: the others of the second follow it), and a
        // number taken (another log's line of that second) moves it on.
        qint64 key = (row.lastKey & ~SearchKeys::SequenceMask) == base && row.lastKey
            ? row.lastKey + 1
            : base | random.bounded(quint32(SearchKeys::SequenceMask >> 1));
        for (int attempt = 0;; ++attempt) {
            s.insertLine.bind(1, key);
            s.insertLine.bind(2, row.id);
            s.insertLine.bind(3, offset);
            if (s.insertLine.run())
                break;
            if ((s.insertLine.code() & 0xFF) != SQLITE_CONSTRAINT || attempt == 64)
                return;
            key = base | ((key + 1) & SearchKeys::SequenceMask);
        }
        row.lastKey = key;
        s.insertText.bind(1, key);
        s.insertText.bind(2, text);
        s.insertText.bind(3, nick.isEmpty() ? QString() : nickOf(nick));
        s.insertText.bind(4, SearchKeys::conversationToken(row.conv));
        s.insertText.run();
    }

    QString nickOf(const QString& nick)
    {
        auto it = nickTokens.constFind(nick);
        if (it == nickTokens.cend()) {
            if (nickTokens.size() > 10000)
                nickTokens.clear();
            it = nickTokens.insert(nick, SearchKeys::nickToken(nick));
        }
        return *it;
    }

    void saveSize(const FileRow& row)
    {
        statements->setSize.bind(1, row.id);
        statements->setSize.bind(2, row.size);
        statements->setSize.run();
    }

    // A write that fails on a damaged file makes it anew at the next pass.
    void failed()
    {
        if (db.isCorrupt())
            removeIndexFiles(path());
        db.exec("ROLLBACK");
        close();
    }

    void setState(SearchIndexStatus::State state)
    {
        if (status.state != state) {
            status.state = state;
            report(true);
        }
    }

    void reportSometimes()
    {
        if (!sinceReport.isValid() || sinceReport.elapsed() >= StatusEveryMs)
            report(true);
    }

    void report(bool now)
    {
        if (!now)
            return;
        sinceReport.start();
        if (owner->sink)
            owner->sink(status);
    }

    IndexWorker* const owner;
    bool enabled = false;
    QString logs;
    SqliteDb db;
    std::unique_ptr<Statements> statements;
    bool fresh = false;
    QHash<quint64, FileRow> files; // by inode
    QHash<QString, qint64> convs;  // "network\nconversation" to id
    QHash<QString, QString> nickTokens;
    std::deque<std::pair<quint64, QString>> job; // inode, path within the logs folder
    QRandomGenerator random;                     // where a second's numbers start
    SearchIndexStatus status;
    QElapsedTimer sinceReport;
};

IndexWorker::IndexWorker(StatusSink sink)
    : sink(std::move(sink))
{
    thread.reset(QThread::create([this] { run(); }));
    thread->setObjectName(QStringLiteral("SearchIndex"));
    thread->start();
}

IndexWorker::~IndexWorker()
{
    stop();
}

QString IndexWorker::indexPathFor(const QString& logsFolder)
{
    return QFileInfo(logsFolder).absolutePath() + QLatin1String("/logsearch.sqlite");
}

void IndexWorker::configure(bool on, const QString& folder)
{
    QMutexLocker lock(&mutex);
    if (on == enabled && folder == logsFolder)
        return;
    enabled = on;
    logsFolder = folder;
    configChanged = true;
    wake.notify_one();
}

void IndexWorker::recheck()
{
    QMutexLocker lock(&mutex);
    recheckWanted = true;
    wake.notify_one();
}

void IndexWorker::rebuild()
{
    QMutexLocker lock(&mutex);
    dropWanted = true;
    wake.notify_one();
}

bool IndexWorker::waitForIdle(int msecs)
{
    QMutexLocker lock(&mutex);
    ++idleWaiters;
    wake.notify_one(); // a settling worker goes on at once
    const auto done = qScopeGuard([this] { --idleWaiters; });
    QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(msecs));
    while (working || !tasks.empty() || hasJob || configChanged || recheckWanted || dropWanted) {
        if (stopping && !working && tasks.empty())
            return true;
        if (!idle.wait(&mutex, deadline))
            return false;
    }
    return true;
}

void IndexWorker::stop()
{
    {
        QMutexLocker lock(&mutex);
        if (stopping)
            return;
        stopping = true;
        // What waits is on disk already: the next check reads it from there,
        // so the host never waits for it when it unloads the plug-in.
        tasks.clear();
        wake.notify_one();
    }
    quitting = true;
    thread->wait();
}

void IndexWorker::appended(const QString& file, quint64 inode, qint64 offset, const QByteArray& bytes)
{
    push(Task{file, QString(), inode, offset, bytes});
}

void IndexWorker::renamed(const QString& file, const QString& renamedTo)
{
    push(Task{file, renamedTo, 0, 0, QByteArray()});
}

void IndexWorker::push(Task&& task)
{
    QMutexLocker lock(&mutex);
    if (stopping || !enabled)
        return;
    // Behind a flood the batches' text is not kept: the index reads those
    // lines from the log instead, so what waits stays small.
    if (queuedBytes > MaxQueuedBytes && task.renamedTo.isEmpty()) {
        task.length = task.bytes.size();
        task.bytes = QByteArray();
    }
    queuedBytes += task.bytes.size();
    tasks.push_back(std::move(task));
    ++pushes;
    wake.notify_one();
}

// Lines that come in a burst (a bouncer's replay, a flood) are indexed
// after it, not against it: on a machine of two cores the index's thread
// would take its time from the host's painting. They wait until the log
// writers have handed in nothing for settleMs, longer than the writers'
// second between batches (at most maxSettleMs), unless
// something else is asked of the index or someone waits for it. Called with
// the mutex held.
void IndexWorker::settle()
{
    if (tasks.empty())
        return;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (stopping || idleWaiters > 0 || hasJob || configChanged || recheckWanted || dropWanted)
            return;
        const qint64 left = maxSettleMs - waited.elapsed();
        if (left <= 0)
            return;
        const quint64 seen = pushes;
        if (!wake.wait(&mutex, QDeadlineTimer(qMin<qint64>(settleMs, left))) && pushes == seen)
            return; // quiet for settleMs
    }
}

void IndexWorker::run()
{
    // Qt's LowPriority changes nothing for a thread of the normal Linux
    // scheduling class; a niceness does: the host's threads come first,
    // and a rebuild still goes on on a busy machine.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    IndexWriter writer(this);
    bool worked = false; // since the memory was last released
    for (;;) {
        std::deque<Task> batch;
        bool recheck = false;
        bool drop = false;
        {
            QMutexLocker lock(&mutex);
            working = false;
            hasJob = writer.hasJob() && writer.canWork();
            if (!hasJob && tasks.empty()) {
                if (worked) {
                    worked = false;
                    lock.unlock();
                    writer.releaseMemory();
                    lock.relock();
                    continue; // anything handed in meanwhile goes first
                }
                idle.notify_all();
            }
            while (tasks.empty() && !configChanged && !recheckWanted && !dropWanted && !stopping && !hasJob)
                wake.wait(&mutex);
            if (stopping && tasks.empty())
                break;
            settle();
            if (stopping && tasks.empty())
                break;
            working = true;
            batch.swap(tasks);
            queuedBytes = 0;
            if (configChanged)
                writer.configure(enabled, logsFolder);
            recheck = recheckWanted;
            drop = dropWanted;
            configChanged = recheckWanted = dropWanted = false;
        }
        writer.apply(batch, recheck, drop);
        if (writer.hasJob() && !stopping)
            writer.step();
        worked = true;
    }
    writer.close();
    QMutexLocker lock(&mutex);
    working = hasJob = false;
    idle.notify_all();
}
