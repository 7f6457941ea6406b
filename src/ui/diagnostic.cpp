#include "diagnostic.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <cstdio>

QByteArray diagnosticText(const QString& line)
{
    QString escaped;
    escaped.reserve(line.size());
    for (const QChar c : line) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c.category() == QChar::Other_Control)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped.toLocal8Bit();
}

namespace {

// Flushes standard output at the end of the pass of the event loop that
// printed. Its code is this library's: it goes before the library does.
class PassFlush : public QObject
{
public:
    using QObject::QObject;
    ~PassFlush() override { std::fflush(stdout); }
    bool pending = false;
};

QPointer<PassFlush> flusher;

void flushAfterThisPass()
{
    if (!flusher) {
        if (!QCoreApplication::instance()) {
            std::fflush(stdout);
            return;
        }
        flusher = new PassFlush(QCoreApplication::instance());
    }
    if (flusher->pending)
        return;
    flusher->pending = true;
    QMetaObject::invokeMethod(
        flusher.data(),
        [] {
            flusher->pending = false;
            std::fflush(stdout);
        },
        Qt::QueuedConnection);
}

} // namespace

// A flood prints three lines per message: they leave in one write per pass
// of the event loop instead of one each.
void printDiagnostic(const QString& line)
{
    const QByteArray text = diagnosticText(line) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    flushAfterThisPass();
}

void finishDiagnostics()
{
    delete flusher.data(); // a flush still posted goes with it
    std::fflush(stdout);
}
