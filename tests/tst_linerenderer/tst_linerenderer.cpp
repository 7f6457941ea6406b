// The line renderer's look at the data folder, timed by a manual clock: a
// changed template applies once the clock has moved a second, not before,
// and an unusable file is told at every line.
#include "chatview.h"
#include "clock.h"
#include "linerenderer.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTextBlock>

class tst_LineRenderer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void changedTemplateAppliesAfterASecond_data();
    void changedTemplateAppliesAfterASecond();
    void unusableFileIsToldAtEveryLine();
    void shapesAreKeptPerColourAndTemplate();
    void stampShowsTheDateOfAnotherDay_data();
    void stampShowsTheDateOfAnotherDay();

private:
    bool writeFile(const QString& name, const QByteArray& text);
    /// Renders one line and returns it as the view shows it.
    QString render(const QString& origin, const QString& message);

    QTemporaryDir* folder = nullptr;
    ChatView* view = nullptr;
    ManualClock* clock = nullptr;
    LineRenderer* renderer = nullptr;
    QStringList problems;
};

void tst_LineRenderer::init()
{
    folder = new QTemporaryDir;
    view = new ChatView;
    clock = new ManualClock;
    const QString path = folder->path() + QLatin1Char('/');
    renderer = new LineRenderer(
        view, [path] { return path; }, [this](const QString& problem) { problems << problem; }, clock);
}

void tst_LineRenderer::cleanup()
{
    delete renderer;
    delete clock;
    delete view;
    delete folder;
    problems.clear();
}

