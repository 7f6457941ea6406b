/*
 * Keeps one conversation's name list and what is known of each listed nick, and turns each
 * delivered event into two signals: event() and then the signal of its kind. Nicks and their infos
 * sit in two hashes keyed by the session's folded form of the nick, so every look-up, rename and
 * mode change goes through fold() first. The listing flag is set by beginNames() and cleared by
 * endNames() or clearNicks(); while it is set, row and info signals are held back, so a whole
 * names reply ends in one nicksReset(). Prefixes are not stored but worked out on demand from the
 * stored mode letters, against the session's letter and prefix order, or "ov" and "@+" when the
 * buffer has no session parent.
 */
#include "myircbuffer.h"

#include "byname.h"
#include "myircsession.h"

#include <QMetaMethod>
#include <QPointer>

namespace {

// Walks the server's mode letters from highest to lowest and returns the prefix at the same
// position for the first letter the nick holds. Example: letters "vo", modes "ov", prefixes "@+":
// at i = 0 the letter 'o' is in "vo", so the result is "@". The walk stops at the shorter of modes
// and prefixes, so a letter without a matching prefix is never chosen; with no match the result is
// empty.
QString highestPrefix(const QString& letters, const QString& modes, const QString& prefixes)
{
    for (int i = 0; i < modes.size() && i < prefixes.size(); ++i) {
        if (letters.contains(modes.at(i)))
            return prefixes.mid(i, 1);
    }
    return QString();
}

// Registers the name-list types with the meta-type system; NickRows is registered under its alias
// name, so that signals whose signature spells NickRows can find the type.
struct Registration
{
    Registration()
    {
        qRegisterMetaType<BufferEvent>();
        qRegisterMetaType<NickRow>();
        qRegisterMetaType<NickRows>("NickRows");
    }
};

} // namespace

MyIrcBuffer::MyIrcBuffer(const QString& receiver, MyIrcSession* session)
    : QObject(session)
    , name(receiver)
{
    // As a function-local static, it is built once, by the first buffer constructed; later
    // constructors skip the registration.
    static const Registration registered; // for queued connections and QSignalSpy
}

MyIrcBuffer::~MyIrcBuffer() = default;

QString MyIrcBuffer::receiver() const
{
    return name;
}

MyIrcSession* MyIrcBuffer::session() const
{
    // The parent is the session given to the constructor; the cast yields null when there is no
    // such parent, which is why the callers below check it.
    return qobject_cast<MyIrcSession*>(parent());
}

// The one place buffer signals are emitted from. A receiver may take the
// buffer out and delete it while it hears the event; the kind's own signal
// then has no one left to go to.
void MyIrcBuffer::deliver(const BufferEvent& e)
{
    const QPointer<MyIrcBuffer> alive(this);
    emit event(e);
    if (!alive)
        return;
    // Welcome shares the numeric signal with Numeric; AwayReply, Redacted and Reaction have no
    // signal of their own.
    switch (e.kind) {
    case BufferEvent::Message: emit messageReceived(e.origin, e.text); break;
    case BufferEvent::Notice: emit noticeReceived(e.origin, e.text); break;
    case BufferEvent::Action: emit ctcpActionReceived(e.origin, e.text); break;
    case BufferEvent::CtcpRequest: emit ctcpRequestReceived(e.origin, e.text); break;
    case BufferEvent::CtcpReply: emit ctcpReplyReceived(e.origin, e.text); break;
    case BufferEvent::StrayMessage: emit strayMessageReceived(e.origin, e.target, e.text); break;
    case BufferEvent::StrayAction: emit strayActionReceived(e.origin, e.target, e.text); break;
    case BufferEvent::Joined: emit joined(e.origin); break;
    case BufferEvent::Parted: emit parted(e.origin, e.text); break;
    case BufferEvent::Quit: emit quit(e.origin, e.text); break;
    case BufferEvent::NickChanged: emit nickChanged(e.origin, e.text); break;
    // The mode arguments are joined with single spaces into one string, so params {"alice", "bob"}
    // arrive as "alice bob".
    case BufferEvent::ModeChanged: emit modeChanged(e.origin, e.text, e.params.join(QLatin1Char(' '))); break;
    case BufferEvent::Topic: emit topic(e.text); break;
    case BufferEvent::TopicChanged: emit topicChanged(e.origin, e.text); break;
    case BufferEvent::Invited: emit invited(e.origin, e.target, e.text); break;
    case BufferEvent::Kicked: emit kicked(e.origin, e.target, e.text); break;
    case BufferEvent::Names: emit names(e.params); break;
    case BufferEvent::Motd: emit motdReceived(e.params); break;
    case BufferEvent::Whois: emit whoisReceived(e.replies); break;
    case BufferEvent::ReceiverChanged: emit receiverChanged(e.text); break;
    case BufferEvent::Welcome:
    case BufferEvent::Numeric: emit numericMessageReceived(e.origin, e.code, e.params); break;
    case BufferEvent::Unknown: emit unknownMessageReceived(e.origin, e.params); break;
    case BufferEvent::AwayReply:
    case BufferEvent::Redacted:
    case BufferEvent::Reaction: break; // event() only
    }
}

