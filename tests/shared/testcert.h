// Throwaway TLS certificates for tests, made with the openssl command.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

/**
 * A fresh private key (EC, P-256) and a self-signed certificate for one host
 * name or address, written as PEM files into a temporary folder of its own
 * that goes with the object. The certificate's common name is the host, its
 * subjectAltName the same host as DNS entry ("localhost") or IP entry
 * ("127.0.0.1"); it is valid from now on for 30 days (generateExpired():
 * it expired a day ago). The key file is readable by its owner only.
 *
 * @code
 *   TestCert cert;
 *   QVERIFY2(cert.generate("127.0.0.1"), qPrintable(cert.error()));
 *   server.enableTls(cert.certificatePath(), cert.keyPath());
 *   trusted << cert.fingerprint();       // 64 lower-case hex digits
 * @endcode
 * Every object makes a different key, so a second TestCert for the same host
 * is the certificate of an impostor.
 */
class TestCert
{
public:
    TestCert();

    /// True when the openssl command is installed.
    static bool isAvailable();
    /// SHA-256 digest of the certificate as 64 lower-case hex digits.
    static QByteArray fingerprintOf(const QSslCertificate& certificate);

    /// Makes the key and certificate for host; false (see error()) on failure.
    bool generate(const QString& host);
    /// The same with a certificate that expired yesterday.
    bool generateExpired(const QString& host);
    bool isValid() const;
    QString error() const;

    QString host() const;
    QString certificatePath() const;
    QString keyPath() const;
    QSslCertificate certificate() const;
    QSslKey key() const;
    /// fingerprintOf(certificate()).
    QByteArray fingerprint() const;
    /// The certificate's PEM text, then the key's (with withKey) as one
    /// file at path, as a client certificate is kept; false when it cannot
    /// be written.
    bool writeCombined(const QString& path, bool withKey = true) const;

private:
    /// Clears what there was; false (see error()) when nothing can be made.
    bool prepare(const QString& host);
    /// Runs openssl with these arguments; false (see error()) on failure.
    bool runOpenssl(const QStringList& arguments);
    /// Reads the files openssl wrote.
    bool load();

    QTemporaryDir folder;
    QString hostName;
    QSslCertificate cert;
    QSslKey privateKey;
    QString failure;
};
