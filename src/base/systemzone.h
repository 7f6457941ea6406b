// The system's time zone read once, and again only when it changes.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QFileSystemWatcher;

/**
 * Local time without a file-system call each time. With TZ unset, the C
 * library looks at the system's zone file again (a stat of /etc/localtime)
 * whenever tzset() is called, and Qt calls it (and mktime(), which calls it
 * again) for every local QDateTime it makes. The IRC library stamps every
 * message it parses with the local time now, so each line of a flood paid
 * two such calls, and the library gives no way around its stamp. Naming the
 * same file in TZ (":/etc/localtime", which the C library and Qt both take
 * for the system's zone) lets the C library keep what it read.
 *
 * What that would lose, noticing a change of the system's zone, a watch on
 * the file and on its folder gives back (a change of zone replaces the link
 * or rewrites the file): the zone is read again when the file is no longer
 * the one read. Nothing ticks for it.
 *
 * The environment is the host process's: TZ is set only while unset (a zone
 * the user chose stays theirs) and only when the file exists, on the GUI
 * thread at start, and unset again when this goes if it still holds the
 * value set here.
 */
class SystemZone : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* defaultFile = "/etc/localtime";

    /// Holds file (tests name one of their own) as the zone, see above.
    explicit SystemZone(QObject* parent = nullptr, const QString& file = QLatin1String(defaultFile));
    ~SystemZone() override;

    /// Whether TZ names the file because of this.
    bool isHeld() const { return held; }

signals:
    /// The file changed and the zone was read again.
    void reread();

private:
    void check();
    void watch();
    void release();
    static QByteArray signatureOf(const QString& file);

    QString file;
    QByteArray value;     // what TZ holds: ":" and the file
    QByteArray signature; // of the file when it was read
    QFileSystemWatcher* watcher = nullptr;
    bool held = false;
};
