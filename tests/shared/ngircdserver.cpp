#include "ngircdserver.h"

#include "eventwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

namespace {

const char* const program = "/usr/sbin/ngircd";

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}

bool writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

} // namespace

NgircdServer::NgircdServer(QObject* parent)
    : QObject(parent)
    , serverPort(freePort())
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process, &QProcess::readyReadStandardOutput, this,
            [this] { output += QString::fromLocal8Bit(process.readAllStandardOutput()); });
}

NgircdServer::~NgircdServer()
{
    stop();
}

QStringList NgircdServer::motdLines()
{
    return {QStringLiteral("Welcome to the test server."), QStringLiteral("Second line of the MOTD.")};
}

bool NgircdServer::isAvailable()
{
    return QFileInfo(QString::fromLatin1(program)).isExecutable();
}

bool NgircdServer::start(int ms)
{
    if (isRunning())
        return true;
    if (!folder.isValid() || !writeConfig())
        return false;
    output.clear();
    process.start(QString::fromLatin1(program),
                  {QStringLiteral("-n"), QStringLiteral("-f"), folder.filePath(QStringLiteral("ngircd.conf"))});
    if (!process.waitForStarted(ms))
        return false;
    return waitUntilListening(ms);
}

void NgircdServer::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool NgircdServer::restart(int ms)
{
    stop();
    return start(ms);
}

bool NgircdServer::isRunning() const
{
    return process.state() != QProcess::NotRunning;
}

QString NgircdServer::host() const
{
    return QStringLiteral("127.0.0.1");
}

quint16 NgircdServer::port() const
{
    return serverPort;
}

QString NgircdServer::log() const
{
    return output;
}

bool NgircdServer::writeConfig()
{
    const QString motdPath = folder.filePath(QStringLiteral("motd"));
    const QString includes = folder.filePath(QStringLiteral("conf.d"));
    QDir().mkpath(includes);
    QString config;
    QTextStream(&config)
        << "[Global]\n"
        << "\tName = " << serverName << "\n"
        << "\tInfo = Test server\n"
        << "\tAdminInfo1 = Test\n\tAdminInfo2 = Local\n\tAdminEMail = admin@" << serverName << "\n"
        << "\tListen = " << host() << "\n"
        << "\tPorts = " << serverPort << "\n"
        << "\tMotdFile = " << motdPath << "\n"
        << "[Limits]\n"
        << "\tMaxConnectionsIP = 0\n\tMaxNickLength = 30\n\tMaxPenaltyTime = 0\n"
        << "\tPingTimeout = 600\n\tPongTimeout = 60\n\tIdleTimeout = 300\n"
        << "[Options]\n"
        << "\tPAM = no\n\tDNS = no\n\tIdent = no\n"
        << "\tIncludeDir = " << includes << "\n";
    return writeFile(motdPath, motdLines().join(QLatin1Char('\n')) + QLatin1Char('\n'))
        && writeFile(folder.filePath(QStringLiteral("ngircd.conf")), config);
}

// ngircd logs "Now listening on [127.0.0.1]:<port>" once its socket is open;
// a test connection then confirms it.
bool NgircdServer::waitUntilListening(int ms)
{
    const QString listening = QStringLiteral("Now listening on [%1]:%2").arg(host()).arg(serverPort);
    const bool logged = waitUntil([this, &listening] { return output.contains(listening) || !isRunning(); },
                                  &process, &QProcess::readyReadStandardOutput, ms);
    if (!logged || !isRunning())
        return false;
    QTcpSocket probe;
    probe.connectToHost(host(), serverPort);
    const bool accepted = probe.waitForConnected(ms);
    probe.abort();
    return accepted;
}
