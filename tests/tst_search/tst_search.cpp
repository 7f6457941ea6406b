// The search index over a generated tree of logs (several networks, hostile
// names): words, phrases and filters give the lines a plain scan of the
// logs gives, newest first, with their neighbours; the index comes back
// whole after it is deleted or damaged, catches up with lines written
// without it, and keeps up with lines logged while searches run.
#include "clock.h"
#include "conversationlogs.h"
#include "logfilenames.h"
#include "logline.h"
#include "logwriter.h"
#include "searchindex.h"
#include "searchquery.h"
#include "sqlitedb.h"
#include "testtimeout.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One line of the generated tree, as a plain scan of the logs sees it.
struct Logged
{
    // Network name decoded back from its folder name in `generate`, so it is the form a hit
    // reports and a `network:` filter is compared against.
    QString network;
    // Stored lowercased, because `matches` and the hit comparisons use it in that form.
    QString conversation;
    QString file;
    // Byte offset where the line starts in `file`, counted in UTF-8 bytes; `file` and `offset`
    // together form the `file@offset` place the tests compare.
    qint64 offset = 0;
    QDateTime time;
    QString nick; // empty for an event
    QString text;
    // The whole formatted log line without its newline, used as the expected neighbour text of a
    // hit.
    QString line;
};

// Eight words, three drawn per line, so most words occur in many lines; `near` and `or` check that
// operator-like words are searched as plain words.
const QStringList words
    = {QStringLiteral("apple"), QStringLiteral("pear"),  QStringLiteral("plum"), QStringLiteral("grape"),
       QStringLiteral("kiwi"),  QStringLiteral("mango"), QStringLiteral("near"), QStringLiteral("or")};
// Nicks with brackets, mixed case and a non-ASCII letter, for case-folding `from:` filters.
const QStringList nicks
    = {QStringLiteral("alice"), QStringLiteral("Bob[x]"), QStringLiteral("carol"), QStringLiteral("d\u00e6ve")};
// Folder names as the page makes them; conversation names a server or a
// peer could choose.
const QStringList networkNames
    = {QStringLiteral("irc.example.org"), QStringLiteral("Evil/../Net"), QStringLiteral("\u00fcn\u00efcode-net")};
// These names include path climbing, a device name and characters that some file systems refuse,
// so the index must keep its own names apart from the file names.
const QStringList conversationNames = {QStringLiteral("#general"), QStringLiteral("#c++/../../x"),
                                       QStringLiteral("CON"), QStringLiteral("bob"), QStringLiteral("#chan:*?\"<>|")};

// Lowercases the text and splits it on runs of non-word characters and on underscore, which `\w`
// would otherwise keep; empty parts are dropped. For example, `Bob[x]` gives `bob`, `x`.
QStringList tokensOf(const QString& text)
{
    return text.toLower().split(QRegularExpression(QStringLiteral("[^\\w]+|_")), Qt::SkipEmptyParts);
}

// What the index should find, by brute force over the generated lines.
bool matches(const Logged& line, const SearchQuery& query)
{
    // Every token of every typed word must be among the line's tokens; order and position don't
    // matter.
    const QStringList tokens = tokensOf(line.text);
    for (const QString& word : query.words) {
        for (const QString& part : tokensOf(word)) {
            if (!tokens.contains(part))
                return false;
        }
    }
    for (const QString& phrase : query.phrases) {
        // The tokens are padded with a space on both sides, so only whole adjacent tokens match:
        // `kiwi mango` matches `kiwi mango plum` but not `kiwi mangos`.
        const QString joined = QLatin1Char(' ') + tokens.join(QLatin1Char(' ')) + QLatin1Char(' ');
        if (!joined.contains(QLatin1Char(' ') + tokensOf(phrase).join(QLatin1Char(' ')) + QLatin1Char(' ')))
            return false;
    }
    // Event lines have an empty nick, so any `from:` filter excludes them.
    if (!query.from.isEmpty() && !query.from.contains(line.nick, Qt::CaseInsensitive))
        return false;
    if (!query.in.isEmpty() && !query.in.contains(line.conversation, Qt::CaseInsensitive))
        return false;
    if (!query.networks.isEmpty() && !query.networks.contains(line.network, Qt::CaseInsensitive))
        return false;
    // Both date bounds are exclusive: `after:2026-03-20` keeps lines from the 21st on, and
    // `before:2026-03-10` keeps lines up to the 9th.
    if (query.after.isValid() && line.time.date() <= query.after)
        return false;
    if (query.before.isValid() && line.time.date() >= query.before)
        return false;
    return true;
}

