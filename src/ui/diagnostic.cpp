#include "diagnostic.h"

#include "safetext.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray diagnosticText(const QString& line)
{
    // Most lines are printable ASCII without a backslash: nothing to escape.
    if (std::all_of(line.cbegin(), line.cend(), [](QChar c) {
            const ushort u = c.unicode();
            return u >= 0x20 && u < 0x7f && u != '\\';
        }))
        return line.toLatin1();
    QString escaped;
    escaped.reserve(line.size());
    for (const QChar c : line) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c.category() == QChar::Other_Control)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (SafeText::isHidden(c.unicode()))
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped.toLocal8Bit();
}

// Why the lines are written the way they are:
//
// Standard output is the host's as well, and often shared further (a
// terminal with the shell that started the host). O_NONBLOCK belongs to the
// open file description, which dup() shares, so setting it, even on a dup,
// would make the host's own writes fail with EAGAIN, and the shell's. The
// flag is left alone; instead:
// - a socket is written with send(MSG_DONTWAIT), non-blocking for this one
//   call (MSG_NOSIGNAL too: a reader gone is not a reason to die);
// - anything else is asked with poll() and no time-out whether it takes
//   more, and then gets at most PIPE_BUF bytes of whole lines. A pipe that
//   reports POLLOUT has room for PIPE_BUF bytes, and a write of that size is
//   atomic, so it neither blocks nor tears a line. (A terminal reports
//   POLLOUT when it has room too; another thread of the host writing
//   between the poll and the write is the one case left that may wait.)
// - a regular file never waits for a reader: everything goes in one write.
// A short write (a socket, or a descriptor someone else made non-blocking)
// leaves the rest of its last line to go first next time, so that no line
// is ever torn by the lines after it.
//
// No stdio: its buffer is shared with the host, and fflush() blocks.

static_assert(maxDiagnosticLine <= PIPE_BUF, "a line must go out in one atomic write");