bool tst_LineRenderer::writeFile(const QString& name, const QByteArray& text)
{
    QFile file(folder->filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QString tst_LineRenderer::render(const QString& origin, const QString& message)
{
    renderer->append(origin, message, LineColor::Message);
    view->flushLines();
    return view->toPlainText().split(QLatin1Char('\n')).last().trimmed();
}

void tst_LineRenderer::changedTemplateAppliesAfterASecond_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("origin");  // a line with a speaker uses chat.tpl, one without notice.tpl
    QTest::addColumn<QString>("bundled"); // how the built-in template's line ends
    QTest::newRow("chat") << "chat.tpl"
                          << "bob"
                          << "<bob> %1";
    QTest::newRow("notice") << "notice.tpl" << QString() << "== %1";
}

void tst_LineRenderer::changedTemplateAppliesAfterASecond()
{
    QFETCH(QString, file);
    QFETCH(QString, origin);
    QFETCH(QString, bundled);
    QVERIFY(writeFile(file, "OLD %%MESSAGE%%"));
    QCOMPARE(render(origin, "one"), QStringLiteral("OLD one"));

    QVERIFY(writeFile(file, "NEW form: %%MESSAGE%%")); // another size, so no cache keeps the old text
    QCOMPARE(render(origin, "two"), QStringLiteral("OLD two"));
    clock->advance(LineRenderer::templateRecheckMs - 1);
    QCOMPARE(render(origin, "three"), QStringLiteral("OLD three"));
    clock->advance(1);
    QCOMPARE(render(origin, "four"), QStringLiteral("NEW form: four"));

    QVERIFY(QFile::remove(folder->filePath(file)));
    QCOMPARE(render(origin, "five"), QStringLiteral("NEW form: five"));
    clock->advance(LineRenderer::templateRecheckMs);
    const QString line = render(origin, "six");
    QVERIFY2(line.endsWith(bundled.arg("six")), qPrintable(line));
    QCOMPARE(problems, QStringList());
}

// The problem is found when the template is looked for, and told with every
// line that uses the built-in one instead; a usable file ends it at the next look.
void tst_LineRenderer::unusableFileIsToldAtEveryLine()
{
    QVERIFY(QDir(folder->path()).mkdir("chat.tpl"));
    const QString problem
        = QStringLiteral("chat.tpl in the data folder is not used, it is a folder: the built-in one applies");
    QVERIFY(render("bob", "one").endsWith("<bob> one"));
    QVERIFY(render("bob", "two").endsWith("<bob> two"));
    QCOMPARE(problems, (QStringList{problem, problem}));

    QVERIFY(QDir(folder->path()).rmdir("chat.tpl"));
    QVERIFY(writeFile("chat.tpl", "MINE %%MESSAGE%%"));
    problems.clear();
    QVERIFY(render("bob", "three").endsWith("<bob> three")); // not looked for again yet
    QCOMPARE(problems, QStringList{problem});
    clock->advance(LineRenderer::templateRecheckMs);
    problems.clear();
    QCOMPARE(render("bob", "four"), QStringLiteral("MINE four"));
    QCOMPARE(problems, QStringList());
}

// Lines of the same shape reuse the shape made for the first of them, but
// only in the same colour and template: a mention among plain lines is bold
// and in its own colour, a notice in its template, whatever came before.
void tst_LineRenderer::shapesAreKeptPerColourAndTemplate()
{
    QVERIFY(writeFile("chat.tpl", "<span class='%%COLOR%%'>C %%MESSAGE%%</span>"));
    QVERIFY(writeFile("notice.tpl", "<span class='%%COLOR%%'>N %%MESSAGE%%</span>"));
    QVERIFY(writeFile("default.qss", ".color2 { color: #000002; } .color19 { color: #000019; }"));
    struct Line
    {
        QString origin;
        LineColor color;
        QString shown;
        QString colour;
        bool bold;
    };
    const QVector<Line> lines = {{"bob", LineColor::Message, "C one", "#000002", false},
                                 {"bob", LineColor::Mention, "C two", "#000019", true},
                                 {"bob", LineColor::Message, "C three", "#000002", false},
                                 {QString(), LineColor::Message, "N four", "#000002", false},
                                 {"bob", LineColor::Mention, "C five", "#000019", true}};
    const QStringList words = {"one", "two", "three", "four", "five"};
    for (int i = 0; i < lines.size(); ++i)
        renderer->append(lines.at(i).origin, words.at(i), lines.at(i).color);
    view->flushLines();
    QCOMPARE(view->filledLines(), lines.size()); // each went in as a filled shape
    for (int i = 0; i < lines.size(); ++i) {
        const QTextBlock block = view->document()->findBlockByNumber(view->document()->blockCount() - lines.size() + i);
        QCOMPARE(block.text(), lines.at(i).shown);
        const int at = block.text().indexOf(words.at(i));
        bool found = false;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment piece = fragment.fragment();
            if (piece.position() - block.position() > at || piece.position() + piece.length() - block.position() <= at)
                continue;
            found = true;
            QCOMPARE(piece.charFormat().foreground().color().name(), lines.at(i).colour);
            QCOMPARE(piece.charFormat().fontWeight() > QFont::Normal, lines.at(i).bold);
        }
        QVERIFY2(found, qPrintable(words.at(i)));
    }
}

void tst_LineRenderer::stampShowsTheDateOfAnotherDay_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("stamp");
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime yesterday(now.date().addDays(-1), QTime(23, 59, 30));
    const QDateTime earlier(QDate(2025, 12, 2), QTime(7, 5));
    const QDateTime todayStart(now.date(), QTime(0, 0, 10));
    QTest::newRow("today") << todayStart << QStringLiteral("00:00");
    QTest::newRow("yesterday, a minute before midnight")
        << yesterday << QLocale::c().toString(yesterday.date(), QStringLiteral("MMM d")) + QStringLiteral(" 23:59");
    QTest::newRow("last year") << earlier << QStringLiteral("Dec 2 07:05");
    QTest::newRow("the same minute as UTC") << earlier.toUTC() << QStringLiteral("Dec 2 07:05");
    QTest::newRow("today again, after other days") << todayStart.addSecs(30) << QStringLiteral("00:00");
}

// Today's lines keep "hh:mm"; a line of another day has its date too,
// in the same words whatever the system's language.
void tst_LineRenderer::stampShowsTheDateOfAnotherDay()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, stamp);
    QCOMPARE(timeText(time), stamp);
}

IRC_TEST_MAIN(tst_LineRenderer)
#include "tst_linerenderer.moc"