// Places are kept in hit order, so a comparison checks the order as well as which lines were
// found.
QStringList placesOf(const QVector<SearchHit>& hits)
{
    QStringList places;
    for (const SearchHit& hit : hits)
        places.append(QStringLiteral("%1@%2").arg(hit.file).arg(hit.offset));
    return places;
}

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    // Returns true only if the file opened and every byte was written; `mode` lets callers append
    // instead of replacing.
    return file.open(mode) && file.write(bytes) == bytes.size();
}

// A page's logs on a manual clock, feeding an index of the same tree.
struct FedIndex
{
    // The lambda captures `root` by value, so the folder it returns outlives the argument;
    // `logging` turns the page logs and the index on or off together.
    explicit FedIndex(const QString& root, bool logging = true)
        : pageLogs([root] { return root; })
    {
        pageLogs.setClock(&clock);
        pageLogs.setEnabled(logging);
        index.setEnabled(logging);
        pageLogs.setSearchFeed(index.feed());
        index.setLogsFolder(LogFileNames(root).logsFolder());
    }

    // Members are destroyed in reverse order, so `clock` outlives `pageLogs`, which holds a
    // pointer to it.
    ManualClock clock;
    ConversationLogs pageLogs;
    SearchIndex index;
};

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void parse_data();
    void parse();

    void results_data();
    void results();
    void newestFirstWithContext();
    void pagesGiveEveryLineOnce();
    void laterSearchCancelsEarlier();

    void rebuiltWhenDamaged_data();
    void rebuiltWhenDamaged();
    void catchesUpWithLinesWrittenWithoutIt();
    void searchWhileLogging();
    void floodIsIndexedWhole();
    void rotatedLogsStayFound();
    void maskedSecretsStayMasked();
    void loggingOffMeansNoIndex();
    void pathsOutsideTheLogsAreNeverRead();

private:
    /// Writes the tree: lines spread over the conversations of the networks,
    /// a minute and a second apart, over several days.
    void generate(int count);
    /// Searches and waits for the answer.
    SearchResult search(SearchIndex& index, const QString& typed, qint64 before = 0, int limit = 1000);
    /// A new index over the tree, checked (and built) before it is returned.
    std::unique_ptr<SearchIndex> openIndex();
    QStringList expected(const QString& typed) const;

    // Held by pointer so that `init` makes a fresh temporary tree for each test and `cleanup`
    // deletes it.
    std::unique_ptr<QTemporaryDir> dir;
    QString logs;
    QVector<Logged> tree; // oldest first
};

void TestSearch::init()
{
    // QtTest calls `init` before each test function and each data row, so no index or log carries
    // over between rows.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    logs = LogFileNames(dir->path()).logsFolder();
    tree.clear();
}

void TestSearch::cleanup()
{
    dir.reset();
}