QString MyIrcBuffer::prefixOf(const QString& letters) const
{
    // No letters means no prefix, without asking the session for its order.
    if (letters.isEmpty())
        return QString();
    const MyIrcSession* owner = session();
    const QString modes = owner ? owner->nickModeLetters() : QStringLiteral("ov");
    const QString prefixes = owner ? owner->nickPrefixes() : QStringLiteral("@+");
    return highestPrefix(letters, modes, prefixes);
}

QString MyIrcBuffer::visualMode(const QString& nick) const
{
    return prefixOf(modesOf(nick));
}

// Reads the session's order once for the whole list, instead of once per nick as visualMode()
// would.
QStringList MyIrcBuffer::visualModes(const QStringList& nicks) const
{
    const MyIrcSession* owner = session();
    const QString modes = owner ? owner->nickModeLetters() : QStringLiteral("ov");
    const QString prefixes = owner ? owner->nickPrefixes() : QStringLiteral("@+");
    QStringList result;
    result.reserve(nicks.size());
    for (const QString& nick : nicks)
        result.append(highestPrefix(modesOf(nick), modes, prefixes));
    return result;
}

NickRows MyIrcBuffer::nickRows() const
{
    const MyIrcSession* owner = session();
    const QString modes = owner ? owner->nickModeLetters() : QStringLiteral("ov");
    const QString prefixes = owner ? owner->nickPrefixes() : QStringLiteral("@+");
    NickRows rows;
    // The rows follow the hash's iteration order, so nicksReset() receivers must not rely on any
    // ordering.
    rows.reserve(nicks.size());
    for (const ListedNick& listed : nicks)
        rows.append({listed.nick, highestPrefix(listed.modes, modes, prefixes)});
    return rows;
}

bool MyIrcBuffer::message(const QString& text)
{
    // Without a session nothing is sent and the result is false.
    MyIrcSession* owner = session();
    return owner && owner->message(name, text);
}

QString MyIrcBuffer::fold(const QString& nick) const
{
    const MyIrcSession* owner = session();
    // Without a session, nicks fold by the RFC 1459 mapping.
    return owner ? owner->foldCase(nick) : foldCase(nick, CaseMapping::Rfc1459);
}

// Nicks compare the server's way: the list is keyed by each nick's folded
// form, so a look-up costs the same with ten or ten thousand nicks. A
// server never has two nicks that fold equal, so one entry per folded form
// is all there is.
QString MyIrcBuffer::nickKey(const QString& nick) const
{
    // Gives the nick as first listed, in its own case; an unlisted nick gives a null string.
    // hasNick() depends on telling null apart from empty.
    const auto listed = nicks.constFind(fold(nick));
    return listed != nicks.cend() ? listed->nick : QString();
}

QString MyIrcBuffer::modesOf(const QString& nick) const
{
    // value() on a missing key gives a default ListedNick, whose modes are empty.
    return nicks.value(fold(nick)).modes;
}

