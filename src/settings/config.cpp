/*
 * Edits the plug-in's settings as a wizard: a list of networks, one shown in the form at a time,
 * and switches shared by all of them. Each Network holds its settings and two password fields;
 * keepShown() copies the form into the shown one before shown changes, and showNetwork() fills the
 * form under the filling flag so that the edit handlers do not write back. Passwords come from the
 * credential store later, through callbacks that mark each field answered. An accepted wizard
 * writes the file, then the passwords, then calls the watchers registered with whenSaved().
 */
#include "config.h"

#include "clientcertificate.h"
#include "credentials.h"
#include "settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <memory>

Config::Config(const QString& group)
    : QWizard(nullptr, Qt::WindowFlags())
{
    setupUi(this);
    makeSelector();
    makeCertificateButton();
    showLogFolder();
    // Last, because load() fills the selector and the fields that makeSelector() and
    // makeCertificateButton() have just made.
    load(group);
}

namespace {
// One folder for every Config; each wizard reads it only when built, in showLogFolder(), so a
// later setLogFolder() does not reach a wizard already open.
QString& logFolderName()
{
    static QString folder;
    return folder;
}

using SavedWatcher = QPair<QPointer<QObject>, std::function<void()>>;

// Each watcher pairs a QPointer, which turns null when its context is destroyed, with the call to
// make after a save.
QList<SavedWatcher>& savedWatchers()
{
    static QList<SavedWatcher> watchers;
    return watchers;
}

void tellSaved()
{
    auto& watchers = savedWatchers();
    // Watchers whose context is gone are dropped first, so the list does not grow with dead
    // entries.
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(), [](const auto& watcher) { return !watcher.first; }),
                   watchers.end());
    const auto current = watchers; // a watcher may add another
    for (const auto& watcher : current) {
        // Checked again, since a call earlier in this loop may have destroyed a later watcher's
        // context.
        if (watcher.first)
            watcher.second();
    }
}
} // namespace

void Config::whenSaved(QObject* context, std::function<void()> done)
{
    // A watcher stays until its context goes, so it is called after every successful save, not
    // only the next one.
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
    // Elided to the label's width at this moment; the tooltip keeps the whole text.
    labelLogFolder->setText(labelLogFolder->fontMetrics().elidedText(shown, Qt::ElideMiddle, labelLogFolder->width()));
    labelLogFolder->setToolTip(shown);
}

Config::~Config() = default;

void Config::done(int result)
{
    if (result == QDialog::Accepted) {
        if (!save())
            return; // stays open; the message says why
        // Reached only when save() returned true, that is after the file was written; the password
        // writes report through their own callbacks.
        tellSaved();
    }
    QWizard::done(result);
}

QMessageBox* Config::saveFailure() const
{
    return failure;
}

