#include "systemzone.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

#include <ctime>
#include <sys/stat.h>

SystemZone::SystemZone(QObject* parent, const QString& file)
    : QObject(parent)
    , file(file)
    , value(':' + QFile::encodeName(file))
{
    signature = signatureOf(file);
    if (qEnvironmentVariableIsSet("TZ") || signature.isEmpty())
        return;
    qputenv("TZ", value);
    tzset();
    held = true;
    watch();
}

SystemZone::~SystemZone()
{
    release();
}

// What the C library compares to tell whether its zone file changed, size
// included (a file rewritten within the second it was read keeps its time).
// Empty when there is no such file.
QByteArray SystemZone::signatureOf(const QString& file)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(file).constData(), &info) != 0)
        return {};
    return QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino)) + ':'
        + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(info.st_mtim.tv_nsec))
        + ':' + QByteArray::number(qlonglong(info.st_size));
}

// The file itself (rewritten in place) and its folder (the link replaced, as
// a change of zone does).
void SystemZone::watch()
{
    if (!watcher) {
        watcher = new QFileSystemWatcher(this);
        connect(watcher, &QFileSystemWatcher::fileChanged, this, &SystemZone::check);
        connect(watcher, &QFileSystemWatcher::directoryChanged, this, &SystemZone::check);
        watcher->addPath(QFileInfo(file).absolutePath());
    }
    if (!watcher->files().contains(file) && QFileInfo::exists(file))
        watcher->addPath(file);
}

// The C library reads a zone again only when TZ changed since it last
// looked: unset, it reads the system's default file (the one held in
// production); set once more to this file, it reads it unless that was the
// file just read.
void SystemZone::check()
{
    if (!held)
        return;
    if (qgetenv("TZ") != value) { // someone else chose a zone meanwhile
        held = false;
        delete watcher;
        watcher = nullptr;
        return;
    }
    watch(); // a replaced file is watched again
    const QByteArray now = signatureOf(file);
    if (now == signature || now.isEmpty())
        return;
    signature = now;
    qunsetenv("TZ");
    tzset();
    qputenv("TZ", value);
    tzset();
    emit reread();
}

void SystemZone::release()
{
    if (!held)
        return;
    held = false;
    if (qgetenv("TZ") == value) {
        qunsetenv("TZ");
        tzset();
    }
}
