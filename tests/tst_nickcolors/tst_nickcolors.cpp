// Nicks in colours of their own: the same in every run (a program started
// again with another hash seed agrees), readable on the background (the
// contrast computed here, after WCAG 2), on a speaker in the lines and in the
// nick list, never on our own nick, and none when the setting is off.
#include "chattab.h"
#include "chatview.h"
#include "chatwidget.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "nickcolors.h"
#include "nicklist.h"
#include "settings.h"
#include "step.h"
#include "testmain.h"

#include <QProcess>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTreeView>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const QStringList someNicks{"alice", "bob",    "carol",   "dave",    "erin",   "frank", "grace",  "heidi",
                            "ivan",  "judy",   "mallory", "niaj",    "olivia", "peggy", "rupert", "sybil",
                            "trent", "victor", "walter",  "[Guest]", "x^y",    "Zoë"};

QString indexesOf(const QStringList& nicks)
{
    QStringList indexes;
    for (const QString& nick : nicks)
        indexes << QString::number(NickColors::indexOf(nick));
    return indexes.join(' ');
}

// Another run of this program prints the indexes and ends (see main).
int printIndexes(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--print-nick-indexes") != 0)
        return -1;
    std::printf("%s\n", qPrintable(indexesOf(someNicks)));
    return 0;
}

// WCAG 2: relative luminance of sRGB, and the ratio of two.
double relativeLuminance(const QColor& color)
{
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The delegate's style option for a row, read through its virtual
// initStyleOption() as the view reads it when it paints: the protected
// member named through a class that makes it public, called on the view's
// delegate as it is (no cast to a type it is not).
struct OptionReader : QStyledItemDelegate
{
    using QStyledItemDelegate::initStyleOption;
};

void readOption(QAbstractItemDelegate* delegate, QStyleOptionViewItem* option, const QModelIndex& index)
{
    using Init = void (QStyledItemDelegate::*)(QStyleOptionViewItem*, const QModelIndex&) const;
    const Init init = &OptionReader::initStyleOption;
    auto* styled = qobject_cast<QStyledItemDelegate*>(delegate);
    QVERIFY(styled);
    (styled->*init)(option, index);
}

} // namespace

class tst_NickColors : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanup();

    void sameInEveryRun();
    void readableOnTheBackground_data();
    void readableOnTheBackground();
    void speakersInLinesAndList();

private:
    /// The colour of the speaker's link text ("<bob>", "<bob whispers>") in the last line with it.
    QColor originColor(ChatTab* tab, const QString& speaker);
};

void tst_NickColors::cleanup()
{
    tearDown();
}

// qHash() would give other entries in a run with another seed.
void tst_NickColors::sameInEveryRun()
{
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_HASH_SEED", "12345");
    other.setProcessEnvironment(environment);
    other.start(QCoreApplication::applicationFilePath(), {"--print-nick-indexes"});
    QVERIFY(other.waitForFinished(testTimeoutMs));
    QCOMPARE(QString::fromUtf8(other.readAllStandardOutput()).trimmed(), indexesOf(someNicks));
    // Spread over the palette, and the same for a nick whatever its case.
    QSet<int> used;
    for (const QString& nick : someNicks)
        used << NickColors::indexOf(nick);
    QVERIFY(used.size() >= NickColors::paletteSize / 2);
    QCOMPARE(NickColors::indexOf("BoB"), NickColors::indexOf("bob"));
}

void tst_NickColors::readableOnTheBackground_data()
{
    QTest::addColumn<QColor>("background");

    QTest::newRow("the view's own") << QColor(); // a conversation view's base colour
    QTest::newRow("white") << QColor(Qt::white);
    QTest::newRow("light grey") << QColor("#e8e8e8");
    QTest::newRow("dark") << QColor("#1e1e1e");
    QTest::newRow("black") << QColor(Qt::black);
}

void tst_NickColors::readableOnTheBackground()
{
    QFETCH(QColor, background);
    ChatTab tab(ChannelTab, [] { return QString(); });
    if (!background.isValid()) {
        background = tab.view()->palette().color(QPalette::Base);
        QCOMPARE(tab.nickColors().background(), background);
        QCOMPARE(tab.nickTree()->palette().color(QPalette::Base), background);
    }
    NickColors colors(background);
    QCOMPARE(colors.palette().size(), NickColors::paletteSize);
    for (const QColor& color : colors.palette()) {
        const double ratio = contrastRatio(color, background);
        QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 on %2: %3").arg(color.name(), background.name()).arg(ratio)));
    }
    // Distinct colours, not one readable colour for all.
    QSet<QRgb> distinct;
    for (const QColor& color : colors.palette())
        distinct << color.rgb();
    QCOMPARE(distinct.size(), NickColors::paletteSize);
}

QColor tst_NickColors::originColor(ChatTab* tab, const QString& speaker)
{
    ChatView* view = tab->view();
    view->flushLines();
    for (QTextBlock block = view->document()->lastBlock(); block.isValid(); block = block.previous()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && it.fragment().text().contains("<" + speaker + ">"))
                return format.foreground().color();
        }
    }
    return QColor();
}

void tst_NickColors::speakersInLinesAndList()
{
    STEP(startPluginOnFixture("me"));
    QVERIFY(
        syncFixture(":me!u@h JOIN #room\r\n"
                    ":srv 353 me = #room :me bob carol\r\n"
                    ":srv 366 me #room :End of NAMES list\r\n"
                    ":bob!b@h PRIVMSG #room :hello\r\n"
                    ":carol!c@h PRIVMSG #room :hi there\r\n"
                    ":carol!c@h NOTICE #room :psst\r\n"));
    QVERIFY(waitLine("#room", "<carol whispers> psst"));
    ChatTab* room = host->tab("#room");
    host->chat->selectTab("#room");
    NickColors& colors = room->nickColors();
    QCOMPARE(originColor(room, "bob"), colors.color("bob"));
    QCOMPARE(originColor(room, "carol"), colors.color("carol"));
    QCOMPARE(originColor(room, "carol whispers"), colors.color("carol"));
    host->enter("my own line");
    QVERIFY(waitLine("#room", "<me> my own line"));
    const QColor own = originColor(room, "me");
    QVERIFY(own.isValid());
    QVERIFY(own != colors.color("me"));

    // The nick list draws bob in his colour.
    QTreeView* tree = room->nickTree();
    QTRY_VERIFY_WITH_TIMEOUT(room->nickList().find("bob").isValid(), testTimeoutMs);
    QStyleOptionViewItem option;
    readOption(tree->itemDelegate(), &option, room->nickList().find("bob"));
    QCOMPARE(option.palette.color(QPalette::Text), colors.color("bob"));

    // Off by the setting: lines and list as without colours.
    Settings::nickColorsKey.write(*Settings::openStore(), false);
    Settings::storeChanged();
    QVERIFY(syncFixture(":bob!b@h PRIVMSG #room :plain now\r\n"));
    QVERIFY(waitLine("#room", "<bob> plain now"));
    QCOMPARE(originColor(room, "bob"), own); // as our own nick: the template's colour
    QStyleOptionViewItem plain;
    readOption(tree->itemDelegate(), &plain, room->nickList().find("bob"));
    QVERIFY(plain.palette.color(QPalette::Text) != colors.color("bob"));
}

IRC_TEST_MAIN_AFTER(tst_NickColors, printIndexes)
#include "tst_nickcolors.moc"