bool MyIrcBuffer::hasNick(const QString& nick) const
{
    return !nickKey(nick).isNull();
}

// A names reply adds thousands of nicks: each is folded and looked up once,
// and none is reported alone (endNames() reports them all).
void MyIrcBuffer::addNick(const QString& nick, const QString& modes)
{
    // operator[] inserts a default entry when the folded nick is new; its null nick marks it as
    // added. A nick that is already listed keeps its first spelling: with "Alice" listed,
    // addNick("alice", "o") finds that entry, keeps "Alice" and replaces only the modes.
    ListedNick& listed = nicks[fold(nick)];
    const bool added = listed.nick.isNull();
    if (added)
        listed.nick = nick;
    // The old prefix is needed only to compare for an existing nick outside a names reply.
    const QString before = added || listing ? QString() : prefixOf(listed.modes);
    listed.modes = modes;
    if (listing)
        return;
    // A new nick is reported with its prefix. An existing one is reported only when its highest
    // prefix moves, for example modes "v" to "ov" changes the prefix from "+" to "@"; new letters
    // below the highest one stay silent.
    if (added)
        emit nickAdded(listed.nick, prefixOf(modes));
    else if (prefixOf(modes) != before)
        emit nickPrefixChanged(listed.nick, prefixOf(modes));
}

// The nick's infos go with it, so nothing known outlives its place in the list. Returns false when
// the nick is not listed.
bool MyIrcBuffer::dropNick(const QString& nick)
{
    const QString folded = fold(nick);
    const auto listed = nicks.find(folded);
    if (listed == nicks.end())
        return false;
    const QString key = listed->nick;
    nicks.erase(listed);
    infos.remove(folded);
    if (!listing)
        emit nickRemoved(key);
    return true;
}

// The modes stay with the nick; a listed nick that the new one folds equal
// to cannot exist any more and goes first.
bool MyIrcBuffer::renameNick(const QString& oldNick, const QString& newNick)
{
    // Spelling, modes and infos are taken before the entry is erased. For a case-only rename
    // ("bob" to "Bob") the new folded key is the one just erased, so nothing is found as taken,
    // and the entry comes back under the new spelling.
    const QString folded = fold(oldNick);
    const auto listed = nicks.find(folded);
    if (listed == nicks.end())
        return false;
    const QString key = listed->nick;
    const QString modes = listed->modes;
    nicks.erase(listed);
    const NickInfo info = infos.take(folded);
    const QString newFolded = fold(newNick);
    const auto taken = nicks.find(newFolded);
    if (taken != nicks.end()) {
        const QString gone = taken->nick;
        nicks.erase(taken);
        if (!listing)
            emit nickRemoved(gone);
    }
    nicks.insert(newFolded, {newNick, modes});
    // Stale infos under the new key are dropped first; moved infos that are empty are not stored
    // at all.
    infos.remove(newFolded);
    if (!info.isEmpty())
        infos.insert(newFolded, info);
    if (!listing)
        emit nickRenamed(key, newNick);
    return true;
}

bool MyIrcBuffer::setNickMode(const QString& nick, QChar letter, bool on)
{
    const auto listed = nicks.find(fold(nick));
    if (listed == nicks.end())
        return false;
    const QString key = listed->nick;
    // Removing the letter before appending it keeps it from being doubled. Where the letter lands
    // in the string does not matter, since highestPrefix() goes by the server's order: "v" with o
    // set becomes "vo", and the prefix becomes "@".
    QString& letters = listed->modes;
    const QString before = prefixOf(letters);
    letters.remove(letter);
    if (on)
        letters += letter;
    const QString after = prefixOf(letters);
    if (!listing && after != before)
        emit nickPrefixChanged(key, after);
    return true;
}

void MyIrcBuffer::beginNames()
{
    // Only the nicks are cleared; infos stay, so what is known of nicks that the reply lists again
    // survives, and endNames() trims the rest.
    nicks.clear();
    listing = true;
}

