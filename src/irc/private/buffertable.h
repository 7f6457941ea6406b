// Private to the IRC layer: the session's buffers by receiver. Only the
// session's parts include this.
#pragma once

#include "foldednames.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class MyIrcBuffer;
class NetworkState;

/**
 * Receiver -> buffer, compared the server's way (folded with the network's
 * case mapping), the buffers in the order they were made, and the default
 * buffer (the conversation with the server, named after the host it
 * connected to). Finds, makes (through the session's factory), renames and
 * forgets buffers; a query renamed onto another query's name takes its
 * place (one buffer per name).
 */
class BufferTable : public QObject
{
    Q_OBJECT

public:
    using Factory = std::function<MyIrcBuffer*(const QString& receiver)>;
    /// state: for the case mapping and the channel types; not owned, outlives this.
    BufferTable(const NetworkState* state, Factory factory, QObject* parent);

    /// The buffer for a receiver, compared without regard to case; null when none.
    MyIrcBuffer* find(const QString& receiver) const { return table.value(receiver); }
    /// The buffer for a receiver, made by the factory (and added()) when new.
    MyIrcBuffer* findOrCreate(const QString& receiver);
    QList<MyIrcBuffer*> buffers() const { return order; }
    bool holds(MyIrcBuffer* buffer) const { return order.contains(buffer); }
    MyIrcBuffer* defaultBuffer() const { return defaultBufferPtr; }
    /// The default buffer, made again if it was taken out.
    MyIrcBuffer* serverBuffer();
    /// The host connected to: the default buffer's first name.
    QString hostName() const { return host; }
    /// The server's buffer for a new connection to host: the one there is,
    /// renamed after the host when it changed; made when there is none.
    void adoptServerBuffer(const QString& host);
    /// keepOldName: the buffer still answers to its old name too. Otherwise
    /// another query that held the name leaves the table and is returned
    /// (one buffer per name); null when none did.
    MyIrcBuffer* rename(MyIrcBuffer* buffer, const QString& receiver, bool keepOldName);
    /// Takes a buffer out (removed()); the object stays alive.
    void remove(MyIrcBuffer* buffer);
    /// The case mapping changed: the names are folded again.
    void refold() { table.refold(); }

signals:
    void added(MyIrcBuffer* buffer);
    void removed(MyIrcBuffer* buffer);

private:
    void forget(MyIrcBuffer* buffer);

    const NetworkState* state;
    Factory factory;
    FoldedNames<MyIrcBuffer*> table; // receiver (and the host name) -> buffer
    QList<MyIrcBuffer*> order;
    QPointer<MyIrcBuffer> defaultBufferPtr;
    QString host;
};
