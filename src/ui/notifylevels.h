// How much a network's conversations may call for attention: every line,
// mentions only, or nothing; for the network and for single conversations.
#pragma once

#include <QHash>
#include <QString>

#include <functional>

/// What a conversation's news may do: All colours its label and sounds for
/// every message (as without a level), Mentions only for mentions, Nothing
/// never (no colour, no sound, no alert, no count).
enum class NotifyLevel { All, Mentions, Nothing };

/**
 * One network's notification levels, kept in its settings group: the
 * network's own (setting "notify/level": "all", "mentions" or "nothing") and
 * those of single conversations (setting "notify/conversations", entries
 * "LEVEL NAME" with the name folded the server's way). A conversation's own
 * level wins over the network's. Read once and kept; every change is written
 * at once.
 */
class NotifyLevels
{
public:
    using Fold = std::function<QString(const QString&)>;

    NotifyLevels(const QString& settingsGroup, Fold fold);

    /// The levels, read again from the settings.
    void read();
    NotifyLevel networkLevel() const { return network; }
    void setNetworkLevel(NotifyLevel level);
    /// The conversation's own level, or none (has is false).
    NotifyLevel conversationLevel(const QString& name, bool* has = nullptr) const;
    /// unset: the conversation follows the network's level again.
    void setConversationLevel(const QString& name, NotifyLevel level, bool unset = false);
    /// The level that applies to the conversation (empty name: Status, the network's).
    NotifyLevel effectiveLevel(const QString& name) const;

    /// "all lines", "mentions only", "nothing": what menus and tool tips say.
    static QString describe(NotifyLevel level);

private:
    void write() const;

    QString group;
    Fold fold;
    NotifyLevel network = NotifyLevel::All;
    QHash<QString, NotifyLevel> conversations; // folded name -> level
};
