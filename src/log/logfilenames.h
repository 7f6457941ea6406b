// Where a conversation's log lives: ROOT/logs/SERVER/CONVERSATION.log, with
// names that are safe on every file system whatever a server or a peer calls
// a channel or a nick.
#pragma once

#include <QString>

#include <functional>

class LogFileNames
{
public:
    /// The server's case mapping: names that the server takes as the same
    /// name must give the same file.
    using Fold = std::function<QString(const QString&)>;

    /// root is the plug-in's data folder (the host's data folder followed by
    /// irc_plugin/); fold defaults to QString::toLower.
    explicit LogFileNames(const QString& root, Fold fold = {});

    /// ROOT/logs, cleaned, without a trailing slash.
    QString logsFolder() const { return logs; }
    /// ROOT/logs/SERVER; the server name is folded with QString::toLower
    /// (host names ignore case whatever the IRC case mapping says).
    QString serverFolder(const QString& server) const;
    /// ROOT/logs/SERVER/CONVERSATION.log; empty only if the safe names could
    /// still leave the logs folder (they cannot: a last check, not a filter).
    QString filePath(const QString& server, const QString& conversation) const;

    /// ROOT/logs/FOLDER/CONVERSATION.log for a folder name that is safe
    /// already (encode(), networkFolderName()); empty as filePath() is.
    QString filePathInFolder(const QString& folder, const QString& conversation) const;

    /// The folder of a further network's logs: its name, folded with
    /// QString::toLower (names of networks ignore case) and made safe with
    /// encode() (no separators, no "..", no control characters, at most
    /// MaxNetworkBytes bytes). A result that is among taken (the first
    /// network's server folder, the folders of the networks before it;
    /// compared without regard to case) gets "~2", "~3", ... appended, which
    /// encode() never makes, so two networks never share a folder.
    static QString networkFolderName(const QString& name, const QStringList& taken);
    static constexpr int MaxNetworkBytes = 100;

    /// The file name part of a conversation, without ".log": folded, encoded.
    QString conversationName(const QString& conversation) const;

    /// The safe form of one name (already folded). Every byte of the UTF-8 of
    /// a character below is written %XX (upper-case hex), which decode()
    /// reverses: % itself, / \ < > : " | ? * ~, control and format
    /// characters (C0, DEL, C1, U+2028/9, bidi and zero-width marks), and
    /// a dot: every dot when allowDots is false (a conversation, so that the
    /// first dot of a file name always starts ".log" or a rotation date),
    /// leading and trailing dots otherwise (a server). Trailing spaces are
    /// encoded; a name that is a device name of Windows (CON, PRN, AUX, NUL,
    /// COM1-9, LPT1-9, in any case, with or without an extension) gets its
    /// first character encoded. The empty name is "%", which no encoding
    /// makes otherwise. A result longer than maxBytes bytes is cut and ends
    /// in "~" and 16 hex digits of the SHA-256 of the whole name, so long
    /// names that differ anywhere stay apart (such a name is not decoded).
    static QString encode(const QString& name, bool allowDots, int maxBytes = MaxNameBytes);
    /// The name encode() was given (for names that were not cut).
    static QString decode(const QString& encoded);

    /// Longest encoded name part in bytes: 255 bytes of a file name, less
    /// ".log" and the room a rotated name needs (".YYYY-MM-DD-NNNN").
    static constexpr int MaxNameBytes = 230;

private:
    QString logs;
    Fold fold;
};
