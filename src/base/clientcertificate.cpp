#include "clientcertificate.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

// The PEM header of an encrypted key: PKCS#8 ("ENCRYPTED PRIVATE KEY") or
// the older form ("Proc-Type: 4,ENCRYPTED").
bool holdsEncryptedKey(const QByteArray& pem)
{
    return pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || pem.contains("Proc-Type: 4,ENCRYPTED");
}

// Qt reads a key of the algorithm it is told; the file does not say which.
QSslKey readKey(const QByteArray& pem)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

} // namespace

ClientCertificate ClientCertificate::load(const QString& path)
{
    ClientCertificate loaded;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.error = QStringLiteral("The client certificate cannot be read: %1").arg(file.errorString());
        return loaded;
    }
    QByteArray pem = file.read(1024 * 1024);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty() || certificates.first().isNull())
        loaded.error = QStringLiteral("The file holds no certificate in PEM form");
    else if (holdsEncryptedKey(pem))
        loaded.error = QStringLiteral("The private key in the file is encrypted: a key without a passphrase is needed");
    else if ((loaded.key = readKey(pem)).isNull())
        loaded.error = QStringLiteral("The file holds no private key beside its certificate");
    pem.fill('\0');
    if (!certificates.isEmpty())
        loaded.certificate = certificates.first();
    if (!loaded.error.isEmpty())
        loaded.key.clear();
    return loaded;
}

QString ClientCertificate::fingerprint() const
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}
