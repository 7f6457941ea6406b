// Records every gap between ticks of a 10 ms timer; FILE gets a summary line
// and one "EPOCH_MS GAP_MS" line per tick, so a benchmark can pick the gaps
// of a time window of its own, then one "# changed EPOCH_MS" line per
// millisecond in which the text of a conversation view changed.
#include "tickprobe.h"

#include "hostio.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextStream>

#include <algorithm>

TickProbe::TickProbe(const QString& file, QObject* parent)
    : QObject(parent)
    , fileName(file)
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(intervalMs);
    connect(&timer, &QTimer::timeout, this, &TickProbe::tick);
}

void TickProbe::start()
{
    ticks.reserve(1 << 16);
    clock.start();
    lastNs = 0;
    lastScanNs = -1;
    timer.start();
}

void TickProbe::tick()
{
    const qint64 now = clock.nsecsElapsed();
    ticks.emplace_back(QDateTime::currentMSecsSinceEpoch(), float(double(now - lastNs) / 1e6));
    lastNs = now;
    // Views come with tabs; looking for them every quarter second is cheap.
    // By time, not by tick count: a starved timer still finds them.
    if (lastScanNs < 0 || now - lastScanNs >= 250 * 1000 * 1000) {
        lastScanNs = now;
        findViews();
    }
}

void TickProbe::findViews()
{
    documents.erase(std::remove_if(documents.begin(), documents.end(),
                                   [](const QPointer<QTextDocument>& document) { return document.isNull(); }),
                    documents.end());
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QWidget* view : top->findChildren<QWidget*>(QStringLiteral("textEdit"))) {
            QTextDocument* document = nullptr;
            if (auto* plain = qobject_cast<QPlainTextEdit*>(view))
                document = plain->document();
            else if (auto* rich = qobject_cast<QTextEdit*>(view))
                document = rich->document();
            // Lines of a view without a document go into its store, with
            // nothing painted: the view says when the last one did.
            if (const qint64 stored = view->property("storedAtMs").toLongLong(); stored > 0)
                changes.push_back(stored);
            if (!document || std::find(documents.begin(), documents.end(), document) != documents.end())
                continue;
            documents.emplace_back(document);
            connect(document, &QTextDocument::contentsChange, this, &TickProbe::documentChanged);
        }
    }
}

void TickProbe::documentChanged()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (changes.empty() || changes.back() != now)
        changes.push_back(now);
}

bool TickProbe::save(QString* error)
{
    timer.stop();
    findViews(); // the views' last stores since the last look
    std::vector<float> gaps;
    gaps.reserve(ticks.size());
    for (const auto& entry : ticks)
        gaps.push_back(entry.second);
    std::sort(gaps.begin(), gaps.end());
    const float worst = gaps.empty() ? 0.0f : gaps.back();
    const float p99 = gaps.empty() ? 0.0f : gaps[gaps.size() * 99 / 100];
    const QString summary = QStringLiteral("tick worst=%1 ms p99=%2 ms ticks=%3")
                                .arg(double(worst), 0, 'f', 1)
                                .arg(double(p99), 0, 'f', 1)
                                .arg(ticks.size());
    hostPrint(summary);

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the tick probe to %1").arg(fileName);
        return false;
    }
    QTextStream out(&file);
    out << "# " << summary << '\n';
    for (const auto& entry : ticks)
        out << entry.first << ' ' << QString::number(double(entry.second), 'f', 2) << '\n';
    std::sort(changes.begin(), changes.end());
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    for (qint64 at : changes)
        out << "# changed " << at << '\n';
    out.flush();
    return file.error() == QFileDevice::NoError;
}
