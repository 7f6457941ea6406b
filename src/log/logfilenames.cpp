#include "logfilenames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStringList>

namespace {

// Characters no file system or shell path handling may see raw: the path
// separators of every system, what Windows forbids in a name, our own escape
// character and the mark of a shortened name.
bool isForbidden(uint c)
{
    switch (c) {
    case '%':
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
    case '~': return true;
    default: break;
    }
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

void appendEncoded(QString& out, uint c)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
    for (const char byte : utf8) {
        const auto b = static_cast<unsigned char>(byte);
        out += QLatin1Char('%');
        out += QLatin1Char(hex[b >> 4]);
        out += QLatin1Char(hex[b & 0xF]);
    }
}

// Windows opens a device for these names, whatever follows the first dot and
// whatever the case; trailing spaces of the stem do not count either.
bool isDeviceName(const QString& name)
{
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const ushort digit = stem.at(3).unicode();
        return (digit >= '1' && digit <= '9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
    }
    return false;
}

} // namespace

LogFileNames::LogFileNames(const QString& root, Fold fold)
    : logs(QDir::cleanPath(QDir(root).absoluteFilePath(QStringLiteral("logs"))))
    , fold(fold ? std::move(fold) : Fold([](const QString& name) { return name.toLower(); }))
{
}

QString LogFileNames::serverFolder(const QString& server) const
{
    return logs + QLatin1Char('/') + encode(server.toLower(), true);
}

QString LogFileNames::conversationName(const QString& conversation) const
{
    return encode(fold(conversation), false);
}

QString LogFileNames::filePath(const QString& server, const QString& conversation) const
{
    return filePathInFolder(encode(server.toLower(), true), conversation);
}

QString LogFileNames::networkFolderName(const QString& name, const QStringList& taken)
{
    const QString base = encode(name.toLower(), true, MaxNetworkBytes);
    QString folder = base;
    for (int n = 2; taken.contains(folder, Qt::CaseInsensitive); ++n)
        folder = base + QLatin1Char('~') + QString::number(n);
    return folder;
}

QString LogFileNames::filePathInFolder(const QString& folder, const QString& conversation) const
{
    const QString path = QDir::cleanPath(logs + QLatin1Char('/') + folder + QLatin1Char('/')
                                         + conversationName(conversation) + QLatin1String(".log"));
    // Exactly two levels below the logs folder, whatever the names were.
    const QString prefix = logs + QLatin1Char('/');
    if (!path.startsWith(prefix) || path.midRef(prefix.size()).count(QLatin1Char('/')) != 1)
        return QString();
    return path;
}

QString LogFileNames::encode(const QString& name, bool allowDots, int maxBytes)
{
    if (name.isEmpty())
        return QStringLiteral("%");

    const QVector<uint> chars = name.toUcs4();
    int leadingDots = 0;
    while (leadingDots < chars.size() && chars.at(leadingDots) == '.')
        ++leadingDots;
    int trailingStart = chars.size();
    while (trailingStart > leadingDots && (chars.at(trailingStart - 1) == '.' || chars.at(trailingStart - 1) == ' '))
        --trailingStart;

    QString out;
    out.reserve(name.size() + 8);
    for (int i = 0; i < chars.size(); ++i) {
        const uint c = chars.at(i);
        const bool edge = i < leadingDots || i >= trailingStart;
        if (isForbidden(c) || (c == '.' && (!allowDots || edge)) || (c == ' ' && edge))
            appendEncoded(out, c);
        else
            out += QString::fromUcs4(&c, 1);
    }
    if (isDeviceName(out)) {
        const uint first = out.at(0).unicode(); // an ASCII letter
        QString safe;
        appendEncoded(safe, first);
        out = safe + out.mid(1);
    }

    QByteArray bytes = out.toUtf8();
    if (bytes.size() <= maxBytes)
        return out;
    // Too long: cut on a character boundary, never inside a %XX, and add a
    // hash of the whole name so that names differing after the cut differ.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    int cut = qMax(0, maxBytes - 1 - hash.size());
    while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    if (cut >= 1 && bytes.at(cut - 1) == '%')
        cut -= 1;
    else if (cut >= 2 && bytes.at(cut - 2) == '%')
        cut -= 2;
    bytes.truncate(cut);
    return QString::fromUtf8(bytes.constData(), bytes.size()) + QLatin1Char('~') + QString::fromLatin1(hash);
}

QString LogFileNames::decode(const QString& encoded)
{
    if (encoded == QLatin1String("%"))
        return QString();
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toUtf8());
    return QString::fromUtf8(bytes.constData(), bytes.size()); // NULs included
}
