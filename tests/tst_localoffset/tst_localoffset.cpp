// The local time kept with a cached offset from UTC (LocalOffset) against
// Qt's own conversion, across clock changes of daylight saving time and a
// change of the time zone, and the stamps of lines and logs made with it.
#include "clock.h"
#include "linerenderer.h"
#include "localoffset.h"
#include "logline.h"
#include "systemzone.h"
#include "testmain.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

class tst_LocalOffset : public QObject
{
    Q_OBJECT

private:
    static void setZone(const char* zone)
    {
        qputenv("TZ", zone);
        tzset();
    }

private slots:
    void initTestCase() { setZone("Europe/Berlin"); }
    void cleanupTestCase() { qunsetenv("TZ"); }
    void init() { setZone("Europe/Berlin"); }

    void followsDaylightSavingTime_data();
    void followsDaylightSavingTime();
    void readsAgainAfterItsPeriod();
    void readsLocalFields();
    void systemZoneHeldAndReadAgainOnChange_data();
    void systemZoneHeldAndReadAgainOnChange();
    void systemZoneLeavesAChosenZone();
};

// Instants just around the clock changes of 2026 in Berlin (01:00 UTC on
// 29 March and 25 October), walked in order on one cache: no time passes
// on its clock, so only the quarter hour can tell it to read again.
void tst_LocalOffset::followsDaylightSavingTime_data()
{
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<int>("offset");
    const auto at = [](int month, int day, int hour, int minute, int second) {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), Qt::UTC);
    };
    QTest::newRow("winter, before spring") << at(3, 29, 0, 59, 59) << 3600;
    QTest::newRow("summer, spring change") << at(3, 29, 1, 0, 0) << 7200;
    QTest::newRow("summer, after") << at(3, 29, 1, 14, 59) << 7200;
    QTest::newRow("summer, before autumn") << at(10, 25, 0, 59, 59) << 7200;
    QTest::newRow("winter, autumn change") << at(10, 25, 1, 0, 0) << 3600;
    QTest::newRow("winter, a day on") << at(10, 26, 23, 30, 0) << 3600;
}

void tst_LocalOffset::followsDaylightSavingTime()
{
    QFETCH(QDateTime, utc);
    QFETCH(int, offset);
    static ManualClock clock;
    static LocalOffset local(&clock);
    const QDateTime qt = utc.toLocalTime();
    QCOMPARE(qt.offsetFromUtc(), offset); // the zone is the one meant
    const QDateTime cached = local.toLocal(utc);
    QCOMPARE(cached.offsetFromUtc(), offset);
    QCOMPARE(cached.date(), qt.date());
    QCOMPARE(cached.time(), qt.time());
    QCOMPARE(cached, utc);
    // The stamps of logs and lines, made with this thread's cache.
    QCOMPARE(LogLine::stamp(utc), qt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(timeText(utc), QLocale::c().toString(qt, QStringLiteral("MMM d hh:mm")));
}

// A change of the system's time zone shows once the offset read has served
// its period, even within the same quarter hour.
void tst_LocalOffset::readsAgainAfterItsPeriod()
{
    ManualClock clock;
    LocalOffset local(&clock);
    const qint64 ms = QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    QCOMPARE(local.secondsAt(ms), 3600);
    setZone("America/New_York");
    clock.advance(LocalOffset::PeriodMs - 1);
    QCOMPARE(local.secondsAt(ms + 1000), 3600); // still the period read
    clock.advance(1);
    QCOMPARE(local.secondsAt(ms + 2000), -5 * 3600);
    QCOMPARE(local.localAt(ms).time(), QTime(7, 0));
    QCOMPARE(local.localAt(ms).time(), QDateTime::fromMSecsSinceEpoch(ms).time());
}

// A time in Qt::LocalTime is placed by its fields and the cached offset.
void tst_LocalOffset::readsLocalFields()
{
    ManualClock clock;
    LocalOffset local(&clock);
    for (const QDateTime& time : {QDateTime(QDate(2026, 3, 29), QTime(1, 59), Qt::LocalTime),
                                  QDateTime(QDate(2026, 3, 29), QTime(3, 0), Qt::LocalTime),
                                  QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59, 999), Qt::LocalTime)})
        QCOMPARE(local.msOf(time), time.toMSecsSinceEpoch());
    QCOMPARE(local.msOf(QDateTime()), clock.now().toMSecsSinceEpoch());
}

namespace {

int offsetInJanuary()
{
    return QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC).toLocalTime().offsetFromUtc();
}

const QString zoneInfo = QStringLiteral("/usr/share/zoneinfo/");

} // namespace

// The zone file named in TZ while TZ was unset, and read again when a change
// of zone replaces the link (as the system's tools do: a new link renamed
// over the old one) or rewrites the file in place.
void tst_LocalOffset::systemZoneHeldAndReadAgainOnChange_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("link replaced") << true;
    QTest::newRow("file rewritten") << false;
}

void tst_LocalOffset::systemZoneHeldAndReadAgainOnChange()
{
    QFETCH(bool, link);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("localtime"));
    const QString berlin = zoneInfo + QStringLiteral("Europe/Berlin");
    const QString tokyo = zoneInfo + QStringLiteral("Asia/Tokyo");
    QVERIFY(link ? QFile::link(berlin, file) : QFile::copy(berlin, file));
    qunsetenv("TZ");
    tzset();
    {
        SystemZone zone(nullptr, file);
        QVERIFY(zone.isHeld());
        QCOMPARE(qgetenv("TZ"), ':' + QFile::encodeName(file));
        QCOMPARE(offsetInJanuary(), 3600);

        QSignalSpy reread(&zone, &SystemZone::reread);
        if (link) {
            const QString next = dir.filePath(QStringLiteral("localtime.new"));
            QVERIFY(QFile::link(tokyo, next));
            QCOMPARE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()), 0);
        } else {
            QFile from(tokyo);
            QFile to(file);
            QVERIFY(from.open(QIODevice::ReadOnly));
            QVERIFY(to.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(to.write(from.readAll()) > 0);
        }
        QVERIFY(reread.wait(5000));
        QCOMPARE(offsetInJanuary(), 9 * 3600);
        QCOMPARE(qgetenv("TZ"), ':' + QFile::encodeName(file));
    }
    QVERIFY(!qEnvironmentVariableIsSet("TZ")); // given back as it was
}

// A zone the user chose in TZ, or a zone file that does not exist, is left alone.
void tst_LocalOffset::systemZoneLeavesAChosenZone()
{
    setZone("America/New_York");
    {
        SystemZone zone(nullptr, zoneInfo + QStringLiteral("Europe/Berlin"));
        QVERIFY(!zone.isHeld());
        QCOMPARE(qgetenv("TZ"), QByteArray("America/New_York"));
        QCOMPARE(offsetInJanuary(), -5 * 3600);
    }
    QCOMPARE(qgetenv("TZ"), QByteArray("America/New_York"));

    qunsetenv("TZ");
    {
        QTemporaryDir dir;
        SystemZone zone(nullptr, dir.filePath(QStringLiteral("missing")));
        QVERIFY(!zone.isHeld());
        QVERIFY(!qEnvironmentVariableIsSet("TZ"));
    }
}

IRC_TEST_MAIN(tst_LocalOffset)
#include "tst_localoffset.moc"
