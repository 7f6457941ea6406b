// The secrets of the lines we sent lately, so that a server's answer that
// repeats one (services quoting a command they do not know) is logged masked.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class Clock;
class ClockTimer;

/**
 * A short list of secrets that went to the server: the password of a
 * services command or of a raw line (what SecretMask masks there), and the
 * server and account passwords. Each is kept for keepMs after it was sent,
 * at most maxSecrets of them (a new one drops the oldest), and overwritten
 * when it goes. mask() replaces every one of them in a text (in any case);
 * while none is kept it returns the text as it is, at the cost of one test.
 * Owned by the page's ConversationLogs.
 */
class SentSecrets : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 keepMs = 30 * 1000;
    static constexpr int maxSecrets = 8;

    explicit SentSecrets(Clock* clock, QObject* parent = nullptr);
    ~SentSecrets() override;

    /// Times are this clock's from now on (null: the system's); what was
    /// kept is dropped. The clock must outlive this.
    void setClock(Clock* clock);
    /// A line as it goes to the server: its secret, when it has one, is kept.
    void noteLine(const QString& line);
    /// A secret sent otherwise (a password); an empty one is none.
    void noteSecret(const QString& secret);
    bool isEmpty() const { return kept.isEmpty(); }
    /// text with each secret kept replaced by SecretMask::mask().
    QString mask(const QString& text) const { return kept.isEmpty() ? text : maskKept(text); }

private:
    struct Kept
    {
        QString secret; // its own copy, overwritten when dropped
        qint64 until = 0;
    };
    void keep(QString secret);
    QString maskKept(const QString& text) const;
    /// Drops what is due and waits for the next one.
    void expire();
    void dropAt(int index);
    void clear();

    Clock* clock = nullptr;
    ClockTimer* timer = nullptr; // of clock, child of this
    QVector<Kept> kept;          // oldest first
};
