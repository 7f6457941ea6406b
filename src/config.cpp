/*
 * A configuration wizard that fills its fields from the stored settings when it is built and
 * writes them back only when it is accepted. Passwords go through the Settings password helpers
 * instead of plain values. The command list is shown one entry per line and split again by
 * Settings::splitCommandText on save. When a password cannot be written, a line is printed to
 * stdout and the other settings are still saved.
 */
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
    const auto store = Settings::open();
    // The stored server becomes the first combo entry and is selected.
    comboIP->insertItem(0, store->value(Settings::serverKey).toString());
    comboIP->setCurrentIndex(0);
    editPort->setText(store->value(Settings::portKey).toString());
    editSrvPwd->setText(Settings::readPassword(*store, Settings::serverPasswordKey));
    checkAutoCon->setChecked(store->value(Settings::autoConnectKey, false).toBool());
    editNick->setText(store->value(Settings::nickKey).toString());
    editCntPwd->setText(Settings::readPassword(*store, Settings::personalPasswordKey));
    editUserID->setText(store->value(Settings::userIdKey, Settings::defaultUserId).toString());
    editRealName->setText(store->value(Settings::realNameKey, Settings::defaultRealName).toString());
    textCmd->setPlainText(store->value(Settings::commandsKey).toStringList().join(QLatin1Char('\n')));
    checkPlaySounds->setChecked(store->value(Settings::playSoundsKey, false).toBool());
}

void Config::save()
{
    const auto store = Settings::open();
    // Both password writes are always tried; the &= keeps the result false once either one fails.
    bool passwordsKept = true;
    store->setValue(Settings::serverKey, comboIP->currentText());
    store->setValue(Settings::portKey, editPort->text());
    passwordsKept &= Settings::writePassword(*store, Settings::serverPasswordKey, editSrvPwd->text());
    store->setValue(Settings::autoConnectKey, checkAutoCon->isChecked());
    store->setValue(Settings::nickKey, editNick->text());
    passwordsKept &= Settings::writePassword(*store, Settings::personalPasswordKey, editCntPwd->text());
    store->setValue(Settings::userIdKey, editUserID->text());
    store->setValue(Settings::realNameKey, editRealName->text());
    store->setValue(Settings::commandsKey, Settings::splitCommandText(textCmd->toPlainText()));
    store->setValue(Settings::playSoundsKey, checkPlaySounds->isChecked());
    if (!passwordsKept) {
        std::printf("password not saved: no credential store\n");
        std::fflush(stdout);
    }
}