void TestSearch::generate(int count)
{
    const LogFileNames names(dir->path());
    // A fixed seed gives the same tree on every run, so a failing row fails again the same way.
    QRandomGenerator random(42);
    QDateTime time(QDate(2026, 3, 1), QTime(8, 0), Qt::LocalTime);
    QHash<QString, QByteArray> files;
    for (int i = 0; i < count; ++i) {
        Logged line;
        const QString folder = LogFileNames::networkFolderName(networkNames.at(i % networkNames.size()), {});
        const QString conversation = conversationNames.at((i / 3) % conversationNames.size());
        line.network = LogFileNames::decode(folder);
        line.conversation = conversation.toLower();
        line.file = names.filePathInFolder(folder, conversation);
        line.time = time;
        QStringList said;
        for (int w = 0; w < 3; ++w)
            said.append(words.at(random.bounded(words.size())));
        line.text = said.join(QLatin1Char(' '));
        const bool event = i % 11 == 5;
        line.nick = event ? QString() : nicks.at(random.bounded(nicks.size()));
        line.line = LogLine::format(time, event ? LogLine::Event : LogLine::Message, line.nick, line.text);
        QByteArray& bytes = files[line.file];
        // The offset is the size of the file's bytes so far, taken before the line and its newline
        // are added.
        line.offset = bytes.size();
        bytes += line.line.toUtf8() + '\n';
        tree.append(line);
        // Lines are 2257 seconds apart, so every time is distinct; 600 lines span about 15.7 days
        // from 1 March.
        time = time.addSecs(61 * 37);
    }
    // Each file is written once, after its folder is made, with every line it got.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QDir().mkpath(QFileInfo(it.key()).absolutePath());
        QVERIFY(writeFile(it.key(), it.value()));
    }
}

SearchResult TestSearch::search(SearchIndex& index, const QString& typed, qint64 before, int limit)
{
    // The spy exists before the search starts, so an answer that comes at once is not missed.
    QSignalSpy found(&index, &SearchIndex::found);
    const quint64 id = index.search(SearchQuery::parse(typed), before, limit);
    if (!found.wait(testTimeoutMs))
        return SearchResult();
    SearchResult result = found.takeFirst().at(0).value<SearchResult>();
    // On a timeout or an answer to another search id, the result is a default `SearchResult`,
    // which the tests' checks then reject.
    return result.id == id ? result : SearchResult();
}

std::unique_ptr<SearchIndex> TestSearch::openIndex()
{
    auto index = std::make_unique<SearchIndex>();
    index->setLogsFolder(logs);
    // Returns null if the index does not become idle in time, so callers check it with
    // `QVERIFY(index)`.
    if (!index->waitForIdle(testTimeoutMs))
        return nullptr;
    return index;
}

QStringList TestSearch::expected(const QString& typed) const
{
    const SearchQuery query = SearchQuery::parse(typed);
    QStringList places;
    // The tree is walked from its end, so the places come newest first, the order the index must
    // give.
    for (auto it = tree.crbegin(); it != tree.crend(); ++it) {
        if (matches(*it, query))
            places.append(QStringLiteral("%1@%2").arg(it->file).arg(it->offset));
    }
    return places;
}

// The `match` column is what `textMatch` makes of the typed text: each word quoted, phrases after
// the words, an inner quote doubled, and operators, column-like names and unclosed parentheses
// kept as plain words. Text that is only punctuation is dropped.
void TestSearch::parse_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("match");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("words") << "apple  pear"
                           << R"("apple" "pear")" << QStringList() << QStringList();
    QTest::newRow("phrase") << R"(x "a  phrase" y)"
                            << R"("x" "y" "a phrase")" << QStringList() << QStringList();
    QTest::newRow("open phrase") << R"("to the end)"
                                 << R"("to the end")" << QStringList() << QStringList();
    QTest::newRow("operators are words") << "a OR b NOT c NEAR(d"
                                         << R"("a" "OR" "b" "NOT" "c" "NEAR(d")" << QStringList() << QStringList();
    QTest::newRow("quote inside a word") << R"(it"s)"
                                         << R"("it""s")" << QStringList() << QStringList();
    QTest::newRow("column names are words") << "text:apple who:x"
                                            << R"("text:apple" "who:x")" << QStringList() << QStringList();
    QTest::newRow("prefix") << "app* *"
                            << R"("app" *)" << QStringList() << QStringList();
    QTest::newRow("punctuation alone") << "apple -- !!"
                                       << R"("apple")" << QStringList() << QStringList();
    // Each filter value keeps the case it was typed in, and only `hi` goes into the text match.
    QTest::newRow("filters") << "from:Bob in:#Qt network:Libera after:2026-01-02 before:2026-02-03 hi"
                             << R"("hi")"
                             << QStringList{"from=Bob", "in=#Qt", "network=Libera", "after=2026-01-02",
                                            "before=2026-02-03"}
                             << QStringList();
    QTest::newRow("filter keys ignore case") << "FROM:bob"
                                             << "" << QStringList{"from=bob"} << QStringList();
    // Bad dates set no filter and give one message each, and the other words are still searched.
    QTest::newRow("bad date") << "after:yesterday before:2026-13-01 x"
                              << R"("x")" << QStringList()
                              << QStringList{"after: takes a date as YYYY-MM-DD", "before: takes a date as YYYY-MM-DD"};
}