// The selector sits in the first page's left column, under its picture,
// where the form left room; "Connect with the others" under the other
// connection switches. Laid out by hand at the form's fixed size, as the
// form's own fields are.
void Config::makeSelector()
{
    auto* label = new QLabel(QStringLiteral("Network:"), wizardPage1);
    label->setObjectName(QStringLiteral("labelNetwork"));
    label->setGeometry(10, 92, 85, 16);
    comboNetwork = new QComboBox(wizardPage1);
    comboNetwork->setObjectName(QStringLiteral("comboNetwork"));
    comboNetwork->setGeometry(10, 110, 85, 22);
    comboNetwork->setToolTip(QStringLiteral("The network the pages show"));
    editNetworkName = new QLineEdit(wizardPage1);
    editNetworkName->setObjectName(QStringLiteral("editNetworkName"));
    editNetworkName->setGeometry(10, 136, 85, 20);
    editNetworkName->setToolTip(QStringLiteral("The network's name (empty: the server's name)"));
    // Not auto-default, so that a focused button does not become the wizard's default for Enter.
    const auto button = [this](const char* name, const char* text, const QRect& place) {
        auto* made = new QPushButton(QString::fromLatin1(text), wizardPage1);
        made->setObjectName(QString::fromLatin1(name));
        made->setGeometry(place);
        made->setAutoDefault(false);
        return made;
    };
    buttonAddNetwork = button("buttonAddNetwork", "Add", QRect(10, 160, 85, 22));
    buttonRemoveNetwork = button("buttonRemoveNetwork", "Remove", QRect(10, 184, 85, 22));
    buttonNetworkUp = button("buttonNetworkUp", "Move up", QRect(10, 208, 85, 22));
    buttonNetworkDown = button("buttonNetworkDown", "Move down", QRect(10, 232, 85, 22));
    checkWithOthers = new QCheckBox(QStringLiteral("Connect with the others"), wizardPage1);
    checkWithOthers->setObjectName(QStringLiteral("checkWithOthers"));
    checkWithOthers->setGeometry(102, 246, 225, 17);
    checkWithOthers->setToolTip(QStringLiteral("The tool bar's Connect connects this network too"));

    // activated comes only from the user, not from setCurrentIndex() in updateSelector(), so
    // rebuilding the list does not call selectNetwork() again.
    connect(comboNetwork, QOverload<int>::of(&QComboBox::activated), this, &Config::selectNetwork);
    // The selector shows the name (or the server) as it is typed.
    connect(editNetworkName, &QLineEdit::textEdited, this, [this] {
        // textEdited comes only from typing, not from setText() in showNetwork(), so no filling
        // check is needed; keepShown() stores the text before updateSelector() rebuilds the items
        // from the settings.
        keepShown();
        updateSelector();
    });
    connect(comboIP, &QComboBox::editTextChanged, this, [this] {
        // editTextChanged also fires when showNetwork() clears and refills comboIP, so it is
        // ignored while filling.
        if (filling)
            return;
        keepShown();
        updateSelector();
    });
    connect(buttonAddNetwork, &QPushButton::clicked, this, &Config::onAdd);
    connect(buttonRemoveNetwork, &QPushButton::clicked, this, &Config::onRemove);
    connect(buttonNetworkUp, &QPushButton::clicked, this, [this] { onMove(-1); });
    connect(buttonNetworkDown, &QPushButton::clicked, this, [this] { onMove(1); });
    // A password typed is the shown network's.
    for (QLineEdit* edit : {editSrvPwd, editCntPwd}) {
        connect(edit, &QLineEdit::textChanged, this, [this, edit](const QString& text) {
            if (filling || networks.empty())
                return;
            // The field belongs to the shown network; edited keeps a store answer that arrives
            // later from replacing what was typed.
            Network& network = *networks.at(size_t(shown));
            PasswordField& field = edit == editSrvPwd ? network.server : network.personal;
            field.edited = true;
            field.value = text;
        });
    }
}

bool Config::passwordsLoaded() const
{
    // True only when every field of every network, the removed ones in gone included, has its
    // answer; with no networks at all it is true.
    const auto answered = [](const auto& network) { return network->server.answered && network->personal.answered; };
    return std::all_of(networks.cbegin(), networks.cend(), answered)
        && std::all_of(gone.cbegin(), gone.cend(), answered);
}

QStringList Config::networkGroups() const
{
    // In the selector's current order, which save() writes as the network order.
    QStringList groups;
    for (const auto& network : networks)
        groups.append(network->group);
    return groups;
}

void Config::load(const QString& group)
{
    using namespace Settings;
    const auto store = openStore();
    checkPlaySounds->setChecked(playSoundsKey.read(*store).toBool());
    // An unquoted "a, b" in the file reads as a list.
    const QVariant highlights = highlightsKey.read(*store);
    editHighlights->setText(highlights.type() == QVariant::StringList
                                ? highlights.toStringList().join(QStringLiteral(", "))
                                : highlights.toString());
    checkLogging->setChecked(loggingKey.read(*store).toBool());
    checkSendTyping->setChecked(sendTypingKey.read(*store).toBool());
    checkHideQuiet->setChecked(hideQuietKey.read(*store).toBool());
    checkNickColors->setChecked(nickColorsKey.read(*store).toBool());
    // A run-only group is added unsaved: addNetwork() still reads its settings, but not its
    // passwords from the store.
    for (const QString& each : Settings::networkGroups())
        addNetwork(each, !isRunOnlyNetwork(each));
    const QStringList groups = networkGroups();
    // A group not in the list gives indexOf -1, so the first network is shown.
    shown = qMax(0, groups.indexOf(group));
    updateSelector();
    showNetwork();
}

