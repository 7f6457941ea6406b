#include "testcert.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString opensslProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCert::TestCert() = default;

bool TestCert::isAvailable()
{
    return !opensslProgram().isEmpty();
}

QByteArray TestCert::fingerprintOf(const QSslCertificate& certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toHex();
}

bool TestCert::generate(const QString& host)
{
    cert.clear();
    privateKey.clear();
    hostName = host;
    failure.clear();
    if (!folder.isValid()) {
        failure = QStringLiteral("no temporary folder: ") + folder.errorString();
        return false;
    }
    if (!isAvailable()) {
        failure = QStringLiteral("the openssl command is not installed");
        return false;
    }
    const bool isAddress = !QHostAddress(host).isNull();
    const QString altName = (isAddress ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + host;
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(opensslProgram(),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + host, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + altName, QStringLiteral("-keyout"), keyPath(),
                   QStringLiteral("-out"), certificatePath()});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        failure = QStringLiteral("openssl failed: ") + openssl.errorString() + QLatin1Char('\n')
            + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    QFile::setPermissions(keyPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    cert = QSslCertificate(readFile(certificatePath()), QSsl::Pem);
    privateKey = QSslKey(readFile(keyPath()), QSsl::Ec, QSsl::Pem);
    if (cert.isNull() || privateKey.isNull()) {
        failure = QStringLiteral("openssl wrote files that Qt cannot read");
        cert.clear();
        privateKey.clear();
        return false;
    }
    return true;
}

bool TestCert::isValid() const
{
    return !cert.isNull() && !privateKey.isNull();
}

QString TestCert::error() const
{
    return failure;
}

QString TestCert::host() const
{
    return hostName;
}

QString TestCert::certificatePath() const
{
    return folder.filePath(QStringLiteral("cert.pem"));
}

QString TestCert::keyPath() const
{
    return folder.filePath(QStringLiteral("key.pem"));
}

QSslCertificate TestCert::certificate() const
{
    return cert;
}

QSslKey TestCert::key() const
{
    return privateKey;
}

QByteArray TestCert::fingerprint() const
{
    return isValid() ? fingerprintOf(cert) : QByteArray();
}