void TestSearch::parse()
{
    QFETCH(QString, typed);
    const SearchQuery query = SearchQuery::parse(typed);
    // Filters are flattened in the fixed order from, in, network, after, before, which the
    // `filters` column follows.
    QStringList filters;
    for (const QString& nick : query.from)
        filters << QStringLiteral("from=") + nick;
    for (const QString& in : query.in)
        filters << QStringLiteral("in=") + in;
    for (const QString& network : query.networks)
        filters << QStringLiteral("network=") + network;
    if (query.after.isValid())
        filters << QStringLiteral("after=") + query.after.toString(Qt::ISODate);
    if (query.before.isValid())
        filters << QStringLiteral("before=") + query.before.toString(Qt::ISODate);
    QTEST(query.textMatch(), "match");
    QTEST(filters, "filters");
    QTEST(query.problems, "problems");
}

// Each query is checked against the brute-force answer of `expected`; the rows cover case folding
// of words, nicks, channels and networks, and the hostile names.
void TestSearch::results_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("word") << "apple";
    QTest::newRow("words in any order") << "plum apple";
    QTest::newRow("word of another case") << "GRAPE";
    QTest::newRow("phrase") << "\"kiwi mango\"";
    QTest::newRow("operator words") << "near or";
    QTest::newRow("query syntax typed") << "apple OR pear";
    QTest::newRow("from") << "from:alice pear";
    QTest::newRow("from, nick's case and brackets") << "from:bob[X]";
    QTest::newRow("from, non-ASCII nick") << "from:D\u00c6VE";
    QTest::newRow("in a channel") << "in:#GENERAL apple";
    QTest::newRow("in a hostile channel") << "in:#c++/../../x";
    QTest::newRow("in a device name") << "in:con plum";
    QTest::newRow("network") << "network:evil/../net kiwi";
    QTest::newRow("network and channel") << "network:irc.example.org in:bob";
    QTest::newRow("after") << "after:2026-03-20 apple";
    QTest::newRow("before") << "before:2026-03-10 pear";
    QTest::newRow("between, filters only") << "after:2026-03-05 before:2026-03-08";
    QTest::newRow("nobody") << "from:nobody";
    QTest::newRow("no such channel") << "in:#nowhere apple";
}

void TestSearch::results()
{
    QFETCH(QString, typed);
    generate(600);
    auto index = openIndex();
    QVERIFY(index);
    // The expected answer is computed from the tree before the search, so the comparison does not
    // depend on anything the index returns.
    const QStringList want = expected(typed);
    const SearchResult result = search(*index, typed);
    QVERIFY2(result.id, "no answer");
    // An empty note means the search neither failed nor reported a problem.
    QCOMPARE(result.note, QString());
    QCOMPARE(placesOf(result.hits), want);
}

void TestSearch::newestFirstWithContext()
{
    generate(300);
    auto index = openIndex();
    QVERIFY(index);
    const SearchResult result = search(*index, QStringLiteral("mango"));
    QVERIFY(result.hits.size() > 10);
    for (int i = 0; i < result.hits.size(); ++i) {
        const SearchHit& hit = result.hits.at(i);
        // The comparison is strict, so two hits in the wrong order or with the same time fail;
        // generated times are always distinct.
        if (i > 0)
            QVERIFY(result.hits.at(i - 1).time > hit.time);
        const auto logged = std::find_if(tree.cbegin(), tree.cend(), [&hit](const Logged& line) {
            return line.file == hit.file && line.offset == hit.offset;
        });
        QVERIFY(logged != tree.cend());
        QCOMPARE(hit.time, logged->time);
        QCOMPARE(hit.nick, logged->nick);
        QCOMPARE(hit.text, logged->text);
        QCOMPARE(hit.network, logged->network);
        QCOMPARE(hit.conversation, logged->conversation);
        // the neighbours of the line in its own log
        QString before, after;
        // The tree is oldest first, so offsets rise within a file. `before` ends as the last
        // earlier line and `after` as the first later one, and both stay empty at the ends of a
        // log.
        for (const Logged& line : qAsConst(tree)) {
            if (line.file != hit.file)
                continue;
            if (line.offset < hit.offset)
                before = line.line;
            else if (line.offset > hit.offset && after.isEmpty())
                after = line.line;
        }
        QCOMPARE(hit.before, before);
        QCOMPARE(hit.after, after);
    }
}

