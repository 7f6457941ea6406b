// A thin owner of an SQLite connection and its prepared statements, so the
// search index speaks to libsqlite3 directly: no driver plug-in has to be
// found in the host's process, and a running query can be interrupted.
#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

class SqliteDb
{
public:
    SqliteDb() = default;
    ~SqliteDb() { close(); }
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    enum Mode { ReadWrite, Existing };
    /// Opens (ReadWrite: creating; Existing: only a file that is there) the file; false, with error(), when it cannot.
    bool open(const QString& path, Mode mode);
    void close();
    bool isOpen() const { return db != nullptr; }
    sqlite3* handle() const { return db; }

    /// Runs statements that take no parameters and return nothing wanted.
    bool exec(const char* sql);
    /// The first column of the first row of sql, as text; empty on failure.
    QString value(const char* sql);
    QString error() const;
    /// Whether a step since open() found the file damaged or no database.
    bool isCorrupt() const { return corrupt; }

private:
    sqlite3* db = nullptr;
    int lastCode = 0;
    bool corrupt = false;
    void note(int code);
    friend class SqliteStatement;
};

class SqliteStatement
{
public:
    SqliteStatement(SqliteDb& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return stmt != nullptr; }
    void bind(int index, qint64 value);
    void bind(int index, const QString& value);
    /// A step: true while it gives a row; done() tells a normal end.
    bool next();
    /// The last step ended the statement without an error.
    bool done() const { return lastCode == 101; } // SQLITE_DONE
    /// Runs a statement that returns no rows; false on an error.
    bool run();
    void reset();
    int code() const { return lastCode; }

    qint64 int64(int column) const;
    QString text(int column) const;

private:
    SqliteDb& db;
    sqlite3_stmt* stmt = nullptr;
    int lastCode = 0;
};