void Config::addNetwork(const QString& group, bool saved)
{
    auto network = std::make_unique<Network>();
    network->group = group;
    network->saved = saved;
    // A network new in this wizard starts from fresh settings; saved and run-only ones read
    // theirs.
    network->settings = saved || Settings::isRunOnlyNetwork(group) ? Settings::readNetwork(group)
                                                                   : Settings::NetworkSettings::fresh();
    network->server.key = Settings::inGroup(Settings::serverPasswordKey, group);
    network->personal.key = Settings::inGroup(Settings::personalPasswordKey, group);
    // The Network stays where it is while its unique_ptr moves into networks or later into gone,
    // so this pointer and the field references loadPassword() captures stay valid.
    Network* added = network.get();
    networks.push_back(std::move(network));
    if (saved) {
        loadPassword(added, added->server);
        loadPassword(added, added->personal);
    } else {
        // Nothing stored to read: whatever is typed (or nothing) is its password.
        for (PasswordField* field : {&added->server, &added->personal}) {
            field->answered = true;
            // read lets savePasswords() write these fields even if never edited, so an empty
            // password removes any entry under their keys.
            field->read = true;
        }
    }
}

void Config::loadPassword(Network* network, PasswordField& field)
{
    Settings::readPassword(field.key, this, [this, network, &field](bool ok, const QString& password) {
        field.answered = true;
        // read stays false when the store failed, and savePasswords() then skips the field unless
        // it was edited, so a failed read does not overwrite the stored password.
        field.read = ok;
        // A password typed before the answer came wins over the stored one.
        if (ok && !field.edited)
            field.value = password;
        // Only the shown network's edit is refilled, and under filling, so the textChanged handler
        // does not mark the field edited.
        if (!networks.empty() && networks.at(size_t(shown)).get() == network) {
            filling = true;
            fillPassword(&field == &network->server ? editSrvPwd : editCntPwd, field);
            filling = false;
        }
        // Emitted once per answered field; passwordsLoaded() tells when all have come.
        emit passwordsLoadedChanged();
    });
}

QString Config::selectorText(const Network& network) const
{
    const QString name = network.settings.shownName();
    return name.isEmpty() ? QStringLiteral("New network") : name;
}

void Config::updateSelector()
{
    comboNetwork->clear();
    for (const auto& network : networks)
        comboNetwork->addItem(selectorText(*network));
    comboNetwork->setCurrentIndex(shown);
    // Remove depends on the group, not the position: moves can put the empty-group network
    // anywhere.
    const bool first = networks.at(size_t(shown))->group.isEmpty();
    buttonRemoveNetwork->setEnabled(!first);
    buttonNetworkUp->setEnabled(shown > 0);
    buttonNetworkDown->setEnabled(shown + 1 < int(networks.size()));
}

void Config::keepShown()
{
    // Does nothing while filling, so the edit signals showNetwork() causes do not copy a
    // half-filled form into the network.
    if (networks.empty() || filling)
        return;
    Settings::NetworkSettings& network = networks.at(size_t(shown))->settings;
    network.name = editNetworkName->text();
    network.server = comboIP->currentText();
    network.port = editPort->text();
    network.autoConnect = checkAutoCon->isChecked();
    network.secure = checkSecure->isChecked();
    network.withOthers = checkWithOthers->isChecked();
    network.nick = editNick->text();
    network.userId = editUserID->text();
    network.realName = editRealName->text();
    network.commands = Settings::splitCommandText(textCmd->toPlainText());
}