void TestSearch::pagesGiveEveryLineOnce()
{
    generate(400);
    auto index = openIndex();
    QVERIFY(index);
    QStringList seen;
    qint64 before = 0;
    // Each page holds 7 hits and starts below the key of the previous page's last hit. About 131
    // of 400 lines hold `pear`, so about 19 pages are needed, and the cap of 100 only stops a
    // runaway loop.
    for (int page = 0; page < 100; ++page) {
        const SearchResult result = search(*index, QStringLiteral("pear"), before, 7);
        QVERIFY(result.id);
        seen += placesOf(result.hits);
        if (!result.more)
            break;
        // Every page but the last must be full; a short page that still claims more would fail
        // here.
        QCOMPARE(result.hits.size(), 7);
        before = result.hits.last().key;
    }
    // Joined pages must equal the one-shot answer, so no line is missing or repeated across page
    // edges.
    QCOMPARE(seen, expected(QStringLiteral("pear")));
}

void TestSearch::laterSearchCancelsEarlier()
{
    generate(300);
    auto index = openIndex();
    QVERIFY(index);
    // The three searches are sent without waiting, as when typing fast.
    QSignalSpy found(index.get(), &SearchIndex::found);
    index->search(SearchQuery::parse(QStringLiteral("apple")));
    index->search(SearchQuery::parse(QStringLiteral("apple p")));
    const quint64 last = index->search(SearchQuery::parse(QStringLiteral("apple pear")));
    QVERIFY(found.wait(testTimeoutMs));
    // the runner answers in order: the earlier answers came first or not at all
    QCOMPARE(found.size(), 1);
    const SearchResult result = found.takeFirst().at(0).value<SearchResult>();
    QCOMPARE(result.id, last);
    QCOMPARE(placesOf(result.hits), expected(QStringLiteral("apple pear")));
}

void TestSearch::rebuiltWhenDamaged_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("deleted") << "delete";
    QTest::newRow("truncated") << "truncate";
    QTest::newRow("overwritten") << "garbage";
    QTest::newRow("a log edited by hand") << "log";
}

void TestSearch::rebuiltWhenDamaged()
{
    QFETCH(QString, damage);
    generate(500);
    QString path;
    {
        auto index = openIndex();
        QVERIFY(index);
        // The index is closed at the end of this scope, before its file is damaged.
        path = index->indexPath();
        QCOMPARE(placesOf(search(*index, QStringLiteral("apple")).hits), expected(QStringLiteral("apple")));
    }
    QVERIFY(QFile::exists(path));
    if (damage == QLatin1String("delete")) {
        QVERIFY(QFile::remove(path));
    } else if (damage == QLatin1String("truncate")) {
        QFile file(path);
        // Halving the file leaves it unreadable as a database.
        QVERIFY(file.resize(file.size() / 2));
    } else if (damage == QLatin1String("garbage")) {
        QVERIFY(writeFile(path, QByteArray(8192, 'x')));
    } else {
        // The first log loses its last line (edited by hand): the index,
        // which holds that line, is made anew from the logs as they are.
        const Logged last = *std::find_if(tree.crbegin(), tree.crend(),
                                          [this](const Logged& line) { return line.file == tree.first().file; });
        QFile file(last.file);
        QVERIFY(file.resize(last.offset));
        tree.erase(std::remove_if(
                       tree.begin(), tree.end(),
                       [&last](const Logged& line) { return line.file == last.file && line.offset == last.offset; }),
                   tree.end());
    }
    auto index = std::make_unique<SearchIndex>();
    // The spy is connected before `setLogsFolder`, so a `Rebuilding` status shown at once is still
    // caught.
    QSignalSpy states(index.get(), &SearchIndex::statusChanged);
    index->setLogsFolder(logs);
    QVERIFY(index->waitForIdle(testTimeoutMs));
    // At least one status change must have arrived before the statuses are scanned for a rebuild.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), testTimeoutMs);
    bool rebuilt = false;
    for (const QList<QVariant>& state : qAsConst(states))
        rebuilt |= state.at(0).value<SearchIndexStatus>().state == SearchIndexStatus::Rebuilding;
    QVERIFY2(rebuilt, "no rebuild was shown");
    // Searches are checked only once the index reports `Ready` after the rebuild.
    QTRY_COMPARE_WITH_TIMEOUT(index->status().state, SearchIndexStatus::Ready, testTimeoutMs);
    // These three queries check the text, nick and channel parts of the rebuilt index.
    for (const QString& typed : {QStringLiteral("apple"), QStringLiteral("from:carol"), QStringLiteral("in:bob")})
        QCOMPARE(placesOf(search(*index, typed).hits), expected(typed));
}

