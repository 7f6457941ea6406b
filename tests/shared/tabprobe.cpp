/*
 * Reads what a ChatTab shows for test assertions. Lines are searched from the newest block of its
 * document backwards. Colours and links come from the character formats of that block's fragments,
 * and nick rows come from the nick tree's model.
 */
#include "tabprobe.h"

#include "chattab.h"

#include <QTextBlock>
#include <QTreeView>

namespace {
QTextBlock newestBlockWith(ChatTab* tab, const QString& text)
{
    // Walking backwards from the last block makes a repeated text resolve to its most recent line.
    for (QTextBlock block = tab->view()->document()->lastBlock(); block.isValid(); block = block.previous()) {
        if (block.text().contains(text))
            return block;
    }
    return QTextBlock();
}
} // namespace

QString lineColour(ChatTab* tab, const QString& text)
{
    const QTextBlock block = newestBlockWith(tab, text);
    if (!block.isValid())
        return QString();
    // First choice: a single fragment that holds the whole text.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().text().contains(text))
            return it.fragment().charFormat().foreground().color().name();
    }
    // the text spans fragments: take the colour of the message part
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        // Fallback: the first non-blank fragment whose trimmed text is part of the searched text.
        // For example, "hello world" split as "hello " and "world" takes the "hello " fragment's
        // colour. The blank check matters because an empty string is contained in any text.
        if (text.contains(it.fragment().text().trimmed()) && !it.fragment().text().trimmed().isEmpty())
            return it.fragment().charFormat().foreground().color().name();
    }
    return QString();
}

QString colourOfClass(int number)
{
    switch (number) {
    case 2: return QStringLiteral("#000000");
    case 4: return QStringLiteral("#666666");
    case 13: return QStringLiteral("#d10000");
    case 14: return QStringLiteral("#1a9605");
    case 15: return QStringLiteral("#2c529a");
    case 16: return QStringLiteral("#2fc6c4");
    case 18: return QStringLiteral("#e0c61b");
    case 19: return QStringLiteral("#b0007a");
    default: return QStringLiteral("#222222"); // span.message
    }
}

QStringList nickRows(ChatTab* tab)
{
    QStringList rows;
    const QAbstractItemModel* model = tab->nickTree()->model();
    for (int i = 0; i < model->rowCount(); ++i)
        rows << model->index(i, 0).data().toString() + model->index(i, 1).data().toString();
    return rows;
}

QStringList lineLinks(ChatTab* tab, const QString& text)
{
    QStringList links;
    const QTextBlock block = newestBlockWith(tab, text);
    // When the text is not found, the block is invalid and the list stays empty. Duplicates are
    // dropped, so a link split over several fragments counts once.
    for (auto it = block.begin(); block.isValid() && !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.isAnchor() && !links.contains(format.anchorHref()))
            links << format.anchorHref();
    }
    return links;
}

QString decodedLink(const QString& href)
{
    const QUrl url(href);
    // Only "#" hrefs have their fragment's percent-escapes undone, e.g. "#a%20b" gives "#a b"; any
    // other href comes back as QUrl::toString().
    return href.startsWith(QLatin1Char('#')) ? QLatin1Char('#') + url.fragment(QUrl::FullyDecoded) : url.toString();
}