void Config::showNetwork()
{
    const Network& network = *networks.at(size_t(shown));
    const Settings::NetworkSettings& settings = network.settings;
    filling = true;
    editNetworkName->setText(settings.name);
    editNetworkName->setPlaceholderText(settings.server);
    // Cleared and given only this network's server, so the previous network's entry is not
    // offered.
    comboIP->clear();
    comboIP->insertItem(0, settings.server);
    comboIP->setCurrentIndex(0);
    editPort->setText(settings.port);
    checkAutoCon->setChecked(settings.autoConnect);
    checkSecure->setChecked(settings.secure);
    checkWithOthers->setChecked(settings.withOthers);
    editNick->setText(settings.nick);
    editUserID->setText(settings.userId);
    editRealName->setText(settings.realName);
    textCmd->setPlainText(settings.commands.join(QLatin1Char('\n')));
    // Still under filling, so the password edits' textChanged handlers do not mark the fields
    // edited.
    fillPassword(editSrvPwd, network.server);
    fillPassword(editCntPwd, network.personal);
    showCertificate();
    filling = false;
}

// The client certificate

// Beside the server password, where the form left room: one button, and
// the fingerprint (64 hex digits, too long for the page) in a message.
void Config::makeCertificateButton()
{
    buttonCertificate = new QPushButton(QStringLiteral("Client cert..."), wizardPage1);
    buttonCertificate->setObjectName(QStringLiteral("buttonCertificate"));
    buttonCertificate->setGeometry(228, 184, 99, 22);
    buttonCertificate->setAutoDefault(false);
    // Kept in a member, so chooseCertificate() asks whatever pickFile holds; a null one picks no
    // file.
    pickFile = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Client certificate (certificate and key, PEM)"),
                                            QDir::homePath(), QStringLiteral("PEM files (*.pem);;All files (*)"));
    };
    connect(buttonCertificate, &QPushButton::clicked, this, &Config::onCertificate);
}

QMessageBox* Config::certificateMessage() const
{
    return certificateBox;
}

void Config::showCertificate()
{
    const QString path = networks.at(size_t(shown))->settings.clientCertificate;
    buttonCertificate->setText(path.isEmpty() ? QStringLiteral("Client cert...") : QStringLiteral("Client cert: set"));
    buttonCertificate->setToolTip(path.isEmpty()
                                      ? QStringLiteral("No client certificate: choose a PEM file for SASL EXTERNAL")
                                      : QStringLiteral("Client certificate: %1").arg(QDir::toNativeSeparators(path)));
}

void Config::onCertificate()
{
    const QString path = networks.at(size_t(shown))->settings.clientCertificate;
    if (path.isEmpty()) {
        chooseCertificate();
        return;
    }
    delete certificateBox;
    // The file is read again each time, so a changed or missing file shows its error, not an old
    // fingerprint.
    const ClientCertificate current = ClientCertificate::load(path);
    certificateBox = new QMessageBox(
        QMessageBox::Information, QStringLiteral("Client certificate"),
        QDir::toNativeSeparators(path) + QStringLiteral("\n\n")
            + (current.isUsable() ? QStringLiteral("SHA-256 fingerprint:\n") + current.fingerprint() : current.error),
        QMessageBox::Close, this);
    QPushButton* another = certificateBox->addButton(QStringLiteral("Choose another..."), QMessageBox::ActionRole);
    QPushButton* remove = certificateBox->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    certificateBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    certificateBox->setAttribute(Qt::WA_DeleteOnClose);
    // Queued, because chooseCertificate() deletes certificateBox, which is the sender of this
    // click.
    connect(another, &QPushButton::clicked, this, &Config::chooseCertificate, Qt::QueuedConnection);
    connect(remove, &QPushButton::clicked, this, [this] {
        // Only the network's setting is cleared; the certificate file itself is not touched.
        networks.at(size_t(shown))->settings.clientCertificate.clear();
        showCertificate();
    });
    // open() shows the box window-modal and returns at once.
    certificateBox->open();
}