void TestSearch::catchesUpWithLinesWrittenWithoutIt()
{
    generate(200);
    {
        auto index = openIndex();
        QVERIFY(index);
    }
    // Lines the index never saw: a further one in a known log, a new log.
    const QString known = tree.first().file;
    QFile file(known);
    const qint64 offset = file.size();
    // Dated 1 June, after every generated line, so both new lines come first in newest-first
    // order.
    const QString line = LogLine::format(QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::LocalTime), LogLine::Message,
                                         QStringLiteral("erin"), QStringLiteral("zucchini"));
    QVERIFY(writeFile(known, line.toUtf8() + '\n', QIODevice::Append));
    const QString fresh
        = LogFileNames(dir->path()).filePathInFolder(QStringLiteral("irc.example.org"), QStringLiteral("#new"));
    const QString later = LogLine::format(QDateTime(QDate(2026, 6, 1), QTime(9, 1), Qt::LocalTime), LogLine::Message,
                                          QStringLiteral("erin"), QStringLiteral("zucchini"));
    QVERIFY(writeFile(fresh, later.toUtf8() + '\n'));

    auto index = openIndex();
    QVERIFY(index);
    // `fresh` is at 9:01 and `known` at 9:00, so `fresh` comes first; the new log starts at offset
    // 0.
    QCOMPARE(placesOf(search(*index, QStringLiteral("zucchini")).hits),
             QStringList({fresh + QStringLiteral("@0"), known + QStringLiteral("@%1").arg(offset)}));
    // The old lines must still be found after the catch-up.
    QCOMPARE(placesOf(search(*index, QStringLiteral("apple")).hits), expected(QStringLiteral("apple")));
}

void TestSearch::searchWhileLogging()
{
    FedIndex fed(dir->path());
    ConversationLogs& pageLogs = fed.pageLogs;
    SearchIndex& index = fed.index;
    const QString file = pageLogs.filePath(QStringLiteral("irc.example.org"), QStringLiteral("#busy"));
    QDateTime time(QDate(2026, 4, 1), QTime(10, 0), Qt::LocalTime);
    // This makes 20 batches of 500 lines, one second apart, 10000 lines in all.
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 500; ++i) {
            pageLogs.append(file, time, LogLine::Message, QStringLiteral("bob"),
                            QStringLiteral("line %1 of batch b%2 tomato").arg(i).arg(batch));
            time = time.addSecs(1);
        }
        // `flush` hands the batch to the writer and the search starts at once, so the index may
        // still lag behind.
        pageLogs.writer()->flush();
        // a search while the batch is being written and indexed
        const SearchResult result = search(index, QStringLiteral("tomato"), 0, 10);
        QVERIFY(result.id);
        // answered from what is indexed so far, never failing
        QVERIFY2(!result.note.contains(QLatin1String("failed")), qPrintable(result.note));
        for (const SearchHit& hit : result.hits)
            QVERIFY(hit.text.endsWith(QLatin1String("tomato")));
    }
    // Full counts are checked only once every line is written and indexed.
    QVERIFY(pageLogs.writer()->waitForWritten(testTimeoutMs));
    QVERIFY(index.waitForIdle(testTimeoutMs));
    const SearchResult all = search(index, QStringLiteral("tomato"), 0, 20000);
    QCOMPARE(all.hits.size(), 10000);
    // The newest line comes first and the oldest last.
    QCOMPARE(all.hits.first().text, QStringLiteral("line 499 of batch b19 tomato"));
    QCOMPARE(all.hits.last().text, QStringLiteral("line 0 of batch b0 tomato"));
    QCOMPARE(search(index, QStringLiteral("b7 \"line 250\"")).hits.size(), 1);
}

