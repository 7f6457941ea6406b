// Private to the IRC layer: the "time" tag of a received line, read by the
// session before the library parses the line.
#pragma once

#include <QByteArray>
#include <QtGlobal>

/**
 * The server's time of the line being handled. The library converts every
 * "time" tag it parses to local time through the C library, which checks the
 * system's time zone (a stat of /etc/localtime) on each call: in a bouncer's
 * replay of thousands of lines that costs more than showing them. So a tag in
 * the form servers send is taken out of the line first and read here; the
 * session's parts turn it into local time with their cached offset.
 */
struct TimeTag
{
    bool valid = false;
    qint64 utcMs = 0; // ms since the epoch
    QByteArray text;  // the tag's value, as the server sent it

    /**
     * When line's tags hold a "time" tag of the form YYYY-MM-DDThh:mm:ssZ,
     * with an optional fraction of a second (.sss), takes that tag out of
     * line and reads it into this; otherwise leaves line as it is (the
     * library reads any other form) and this invalid. Returns valid.
     */
    bool take(QByteArray& line);
};
