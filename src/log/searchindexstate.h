// What the search index is doing, as the search page shows it.
#pragma once

#include <QMetaType>
#include <QString>

struct SearchIndexStatus
{
    enum State {
        Off,        // logging is off, or the logs' folder is not known yet
        Ready,      // the index holds every line of the logs
        Updating,   // lines of the logs not indexed yet are being added
        Rebuilding, // the index is being made anew from the logs
        Failed      // the index cannot be written (problem says why)
    };
    State state = Off;
    qint64 doneBytes = 0;
    qint64 totalBytes = 0;
    QString problem;

    int percent() const { return totalBytes > 0 ? int(doneBytes * 100 / totalBytes) : 100; }
};

Q_DECLARE_METATYPE(SearchIndexStatus)
