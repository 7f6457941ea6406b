// Names that cannot reorder or hide text: what a name standing alone shows
// escaped, what an isolated name and isolated free text keep, and, laid
// out by Qt, that the text after an isolated name keeps its direction.
#include "safetext.h"

#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

using namespace SafeText;

namespace {

// The four embedding and override controls and their closing PDF; a tested name or text may open
// one that the name or text does not close itself.
const QChar lre(0x202A), rle(0x202B), pdf(0x202C), lro(0x202D), rlo(0x202E);
// The three isolate openers and their closer, PDI. FSI takes its direction from the first strong
// character inside it.
const QChar lri(0x2066), rli(0x2067), fsi(0x2068), pdi(0x2069);
// The bidi marks and the zero-width characters: invisible, yet able to change direction or
// joining.
const QChar lrm(0x200E), rlm(0x200F), alm(0x061C), zwsp(0x200B), zwnj(0x200C), zwj(0x200D);
const QString hebrew = QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"); // four letters, right to left
const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");

QString isolated(const QString& inside)
{
    // The expected isolated form wraps in FSI and PDI, never LRI or RLI, so a right-to-left name
    // keeps its own direction inside the isolate.
    return fsi + inside + pdi;
}

// Where each character of `text` is drawn, left to right, in a paragraph
// laid out left to right.
QVector<qreal> positions(const QString& text)
{
    // Forcing left to right keeps a Hebrew name at the start from turning the whole paragraph
    // right to left, which would make the direction checks meaningless.
    QTextLayout layout(text);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A huge width keeps everything on one line, so every cursorToX value is measured along the
    // same line.
    line.setLineWidth(100000);
    layout.endLayout();
    QVector<qreal> x;
    // Holds one x per UTF-16 unit, indexed like text, taken where the cursor sits just before that
    // unit.
    for (int i = 0; i < text.size(); ++i)
        x << line.cursorToX(i);
    return x;
}

} // namespace

// Each *_data slot adds rows that QtTest feeds to the slot of the same name without the suffix.
class tst_SafeText : public QObject
{
    Q_OBJECT

private slots:
    void hiddenCharacters_data();
    void hiddenCharacters();
    void standaloneEscapes_data();
    void standaloneEscapes();
    void isolatedNameIsEscapedAndWrapped_data();
    void isolatedNameIsEscapedAndWrapped();
    void isolatedTextEscapesWhatReachesOut_data();
    void isolatedTextEscapesWhatReachesOut();
    void nameInLineIsolatesWhatCanReorder_data();
    void nameInLineIsolatesWhatCanReorder();
    void labelsShowAmpersands_data();
    void labelsShowAmpersands();
    void textAfterAnIsolatedNameKeepsItsDirection_data();
    void textAfterAnIsolatedNameKeepsItsDirection();
    void htmlKeepsTheIsolates();
};

void tst_SafeText::hiddenCharacters_data()
{
    // Each row is a closed range of code points that must all share the same hidden flag.
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("last");
    QTest::addColumn<bool>("hidden");

    QTest::newRow("c0") << 0x00u << 0x1Fu << true;
    QTest::newRow("ascii") << 0x20u << 0x7Eu << false;
    QTest::newRow("delete and c1") << 0x7Fu << 0x9Fu << true;
    QTest::newRow("latin-1") << 0xA0u << 0xFFu << false;
    QTest::newRow("arabic letter mark") << 0x061Cu << 0x061Cu << true;
    QTest::newRow("zero width space, joiners") << 0x200Bu << 0x200Du << true;
    QTest::newRow("marks") << 0x200Eu << 0x200Fu << true;
    QTest::newRow("dashes and quotes") << 0x2010u << 0x2027u << false;
    QTest::newRow("separators") << 0x2028u << 0x2029u << true;
    QTest::newRow("embeddings, overrides") << 0x202Au << 0x202Eu << true;
    QTest::newRow("narrow space to ellipsis") << 0x202Fu << 0x205Fu << false;
    QTest::newRow("word joiner, invisible operators") << 0x2060u << 0x2064u << true;
    QTest::newRow("isolates") << 0x2066u << 0x2069u << true;
    QTest::newRow("superscripts") << 0x2070u << 0x2079u << false;
    QTest::newRow("byte order mark") << 0xFEFFu << 0xFEFFu << true;
    QTest::newRow("hebrew") << 0x05D0u << 0x05EAu << false;
    QTest::newRow("arabic") << 0x0627u << 0x064Au << false;
    // Lies beyond the BMP, so isHidden and escapedCharacter take a uint rather than a QChar.
    QTest::newRow("emoji") << 0x1F600u << 0x1F64Fu << false;
}

