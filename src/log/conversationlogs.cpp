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
    connect(logWriter.get(), &LogWriter::writeFailed, this, &ConversationLogs::writeFailed);
}

void ConversationLogs::setClock(Clock* clock)
{
    makeWriter(clock);
    sent.setClock(clock);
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
    return LogFileNames(folder, fold).filePath(server, conversation);
}

void ConversationLogs::append(const QString& file, const QDateTime& time, LogLine::Kind kind, const QString& nick,
                              const QString& text)
{
    if (!enabled || file.isEmpty() || logWriter->isPaused(file))
        return;
    logWriter->append(file, LogLine::format(time, kind, nick, sent.mask(text)));
    pending = true;
}

// A tab closed and opened again within the batch's second would miss its
// last lines: what waits goes to the file first (a short, bounded wait, only
// when something was appended since the last time).
QVector<LogHistoryLine> ConversationLogs::history(const QString& file, int count)
{
    if (file.isEmpty())
        return {};
    if (pending) {
        logWriter->flush();
        logWriter->waitForWritten(500);
        pending = false;
    }
    return LogHistory::lastLines(file, count);
}
