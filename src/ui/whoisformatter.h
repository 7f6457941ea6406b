// Readable lines for a WHOIS answer. Each reply comes as the server sent it:
// its numeric code and its parameters, [0] our nick and [1] the nick asked
// about (the session collects the replies from a 311 up to the closing
// 318). Idle times read as durations ("idle 3 min 12 s"), the sign-on time
// as a local date ("signed on Dec 12 23:59", with the year when it is not
// this year), and the account, secure connection and server lines in words.
// A reply of another code, or one whose parameters are not as expected,
// shows its parameters from the nick on, joined by spaces.
//
// The lines are plain text with the server's words in them: the view
// escapes them like any other text.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

struct WhoisReply
{
    int code = 0;
    QStringList params;
};

class WhoisFormatter
{
public:
    /// The lines of one reply (a 311 or a 317 may give two); now: for the year.
    static QStringList lines(int code, const QStringList& params, const QDateTime& now);
    /// The lines of a whole answer, in the order of its replies.
    static QStringList lines(const QList<WhoisReply>& replies, const QDateTime& now);

    /// "3 min 12 s", "1 h 5 s", "2 days 4 h", "0 s".
    static QString duration(qint64 seconds);
    /// "Dec 12 23:59" in local time; "Dec 12 2024 23:59" when not in now's year.
    static QString date(const QDateTime& when, const QDateTime& now);
};