void tst_SafeText::hiddenCharacters()
{
    QFETCH(uint, first);
    QFETCH(uint, last);
    QFETCH(bool, hidden);
    // Inclusive range; on failure the message shows the offending code point in escaped form.
    for (uint c = first; c <= last; ++c)
        QVERIFY2(isHidden(c) == hidden, qPrintable(escapedCharacter(c)));
}

void tst_SafeText::standaloneEscapes_data()
{
    QTest::addColumn<QString>("name");
    // shown is the expected output: each hidden code point becomes <U+XXXX> in upper-case hex, and
    // every other character stays as it is.
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain nick") << "bob"
                                << "bob";
    QTest::newRow("nick characters") << "[b0b]\\`_^{|}-"
                                     << "[b0b]\\`_^{|}-";
    QTest::newRow("channel") << "#c++"
                             << "#c++";
    QTest::newRow("override") << QString("ab") + rlo + "cd"
                              << "ab<U+202E>cd";
    QTest::newRow("every bidi control") << QString() + lre + rle + pdf + lro + rlo + lri + rli + fsi + pdi
                                        << "<U+202A><U+202B><U+202C><U+202D><U+202E><U+2066><U+2067><U+2068><U+2069>";
    QTest::newRow("marks") << QString("a") + lrm + rlm + alm << "a<U+200E><U+200F><U+061C>";
    QTest::newRow("zero width") << QString("b") + zwsp + "o" + zwnj + zwj + "b" + QChar(0x2060) + QChar(0xFEFF)
                                << "b<U+200B>o<U+200C><U+200D>b<U+2060><U+FEFF>";
    // The literal is split after \x03 because a hex escape keeps reading hex digits, and "\x034"
    // would become one character.
    QTest::newRow("controls") << QString("#a\x03") + "4red\x1b" + QChar(0x85) << "#a<U+0003>4red<U+001B><U+0085>";
    QTest::newRow("separators") << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) << "a<U+2028>b<U+2029>";
    QTest::newRow("right-to-left letters kept") << hebrew << hebrew;
    QTest::newRow("emoji kept") << "hi " + emoji << "hi " + emoji;
    // An unpaired surrogate is neither hidden nor escaped.
    QTest::newRow("lone surrogate kept") << QString("a") + QChar(0xD800) << QString("a") + QChar(0xD800);
    // Text that merely looks like an escape passes through; standalone does not escape '<'.
    QTest::newRow("escape-like text kept") << "<U+202E>"
                                           << "<U+202E>";
    QTest::newRow("empty") << QString() << QString();
}

void tst_SafeText::standaloneEscapes()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(standalone(name), shown);
}

void tst_SafeText::isolatedNameIsEscapedAndWrapped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("isolatedForm");

    QTest::newRow("plain") << "bob" << isolated("bob");
    QTest::newRow("right to left") << hebrew << isolated(hebrew);
    // A lone PDI would close the isolate around the name: escaped.
    QTest::newRow("closing isolate") << QString("x") + pdi + rlo << isolated("x<U+2069><U+202E>");
    // Even balanced controls: a nick has no use for them.
    QTest::newRow("balanced isolate") << QString(rli) + "x" + pdi << isolated("<U+2067>x<U+2069>");
    QTest::newRow("zero width") << QString("b") + zwsp + "ob" << isolated("b<U+200B>ob");
    // An empty name is still wrapped, so the isolate pair is always present.
    QTest::newRow("empty") << QString() << isolated(QString());
}

void tst_SafeText::isolatedNameIsEscapedAndWrapped()
{
    QFETCH(QString, name);
    QFETCH(QString, isolatedForm);
    QCOMPARE(isolatedName(name), isolatedForm);
}

