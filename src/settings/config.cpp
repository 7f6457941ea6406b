#include "config.h"

#include "settings.h"

#include <QSettings>

#include <cstdio>

Config::Config()
    : QWizard(nullptr, Qt::WindowFlags())
{
    setupUi(this);
    load();
}

Config::~Config() = default;

void Config::done(int result)
{
    if (result == QDialog::Accepted)
        save();
    QWizard::done(result);
}

void Config::load()
{
    using namespace Settings;
    const auto store = Settings::openStore();
    comboIP->insertItem(0, store->value(serverKey).toString());
    comboIP->setCurrentIndex(0);
    editPort->setText(store->value(portKey).toString());
    editSrvPwd->setText(readPassword(*store, serverPasswordKey));
    checkAutoCon->setChecked(store->value(autoConnectKey, false).toBool());
    checkSecure->setChecked(store->value(secureKey, false).toBool());
    editNick->setText(store->value(nickKey).toString());
    editCntPwd->setText(readPassword(*store, personalPasswordKey));
    editUserID->setText(store->value(userIdKey, defaultUserId).toString());
    editRealName->setText(store->value(realNameKey, defaultRealName).toString());
    textCmd->setPlainText(store->value(commandsKey).toStringList().join(QLatin1Char('\n')));
    checkPlaySounds->setChecked(store->value(playSoundsKey, false).toBool());
}

void Config::save()
{
    using namespace Settings;
    const auto store = Settings::openStore();
    bool passwordsKept = true;
    store->setValue(serverKey, comboIP->currentText());
    store->setValue(portKey, editPort->text());
    passwordsKept &= writePassword(*store, serverPasswordKey, editSrvPwd->text());
    store->setValue(autoConnectKey, checkAutoCon->isChecked());
    store->setValue(secureKey, checkSecure->isChecked());
    store->setValue(nickKey, editNick->text());
    passwordsKept &= writePassword(*store, personalPasswordKey, editCntPwd->text());
    store->setValue(userIdKey, editUserID->text());
    store->setValue(realNameKey, editRealName->text());
    store->setValue(commandsKey, splitCommandText(textCmd->toPlainText()));
    store->setValue(playSoundsKey, checkPlaySounds->isChecked());
    // The passwords not kept live on in this process only.
    if (!passwordsKept) {
        std::printf("password not saved: no credential store\n");
        std::fflush(stdout);
    }
}
