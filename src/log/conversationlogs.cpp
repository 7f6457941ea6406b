#include "conversationlogs.h"

#include "clock.h"
#include "logfilenames.h"
#include "logwriter.h"

#include <QDir>

ConversationLogs::ConversationLogs(FolderSource root, Fold fold, QObject* parent)
    : QObject(parent)
    , root(std::move(root))
    , fold(std::move(fold))
    , sent(Clock::system())
{
    makeWriter(Clock::system());
}

ConversationLogs::~ConversationLogs() = default;

void ConversationLogs::makeWriter(Clock* clock)
{
    logWriter.reset(); // writes what it holds and ends its thread
    logWriter = std::make_unique<LogWriter>(clock ? clock : Clock::system());
    logWriter->setFeed(searchFeed);
    connect(logWriter.get(), &LogWriter::writeFailed, this, &ConversationLogs::writeFailed);
}

void ConversationLogs::setClock(Clock* clock)
{
    makeWriter(clock);
    sent.setClock(clock);
}

void ConversationLogs::setSearchFeed(std::shared_ptr<LogFeed> feed)
{
    searchFeed = std::move(feed);
    logWriter->setFeed(searchFeed);
}

void ConversationLogs::noteSentLine(const QString& line)
{
    if (enabled)
        sent.noteLine(line);
}

void ConversationLogs::noteSentSecret(const QString& secret)
{
    if (enabled)
        sent.noteSecret(secret);
}

QString ConversationLogs::logsFolder() const
{
    const QString folder = root ? root() : QString();
    return folder.isEmpty() ? QString() : LogFileNames(folder).logsFolder();
}

QString ConversationLogs::filePath(const QString& server, const QString& conversation) const
{
    const QString folder = root ? root() : QString();
    if (!enabled || folder.isEmpty() || conversation.isEmpty())
        return QString();
    const LogFileNames names(folder, fold);
    return folderOverride.isEmpty() ? names.filePath(server, conversation)
                                    : names.filePathInFolder(folderOverride, conversation);
}

bool ConversationLogs::takes(const QString& file) const
{
    return enabled && !file.isEmpty() && !logWriter->isPaused(file);
}

QString ConversationLogs::append(const QString& file, const QDateTime& time, LogLine::Kind kind, const QString& nick,
                                 const QString& text)
{
    if (!takes(file))
        return QString();
    const QString line = LogLine::format(time, kind, nick, sent.mask(text));
    logWriter->append(file, line);
    notePending(file);
    return line;
}

bool ConversationLogs::appendLine(const QString& file, const QString& line)
{
    if (!takes(file))
        return false;
    logWriter->append(file, sent.mask(line));
    notePending(file);
    return true;
}

// Lines go to the file a batch at a time: the last file appended to is
// compared first, so a flood into one conversation costs no look-up.
void ConversationLogs::notePending(const QString& file)
{
    if (file != lastPending) {
        pendingFiles.insert(file);
        lastPending = file;
    }
}

// A tab closed and opened again within the batch's second would miss its
// last lines: what waits goes to the file first (a short, bounded wait,
// only when something was appended to that file since the last time). A
// tab opened for a file with nothing waiting reads it at once: a bouncer's
// burst opens dozens while the writer has other files' lines in hand.
void ConversationLogs::writePending(const QString& file)
{
    if (!pendingFiles.contains(file))
        return;
    logWriter->flush();
    logWriter->waitForWritten(500);
    pendingFiles.clear();
    lastPending.clear();
}

QStringList ConversationLogs::lastLines(const QString& file, int count)
{
    if (file.isEmpty())
        return {};
    writePending(file);
    return LogHistory::lastRawLines(file, count);
}
