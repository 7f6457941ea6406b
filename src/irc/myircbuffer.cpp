#include "myircbuffer.h"

#include "byname.h"
#include "myircsession.h"

#include <QMetaMethod>

MyIrcBuffer::MyIrcBuffer(const QString& receiver, MyIrcSession* session)
    : QObject(session)
    , name(receiver)
{
}

MyIrcBuffer::~MyIrcBuffer() = default;

QString MyIrcBuffer::receiver() const
{
    return name;
}

MyIrcSession* MyIrcBuffer::session() const
{
    return qobject_cast<MyIrcSession*>(parent());
}

namespace {

QString highestPrefix(const QString& letters, const QString& modes, const QString& prefixes)
{
    for (int i = 0; i < modes.size() && i < prefixes.size(); ++i) {
        if (letters.contains(modes.at(i)))
            return prefixes.mid(i, 1);
    }
    return QString();
}

} // namespace

QString MyIrcBuffer::visualMode(const QString& nick) const
{
    return visualModes({nick}).value(0);
}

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

bool MyIrcBuffer::message(const QString& text)
{
    MyIrcSession* owner = session();
    return owner && owner->message(name, text);
}

// Nicks compare without regard to case: the index maps each listed nick's
// case-folded form to the nick as listed, so a look-up costs the same with
// ten or ten thousand nicks. A server never has two nicks that differ only
// in case, so one entry per folded form is all there is.
QString MyIrcBuffer::nickKey(const QString& nick) const
{
    if (nickModes.contains(nick))
        return nick;
    return foldedNicks.value(nick.toCaseFolded());
}

// A nick written as listed, the usual case, is found in one look-up.
QString MyIrcBuffer::modesOf(const QString& nick) const
{
    const auto listed = nickModes.constFind(nick);
    return listed != nickModes.cend() ? listed.value() : nickModes.value(nickKey(nick));
}

bool MyIrcBuffer::hasNick(const QString& nick) const
{
    return !nickKey(nick).isNull();
}

// A names reply adds thousands of nicks: each is folded and looked up once.
void MyIrcBuffer::addNick(const QString& nick, const QString& modes, const RouterKey&)
{
    QString& listed = foldedNicks[nick.toCaseFolded()];
    if (listed.isNull())
        listed = nick;
    nickModes.insert(listed, modes);
}

bool MyIrcBuffer::dropNick(const QString& nick, const RouterKey&)
{
    const QString key = nickKey(nick);
    if (key.isNull() || nickModes.remove(key) == 0)
        return false;
    foldedNicks.remove(key.toCaseFolded());
    return true;
}

// The modes stay with the nick; a listed nick that the new one equals
// without regard to case cannot exist any more and goes.
bool MyIrcBuffer::renameNick(const QString& oldNick, const QString& newNick, const RouterKey&)
{
    const QString key = nickKey(oldNick);
    if (key.isNull())
        return false;
    const QString modes = nickModes.take(key);
    foldedNicks.remove(key.toCaseFolded());
    const QString taken = nickKey(newNick);
    if (!taken.isNull()) {
        nickModes.remove(taken);
        foldedNicks.remove(taken.toCaseFolded());
    }
    nickModes.insert(newNick, modes);
    foldedNicks.insert(newNick.toCaseFolded(), newNick);
    return true;
}

bool MyIrcBuffer::setNickMode(const QString& nick, QChar letter, bool on, const RouterKey&)
{
    const QString key = nickKey(nick);
    if (key.isNull())
        return false;
    QString& letters = nickModes[key];
    letters.remove(letter);
    if (on)
        letters += letter;
    return true;
}

void MyIrcBuffer::clearNicks(const RouterKey&)
{
    nickModes.clear();
    foldedNicks.clear();
}

bool connectByName(QObject* sender, const char* signal, QObject* receiver, const char* slot)
{
    const QMetaObject* senderMeta = sender->metaObject();
    const QMetaObject* receiverMeta = receiver->metaObject();
    const int signalIndex = senderMeta->indexOfSignal(signal);
    const int slotIndex = receiverMeta->indexOfSlot(slot);
    if (signalIndex < 0 || slotIndex < 0)
        return false;
    return QObject::connect(sender, senderMeta->method(signalIndex), receiver, receiverMeta->method(slotIndex),
                            Qt::UniqueConnection);
}

void connectBufferSignals(MyIrcBuffer* buffer, QObject* receiver)
{
    struct Wiring
    {
        const char* signal;
        const char* slot;
    };
    static const Wiring wirings[] = {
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
    };
    if (!buffer || !receiver)
        return;
    for (const Wiring& wiring : wirings)
        connectByName(buffer, wiring.signal, receiver, wiring.slot);
}