void MyIrcBuffer::endNames()
{
    // Without a pending beginNames() there is nothing to report.
    if (!listing)
        return;
    listing = false;
    for (auto it = infos.begin(); it != infos.end();) // what is known of nicks no longer listed goes
        it = nicks.contains(it.key()) ? std::next(it) : infos.erase(it);
    emit nicksReset(nickRows());
}

void MyIrcBuffer::clearNicks()
{
    // Reports only when there was a list or a pending names reply, so clearing an empty buffer
    // again stays silent.
    const bool had = listing || !nicks.isEmpty();
    nicks.clear();
    infos.clear();
    listing = false;
    if (had)
        emit nicksReset(NickRows());
}

NickInfo MyIrcBuffer::nickInfo(const QString& nick) const
{
    return infos.value(fold(nick));
}

QVector<QPair<QString, NickInfo>> MyIrcBuffer::knownNickInfos() const
{
    QVector<QPair<QString, NickInfo>> known;
    // Keeps only infos whose nick is still listed and that hold something, and pairs them with the
    // listed spelling.
    for (auto it = infos.cbegin(); it != infos.cend(); ++it) {
        const auto listed = nicks.constFind(it.key());
        if (listed != nicks.cend() && !it.value().isEmpty())
            known.append({listed->nick, it.value()});
    }
    return known;
}

// Only for listed nicks; a change is reported when the list is not being replaced.
void MyIrcBuffer::updateNickInfo(const QString& nick, const std::function<void(NickInfo&)>& change)
{
    // Works only for listed nicks. The key is folded from the listed spelling, and operator[]
    // creates an empty NickInfo when none exists yet.
    const QString key = nickKey(nick);
    if (key.isNull())
        return;
    NickInfo& info = infos[fold(key)];
    const NickInfo before = info;
    change(info);
    // Comparing with the copy taken before means a change that sets the same values does not emit.
    if (!listing && !(info == before))
        emit nickInfoChanged(key);
}

void MyIrcBuffer::setNickAway(const QString& nick, bool away, const QString& text)
{
    updateNickInfo(nick, [&](NickInfo& info) {
        info.away = away;
        // The away text is cleared whenever the nick is not away, so a stale message never shows.
        info.awayText = away ? text : QString();
    });
}

void MyIrcBuffer::setNickUserHost(const QString& nick, const QString& userHost)
{
    // An empty user@host carries no news and leaves a known one in place.
    if (!userHost.isEmpty())
        updateNickInfo(nick, [&](NickInfo& info) { info.userHost = userHost; });
}

void MyIrcBuffer::setNickAccount(const QString& nick, const QString& account)
{
    // "*" is the IRCv3 form for not logged in, stored as an empty account.
    updateNickInfo(nick, [&](NickInfo& info) { info.account = account == QLatin1String("*") ? QString() : account; });
}

void MyIrcBuffer::setNickRealName(const QString& nick, const QString& realName)
{
    // An empty real name leaves a known one in place.
    if (!realName.isEmpty())
        updateNickInfo(nick, [&](NickInfo& info) { info.realName = realName; });
}

void MyIrcBuffer::setNickBot(const QString& nick, bool bot)
{
    updateNickInfo(nick, [&](NickInfo& info) { info.bot = bot; });
}

void MyIrcBuffer::refoldNicks()
{
    // Both hashes are rebuilt under the new folding. infos is refolded from its old folded keys,
    // not from the listed spellings.
    QHash<QString, ListedNick> refoldedNicks;
    for (const ListedNick& listed : std::as_const(nicks))
        refoldedNicks.insert(fold(listed.nick), listed);
    nicks = refoldedNicks;
    QHash<QString, NickInfo> refolded;
    for (auto it = infos.cbegin(); it != infos.cend(); ++it)
        refolded.insert(fold(it.key()), it.value());
    infos = refolded;
}

