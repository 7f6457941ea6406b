#pragma once

#include "settings.h"
#include "ui_config.h"

#include <QPointer>
#include <QWizard>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLineEdit;
class QMessageBox;
class QPushButton;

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
//
// The networks: a selector on the first page (the network's name, Add,
// Remove, Move up, Move down, "Connect with the others") picks the network
// the connection, personal and command fields show; the sounds, highlight
// words and logging are every network's. Finish writes every network, their
// order, and removes the networks removed (their entries in the file and
// their passwords in the credential store).
class Config : public QWizard, public Ui::Config
{
    Q_OBJECT

public:
    /// group: the network shown first (Settings::networkGroups()); the first
    /// network when it names none.
    explicit Config(const QString& group = QString());
    ~Config() override;

    void done(int result) override;

    /// Every password field has its stored value (or the store failed).
    bool passwordsLoaded() const;

    // The network selector, on the first page.
    QComboBox* comboNetwork = nullptr;
    QLineEdit* editNetworkName = nullptr;
    QPushButton* buttonAddNetwork = nullptr;
    QPushButton* buttonRemoveNetwork = nullptr;
    QPushButton* buttonNetworkUp = nullptr;
    QPushButton* buttonNetworkDown = nullptr;
    QCheckBox* checkWithOthers = nullptr;
    /// The shown network's client certificate: chooses its PEM file, shows
    /// its fingerprint, removes it.
    QPushButton* buttonCertificate = nullptr;
    /// What asks for the PEM file (a file dialog; tests give the path).
    using FilePicker = std::function<QString(QWidget* parent)>;
    void setCertificatePicker(FilePicker picker) { pickFile = std::move(picker); }
    /// The message the certificate button shows (fingerprint or error) while it is open.
    QMessageBox* certificateMessage() const;
    /// The networks' settings groups in the order shown.
    QStringList networkGroups() const;
    /// Shows the network at index of the selector.
    void selectNetwork(int index);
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
        QString key;
        QString value;
        bool answered = false; // the store answered or gave up
        bool read = false;     // its value is the stored one
        bool edited = false;   // changed since (or before) the store answered
    };
    struct Network
    {
        QString group;
        bool saved = false; // in the file (else added here, or for this run only)
        Settings::NetworkSettings settings;
        PasswordField server;
        PasswordField personal;
    };

    /// The folder of the logs under their check box.
    void showLogFolder();
    void makeSelector();
    void load(const QString& group);
    void addNetwork(const QString& group, bool saved);
    void loadPassword(Network* network, PasswordField& field);
    /// The fields of the network shown into its entry.
    void keepShown();
    /// The shown network's fields and password fields filled from its entry.
    void showNetwork();
    void fillPassword(QLineEdit* edit, const PasswordField& field);
    void updateSelector();
    QString selectorText(const Network& network) const;
    void onAdd();
    void onRemove();
    void onMove(int step);
    /// A name two networks share (without regard to case); empty when none.
    QString sharedName() const;
    bool save();
    void savePasswords();
    void showFailure(const QString& title, const QString& text);
    void makeCertificateButton();
    /// The certificate button's click: the file asked for, or what is set shown.
    void onCertificate();
    /// Reads the chosen file: kept (its path) and its fingerprint shown, or the error shown.
    void chooseCertificate();
    /// The button's tool tip: the file and its fingerprint, or that none is set.
    void showCertificate();

    std::vector<std::unique_ptr<Network>> networks;
    std::vector<std::unique_ptr<Network>> gone; // removed here
    QStringList removed;                        // saved networks removed here
    int shown = 0;                              // the network the fields show
    bool filling = false;
    QMessageBox* failure = nullptr;       // child of this while shown
    QPointer<QMessageBox> certificateBox; // child of this while shown
    FilePicker pickFile;
};
