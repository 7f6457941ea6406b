// Answers to the CTCP requests others send us: VERSION (the plug-in's name
// and version and the Qt version), PING (the argument back, for their round
// trip), TIME (our local time, readable) and CLIENTINFO (what we answer).
// Other requests get no answer. At most 3 answers go out in any 10 seconds,
// whoever asks, so a flood of requests cannot make us flood the server; the
// time is the clock's.
//
// Whatever came from the other side and goes back is made wire-safe first:
// no CR, LF, NUL or CTCP delimiter (\1), and clamped in length.
#pragma once

#include "clock.h"

#include <QList>
#include <QString>

class CtcpResponder
{
public:
    static constexpr int maxAnswers = 3;
    static constexpr qint64 windowMs = 10000;
    static constexpr int maxArgumentBytes = 200; // of a PING echoed back (UTF-8)
    static constexpr int maxCommandLength = 32;  // of a request's name in a status line

    /// version: the plug-in's version, as the VERSION answer gives it.
    explicit CtcpResponder(const QString& version, Clock* clock = Clock::system());

    /// The reply to send back in a NOTICE, without the \1 delimiters (e.g.
    /// "PING 1712345678"); empty when there is none: a request we do not
    /// answer, or 3 answers already went out in the last 10 seconds.
    QString reply(const QString& command, const QString& argument);

    /// Whether a request is one we answer (VERSION PING TIME CLIENTINFO, any case).
    static bool answers(const QString& command);
    /// The CLIENTINFO list: "ACTION CLIENTINFO PING TIME VERSION".
    static QString clientInfo();
    /// The line Status shows for a request: "NICK asked for VERSION".
    static QString statusLine(const QString& nick, const QString& command);
    /// text without CR, LF, NUL and \1, cut to at most maxBytes of UTF-8
    /// between two characters.
    static QString wireSafe(const QString& text, int maxBytes);

private:
    QString version;
    Clock* clock;
    QList<qint64> answered; // when the answers of the last 10 seconds went out
};
