#include "chattab.h"

#include "diagnostic.h"
#include "ircformat.h"
#include "myircsession.h"

#include <QDesktopServices>
#include <QHeaderView>

namespace {
const QLatin1String whispers(" whispers");
} // namespace

ChatTab::Form::Form(QWidget* tab)
{
    setupUi(tab);
}

ChatTab::ChatTab(TabType tabType, LineRenderer::FolderSource dataFolder, QWidget* parent)
    : QWidget(parent)
    , ui(this)
    , type(tabType)
    , log(ui.textEdit, std::move(dataFolder), [this](const QString& problem) { emit dataFileProblem(problem); })
    , nicks(ui.userTree)
{
    // The form sets the default section size after its columns exist, so the
    // flags column would keep the header's usual width.
    ui.userTree->header()->resizeSection(0, ui.userTree->header()->defaultSectionSize());
    if (type == ChannelTab) {
        ui.userTree->show();
        connect(ui.userTree, &QTreeWidget::itemDoubleClicked, this, &ChatTab::on_nickClicked);
    } else {
        ui.userTree->hide();
    }
}

ChatTab::~ChatTab() = default;

void ChatTab::setBuffer(MyIrcBuffer* buffer)
{
    ircBuffer = buffer;
    if (buffer)
        connectBufferSignals(buffer, this);
}

QString ChatTab::receiver() const
{
    return ircBuffer ? ircBuffer->receiver() : QString();
}

ChatView* ChatTab::view() const
{
    ui.textEdit->flushLines();
    return ui.textEdit;
}

QTreeWidget* ChatTab::nickTree() const
{
    return ui.userTree;
}

MyIrcSession* ChatTab::session() const
{
    return ircBuffer ? ircBuffer->session() : nullptr;
}

void ChatTab::appendLine(const QString& origin, const QString& message, LineColor color)
{
    log.append(origin, message, color);
}

void ChatTab::appendNotice(const QString& message, LineColor color)
{
    log.append(QString(), message, color);
}

void ChatTab::sendMessage(const QString& text)
{
    if (!ircBuffer || type == StatusTab)
        return;
    if (!ircBuffer->message(text))
        appendNotice(QStringLiteral("Message could not be send"), LineColor::Error);
    emit messageSent();
}

void ChatTab::sendAction(const QString& text)
{
    MyIrcSession* ircSession = session();
    if (!ircSession || type == StatusTab)
        return;
    if (!ircSession->action(ircBuffer->receiver(), text))
        appendNotice(QStringLiteral("Message could not be send"), LineColor::Error);
    emit messageSent();
}

void ChatTab::on_nickClicked(QTreeWidgetItem* item, int column)
{
    if (item)
        emit queryRequested(item->text(column));
}

void ChatTab::on_linkClicked(const QUrl& url)
{
    // A "#query:" link carries a speaker whose nick may hold characters that
    // the link keeps percent-encoded, so the anchor is read decoded.
    QString text = url.toString();
    if (text.startsWith(QLatin1Char('#')))
        text = QLatin1Char('#') + url.fragment(QUrl::FullyDecoded);
    if (text.startsWith(QLatin1Char('#'))) {
        const int colon = text.indexOf(QLatin1Char(':'));
        if (colon >= 0 && text.leftRef(colon) == QLatin1String("#query")) {
            QString name = text.mid(colon + 1);
            if (name.endsWith(whispers)) // the speaker of a channel notice
                name.chop(whispers.size());
            emit queryRequested(name);
        }
        return;
    }
    if (IrcFormat::isOpenableLink(url))
        QDesktopServices::openUrl(url);
}

void ChatTab::on_topic(const QString& topic)
{
    appendNotice(QStringLiteral("Topic: %1").arg(topic), LineColor::Detail);
}

// Every names reply sets the flags of the nicks it lists, listed before or not.
void ChatTab::on_names(const QStringList& names)
{
    if (MyIrcSession* ircSession = session())
        nicks.setPrefixOrder(ircSession->nickPrefixes());
    const QStringList flags = ircBuffer ? ircBuffer->visualModes(names) : QStringList();
    QList<QPair<QString, QString>> rows;
    rows.reserve(names.size());
    for (int i = 0; i < names.size(); ++i) {
        if (!names.at(i).isEmpty())
            rows.append({names.at(i), flags.value(i)});
    }
    nicks.addAll(rows);
}

void ChatTab::on_motd(const QStringList& motd)
{
    if (type != StatusTab)
        return;
    for (const QString& line : motd)
        appendNotice(line, LineColor::Detail);
}

void ChatTab::on_whois(const QList<QStringList>& whois)
{
    appendNotice(QStringLiteral("- Whois list"), LineColor::Event);
    for (const QStringList& entry : whois) {
        QString line = QStringLiteral("  - ");
        for (int i = 1; i < entry.size(); ++i)
            line += entry.at(i) + QLatin1String(", ");
        line.chop(2);
        appendNotice(line, LineColor::Detail);
    }
    appendNotice(QStringLiteral("End of /WHOIS list."), LineColor::Event);
}

void ChatTab::on_receiverChanged(const QString& receiver)
{
    printDiagnostic(QStringLiteral("receiver changed: ") + receiver);
}