bool connectByName(QObject* sender, const char* signal, QObject* receiver, const char* slot)
{
    // The signatures must be given in normalised form, as in the table below. A missing signal or
    // slot gives false, with no connection made.
    const QMetaObject* senderMeta = sender->metaObject();
    const QMetaObject* receiverMeta = receiver->metaObject();
    const int signalIndex = senderMeta->indexOfSignal(signal);
    const int slotIndex = receiverMeta->indexOfSlot(slot);
    if (signalIndex < 0 || slotIndex < 0)
        return false;
    // UniqueConnection keeps a second wiring of the same pair from delivering twice.
    return QObject::connect(sender, senderMeta->method(signalIndex), receiver, receiverMeta->method(slotIndex),
                            Qt::UniqueConnection);
}

void MyIrcBuffer::deliverReadMarker(const QDateTime& time)
{
    // Only a valid time that is strictly newer moves the marker; an equal or older one, from
    // another client or a replay, is ignored.
    if (!time.isValid() || (readTime.isValid() && time <= readTime))
        return;
    readTime = time;
    emit readMarkerReceived(time);
}

void connectBufferSignals(MyIrcBuffer* buffer, QObject* receiver)
{
    struct Wiring
    {
        const char* signal;
        const char* slot;
    };
    // Each slot is "on_" plus the signal's name, except that motdReceived goes to on_motd and
    // whoisReceived goes to on_whois.
    static const Wiring wirings[] = {
        {"event(BufferEvent)", "on_event(BufferEvent)"},
        {"topic(QString)", "on_topic(QString)"},
        {"names(QStringList)", "on_names(QStringList)"},
        {"motdReceived(QStringList)", "on_motd(QStringList)"},
        {"whoisReceived(QList<QStringList>)", "on_whois(QList<QStringList>)"},
        {"receiverChanged(QString)", "on_receiverChanged(QString)"},
        {"joined(QString)", "on_joined(QString)"},
        {"parted(QString,QString)", "on_parted(QString,QString)"},
        {"quit(QString,QString)", "on_quit(QString,QString)"},
        {"nickChanged(QString,QString)", "on_nickChanged(QString,QString)"},
        {"modeChanged(QString,QString,QString)", "on_modeChanged(QString,QString,QString)"},
        {"topicChanged(QString,QString)", "on_topicChanged(QString,QString)"},
        {"invited(QString,QString,QString)", "on_invited(QString,QString,QString)"},
        {"kicked(QString,QString,QString)", "on_kicked(QString,QString,QString)"},
        {"messageReceived(QString,QString)", "on_messageReceived(QString,QString)"},
        {"noticeReceived(QString,QString)", "on_noticeReceived(QString,QString)"},
        {"ctcpRequestReceived(QString,QString)", "on_ctcpRequestReceived(QString,QString)"},
        {"ctcpReplyReceived(QString,QString)", "on_ctcpReplyReceived(QString,QString)"},
        {"ctcpActionReceived(QString,QString)", "on_ctcpActionReceived(QString,QString)"},
        {"numericMessageReceived(QString,uint,QStringList)", "on_numericMessageReceived(QString,uint,QStringList)"},
        {"unknownMessageReceived(QString,QStringList)", "on_unknownMessageReceived(QString,QStringList)"},
        {"strayMessageReceived(QString,QString,QString)", "on_strayMessageReceived(QString,QString,QString)"},
        {"strayActionReceived(QString,QString,QString)", "on_strayActionReceived(QString,QString,QString)"},
        {"typingReceived(QString,bool)", "on_typingReceived(QString,bool)"},
        {"nickAdded(QString,QString)", "on_nickAdded(QString,QString)"},
        {"nickRemoved(QString)", "on_nickRemoved(QString)"},
        {"nickRenamed(QString,QString)", "on_nickRenamed(QString,QString)"},
        {"nickPrefixChanged(QString,QString)", "on_nickPrefixChanged(QString,QString)"},
        {"nicksReset(NickRows)", "on_nicksReset(NickRows)"},
        {"nickInfoChanged(QString)", "on_nickInfoChanged(QString)"},
    };
    // The table is built once for all calls; null arguments are ignored without a result.
    if (!buffer || !receiver)
        return;
    for (const Wiring& wiring : wirings)
        connectByName(buffer, wiring.signal, receiver, wiring.slot);
}