// Only the path is kept; the file is read to check it and show its
// fingerprint, which the user registers with the network's services.
void Config::chooseCertificate()
{
    const QString path = pickFile ? pickFile(this) : QString();
    if (path.isEmpty())
        return;
    const ClientCertificate chosen = ClientCertificate::load(path);
    // An unusable file is not kept: the previous path stays and only the warning shows.
    if (chosen.isUsable()) {
        networks.at(size_t(shown))->settings.clientCertificate = path;
        showCertificate();
    }
    delete certificateBox;
    certificateBox = new QMessageBox(
        chosen.isUsable() ? QMessageBox::Information : QMessageBox::Warning, QStringLiteral("Client certificate"),
        chosen.isUsable() ? QStringLiteral("SHA-256 fingerprint (register it with the network's "
                                           "services, e.g. NickServ CERT ADD):\n")
                + chosen.fingerprint()
                          : chosen.error + QStringLiteral("\n(not used)"),
        QMessageBox::Close, this);
    certificateBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    certificateBox->setAttribute(Qt::WA_DeleteOnClose);
    certificateBox->open();
}

void Config::fillPassword(QLineEdit* edit, const PasswordField& field)
{
    edit->setText(field.value);
    // The edit stays disabled until the store has answered for this field.
    edit->setEnabled(field.answered);
}

void Config::selectNetwork(int index)
{
    if (index < 0 || index >= int(networks.size()))
        return;
    // The form goes into the old network before shown moves on.
    keepShown();
    shown = index;
    updateSelector();
    showNetwork();
}

// A new network: TLS on port 6697, under a group no network has (nor had
// here before Finish).
void Config::onAdd()
{
    keepShown();
    int highest = 1;
    // The file's groups, this wizard's and the removed ones all count, so a group removed before
    // Finish is not handed out again; with groups numbered 2 and 4, highest ends at 4 and the new
    // group is number 5, and as highest starts at 1 the first one added is number 2.
    for (const QString& group : Settings::networkGroups() + networkGroups() + removed)
        highest = qMax(highest, Settings::networkNumber(group));
    addNetwork(Settings::networkGroup(highest + 1), false);
    shown = int(networks.size()) - 1;
    updateSelector();
    showNetwork();
    editNetworkName->setFocus();
}

// The first network (today's keys) stays; the others go at Finish.
void Config::onRemove()
{
    Network& network = *networks.at(size_t(shown));
    if (network.group.isEmpty())
        return;
    // Only a group with something stored is remembered for save() to remove; one added in this
    // wizard leaves nothing to remove.
    if (network.saved || Settings::isRunOnlyNetwork(network.group))
        removed.append(network.group);
    // Kept until the wizard goes: the store's answers for it may still come.
    gone.push_back(std::move(networks.at(size_t(shown))));
    networks.erase(networks.begin() + shown);
    // The same position now holds the next network, or the one before when the last was removed.
    shown = qMin(shown, int(networks.size()) - 1);
    updateSelector();
    showNetwork();
}

void Config::onMove(int step)
{
    const int to = shown + step;
    if (to < 0 || to >= int(networks.size()))
        return;
    keepShown();
    // Only the order changes; the form still shows the same network, so showNetwork() is not
    // needed.
    std::swap(networks.at(size_t(shown)), networks.at(size_t(to)));
    shown = to;
    updateSelector();
}

QString Config::sharedName() const
{
    // Each pair is compared once, ignoring case, so Home and HOME clash; empty names never do.
    for (size_t i = 0; i < networks.size(); ++i) {
        for (size_t j = i + 1; j < networks.size(); ++j) {
            const QString name = networks.at(i)->settings.shownName();
            if (!name.isEmpty() && name.compare(networks.at(j)->settings.shownName(), Qt::CaseInsensitive) == 0)
                return name;
        }
    }
    return QString();
}

void Config::showFailure(const QString& title, const QString& text)
{
    // At most one failure box is open: the previous one is closed before the next is made.
    if (failure)
        failure->close();
    failure = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    failure->setAttribute(Qt::WA_DeleteOnClose);
    connect(failure, &QObject::destroyed, this, [this] { failure = nullptr; });
    failure->open();
}

