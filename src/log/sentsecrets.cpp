/*
 * Keeps the secrets of lately sent lines, oldest first, each until the clock's elapsed() reaches
 * its deadline, and masks them in text. keep() starts the single-shot timer only when it is idle,
 * as a later secret falls due after an earlier one; expire() drops what is due and rearms the
 * timer for the next. Every removal overwrites the secret first.
 */
#include "sentsecrets.h"

#include "clock.h"
#include "secretmask.h"

SentSecrets::SentSecrets(Clock* clock, QObject* parent)
    : QObject(parent)
{
    kept.reserve(maxSecrets);
    setClock(clock);
}

SentSecrets::~SentSecrets()
{
    clear();
}

void SentSecrets::setClock(Clock* source)
{
    clear();
    delete timer;
    clock = source ? source : Clock::system();
    timer = clock->createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, &SentSecrets::expire);
}

void SentSecrets::noteLine(const QString& line)
{
    keep(SecretMask::secretOfRawLine(line)); // a string of its own: the only copy of that secret
}

// A copy of our own, so that overwriting it reaches the only copy.
void SentSecrets::noteSecret(const QString& secret)
{
    if (!secret.isEmpty())
        keep(QString(secret.unicode(), secret.size()));
}

void SentSecrets::keep(QString secret)
{
    if (secret.isEmpty())
        return;
    // At maxSecrets the oldest goes, so a ninth secret drops the first.
    if (kept.size() >= maxSecrets)
        dropAt(0);
    kept.append({std::move(secret), clock->elapsed() + keepMs});
    if (!timer->isActive())
        timer->start(keepMs);
}

QString SentSecrets::maskKept(const QString& text) const
{
    QString out = text;
    for (const Kept& each : kept)
        out.replace(each.secret, SecretMask::mask(), Qt::CaseInsensitive);
    return out;
}

void SentSecrets::expire()
{
    const qint64 now = clock->elapsed();
    while (!kept.isEmpty() && kept.first().until <= now)
        dropAt(0);
    if (!kept.isEmpty())
        timer->start(kept.first().until - now);
}

void SentSecrets::dropAt(int index)
{
    QString& secret = kept[index].secret;
    // Overwritten before removal, so the dropped text does not stay in the string's buffer.
    secret.fill(QChar(u'\0'));
    kept.remove(index);
}

void SentSecrets::clear()
{
    while (!kept.isEmpty())
        dropAt(0);
    if (timer)
        timer->stop();
}
