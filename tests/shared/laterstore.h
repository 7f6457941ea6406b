// A credential store for tests that knows a few entries and answers from the
// event loop, as the system's store does.
#pragma once

#include "credentials.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class LaterStore : public Settings::CredentialBackend
{
public:
    /// The password of an entry; a null string when the store has none.
    using Lookup = std::function<QString(const QString& key)>;

    explicit LaterStore(Lookup lookup)
        : lookup(std::move(lookup))
    {
    }

    void read(const QString& key, ReadDone done) override
    {
        const QString password = lookup(key);
        answer([done, password] {
            done(password.isNull() ? Settings::StoreResult::NotFound : Settings::StoreResult::Ok, password, QString());
        });
    }
    void write(const QString&, const QString&, WriteDone done) override
    {
        answer([done] { done(Settings::StoreResult::Ok, QString()); });
    }
    void stop() override { context.reset(); }

private:
    void answer(std::function<void()> later)
    {
        if (!context)
            context = std::make_unique<QObject>();
        QMetaObject::invokeMethod(context.get(), std::move(later), Qt::QueuedConnection);
    }

    Lookup lookup;
    std::unique_ptr<QObject> context; // answers go with it
};