// A flood faster than the index: what waits for it is bounded (the lines
// beyond are read back from the log), and every line is found.
void TestSearch::floodIsIndexedWhole()
{
    FedIndex fed(dir->path());
    const QString file = fed.pageLogs.filePath(QStringLiteral("irc.example.org"), QStringLiteral("#flood"));
    const QDateTime time(QDate(2026, 4, 2), QTime(10, 0), Qt::LocalTime);
    // The time steps once per 1000 lines, so 1000 lines share each second and the order within a
    // second must come from the order of appending.
    for (int i = 0; i < 60000; ++i)
        fed.pageLogs.append(file, time.addSecs(i / 1000), LogLine::Message, QStringLiteral("flooder"),
                            QStringLiteral("flood line %1 with words to index, onion").arg(i));
    fed.pageLogs.writer()->flush();
    QVERIFY(fed.pageLogs.writer()->waitForWritten(testTimeoutMs));
    QVERIFY(fed.index.waitForIdle(testTimeoutMs));
    const SearchResult all = search(fed.index, QStringLiteral("onion"), 0, 100000);
    QCOMPARE(all.hits.size(), 60000);
    // The first hit is the last line appended, even though it shares its second with 999 others.
    QCOMPARE(all.hits.first().text, QStringLiteral("flood line 59999 with words to index, onion"));
    QCOMPARE(all.hits.last().text, QStringLiteral("flood line 0 with words to index, onion"));
}

void TestSearch::rotatedLogsStayFound()
{
    ManualClock clock;
    SearchIndex index;
    index.setLogsFolder(logs);
    // The writer feeds the index directly, with no page logs in between.
    LogWriter writer(&clock, 4096);
    writer.setFeed(index.feed());
    const QString file = LogFileNames(dir->path()).filePath(QStringLiteral("irc.example.org"), QStringLiteral("#r"));
    QDateTime time(QDate(2026, 5, 1), QTime(10, 0), Qt::LocalTime);
    for (int i = 0; i < 300; ++i) {
        writer.append(
            file,
            LogLine::format(time, LogLine::Message, QStringLiteral("bob"), QStringLiteral("number n%1 turnip").arg(i)));
        time = time.addSecs(1);
        if (i % 40 == 39)
            writer.flush();
    }
    writer.stop();
    QVERIFY(index.waitForIdle(testTimeoutMs));
    // More than two `.log` files in the folder shows that the writer split the log.
    QVERIFY(QDir(QFileInfo(file).path()).entryList({QStringLiteral("*.log")}).size() > 2);
    const SearchResult result = search(index, QStringLiteral("turnip"), 0, 1000);
    QCOMPARE(result.hits.size(), 300);
    for (int i = 0; i < 300; ++i) {
        const SearchHit& hit = result.hits.at(i);
        // Hit `i` holds line `299 - i`, so hits are newest first across all the files of the log.
        QCOMPARE(hit.text, QStringLiteral("number n%1 turnip").arg(299 - i));
        // the line is where the hit says, in whichever file it now is
        QFile log(hit.file);
        QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(hit.offset));
        QVERIFY(QString::fromUtf8(log.readLine()).contains(hit.text));
    }
}

