// The page's conversation logs: where each conversation's file is, whether
// logging is on, the one writer every tab appends through, and the end of a
// log a tab reads when it opens.
#pragma once

#include "loghistory.h"
#include "logline.h"
#include "sentsecrets.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class Clock;
class LogFeed;
class LogWriter;

class ConversationLogs : public QObject
{
    Q_OBJECT

public:
    using FolderSource = std::function<QString()>;
    using Fold = std::function<QString(const QString&)>;

    /// root gives the plug-in's data folder (the host's data folder followed
    /// by irc_plugin/), asked when a file name is first needed; fold is the
    /// server's case mapping (QString::toLower when empty).
    explicit ConversationLogs(FolderSource root, Fold fold = {}, QObject* parent = nullptr);
    /// Everything appended is written before the writer ends.
    ~ConversationLogs() override;

    /// Batches and the secrets sent are timed by this clock from now on
    /// (tests pass a manual one); null means the system's. What waits is
    /// written first. The clock must outlive this.
    void setClock(Clock* clock);
    /// Whether lines are appended at all (the setting misc/logging).
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled; }

    /// ROOT/logs.
    QString logsFolder() const;
    /// The file of conversation on server; empty while logging is off or no
    /// data folder is known. In the folder setFolderName() named when it
    /// did, else in the server's.
    QString filePath(const QString& server, const QString& conversation) const;
    /// The folder of ROOT/logs the files go to, a name safe already
    /// (LogFileNames::networkFolderName()); empty: the server's host.
    void setFolderName(const QString& folder) { folderOverride = folder; }
    QString folderName() const { return folderOverride; }

    /// What the page sends while logging is on: a line that goes to the
    /// server (its secret, SecretMask::secretOfRawLine()), or a password.
    /// Kept a short while (SentSecrets): a line appended meanwhile that
    /// repeats it is logged with it masked.
    void noteSentLine(const QString& line);
    void noteSentSecret(const QString& secret);

    /// Appends one formatted line to file (nothing when logging is off, the
    /// file is empty or paused), with the secrets sent lately masked; returns
    /// the line appended, else an empty one.
    QString append(const QString& file, const QDateTime& time, LogLine::Kind kind, const QString& nick,
                   const QString& text);
    /// Appends a line LogLine::format() made; false when nothing was appended.
    bool appendLine(const QString& file, const QString& line);
    /// The last count lines of file as they stand in it, with everything
    /// appended to it before written first. Reads at most
    /// LogHistory::MaxBytes of its end.
    QStringList lastLines(const QString& file, int count);

    LogWriter* writer() const { return logWriter.get(); }
    /// Every batch written (and every rotation) is told to feed as well: the
    /// search index, which so reads nothing but what the logs got.
    void setSearchFeed(std::shared_ptr<LogFeed> feed);

signals:
    /// Once per file until it is resumed: file cannot be written for reason,
    /// and its lines are dropped.
    void writeFailed(const QString& file, const QString& reason);

private:
    void makeWriter(Clock* clock);
    /// Whether a line for file is written at all.
    bool takes(const QString& file) const;
    /// Everything appended is written before file is read, when anything
    /// was appended to file since the last time.
    void writePending(const QString& file);
    void notePending(const QString& file);

    FolderSource root;
    Fold fold;
    QString folderOverride;
    bool enabled = true;
    std::unique_ptr<LogWriter> logWriter;
    std::shared_ptr<LogFeed> searchFeed;
    SentSecrets sent;
    QSet<QString> pendingFiles; // appended to since the last writePending() that wrote
    QString lastPending;        // the last one inserted there
};