void tst_SafeText::isolatedTextEscapesWhatReachesOut_data()
{
    QTest::addColumn<QString>("text");
    // inside is what isolatedText must produce between the FSI and PDI that the test adds.
    // Controls whose scope closes within the text are kept; one left open, or one closing nothing,
    // is escaped.
    QTest::addColumn<QString>("inside");

    QTest::newRow("plain") << "hello"
                           << "hello";
    QTest::newRow("marks and joiners kept")
        << QString("a") + lrm + rlm + alm + zwj + zwnj + zwsp << QString("a") + lrm + rlm + alm + zwj + zwnj + zwsp;
    QTest::newRow("closed embedding") << QString(rle) + "a" + pdf << QString(rle) + "a" + pdf;
    QTest::newRow("closed override") << QString(rlo) + "a" + pdf + "b" << QString(rlo) + "a" + pdf + "b";
    QTest::newRow("closed isolates") << QString(lri) + "a" + pdi + rli + "b" + pdi + fsi + "c" + pdi
                                     << QString(lri) + "a" + pdi + rli + "b" + pdi + fsi + "c" + pdi;
    QTest::newRow("nested") << QString(rli) + lre + "a" + pdf + pdi << QString(rli) + lre + "a" + pdf + pdi;
    QTest::newRow("override never closed") << QString("a") + rlo + "b"
                                           << "a<U+202E>b";
    QTest::newRow("isolate never closed") << QString("a") + rli + "b"
                                          << "a<U+2067>b";
    QTest::newRow("pdi closing nothing") << QString("a") + pdi + "b"
                                         << "a<U+2069>b";
    QTest::newRow("pdf closing nothing") << QString("a") + pdf + "b"
                                         << "a<U+202C>b";
    // A PDF does not close an embedding from outside an isolate opened
    // after it; the PDI then closes the isolate only.
    QTest::newRow("pdf inside isolate") << QString(rle) + rli + pdf + pdi
                                        << QString("<U+202B>") + rli + "<U+202C>" + pdi;
    // A PDI ends the embeddings opened inside its isolate.
    QTest::newRow("embedding ended by pdi") << QString(rli) + rlo + "a" + pdi << QString(rli) + "<U+202E>a" + pdi;
    // A PDF closes the most recent opener, so the second RLO is kept and the first one, left open,
    // is escaped.
    QTest::newRow("one closed, one not") << QString(rlo) + rlo + "a" + pdf << QString("<U+202E>") + rlo + "a" + pdf;
    // A paragraph separator ends every open embedding and isolate. So the RLI is left unclosed,
    // the separator itself is escaped, and the PDI after it closes nothing.
    QTest::newRow("paragraph separator") << QString(rli) + "a" + QChar(0x2029) + "b" + pdi
                                         << "<U+2067>a<U+2029>b<U+2069>";
    // Right-to-left letters and digits are not controls, so they are kept.
    QTest::newRow("right to left kept") << hebrew + " 123" << hebrew + " 123";
    QTest::newRow("emoji kept") << emoji + zwj + emoji << emoji + zwj + emoji;
}

void tst_SafeText::isolatedTextEscapesWhatReachesOut()
{
    QFETCH(QString, text);
    QFETCH(QString, inside);
    QCOMPARE(isolatedText(text), isolated(inside));
}

void tst_SafeText::nameInLineIsolatesWhatCanReorder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reorders");

    QTest::newRow("plain nick") << "bob" << false;
    QTest::newRow("nick characters") << "[b0b]\\`_^{|}-" << false;
    QTest::newRow("channel") << "#c++" << false;
    QTest::newRow("accented") << QString::fromUtf8("r\xC3\xA9my") << false;
    QTest::newRow("emoji") << "hi" + emoji << false;
    QTest::newRow("empty") << QString() << false;
    // From here down, each name holds a hidden character or a right-to-left letter or digit.
    QTest::newRow("override") << QString("bob") + rlo << true;
    QTest::newRow("isolate") << QString(lri) + "bob" << true;
    QTest::newRow("mark") << QString("bob") + rlm << true;
    QTest::newRow("zero width") << QString("b") + zwsp + "ob" << true;
    QTest::newRow("control") << QString("bob\x03") << true;
    QTest::newRow("hebrew") << hebrew << true;
    QTest::newRow("arabic") << QString::fromUtf8("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85") << true;
    // U+0661 is an Arabic number in the bidi algorithm, so it can also reorder what follows.
    QTest::newRow("arabic-indic digit") << QString("bob") + QChar(0x0661) << true;
    QTest::newRow("right-to-left beyond the BMP") << QString::fromUtf8("a\xF0\x9E\xA4\x80") << true; // Adlam
}

// A name that can turn the text after it around is isolated in a line;
// any other stays as it is, so the plain text of everyday lines is unchanged.
void tst_SafeText::nameInLineIsolatesWhatCanReorder()
{
    QFETCH(QString, name);
    QFETCH(bool, reorders);
    QCOMPARE(canReorder(name), reorders);
    // nameInLine must return the name untouched when it cannot reorder, and otherwise exactly
    // isolatedName.
    QCOMPARE(nameInLine(name), reorders ? isolatedName(name) : name);
}