void TestSearch::maskedSecretsStayMasked()
{
    FedIndex fed(dir->path());
    ConversationLogs& pageLogs = fed.pageLogs;
    SearchIndex& index = fed.index;
    const QString file = pageLogs.filePath(QStringLiteral("irc.example.org"), QStringLiteral("nickserv"));
    // The secret is noted before the line is logged, so both the log and the index get it masked.
    pageLogs.noteSentSecret(QStringLiteral("hunter2secret"));
    pageLogs.append(file, QDateTime::currentDateTime(), LogLine::Notice, QStringLiteral("NickServ"),
                    QStringLiteral("Unknown command ghost bob hunter2secret"));
    pageLogs.writer()->flush();
    QVERIFY(pageLogs.writer()->waitForWritten(testTimeoutMs));
    QVERIFY(index.waitForIdle(testTimeoutMs));
    // Neither the whole word nor a prefix of it finds the line.
    QCOMPARE(search(index, QStringLiteral("hunter2secret")).hits.size(), 0);
    QCOMPARE(search(index, QStringLiteral("hunter2*")).hits.size(), 0);
    const SearchResult result = search(index, QStringLiteral("ghost"));
    QCOMPARE(result.hits.size(), 1);
    // The text the hit returns is the masked one, with `****` in place of the secret.
    QCOMPARE(result.hits.first().text, QStringLiteral("Unknown command ghost bob ****"));
}

void TestSearch::loggingOffMeansNoIndex()
{
    // With logging off, the page logs and the index are both disabled.
    FedIndex fed(dir->path(), false);
    ConversationLogs& pageLogs = fed.pageLogs;
    SearchIndex& index = fed.index;
    const QString file = LogFileNames(dir->path()).filePath(QStringLiteral("irc.example.org"), QStringLiteral("#x"));
    pageLogs.appendLine(file, QStringLiteral("2026-01-01 10:00:00 <bob> radish"));
    pageLogs.writer()->flush();
    QVERIFY(pageLogs.writer()->waitForWritten(testTimeoutMs));
    QVERIFY(index.waitForIdle(testTimeoutMs));
    const SearchResult result = search(index, QStringLiteral("radish"));
    QVERIFY(result.id);
    QVERIFY(result.hits.isEmpty());
    // The search is still answered, with an id and a note saying the conversation is not logged,
    // and it has no hits.
    QVERIFY2(result.note.contains(QLatin1String("not logged")), qPrintable(result.note));
    // Neither an index file nor the log file is made.
    QVERIFY(!QFile::exists(index.indexPath()));
    QVERIFY(!QFile::exists(file));
}

// An index file is ours, but a damaged or planted one must not make the
// page read a file outside the logs.
void TestSearch::pathsOutsideTheLogsAreNeverRead()
{
    generate(120);
    QString path;
    {
        auto index = openIndex();
        QVERIFY(index);
        path = index->indexPath();
    }
    // The copy lies in the temporary folder, outside the logs folder.
    const QString outside = dir->filePath(QStringLiteral("outside.log"));
    QFile::copy(tree.first().file, outside);
    {
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Existing));
        // Every file row of one network is pointed at the copy outside, with a path relative to
        // the logs folder.
        SqliteStatement moved(db, "UPDATE files SET path = ?1 WHERE path LIKE 'irc.example.org/%'");
        moved.bind(1, QStringLiteral("../outside.log"));
        QVERIFY(moved.run());
    }
    auto index = openIndex();
    QVERIFY(index);
    const SearchResult result = search(*index, QStringLiteral("apple"));
    QVERIFY(result.id);
    // The other two networks still give hits, so the search ran and not every file was rejected.
    QVERIFY(!result.hits.isEmpty()); // the other networks' lines
    for (const SearchHit& hit : result.hits) {
        // Every hit must be under the logs folder and contain no `/../`.
        QVERIFY2(hit.file.startsWith(logs + QLatin1Char('/')) && !hit.file.contains(QLatin1String("/../")),
                 qPrintable(hit.file));
        // No hit may come from the rows that were moved outside.
        QVERIFY(hit.network != QLatin1String("irc.example.org"));
    }
}

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