// The settings file first, at once; the passwords go to the credential store
// only once the file is written. Two networks of one name could not be told
// apart by the commands that name them: nothing is saved then.
bool Config::save()
{
    using namespace Settings;
    // The form goes into the shown network first, so what was typed last is saved.
    keepShown();
    if (const QString name = sharedName(); !name.isEmpty()) {
        showFailure(
            QStringLiteral("Settings not saved"),
            QStringLiteral("Two networks are called %1. Nothing was saved; give one of them another name.").arg(name));
        return false;
    }
    {
        // In its own block, so the store object is gone before the run-only networks are forgotten
        // and the passwords go out.
        const auto store = openStore();
        // Removed groups go first, then every network, then the order of those left.
        for (const QString& group : qAsConst(removed))
            removeNetwork(*store, group);
        for (const auto& network : networks)
            writeNetwork(*store, network->group, network->settings);
        writeNetworkOrder(*store, networkGroups());
        playSoundsKey.write(*store, checkPlaySounds->isChecked());
        // Left out of the file while empty, as the file has always been without it.
        if (const QString highlights = editHighlights->text().trimmed(); highlights.isEmpty())
            store->remove(highlightsKey.key);
        else
            highlightsKey.write(*store, highlights);
        loggingKey.write(*store, checkLogging->isChecked());
        // Left out while on (its default), so a file of today stays as it is.
        if (checkSendTyping->isChecked())
            store->remove(sendTypingKey.key);
        else
            sendTypingKey.write(*store, false);
        // Both left out while at their defaults, as sendTypingKey.
        if (checkHideQuiet->isChecked())
            hideQuietKey.write(*store, true);
        else
            store->remove(hideQuietKey.key);
        if (checkNickColors->isChecked())
            store->remove(nickColorsKey.key);
        else
            nickColorsKey.write(*store, false);
        // Written now, so status() tells whether the file could be written.
        store->sync();
        storeChanged();
        if (store->status() != QSettings::NoError) {
            showFailure(QStringLiteral("Settings not saved"),
                        QStringLiteral("The settings could not be written to %1. Nothing was "
                                       "saved; check that the file and its folder can be written.")
                            .arg(store->fileName()));
            return false;
        }
    }
    // The networks of this run only are the file's now, or gone.
    for (const QString& group : removed)
        forgetRunOnlyNetwork(group);
    for (const auto& network : networks)
        forgetRunOnlyNetwork(network->group);
    savePasswords();
    return true;
}

void Config::savePasswords()
{
    struct Outcome
    {
        int waiting = 0;
        bool allStored = true;
    };
    // A removed network's passwords are forgotten: an empty password
    // removes the entry.
    QList<QPair<QString, QString>> writes;
    for (const auto& network : networks) {
        for (const PasswordField* field : {&network->server, &network->personal}) {
            // Written only when its stored value was read or the user edited it; a field whose
            // read failed and was left alone keeps what the store holds.
            if (field->read || field->edited)
                writes.append({field->key, field->value});
        }
    }
    for (const QString& group : qAsConst(removed)) {
        for (const Settings::Setting* key : {&Settings::serverPasswordKey, &Settings::personalPasswordKey})
            writes.append({Settings::inGroup(*key, group).key, QString()});
    }
    auto outcome = std::make_shared<Outcome>();
    // Counted before the first write, so an answer that comes at once cannot bring waiting to zero
    // early; with three writes and the second failing, the third answer finds waiting 0 and
    // allStored false, and the message is printed once. With no writes nothing is printed.
    outcome->waiting = writes.size();
    for (const auto& write : qAsConst(writes)) {
        Settings::writePassword(write.first, write.second, nullptr, [outcome](bool stored) {
            outcome->allStored = outcome->allStored && stored;
            if (--outcome->waiting > 0 || outcome->allStored)
                return;
            // The passwords not kept live on in this process only.
            std::printf("password not saved: no credential store\n");
            std::fflush(stdout);
        });
    }
}
