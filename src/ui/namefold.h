// How names (nicks, channels) are compared: through the server's case
// mapping, which the session knows (MyIrcSession::foldCase). Logic that
// compares names takes the fold as a function so it needs no session.
#pragma once

#include <QString>

#include <functional>

/// Maps a name to the form equal names share ("Bob[x]" and "bob{x}" under rfc1459).
using NameFold = std::function<QString(const QString&)>;
