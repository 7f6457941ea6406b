// A colour of its own for each nick: the same for a nick in every run and on
// every machine, and readable on the background it is drawn on.
#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QVector>

/**
 * The palette of nick colours for one background, and which of them each
 * nick takes. A nick's entry comes from a fixed hash (FNV-1a) of its
 * case-folded form, never from qHash(), which is seeded anew in every run.
 * Every entry has a contrast ratio of at least minContrast (WCAG 2) against
 * the background: each of the palette's hues is darkened (on a light
 * background) or lightened (on a dark one) until it has. The entries of the
 * nicks met lately are cached for all tabs together (the GUI thread's), at
 * most maxCached of them, so a line costs a look-up.
 */
class NickColors
{
public:
    static constexpr int paletteSize = 16;
    static constexpr int maxCached = 16384;
    static constexpr double minContrast = 4.5;

    explicit NickColors(const QColor& background = QColor(Qt::white));

    /// The palette for this background from now on.
    void setBackground(const QColor& background);
    QColor background() const { return ground; }
    const QVector<QColor>& palette() const { return colors; }

    /// The palette entry of a nick: the same in every run.
    static int indexOf(const QString& nick);
    /// The nick's colour as "#rrggbb" (for a line's HTML), cached.
    const QString& colorName(const QString& nick);
    QColor color(const QString& nick) { return colors.at(entryOf(nick)); }

    /// The WCAG 2 contrast ratio of two colours (1 to 21).
    static double contrast(const QColor& a, const QColor& b);

private:
    static int entryOf(const QString& nick);

    QColor ground;
    QVector<QColor> colors;
    QVector<QString> names;
};
