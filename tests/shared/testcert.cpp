/*
 * Makes a throwaway EC key and a self-signed certificate by running the openssl command into the
 * object's own temporary folder, then reads both back as Qt types. Each generate call runs
 * prepare() first, which resets state and checks the folder and openssl. Then come one or two
 * runOpenssl() calls, and finally load(). The first step that fails stores its reason in failure,
 * and the chain stops there. The file names inside the folder are fixed, so a second generate
 * overwrites the first one's files.
 */
#include "testcert.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString opensslProgram()
{
    // Empty when openssl is not on PATH; isAvailable() and runOpenssl() both look it up again each
    // time.
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives empty data, which load() then sees as a null certificate or key.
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
    // toHex() gives lower-case digits: 32 digest bytes become 64 characters.
    return certificate.digest(QCryptographicHash::Sha256).toHex();
}

namespace {

// A name or address as the subjectAltName entry openssl wants.
QString altNameOf(const QString& host)
{
    return (QHostAddress(host).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + host;
}

} // namespace

bool TestCert::generate(const QString& host)
{
    if (!prepare(host))
        return false;
    // -nodes leaves the key unencrypted, so it can be read without a passphrase; -addext puts the
    // subjectAltName into the certificate itself.
    return runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"),
                       QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-sha256"),
                       QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=") + host, QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=") + altNameOf(host), QStringLiteral("-keyout"), keyPath(),
                       QStringLiteral("-out"), certificatePath()})
        && load();
}

// "req -x509" takes no validity in the past: a request first, then signed
// with its own key for -1 days (valid from now until a day ago).
bool TestCert::generateExpired(const QString& host)
{
    if (!prepare(host))
        return false;
    const QString request = folder.filePath(QStringLiteral("request.csr"));
    // "x509 -req" does not carry a request's extensions by default; -copy_extensions copy keeps
    // the subjectAltName in the signed certificate. The request file stays in the folder next to
    // the key.
    return runOpenssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-nodes"),
                       QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=") + host, QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=") + altNameOf(host), QStringLiteral("-keyout"), keyPath(),
                       QStringLiteral("-out"), request})
        && runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                       QStringLiteral("-signkey"), keyPath(), QStringLiteral("-sha256"), QStringLiteral("-days"),
                       QStringLiteral("-1"), QStringLiteral("-copy_extensions"), QStringLiteral("copy"),
                       QStringLiteral("-out"), certificatePath()})
        && load();
}

bool TestCert::prepare(const QString& host)
{
    // Clearing happens before the checks, so a failed call leaves isValid() false instead of
    // keeping the previous certificate. The host is stored even when generation fails.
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
    return true;
}

bool TestCert::runOpenssl(const QStringList& arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(opensslProgram(), arguments);
    // Failure covers a program that did not start, one still running after 30 seconds, a crash and
    // a nonzero exit code. The merged output in failure explains which.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        failure = QStringLiteral("openssl failed: ") + openssl.errorString() + QLatin1Char('\n')
            + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    return true;
}

bool TestCert::load()
{
    // Owner read and write only on the key file, set before the key is loaded.
    QFile::setPermissions(keyPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    cert = QSslCertificate(readFile(certificatePath()), QSsl::Pem);
    privateKey = QSslKey(readFile(keyPath()), QSsl::Ec, QSsl::Pem);
    // Both must parse. If either does not, both are cleared, so isValid() never sees one without
    // the other.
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
    // Empty when nothing was generated, rather than the digest of a null certificate.
    return isValid() ? fingerprintOf(cert) : QByteArray();
}

bool TestCert::writeCombined(const QString& path, bool withKey) const
{
    QFile file(path);
    // Certificate PEM first, then the key's, in the form openssl wrote them.
    const QByteArray pem = readFile(certificatePath()) + (withKey ? readFile(keyPath()) : QByteArray());
    // The && order opens path only when a certificate exists, so a failed generate leaves path
    // untouched. A short write also gives false.
    return isValid() && file.open(QIODevice::WriteOnly) && file.write(pem) == pem.size();
}
