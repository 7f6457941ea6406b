#include "settings.h"

#include <QEventLoop>
#include <QHash>
#include <QSettings>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace Settings {

namespace {

// How long a credential store may take to answer before it counts as absent.
constexpr int keychainTimeoutMs = 15000;

// Passwords the credential store did not take, kept for this process.
QHash<QString, QString>& unsavedPasswords()
{
    static QHash<QString, QString> passwords;
    return passwords;
}

// Starts a keychain job and waits for its end. Returns the finished job, or
// nullptr when the store did not answer in time; the job then deletes itself
// whenever it ends.
template <class JobType>
std::unique_ptr<JobType> run(JobType* job)
{
    job->setAutoDelete(false);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(keychainTimeoutMs);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        return nullptr;
    }
    return std::unique_ptr<JobType>(job);
}

QKeychain::Error readFromKeychain(const QString& key, QString* password)
{
    auto* job = new QKeychain::ReadPasswordJob(keychainService);
    job->setKey(key);
    const auto done = run(job);
    if (!done)
        return QKeychain::OtherError;
    if (done->error() == QKeychain::NoError)
        *password = done->textData();
    return done->error();
}

QKeychain::Error writeToKeychain(const QString& key, const QString& password)
{
    if (password.isEmpty()) {
        auto* job = new QKeychain::DeletePasswordJob(keychainService);
        job->setKey(key);
        const auto done = run(job);
        if (!done)
            return QKeychain::OtherError;
        return done->error() == QKeychain::EntryNotFound ? QKeychain::NoError : done->error();
    }
    auto* job = new QKeychain::WritePasswordJob(keychainService);
    job->setKey(key);
    job->setTextData(password);
    const auto done = run(job);
    return done ? done->error() : QKeychain::OtherError;
}

} // namespace

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1("HV9Client"),
                                       QString::fromLatin1("irc_plugin"));
}

QString fileName()
{
    return openStore()->fileName();
}

PortRange portRangeFromSetting(const QVariant& value)
{
    const QString text = value.toString();
    const int dash = text.indexOf(QLatin1Char('-'));
    const auto port = [](const QString& part) {
        bool ok = false;
        const int number = part.trimmed().toInt(&ok, 10);
        return ok && number >= 1 && number <= 65535 ? number : 0;
    };
    const int first = port(dash < 0 ? text : text.left(dash));
    const int last = dash < 0 ? first : port(text.mid(dash + 1));
    if (first == 0 || last < first)
        return {};
    return {first, last};
}

bool ConnectionSettings::isComplete() const
{
    return !nick.isEmpty() && !server.isEmpty() && !realName.isEmpty() && !ident.isEmpty() && port != 0;
}

ConnectionSettings readConnectionSettings()
{
    const auto store = openStore();
    ConnectionSettings result;
    result.nick = store->value(nickKey).toString();
    result.server = store->value(serverKey).toString();
    result.realName = store->value(realNameKey, defaultRealName).toString();
    result.ident = store->value(userIdKey, defaultUserId).toString();
    const PortRange ports = portRangeFromSetting(store->value(portKey, 0));
    result.port = ports.first;
    result.lastPort = ports.last;
    result.secure = store->value(secureKey, false).toBool();
    result.trusted = store->value(trustedKey).toStringList();
    return result;
}

bool autoConnect()
{
    return openStore()->value(autoConnectKey, false).toBool();
}

QStringList startupCommands()
{
    return openStore()->value(commandsKey).toStringList();
}

bool playSounds()
{
    return openStore()->value(playSoundsKey, false).toBool();
}

void trustCertificate(const QString& fingerprint)
{
    const auto store = openStore();
    QStringList trusted = store->value(trustedKey).toStringList();
    if (trusted.contains(fingerprint))
        return;
    trusted.append(fingerprint);
    store->setValue(trustedKey, trusted);
}

QStringList splitCommandText(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString readPassword(QSettings& store, const QString& key)
{
    const auto& unsaved = unsavedPasswords();
    const auto kept = unsaved.constFind(key);
    if (kept != unsaved.constEnd())
        return *kept;
    QString password;
    if (readFromKeychain(key, &password) == QKeychain::NoError)
        return password;
    return store.value(key).toString();
}

bool writePassword(QSettings& store, const QString& key, const QString& password)
{
    if (writeToKeychain(key, password) == QKeychain::NoError) {
        unsavedPasswords().remove(key);
        store.remove(key);
        return true;
    }
    unsavedPasswords().insert(key, password);
    if (password.isEmpty()) {
        store.remove(key);
        return true;
    }
    return false;
}

} // namespace Settings
