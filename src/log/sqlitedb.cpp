/*
 * Wraps one sqlite3 connection and its prepared statements. Every result code from open, exec,
 * prepare and step goes through note(), which keeps it for error() and latches corrupt on a
 * damaged or non-database file until the next open(). A statement holds a reference to its
 * SqliteDb, so the database must outlive it; with no open connection a statement stays invalid and
 * next() returns false.
 */
#include "sqlitedb.h"

#include <QFile>

#include <sqlite3.h>

bool SqliteDb::open(const QString& path, Mode mode)
{
    close();
    corrupt = false;
    const int flags = mode == Existing ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // NOMUTEX drops SQLite's own lock on this connection, so it must never be used by two threads
    // at once.
    note(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr));
    if (lastCode != SQLITE_OK) {
        close();
        return false;
    }
    // A second connection (the query thread's, or another run's) may hold
    // a lock for a moment.
    sqlite3_busy_timeout(db, 2000);
    return true;
}

void SqliteDb::close()
{
    if (db)
        sqlite3_close_v2(db);
    db = nullptr;
}

bool SqliteDb::exec(const char* sql)
{
    if (!db)
        return false;
    note(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
    return lastCode == SQLITE_OK;
}

QString SqliteDb::value(const char* sql)
{
    SqliteStatement statement(*this, sql);
    return statement.next() ? statement.text(0) : QString();
}

QString SqliteDb::error() const
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(lastCode));
}

void SqliteDb::note(int code)
{
    lastCode = code;
    // The low byte of an extended code is its primary code, so SQLITE_CORRUPT_VTAB counts as
    // corrupt too.
    const int primary = code & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        corrupt = true;
}

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql)
    : db(db)
{
    if (db.db)
        db.note(lastCode = sqlite3_prepare_v2(db.db, sql, -1, &stmt, nullptr));
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt);
}

void SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(stmt, index, value);
}

void SqliteStatement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // TRANSIENT makes SQLite copy the bytes, as utf8 is freed when this returns.
    sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

bool SqliteStatement::next()
{
    if (!stmt)
        return false;
    db.note(lastCode = sqlite3_step(stmt));
    return lastCode == SQLITE_ROW;
}

bool SqliteStatement::run()
{
    next();
    // Only SQLITE_DONE counts, so a statement that yields a row reports false.
    const bool ok = lastCode == SQLITE_DONE;
    reset();
    return ok;
}

void SqliteStatement::reset()
{
    if (stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(stmt, column);
}

QString SqliteStatement::text(int column) const
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(stmt, column));
}
