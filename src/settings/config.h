#pragma once

#include "ui_config.h"

#include <QWizard>

#include <functional>

class QLineEdit;
class QMessageBox;

// The connection wizard: server, personal data, commands after login and
// sounds, then a fourth page for what came later (TLS, highlight words,
// logs), so that every field shows within the wizard's fixed size. It shows the stored settings when created
// and stores the fields only when finished; cancelling leaves everything as
// it was. The passwords come from the credential store without waiting for
// it: their fields are disabled until it answers. Finish writes the settings
// file at once (a file that cannot be written is reported, and the wizard
// stays open) and hands the passwords to the store, which takes them in the
// background; a password field is written only when it was read from the
// store or the user changed it.
class Config : public QWizard, public Ui::Config
{
    Q_OBJECT

public:
    Config();
    ~Config() override;

    void done(int result) override;

    /// Both password fields have their stored value (or the store failed).
    bool passwordsLoaded() const { return server.answered && personal.answered; }
    /// The message shown when Finish could not write the settings file.
    QMessageBox* saveFailure() const;

    /// Where the logs go, named under "Keep logs of conversations" in the
    /// wizards opened from now on (the page sets it once it knows).
    static void setLogFolder(const QString& folder);
    /// done runs each time a wizard's Finish has written the settings file,
    /// whoever opened it, until context is destroyed (the page applies the
    /// new settings then).
    static void whenSaved(QObject* context, std::function<void()> done);

signals:
    void passwordsLoadedChanged();

private:
    struct PasswordField
    {
        QLineEdit* edit = nullptr;
        QString key;
        bool answered = false; // the store answered or gave up
        bool read = false;     // its value is the stored one
        bool edited = false;   // changed since (or before) the store answered
        bool filling = false;
    };

    /// The folder of the logs under their check box.
    void showLogFolder();
    void load();
    void loadPassword(PasswordField& field);
    bool save();
    void savePasswords();

    PasswordField server;
    PasswordField personal;
    QMessageBox* failure = nullptr; // child of this while shown
};