void tst_SafeText::labelsShowAmpersands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("labelText");

    QTest::newRow("plain") << "#chan"
                           << "#chan";
    // The ampersand of a local channel name is doubled so the label shows it.
    QTest::newRow("local channel") << "&local"
                                   << "&&local";
    // Every ampersand is doubled, so two become four.
    QTest::newRow("two") << "#a&&b"
                         << "#a&&&&b";
    // Doubling and escaping both apply. The escape form holds no '&', so their order does not
    // change the result.
    QTest::newRow("override") << QString("&a") + rlo << "&&a<U+202E>";
}

// A label takes "&x" for a shortcut and hides the "&": doubled, it shows.
void tst_SafeText::labelsShowAmpersands()
{
    QFETCH(QString, name);
    QFETCH(QString, labelText);
    QCOMPARE(label(name), labelText);
}

void tst_SafeText::textAfterAnIsolatedNameKeepsItsDirection_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("asText");

    // asText picks isolatedText over isolatedName, so the same Hebrew string is checked both ways.
    QTest::newRow("right-to-left nick") << hebrew << false;
    QTest::newRow("override in nick") << QString("bob") + rlo << false;
    QTest::newRow("right-to-left embedding in nick") << QString(rle) + hebrew << false;
    QTest::newRow("lone pdi and override in nick") << QString(pdi) + rlo + "x" << false;
    QTest::newRow("right-to-left topic") << hebrew << true;
    QTest::newRow("override in topic") << QString("a") + rlo + hebrew << true;
    QTest::newRow("lone pdi and override in topic") << QString(pdi) + rlo + "x" << true;
}

// "<name>: 123 ok" laid out left to right: whatever the name holds, the
// text after it is drawn after it, left to right.
void tst_SafeText::textAfterAnIsolatedNameKeepsItsDirection()
{
    QFETCH(QString, name);
    QFETCH(bool, asText);
    // The digits make the reordering visible. After Hebrew, ": 123" joins the right-to-left run,
    // so its x positions no longer rise.
    const QString after = QStringLiteral(": 123 ok");

    // Without isolation, these names do turn the text after them around:
    // the check below can tell.
    const QString raw = name + after;
    const QVector<qreal> rawX = positions(raw);
    bool rawInOrder = true;
    // Starts at the second character of after, so only steps within after are checked, never the
    // step from the name into it.
    for (int i = name.size() + 1; i < raw.size(); ++i)
        rawInOrder = rawInOrder && rawX.at(i) > rawX.at(i - 1);
    // A precondition: if raw already kept its order, the check on the isolated line below would
    // prove nothing.
    QVERIFY(!rawInOrder);

    const QString safe = asText ? isolatedText(name) : isolatedName(name);
    const QString line = safe + after;
    const QVector<qreal> x = positions(line);
    // The rightmost cursor x of any unit of the isolated name, controls included; the line starts
    // at x 0 when laid out left to right.
    qreal nameRight = 0;
    for (int i = 0; i < safe.size(); ++i)
        nameRight = qMax(nameRight, x.at(i));
    // Every unit after the name must sit at or right of the name, and from the second unit on,
    // strictly right of the one before.
    for (int i = safe.size(); i < line.size(); ++i) {
        QVERIFY2(x.at(i) >= nameRight, qPrintable(QString::number(i)));
        if (i > safe.size())
            QVERIFY2(x.at(i) > x.at(i - 1), qPrintable(QString::number(i)));
    }
}

// QTextDocument knows no <bdi>; the isolates, as characters, pass through
// HTML as they are and do the same work.
void tst_SafeText::htmlKeepsTheIsolates()
{
    QTextDocument document;
    // toHtmlEscaped changes only HTML-special characters; the isolate characters go into the
    // markup as they are.
    document.setHtml("<b>" + isolatedName(hebrew).toHtmlEscaped() + "</b>: 123");
    // Plain text drops the bold tag but must still hold the FSI and PDI around the name.
    QCOMPARE(document.toPlainText(), isolatedName(hebrew) + ": 123");
}

// Builds main(), which runs every private slot. The moc include is needed because Q_OBJECT is
// declared in this .cpp.
QTEST_MAIN(tst_SafeText)
#include "tst_safetext.moc"
