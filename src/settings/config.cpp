#include "config.h"

#include "credentials.h"
#include "settings.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <memory>

Config::Config()
    : QWizard(nullptr, Qt::WindowFlags())
{
    setupUi(this);
    server.edit = editSrvPwd;
    server.key = Settings::serverPasswordKey;
    personal.edit = editCntPwd;
    personal.key = Settings::personalPasswordKey;
    showLogFolder();
    load();
}

namespace {
QString& logFolderName()
{
    static QString folder;
    return folder;
}

using SavedWatcher = QPair<QPointer<QObject>, std::function<void()>>;

QList<SavedWatcher>& savedWatchers()
{
    static QList<SavedWatcher> watchers;
    return watchers;
}

void tellSaved()
{
    auto& watchers = savedWatchers();
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(), [](const auto& watcher) { return !watcher.first; }),
                   watchers.end());
    const auto current = watchers; // a watcher may add another
    for (const auto& watcher : current) {
        if (watcher.first)
            watcher.second();
    }
}
} // namespace

void Config::whenSaved(QObject* context, std::function<void()> done)
{
    savedWatchers().append({context, std::move(done)});
}

void Config::setLogFolder(const QString& folder)
{
    logFolderName() = folder;
}

void Config::showLogFolder()
{
    const QString folder = QDir::toNativeSeparators(logFolderName());
    const QString shown
        = folder.isEmpty() ? QStringLiteral("in irc_plugin/logs of the data folder") : QStringLiteral("in ") + folder;
    labelLogFolder->setText(labelLogFolder->fontMetrics().elidedText(shown, Qt::ElideMiddle, labelLogFolder->width()));
    labelLogFolder->setToolTip(shown);
}

Config::~Config() = default;

void Config::done(int result)
{
    if (result == QDialog::Accepted) {
        if (!save())
            return; // stays open; the message says why
        tellSaved();
    }
    QWizard::done(result);
}

QMessageBox* Config::saveFailure() const
{
    return failure;
}

void Config::load()
{
    using namespace Settings;
    const auto store = openStore();
    comboIP->insertItem(0, serverKey.read(*store).toString());
    comboIP->setCurrentIndex(0);
    editPort->setText(portKey.read(*store).toString());
    checkAutoCon->setChecked(autoConnectKey.read(*store).toBool());
    checkSecure->setChecked(secureKey.read(*store).toBool());
    editNick->setText(nickKey.read(*store).toString());
    editUserID->setText(userIdKey.read(*store).toString());
    editRealName->setText(realNameKey.read(*store).toString());
    textCmd->setPlainText(commandsKey.read(*store).toStringList().join(QLatin1Char('\n')));
    checkPlaySounds->setChecked(playSoundsKey.read(*store).toBool());
    // An unquoted "a, b" in the file reads as a list.
    const QVariant highlights = highlightsKey.read(*store);
    editHighlights->setText(highlights.type() == QVariant::StringList
                                ? highlights.toStringList().join(QStringLiteral(", "))
                                : highlights.toString());
    checkLogging->setChecked(loggingKey.read(*store).toBool());
    loadPassword(server);
    loadPassword(personal);
}

void Config::loadPassword(PasswordField& field)
{
    field.edit->setEnabled(false);
    connect(field.edit, &QLineEdit::textChanged, this, [&field] {
        if (!field.filling)
            field.edited = true;
    });
    Settings::readPassword(field.key, this, [this, &field](bool ok, const QString& password) {
        field.answered = true;
        field.read = ok;
        if (ok && !field.edited) {
            field.filling = true;
            field.edit->setText(password);
            field.filling = false;
        }
        field.edit->setEnabled(true);
        emit passwordsLoadedChanged();
    });
}

// The settings file first, at once; the passwords go to the credential store
// only once the file is written.
bool Config::save()
{
    using namespace Settings;
    {
        const auto store = openStore();
        serverKey.write(*store, comboIP->currentText());
        portKey.write(*store, editPort->text());
        autoConnectKey.write(*store, checkAutoCon->isChecked());
        secureKey.write(*store, checkSecure->isChecked());
        nickKey.write(*store, editNick->text());
        userIdKey.write(*store, editUserID->text());
        realNameKey.write(*store, editRealName->text());
        commandsKey.write(*store, splitCommandText(textCmd->toPlainText()));
        playSoundsKey.write(*store, checkPlaySounds->isChecked());
        // Left out of the file while empty, as the file has always been without it.
        if (const QString highlights = editHighlights->text().trimmed(); highlights.isEmpty())
            store->remove(highlightsKey.key);
        else
            highlightsKey.write(*store, highlights);
        loggingKey.write(*store, checkLogging->isChecked());
        store->sync();
        storeChanged();
        if (store->status() != QSettings::NoError) {
            if (failure)
                failure->close();
            failure = new QMessageBox(QMessageBox::Warning, QStringLiteral("Settings not saved"),
                                      QStringLiteral("The settings could not be written to %1. Nothing was "
                                                     "saved; check that the file and its folder can be written.")
                                          .arg(store->fileName()),
                                      QMessageBox::Ok, this);
            failure->setAttribute(Qt::WA_DeleteOnClose);
            connect(failure, &QObject::destroyed, this, [this] { failure = nullptr; });
            failure->open();
            return false;
        }
    }
    savePasswords();
    return true;
}

// Written only where the value is known: read from the store, or typed. A
// field the store could not fill and nobody touched leaves the stored
// password as it is. The writes outlive the wizard.
void Config::savePasswords()
{
    struct Outcome
    {
        int waiting = 0;
        bool allStored = true;
    };
    auto outcome = std::make_shared<Outcome>();
    for (const PasswordField* field : {&server, &personal}) {
        if (field->read || field->edited)
            ++outcome->waiting;
    }
    for (const PasswordField* field : {&server, &personal}) {
        if (!field->read && !field->edited)
            continue;
        Settings::writePassword(field->key, field->edit->text(), nullptr, [outcome](bool stored) {
            outcome->allStored = outcome->allStored && stored;
            if (--outcome->waiting > 0 || outcome->allStored)
                return;
            // The passwords not kept live on in this process only.
            std::printf("password not saved: no credential store\n");
            std::fflush(stdout);
        });
    }
}
