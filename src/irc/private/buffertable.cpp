#include "buffertable.h"

#include "myircbuffer.h"
#include "networkstate.h"

#include <utility>

BufferTable::BufferTable(const NetworkState* state, Factory factory, QObject* parent)
    : QObject(parent)
    , state(state)
    , factory(std::move(factory))
    , table(state->mappingInForce())
{
}

MyIrcBuffer* BufferTable::findOrCreate(const QString& receiver)
{
    if (MyIrcBuffer* known = table.value(receiver))
        return known;
    MyIrcBuffer* created = factory(receiver);
    table.insert(receiver, created);
    order.append(created);
    connect(created, &QObject::destroyed, this, [this, created] { forget(created); });
    emit added(created);
    return created;
}

// There is one conversation with the server, whatever the server is
// called: a connection to another host (the setting changed) renames it
// rather than making a second one, so the lines, the login's commands and
// the rejoins stay with the Status tab.
void BufferTable::adoptServerBuffer(const QString& hostName)
{
    host = hostName;
    if (!defaultBufferPtr || !order.contains(defaultBufferPtr)) {
        defaultBufferPtr = findOrCreate(host);
        return;
    }
    if (table.value(host) == defaultBufferPtr)
        return; // the same host: the buffer keeps the server's own name
    table.removeValue(defaultBufferPtr.data());
    if (!table.value(host))
        table.insert(host, defaultBufferPtr);
    defaultBufferPtr->setReceiver(host);
}

MyIrcBuffer* BufferTable::serverBuffer()
{
    if (!defaultBufferPtr || !order.contains(defaultBufferPtr))
        defaultBufferPtr = findOrCreate(host);
    return defaultBufferPtr;
}

// keepOldName: the buffer still answers to its old name (the host name of the
// default buffer); a renamed query does not. A query renamed onto the name
// of another query takes its place: two buffers of one name would each get
// part of the conversation (what we send goes to the one the name finds).
MyIrcBuffer* BufferTable::rename(MyIrcBuffer* buffer, const QString& receiver, bool keepOldName)
{
    const QString oldName = buffer->receiver();
    MyIrcBuffer* replaced = nullptr;
    if (!keepOldName) {
        if (table.value(oldName) == buffer)
            table.remove(oldName);
        MyIrcBuffer* holder = table.value(receiver);
        if (holder && holder != buffer && holder != defaultBufferPtr && !state->isChannel(holder->receiver())) {
            forget(holder);
            replaced = holder;
        }
    }
    table.insert(receiver, buffer);
    buffer->setReceiver(receiver);
    return replaced;
}

void BufferTable::remove(MyIrcBuffer* buffer)
{
    if (!buffer || !order.contains(buffer))
        return;
    forget(buffer);
    emit removed(buffer);
}

void BufferTable::forget(MyIrcBuffer* buffer)
{
    table.removeValue(buffer);
    order.removeAll(buffer);
    if (defaultBufferPtr == buffer)
        defaultBufferPtr.clear();
}
