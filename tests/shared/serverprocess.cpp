/*
 * Shared base for test daemons: the process runs with standard output and standard error merged,
 * and every chunk it prints is appended to output as it arrives. stop() ends the process with
 * SIGTERM and falls back to a kill. Subclasses implement start() and launch through
 * startUnprivileged(). Under root, that hands the data folder to uid 65534 and wraps the program
 * in setpriv, so the daemon runs as that user. restart() is only stop() followed by the subclass's
 * start(), so it reuses whatever that subclass configured.
 */
#include "serverprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// util-linux; runs a daemon as "nobody" when the test runs as root.
const char* const setpriv = "/usr/bin/setpriv";
const uint nobody = 65534;

// Hands a folder and everything in it to "nobody".
bool giveToNobody(const QString& path)
{
    // The folder itself is changed first; if that fails, no entry is touched.
    if (chown(QFile::encodeName(path).constData(), nobody, nobody) != 0)
        return false;
    const QDir dir(path);
    // Hidden includes dotfiles; NoDotAndDotDot keeps the walk from recursing into the folder
    // itself or its parent.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Subfolders recurse. The first entry that cannot be changed ends the walk with false, and
        // entries handled before it stay with the new owner.
        if (entry.isDir() ? !giveToNobody(entry.filePath())
                          : chown(QFile::encodeName(entry.filePath()).constData(), nobody, nobody) != 0)
            return false;
    }
    return true;
}

} // namespace

ServerProcess::ServerProcess(QObject* parent)
    : QObject(parent)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Output accumulates until a subclass clears it, so without clearing it would span several
    // runs.
    connect(&process, &QProcess::readyReadStandardOutput, this,
            [this] { output += QString::fromLocal8Bit(process.readAllStandardOutput()); });
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    // Returns at once when the process was never started or has ended, so stop() followed by the
    // destructor's stop() does nothing the second time.
    if (process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first so the daemon can shut down; after 5 seconds without an exit it is killed,
    // then waited on for up to 5 more.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool ServerProcess::restart(int ms)
{
    stop();
    return start(ms);
}

bool ServerProcess::isRunning() const
{
    return process.state() != QProcess::NotRunning;
}

bool ServerProcess::writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // write() returns -1 only on error, so any other count is taken as success.
    return file.write(text.toUtf8()) >= 0;
}

bool ServerProcess::canStartUnprivileged()
{
    // Without root a plain start works; as root the switch to another user needs setpriv.
    return geteuid() != 0 || QFileInfo(QString::fromLatin1(setpriv)).isExecutable();
}

bool ServerProcess::startUnprivileged(const QString& program, const QStringList& arguments, const QString& folder,
                                      int ms)
{
    if (geteuid() == 0) {
        if (!giveToNobody(folder))
            return false;
        // Example: /usr/bin/znc --foreground becomes setpriv --reuid=65534 --regid=65534
        // --clear-groups -- /usr/bin/znc --foreground. --clear-groups drops root's supplementary
        // groups, and -- keeps setpriv from reading the daemon's options.
        process.start(QString::fromLatin1(setpriv),
                      QStringList{QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody),
                                  QStringLiteral("--clear-groups"), QStringLiteral("--"), program}
                          + arguments);
    } else {
        process.start(program, arguments);
    }
    // This only waits for the process to exist, not for it to listen; each subclass's start()
    // checks readiness itself.
    return process.waitForStarted(ms);
}