namespace {

std::recursive_mutex mutex; // printDiagnostic may be called from any thread
QByteArray waiting;         // whole lines, for the end of the pass
int waitingLines = 0;
QByteArray unfinished; // the rest of a line a short write began
qint64 dropped = 0;
constexpr int maxWaiting = 64 * 1024;

enum class Outcome { All, Some, None };

// Writes what fits without waiting; sets *written.
Outcome writeSome(int fd, const char* data, qint64 size, bool socket, qint64* written)
{
    *written = 0;
    ssize_t n;
    if (socket) {
        do
            n = ::send(fd, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
    } else {
        pollfd ready = {fd, POLLOUT, 0};
        int polled;
        do
            polled = ::poll(&ready, 1, 0);
        while (polled < 0 && errno == EINTR);
        // POLLERR: a pipe whose reader is gone; writing would raise SIGPIPE.
        if (polled <= 0 || !(ready.revents & POLLOUT) || (ready.revents & (POLLERR | POLLNVAL)))
            return Outcome::None;
        do
            n = ::write(fd, data, size_t(size));
        while (n < 0 && errno == EINTR);
    }
    if (n <= 0)
        return Outcome::None;
    *written = n;
    return n == size ? Outcome::All : Outcome::Some;
}

// The longest run of whole lines from `from` that takes at most `limit`
// bytes (one line at least: no line is longer than PIPE_BUF).
qint64 wholeLines(const QByteArray& lines, qint64 from, qint64 limit)
{
    if (lines.size() - from <= limit)
        return lines.size() - from;
    const qint64 end = lines.lastIndexOf('\n', int(from + limit - 1));
    return end >= from ? end + 1 - from : lines.indexOf('\n', int(from)) + 1 - from;
}

// Writes the lines waiting, without blocking; what does not fit is dropped
// and counted. Called with the mutex held.
void writeWaiting()
{
    const int fd = STDOUT_FILENO;
    struct stat status;
    if (::fstat(fd, &status) != 0) { // standard output closed
        dropped += waitingLines;
        waiting.clear();
        waitingLines = 0;
        return;
    }
    const bool socket = S_ISSOCK(status.st_mode);
    const qint64 limit = S_ISREG(status.st_mode) || socket ? LLONG_MAX : PIPE_BUF;
    qint64 written = 0;

    if (!unfinished.isEmpty()) {
        const Outcome outcome = writeSome(fd, unfinished.constData(), unfinished.size(), socket, &written);
        unfinished.remove(0, int(written));
        if (outcome != Outcome::All) {
            dropped += waitingLines;
            waiting.clear();
            waitingLines = 0;
            return;
        }
    }
    if (waiting.isEmpty())
        return;
    int notice = 0; // the notice's length, when it leads the lines
    if (dropped > 0) {
        const QByteArray line = diagnosticText(
            QStringLiteral("(%1 diagnostic lines dropped: standard output was not being read)").arg(dropped));
        waiting.prepend(line + '\n');
        notice = line.size() + 1;
    }

    qint64 at = 0;
    while (at < waiting.size()) {
        const qint64 size = wholeLines(waiting, at, limit);
        const Outcome outcome = writeSome(fd, waiting.constData() + at, size, socket, &written);
        const qint64 end = at + written;
        if (written > 0 && at < notice)
            dropped = 0; // the notice began, so it goes out whole
        if (outcome == Outcome::All) {
            at = end;
            continue;
        }
        if (outcome == Outcome::Some) {
            const qint64 lineEnd = waiting.indexOf('\n', int(end - 1)) + 1;
            if (lineEnd > end)
                unfinished = waiting.mid(int(end), int(lineEnd - end));
            at = lineEnd;
        }
        const QByteArray rest = waiting.mid(int(qMax<qint64>(at, notice)));
        dropped += rest.count('\n');
        break;
    }
    waiting.clear();
    waitingLines = 0;
}

// Writes the lines at the end of the pass of the event loop that printed.
// Its code is this library's: it goes before the library does.
class PassWrite : public QObject
{
public:
    using QObject::QObject;
    bool pending = false;
};

QPointer<PassWrite> writer;

// Called with the mutex held.
void writeAfterThisPass()
{
    if (!writer) {
        if (!QCoreApplication::instance()) {
            writeWaiting();
            return;
        }
        writer = new PassWrite;
        writer->moveToThread(QCoreApplication::instance()->thread());
        writer->setParent(QCoreApplication::instance());
    }
    if (writer->pending)
        return;
    writer->pending = true;
    QMetaObject::invokeMethod(
        writer.data(),
        [] {
            const std::lock_guard<std::recursive_mutex> lock(mutex);
            writer->pending = false;
            writeWaiting();
        },
        Qt::QueuedConnection);
}

// The line and its line feed, cut to at most maxDiagnosticLine bytes.
QByteArray printedLine(const QString& line)
{
    const QByteArray whole = diagnosticText(line) + '\n';
    if (whole.size() <= maxDiagnosticLine)
        return whole;
    // The longest beginning of the line that fits with the mark. The cut is
    // made in the text, not in its bytes, so that it splits neither an
    // escape nor a character in whatever encoding the locale has.
    const int room = maxDiagnosticLine - int(sizeof diagnosticCutMark - 1) - 1;
    int fits = 0, tooLong = line.size();
    while (tooLong - fits > 1) {
        const int middle = (fits + tooLong) / 2;
        (diagnosticText(line.left(middle)).size() <= room ? fits : tooLong) = middle;
    }
    if (fits > 0 && line.at(fits - 1).isHighSurrogate())
        --fits;
    return diagnosticText(line.left(fits)) + diagnosticCutMark + '\n';
}

// Whole lines of printable ASCII without a backslash, none too long: what
// printDiagnosticLines() may be given.
bool isPrintedForm(const QByteArray& lines)
{
    int lineStart = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const char c = lines.at(i);
        if (c == '\n') {
            if (i + 1 - lineStart > maxDiagnosticLine)
                return false;
            lineStart = i + 1;
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            return false;
        }
    }
    return lines.endsWith('\n');
}

// Lines in their printed form join the lines waiting for the end of the pass.
void queuePrinted(const QByteArray& text, int lines)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    waiting += text;
    waitingLines += lines;
    // A pass that prints more than a pipe holds writes early, so what waits
    // stays bounded whatever the pass prints.
    if (waiting.size() >= maxWaiting)
        writeWaiting();
    writeAfterThisPass();
}

} // namespace

// A flood prints three lines per message: they leave in one write per pass
// of the event loop instead of one each.
void printDiagnostic(const QString& line)
{
    queuePrinted(printedLine(line), 1);
}

void printDiagnosticLines(const QByteArray& printed)
{
    Q_ASSERT(isPrintedForm(printed));
    queuePrinted(printed, int(printed.count('\n')));
}

void flushDiagnostics()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    writeWaiting();
}

void finishDiagnostics()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    delete writer.data(); // a write still posted goes with it
    writeWaiting();
}