void ChatTab::on_joined(const QString& origin)
{
    appendNotice(QStringLiteral("%1 has joined %2").arg(origin, receiver()), LineColor::Event);
    nicks.add(origin, QString(), true);
}

void ChatTab::on_parted(const QString& origin, const QString& text)
{
    appendNotice(QStringLiteral("%1 has left [%2]").arg(origin, text), LineColor::Event);
    nicks.remove(origin);
}

void ChatTab::on_quit(const QString& origin, const QString& text)
{
    appendNotice(QStringLiteral("%1 quit [%2]").arg(origin, text), LineColor::Event);
    nicks.remove(origin);
}

void ChatTab::on_nickChanged(const QString& origin, const QString& nick)
{
    appendNotice(QStringLiteral("%1 has changed nick to %2").arg(origin, nick), LineColor::Event);
    nicks.rename(origin, nick);
    if (type == QueryTab)
        emit partnerRenamed(nick); // only the partner's change reaches a query
}

void ChatTab::on_modeChanged(const QString& origin, const QString& mode, const QString& args)
{
    if (type == StatusTab) {
        appendNotice(QStringLiteral("Usermode change: %1").arg(mode), LineColor::Event);
    } else if (type == ChannelTab) {
        appendNotice(QStringLiteral("%1 sets mode: %2 %3").arg(origin, mode, args), LineColor::Event);
        // the buffer paired letters and arguments; each listed nick named gets its flag
        if (ircBuffer) {
            for (const QString& word : args.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (nicks.find(word))
                    nicks.setFlags(word, ircBuffer->visualMode(word));
            }
        }
    }
}

void ChatTab::on_topicChanged(const QString& origin, const QString& topic)
{
    appendNotice(QStringLiteral("%1 changed the topic of %2 to: %3").arg(origin, receiver(), topic), LineColor::Event);
}

void ChatTab::on_invited(const QString& origin, const QString& /*receiver*/, const QString& channel)
{
    appendNotice(QStringLiteral("%1 invites you to join %2").arg(origin, channel), LineColor::Event);
}

void ChatTab::on_kicked(const QString& origin, const QString& nick, const QString& text)
{
    appendNotice(QStringLiteral("%1 was kicked from %2 by %3 [%4]").arg(nick, receiver(), origin, text),
                 LineColor::Error);
    nicks.remove(nick);
}

void ChatTab::on_messageReceived(const QString& origin, const QString& text)
{
    if (text.isEmpty())
        return;
    appendLine(origin, text, LineColor::Message);
    emit messageShown(origin);
}

void ChatTab::on_noticeReceived(const QString& origin, const QString& notice)
{
    switch (type) {
    case StatusTab: appendNotice(notice, LineColor::Message); break;
    case ChannelTab: appendLine(origin + whispers, notice, LineColor::Progress); break;
    case QueryTab: appendLine(origin, notice, LineColor::Message); break;
    }
}

void ChatTab::on_numericMessageReceived(const QString& origin, uint code, const QStringList& params)
{
    switch (code) {
    case 1:
    case 2:
    case 3:
        // a welcome reply without its text has nothing to show
        if (params.size() >= 2)
            on_noticeReceived(origin, params.at(1));
        break;
    case 433:
        // later, a refused /nick leaves the nick as it is (an error line says so)
        if (session() && !session()->isRegistered())
            retryNick();
        break;
    case 474: appendNotice(QStringLiteral("Cannot join channel, you are banned (+b)"), LineColor::Error); break;
    case 475:
        appendNotice(QStringLiteral("Cannot join channel, the channel key is wrong (+k)"), LineColor::Error);
        break;
    default: break;
    }
}

void ChatTab::on_unknownMessageReceived(const QString& /*origin*/, const QStringList& /*params*/)
{
}

void ChatTab::on_ctcpActionReceived(const QString& origin, const QString& action)
{
    appendNotice(QStringLiteral("* %1 %2").arg(origin, action), LineColor::Message);
    emit messageShown(origin);
}

// Addressed to someone else: shown with whom it was for, and no attention asked.
void ChatTab::on_strayMessageReceived(const QString& origin, const QString& target, const QString& text)
{
    appendLine(origin, QStringLiteral("(to %1) %2").arg(target, text), LineColor::Message);
}

void ChatTab::on_strayActionReceived(const QString& origin, const QString& target, const QString& action)
{
    appendNotice(QStringLiteral("* %1 (to %2) %3").arg(origin, target, action), LineColor::Message);
}

// The number goes onto the nick asked for last, and the count never
// restarts: guest, then guest0, then guest01; never past the server's length.
void ChatTab::retryNick()
{
    MyIrcSession* ircSession = session();
    if (!ircSession)
        return;
    const QString newNick = ircSession->requestedNick() + QString::number(nickRetryCount++);
    if (newNick.size() > ircSession->nickLength()) {
        appendNotice(QStringLiteral("Nickname already in use (the next try would be too long; choose one with /nick)"),
                     LineColor::Error);
        return;
    }
    ircSession->setNick(newNick);
    appendNotice(QStringLiteral("Nickname already in use (trying %1)").arg(newNick), LineColor::Error);
}
