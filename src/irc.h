// The plug-in's thin layer over the IRC library: one session per chat widget,
// one buffer per conversation (the server, a channel, a private partner).
// Nothing above this file sees the library's own classes.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class MyIrcBuffer;
class SessionConnection;
class SessionRouter;

/**
 * One IRC server connection. Owned by the chat widget (its Qt parent), reused
 * for the first connection and every reconnection. Owns its buffers as Qt
 * children. The library underneath is a private member, so every request
 * that reaches the wire goes through the checked requests below.
 */
class MyIrcSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString nick READ nick WRITE setNick)
    Q_PROPERTY(int autoReconnectDelay READ autoReconnectDelay WRITE setAutoReconnectDelay)

public:
    /// Connects connected(), disconnected(), bufferAdded() and bufferRemoved()
    /// to the parent's on_connected(), on_disconnected(), on_bufferAdded(MyIrcBuffer*)
    /// and on_bufferRemoved(MyIrcBuffer*) slots, where the parent has them.
    explicit MyIrcSession(QObject* parent);
    ~MyIrcSession() override;

    /// The current nick. Writing it while connected also asks the server for the change.
    QString nick() const;
    void setNick(const QString& nick);
    QString realName() const;
    void setRealName(const QString& name);
    QString ident() const;
    void setIdent(const QString& ident);
    /// Seconds before a new attempt after a dropped or failed connection; -1 never.
    int autoReconnectDelay() const;
    void setAutoReconnectDelay(int seconds);

    QString host() const;
    quint16 port() const;
    /// True while the socket is connected (from connected() to disconnected()).
    bool isSocketConnected() const;

    /// The buffer named after the server host: every numeric reply lands there.
    MyIrcBuffer* defaultBuffer() const;
    /// The buffer for a receiver, compared without regard to case; null when none.
    MyIrcBuffer* findBuffer(const QString& receiver) const;
    QList<MyIrcBuffer*> buffers() const;

    /// Takes a buffer out of the session: it receives no further events and
    /// bufferRemoved() is emitted. The object stays alive as a child of the session.
    void removeBuffer(MyIrcBuffer* buffer);

    /// IRC text (colour codes, web and mail addresses) to escaped HTML.
    static QString messageToHtml(const QString& text);

public slots:
    void connectToServer(const QString& host, quint16 port);
    /// Closes the socket without a QUIT.
    void disconnectFromServer();
    bool quit(const QString& reason);
    bool join(const QString& channel, const QString& key);
    bool part(const QString& channel, const QString& reason);
    bool whois(const QString& nick);
    /// Echoes the text as messageReceived(own nick, text) on the receiver's
    /// buffer (created first when new), then sends it. False when nothing was sent.
    bool message(const QString& receiver, const QString& text);

signals:
    void connected();
    void disconnected();
    void bufferAdded(MyIrcBuffer* buffer);
    void bufferRemoved(MyIrcBuffer* buffer);

protected:
    /// The buffer factory: called for every receiver that has no buffer yet.
    virtual MyIrcBuffer* createBuffer(const QString& receiver);

private:
    friend class SessionRouter;
    /// The buffer for a receiver, made by the factory (and announced) when new.
    MyIrcBuffer* buffer(const QString& receiver);
    /// The default buffer, made again if it was taken out.
    MyIrcBuffer* serverBuffer();
    void forgetBuffer(MyIrcBuffer* buffer);
    void renameBuffer(MyIrcBuffer* buffer, const QString& receiver, bool keepOldKey);
    /// The one way to the wire: "command middle... :trailing" (a null trailing
    /// is left out). Refuses when the socket is not connected or a middle
    /// parameter is unsafe; the trailing one loses CR, LF and NUL.
    bool send(const QString& command, const QStringList& middle, const QString& trailing = QString());

    SessionConnection* connection = nullptr;
    std::unique_ptr<SessionRouter> router;
    QHash<QString, MyIrcBuffer*> bufferTable; // lower-case receiver -> buffer
    QList<MyIrcBuffer*> bufferOrder;
    QPointer<MyIrcBuffer> defaultBufferPtr;
    QString currentNick;
    QString identName;
    QString fullName;
};

/**
 * One conversation. Created only by the session's buffer factory, owned by
 * the session. Carries the twenty event signals that views render.
 */
class MyIrcBuffer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString receiver READ receiver)

public:
    MyIrcBuffer(const QString& receiver, MyIrcSession* session);
    ~MyIrcBuffer() override;

    QString receiver() const;
    MyIrcSession* session() const;
    /// "@" for a channel operator, "+" for a voiced nick, else empty.
    QString visualMode(const QString& nick) const;

public slots:
    bool message(const QString& text);

signals:
    void topic(const QString& topic);
    void names(const QStringList& names);
    void motdReceived(const QStringList& motd);
    void whoisReceived(const QList<QStringList>& whois);
    void receiverChanged(const QString& receiver);
    void joined(const QString& origin);
    void parted(const QString& origin, const QString& message);
    void quit(const QString& origin, const QString& message);
    void nickChanged(const QString& origin, const QString& nick);
    void modeChanged(const QString& origin, const QString& mode, const QString& args);
    void topicChanged(const QString& origin, const QString& topic);
    void invited(const QString& origin, const QString& receiver, const QString& channel);
    void kicked(const QString& origin, const QString& nick, const QString& message);
    void messageReceived(const QString& origin, const QString& message);
    void noticeReceived(const QString& origin, const QString& notice);
    void ctcpRequestReceived(const QString& origin, const QString& request);
    void ctcpReplyReceived(const QString& origin, const QString& reply);
    void ctcpActionReceived(const QString& origin, const QString& action);
    void numericMessageReceived(const QString& origin, uint code, const QStringList& params);
    void unknownMessageReceived(const QString& origin, const QStringList& params);

private:
    friend class SessionRouter;
    friend class MyIrcSession;
    /// The key under which a nick is listed (nicks compare without regard
    /// to case); null when the nick is not listed.
    QString nickKey(const QString& nick) const;
    bool dropNick(const QString& nick);

    QString name;
    QHash<QString, QString> nickModes; // nick -> mode letters ("o", "v", "ov")
};

/// Connects each event signal of the buffer to the receiver's slot of the same
/// name with the prefix "on_"; a signal whose slot the receiver lacks stays unconnected.
void connectBufferSignals(MyIrcBuffer* buffer, QObject* receiver);
