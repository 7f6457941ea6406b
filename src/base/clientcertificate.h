// A client certificate for TLS, read from one PEM file that holds the
// certificate and its private key (for SASL EXTERNAL, say).
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

/**
 * What a PEM file gives: its certificate and key, or why it cannot be
 * used. Only the path is ever kept in the settings; the file is read when
 * needed, and what was read of the key is wiped from memory once parsed.
 * Nothing here logs or copies the file.
 */
struct ClientCertificate
{
    QSslCertificate certificate;
    QSslKey key;
    /// Empty when both are there and usable; else a sentence for the user.
    QString error;

    bool isUsable() const { return error.isEmpty(); }
    /// Reads the file at path (an unencrypted key: the plug-in asks no passphrase).
    static ClientCertificate load(const QString& path);
    /// The certificate's SHA-256 digest as lower-case hex digits, as
    /// services print a certificate's fingerprint.
    QString fingerprint() const;
};
