/*
 * Checks how page markers become a sync.json document and how such text is read back. Markers
 * count pages from 0 while the JSON counts from 1, so nearly every table of expected values
 * crosses that shift. Cases run from path naming through writing, strict reading and lenient
 * reading to the fallback that spreads default markers over the audio. Most tests are pairs in
 * which a slot ending in _data fills a table and its partner runs once per row. File tests each
 * create their own temporary folder, so no state passes between them.
 */
#include "support/test_support.h"

#include "data/services/sync_file.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <limits>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Markers = QList<PageMarker>;
using Entries = QList<SyncFile::PageSync>;

// Qt Test carries table columns through the meta-type system, so both list types are declared
// here, at global scope and ahead of the first addColumn that uses them.
Q_DECLARE_METATYPE(Markers)
Q_DECLARE_METATYPE(Entries)

namespace {

// Builds a marker from a zero-based page and whole milliseconds. Cases that need a fraction of a
// millisecond construct PageMarker directly from microseconds.
PageMarker marker(int pageIndex, qint64 ms)
{
    return PageMarker{pageIndex, milliseconds(ms)};
}

// (index, startMs, endMs) triples of a written document.
QList<QList<qint64>> entriesOf(const Json &document)
{
    QList<QList<qint64>> out;
    for (const Json &e : document.at("sync").at("pages"))
        out.append({e.at("index").get<qint64>(), e.at("startMs").get<qint64>(),
                    e.at("endMs").get<qint64>()});
    return out;
}

// Writes the bytes under a fixed name, so a second call with the same folder replaces the first
// file. The folder must outlive the returned path, because QTemporaryDir deletes its contents when
// destroyed.
QString writeTemp(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("book.sync.json"));
    QFile file(path);
    // QVERIFY returns without a value and can't be used in a function returning QString, so a
    // failed write aborts the whole run through qFatal.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file");
    // The local QFile closes on return, which flushes the bytes before the caller opens the path.
    return path;
}

} // namespace

class TestSyncFile : public QObject {
    Q_OBJECT
private slots:
    void names_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("logicalPath");
        QTest::newRow("plain") << "/Little Cat.pdf" << "Little Cat.sync.json" << "/Little Cat.sync.json";
        // Only ".PDF" is removed: "a.b.PDF" gives "a.b", then the new ending is added.
        QTest::newRow("last extension only, any case")
            << "/x/a.b.PDF" << "a.b.sync.json" << "/x/a.b.sync.json";
        QTest::newRow("deep, non-ASCII") << "/sub/深层/内页.pdf" << "内页.sync.json"
                                         << "/sub/深层/内页.sync.json";
        QTest::newRow("no extension") << "/x/book" << "book.sync.json" << "/x/book.sync.json";
        // The two functions differ here: the file name keeps its backslash, while the logical path
        // turns it into a folder separator.
        QTest::newRow("backslashes become slashes")
            << "/x/y\\a.pdf" << "y\\a.sync.json" << "/x/y/a.sync.json";
    }
    void names()
    {
        QFETCH(QString, book);
        QFETCH(QString, fileName);
        QFETCH(QString, logicalPath);
        // Takes the part after the last slash. Without a slash, lastIndexOf gives -1 and mid(0)
        // would keep the whole name.
        QCOMPARE(SyncFile::syncFileNameForBook(book.mid(book.lastIndexOf(QLatin1Char('/')) + 1)),
                 fileName);
        QCOMPARE(SyncFile::syncLogicalPathForBook(book), logicalPath);
    }

    // Expected ends follow one rule: an entry ends 1 ms before the next one starts, the last ends
    // at the duration, and no end lies below its own start.
    void writerEntries_data()
    {
        QTest::addColumn<Markers>("markers");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QList<QList<qint64>>>("entries");
        // Page 1 ends at 9500 - 1 = 9499. The last page ends at the full 30000, not at 29999.
        QTest::newRow("three pages")
            << Markers{marker(0, 0), marker(1, 9500), marker(2, 21000)} << qint64(30000)
            << QList<QList<qint64>>{{1, 0, 9499}, {2, 9500, 20999}, {3, 21000, 30000}};
        QTest::newRow("sorted by page on a copy")
            << Markers{marker(2, 21000), marker(0, 0), marker(1, 9500)} << qint64(30000)
            << QList<QList<qint64>>{{1, 0, 9499}, {2, 9500, 20999}, {3, 21000, 30000}};
        // Page 2 would end at 5000 - 1 = 4999, before its own start, so the end is raised to 5000.
        QTest::newRow("equal starts never end before they start")
            << Markers{marker(0, 0), marker(1, 5000), marker(2, 5000)} << qint64(9000)
            << QList<QList<qint64>>{{1, 0, 4999}, {2, 5000, 5000}, {3, 5000, 9000}};
        QTest::newRow("unknown duration ends the last page at its start")
            << Markers{marker(0, 0), marker(1, 4000)} << qint64(0)
            << QList<QList<qint64>>{{1, 0, 3999}, {2, 4000, 4000}};
        // The writer does not pull starts back into the audio: 40000 stays, and its end is raised
        // from 30000 to 40000. The lenient reader, in contrast, clamps starts when the duration is
        // known.
        QTest::newRow("last marker past the audio's end")
            << Markers{marker(0, 0), marker(1, 40000)} << qint64(30000)
            << QList<QList<qint64>>{{1, 0, 39999}, {2, 40000, 40000}};
        // Marker index 4 becomes page 5. Page 1 runs on until 7999, covering the time of the pages
        // in between.
        QTest::newRow("pages without markers get no entry")
            << Markers{marker(0, 0), marker(4, 8000)} << qint64(10000)
            << QList<QList<qint64>>{{1, 0, 7999}, {5, 8000, 10000}};
        // 1999 µs becomes 1 ms, not 2, and 2500999 µs becomes 2500. The first end, 2499, is taken
        // from the already shortened start of the next page.
        QTest::newRow("fractions of a millisecond are dropped")
            << Markers{PageMarker{0, microseconds(1999)}, PageMarker{1, microseconds(2500999)}}
            << qint64(3000) << QList<QList<qint64>>{{1, 1, 2499}, {2, 2500, 3000}};
    }
    void writerEntries()
    {
        QFETCH(Markers, markers);
        QFETCH(qint64, durationMs);
        QFETCH(QList<QList<qint64>>, entries);
        // Kept to prove that sorting inside buildDocument leaves the caller's list in its original
        // order.
        const Markers before = markers;
        QCOMPARE(entriesOf(SyncFile::buildDocument(markers, durationMs)), entries);
        QCOMPARE(markers, before);
    }

    // Both markers sit on index 1, hence page 2 twice. Which of the two comes first is not
    // asserted; the final end is 6000 either way, as both starts lie before it.
    void writerTwoMarkersOnOnePageGiveTwoEntries()
    {
        const Json doc = SyncFile::buildDocument({marker(1, 3000), marker(1, 1000)}, 6000);
        const auto entries = entriesOf(doc);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0][0], 2);
        QCOMPARE(entries[1][0], 2);
        QCOMPARE(entries.last()[2], 6000);
    }

    void writerExactTextAndFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Neither parent folder exists yet, so writeLocal has to create both.
        const QString path = dir.filePath(QStringLiteral("new/深层/book.sync.json"));
        // Old content is replaced entirely.
        QVERIFY(SyncFile::writeLocal({marker(0, 0), marker(1, 9500), marker(2, 21000)}, 30000, path));
        // The second document is shorter than the first, so any bytes left over from the
        // three-page version would show up after the closing brace.
        QVERIFY(SyncFile::writeLocal({marker(1, 9500), marker(0, 0)}, 30000, path));
        QFile file(path);
        // Opened without the Text flag, so line endings are compared as stored and a "\r\n" would
        // fail.
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Fixes the two-space indent, the key order index, startMs, endMs, and the absence of a
        // newline at the end.
        const QByteArray expected = "{\n"
                                    "  \"sync\": {\n"
                                    "    \"pages\": [\n"
                                    "      {\n"
                                    "        \"index\": 1,\n"
                                    "        \"startMs\": 0,\n"
                                    "        \"endMs\": 9499\n"
                                    "      },\n"
                                    "      {\n"
                                    "        \"index\": 2,\n"
                                    "        \"startMs\": 9500,\n"
                                    "        \"endMs\": 30000\n"
                                    "      }\n"
                                    "    ]\n"
                                    "  }\n"
                                    "}";
        QCOMPARE(file.readAll(), expected);
    }

    void writerFailures()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("none.sync.json"));
        // No markers: nothing written, nothing reported.
        QVERIFY(!SyncFile::writeLocal({}, 30000, path));
        QVERIFY(!QFile::exists(path));
        // The check for markers comes before the check of the path: with no markers, even an empty
        // path returns false instead of throwing.
        QVERIFY(!SyncFile::writeLocal({}, 30000, QString()));

        // Caught by hand rather than with QVERIFY_THROWS_EXCEPTION because the message is compared
        // as well as the type.
        try {
            SyncFile::writeLocal({marker(0, 0)}, 1000, QString());
            QFAIL("an unknown path must fail");
        } catch (const AppError &e) {
            QCOMPARE(e.toString(), QStringLiteral("Exception: 未确定 sync.json 路径"));
        }

        // A parent that is a file cannot become a folder.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 SyncFile::writeLocal({marker(0, 0)}, 1000,
                                                      dir.filePath(QStringLiteral("blocker/a.sync.json"))));
    }

    // Reads one written file through both routes. The lenient route gives back zero-based markers
    // equal to the input, the strict one gives page numbers from 1.
    void writtenFileReadsBack()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("round.sync.json"));
        const Markers markers{marker(0, 0), marker(1, 9500), marker(2, 21000)};
        QVERIFY(SyncFile::writeLocal(markers, 30000, path));
        // Equality holds because the starts are whole milliseconds, already in page order and
        // below 30000, so nothing is shortened, moved or clamped.
        QCOMPARE(SyncFile::loadOrInitMarkers(path, 3, 30000), markers);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto strict = SyncFile::readStrict(file.readAll());
        QVERIFY(strict);
        // The extra parentheses keep the commas inside the braces from being split into separate
        // macro arguments.
        QCOMPARE(*strict, (Entries{{1, 0}, {2, 9500}, {3, 21000}}));
    }

    // An element counts only if index, startMs and endMs are all integers; others are dropped one
    // by one without rejecting the document. A false shapeAccepted means valid JSON that lacks a
    // sync.pages array, which gives no result at all.
    void strictReader_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("shapeAccepted");
        QTest::addColumn<Entries>("entries");
        // Wraps bare elements in the accepted layout, so these rows differ only in the contents of
        // the list.
        const auto page = [](const char *body) {
            return QByteArray(R"({"sync": {"pages": [)") + body + "]}}";
        };
        QTest::newRow("ordered by start time")
            << page(R"({"index": 3, "startMs": 0, "endMs": 4999},
                       {"index": 1, "startMs": 5000, "endMs": 8999},
                       {"index": 2, "startMs": 9000, "endMs": 12000})")
            << true << Entries{{3, 0}, {1, 5000}, {2, 9000}};
        // Page 1 is dropped for lacking endMs. Page 2 stays although its end, 0, lies before its
        // start, 10.
        QTest::newRow("endMs required, not used")
            << page(R"({"index": 1, "startMs": 0}, {"index": 2, "startMs": 10, "endMs": 0})")
            << true << Entries{{2, 10}};
        // 100.0, 1e3, 3.0 and 5e2 have whole values but are written as floating-point numbers, and
        // "5" is a string, so only page 6 is left.
        QTest::newRow("integers only")
            << page(R"({"index": 1, "startMs": 100.0, "endMs": 200},
                       {"index": 2, "startMs": 1e3, "endMs": 2000},
                       {"index": 3.0, "startMs": 300, "endMs": 400},
                       {"index": 4, "startMs": 400, "endMs": 5e2},
                       {"index": "5", "startMs": 500, "endMs": 600},
                       {"index": 6, "startMs": 600, "endMs": 700})")
            << true << Entries{{6, 600}};
        QTest::newRow("missing index, non-objects skipped")
            << page(R"({"startMs": 0, "endMs": 1}, 7, null, [1, 2, 3], "x",
                       {"index": 1, "startMs": 0, "endMs": 1})")
            << true << Entries{{1, 0}};
        // Unlike the lenient reader, this one leaves page numbers alone, so callers must expect 0,
        // negatives and pages past the end.
        QTest::newRow("numbers outside the book kept unchanged")
            << page(R"({"index": 0, "startMs": 0, "endMs": 1}, {"index": -2, "startMs": 5, "endMs": 6},
                       {"index": 99, "startMs": 7, "endMs": 8})")
            << true << Entries{{0, 0}, {-2, 5}, {99, 7}};
        // 9223372036854775808 is one more than the largest qint64. An oversized endMs also drops
        // its element, even though the value is otherwise unused. Page 5 precedes page 4 because
        // the result is sorted by start.
        QTest::newRow("numbers outside the signed 64-bit range are not integers")
            << page(R"({"index": 1, "startMs": 18446744073709551615, "endMs": 1},
                       {"index": 2, "startMs": 0, "endMs": 18446744073709551615},
                       {"index": 18446744073709551615, "startMs": 0, "endMs": 1},
                       {"index": 3, "startMs": 9223372036854775808, "endMs": 1},
                       {"index": 4, "startMs": 9223372036854775807, "endMs": 9223372036854775807},
                       {"index": 5, "startMs": -9223372036854775808, "endMs": 0})")
            << true
            << Entries{{5, std::numeric_limits<qint64>::min()}, {4, std::numeric_limits<qint64>::max()}};
        // An accepted shape with nothing usable gives an empty list, which differs from the
        // missing result of a rejected shape.
        QTest::newRow("no usable element") << page(R"({"index": 1, "start": 1.5})") << true
                                           << Entries{};
        QTest::newRow("empty pages") << page("") << true << Entries{};
        QTest::newRow("legacy root pages") << QByteArray(R"({"pages": [{"index": 2, "start": 1.5}]})")
                                           << false << Entries{};
        // The elements themselves would qualify; the document is refused because the list is at
        // the root rather than under sync.
        QTest::newRow("legacy pages with startMs")
            << QByteArray(R"({"pages": [{"index": 2, "startMs": 1, "endMs": 2}]})") << false
            << Entries{};
        QTest::newRow("root array") << QByteArray("[]") << false << Entries{};
        QTest::newRow("sync not an object") << QByteArray(R"({"sync": []})") << false << Entries{};
        QTest::newRow("pages not an array")
            << QByteArray(R"({"sync": {"pages": {"index": 1}}})") << false << Entries{};
        QTest::newRow("case-sensitive keys")
            << QByteArray(R"({"Sync": {"pages": []}})") << false << Entries{};
    }
    void strictReader()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, shapeAccepted);
        QFETCH(Entries, entries);
        const auto result = SyncFile::readStrict(text);
        QCOMPARE(result.has_value(), shapeAccepted);
        // The result may be dereferenced only when it holds a value, so rejected rows stop after
        // the shape check.
        if (result)
            QCOMPARE(*result, entries);
    }

    // The strict reader keeps both entries for page 2, ordered by start. indexByPage then lets the
    // later one win, giving 8000 rather than 4000, even though 8000 stands first in the text.
    void strictReaderLookupTakesTheLaterEntry()
    {
        const auto entries = SyncFile::readStrict(
            R"({"sync": {"pages": [{"index": 2, "startMs": 8000, "endMs": 9000},
                                   {"index": 1, "startMs": 0, "endMs": 3999},
                                   {"index": 2, "startMs": 4000, "endMs": 7999}]}})");
        QVERIFY(entries);
        QCOMPARE(*entries, (Entries{{1, 0}, {2, 4000}, {2, 8000}}));
        const auto byPage = SyncFile::indexByPage(*entries);
        QCOMPARE(byPage.size(), 2);
        QCOMPARE(byPage.value(2).startMs, 8000);
        QCOMPARE(byPage.value(1).startMs, 0);
    }

    // Text that can't be parsed throws, in contrast to valid JSON of the wrong shape, which
    // strictReader expects to return no value.
    void strictReaderRejectsMalformedText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("sync: pages");
        QTest::newRow("truncated") << QByteArray(R"({"sync": {"pages": [)");
        // The bytes 0xff and 0xfe never occur in UTF-8, while the braces and quotes around them
        // are balanced, so the encoding alone is at fault.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"sync\": \"\xff\xfe\"}");
    }
    void strictReaderRejectsMalformedText()
    {
        QFETCH(QByteArray, text);
        try {
            SyncFile::readStrict(text);
            QFAIL("malformed text must fail");
        } catch (const AppError &e) {
            QCOMPARE(e.kindName(), QStringLiteral("FormatException"));
        }
    }

    // The lenient reader needs no endMs, accepts the list under sync or at the root, and takes
    // start in seconds when startMs is not a usable integer. Results are zero-based, sorted by
    // page and clamped to the book and the audio.
    void lenientReader_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<Markers>("markers");
        QTest::newRow("current layout, sorted by page")
            << QByteArray(R"({"sync": {"pages": [{"index": 2, "startMs": 9500, "endMs": 1},
                                                  {"index": 1, "startMs": 0, "endMs": 9499}]}})")
            << 3 << qint64(30000) << Markers{marker(0, 0), marker(1, 9500)};
        QTest::newRow("legacy root pages, start in seconds")
            << QByteArray(R"({"pages": [{"index": 2, "start": 1.5}]})") << 10 << qint64(0)
            << Markers{marker(1, 1500)};
        // 0.0025 s is 2.5 ms and becomes 3. The integer 3 is accepted as seconds too, giving 3000.
        QTest::newRow("start rounds halves away from zero")
            << QByteArray(R"({"pages": [{"index": 1, "start": 0.0025}, {"index": 2, "start": 3}]})")
            << 10 << qint64(0) << Markers{marker(0, 3), marker(1, 3000)};
        // The lists are not merged: page 5 from the root is missing from the result.
        QTest::newRow("sync pages win over root pages")
            << QByteArray(R"({"pages": [{"index": 5, "startMs": 5}],
                             "sync": {"pages": [{"index": 1, "startMs": 1}]}})")
            << 10 << qint64(0) << Markers{marker(0, 1)};
        // A sync.pages that is not a list counts as absent, so the root list is used.
        QTest::newRow("root pages when sync has none")
            << QByteArray(R"({"sync": {"pages": 3}, "pages": [{"index": 1, "startMs": 7}]})")
            << 10 << qint64(0) << Markers{marker(0, 7)};
        // With 10 pages, 0 and -4 both land on index 0 and 99 lands on index 9. Clamped elements
        // are kept, even when they share a page.
        QTest::newRow("page numbers clamped into the book")
            << QByteArray(R"({"sync": {"pages": [{"index": 0, "startMs": 0}, {"index": -4, "startMs": 1},
                                                  {"index": 99, "startMs": 2}]}})")
            << 10 << qint64(0) << Markers{marker(0, 0), marker(0, 1), marker(9, 2)};
        // A page count of 0 is treated as 1, so page 3 is clamped to index 0.
        QTest::newRow("a book without pages still has one")
            << QByteArray(R"({"pages": [{"index": 3, "startMs": 2}]})") << 0 << qint64(0)
            << Markers{marker(0, 2)};
        // Page 1 uses 0.25 s, which is 250 ms. Page 2 has no start to fall back on and is dropped.
        QTest::newRow("startMs with a decimal point falls back to start")
            << QByteArray(R"({"pages": [{"index": 1, "startMs": 100.0, "start": 0.25},
                                       {"index": 2, "startMs": 200.0}]})")
            << 10 << qint64(0) << Markers{marker(0, 250)};
        // The index has no fallback: 1.0 is not an integer, so that element is skipped despite its
        // valid startMs.
        QTest::newRow("element without index skipped")
            << QByteArray(R"({"pages": [{"startMs": 100}, {"index": 1.0, "startMs": 5}, "x",
                                       {"index": 2, "startMs": 6}]})")
            << 10 << qint64(0) << Markers{marker(1, 6)};
        // The latest allowed start is 30000 - 1 = 29999. 40000 and 30000 are moved there, and
        // 29999 is already within the limit.
        QTest::newRow("starts at or after the end move to 1 ms before it")
            << QByteArray(R"({"pages": [{"index": 1, "startMs": 40000}, {"index": 2, "startMs": 30000},
                                       {"index": 3, "startMs": 29999}]})")
            << 10 << qint64(30000) << Markers{marker(0, 29999), marker(1, 29999), marker(2, 29999)};
        // An oversized startMs is treated as unusable, not clamped to the end: page 1 takes 2 s
        // from start and page 2 disappears.
        QTest::newRow("startMs beyond 64 bits falls back to start")
            << QByteArray(R"({"pages": [{"index": 1, "startMs": 18446744073709551615, "start": 2},
                                       {"index": 2, "startMs": 18446744073709551615}]})")
            << 10 << qint64(60000) << Markers{marker(0, 2000)};
        QTest::newRow("no clamping with the duration unknown")
            << QByteArray(R"({"pages": [{"index": 1, "startMs": 40000}]})") << 10 << qint64(0)
            << Markers{marker(0, 40000)};
        // The lower limit of 0 applies even with the duration unknown, when the upper limit is
        // off.
        QTest::newRow("negative start held at the audio's start")
            << QByteArray(R"({"pages": [{"index": 1, "startMs": -20}, {"index": 2, "start": -1.5}]})")
            << 10 << qint64(0) << Markers{marker(0, 0), marker(1, 0)};
        QTest::newRow("no usable element")
            << QByteArray(R"({"sync": {"pages": [{"index": 1}]}})") << 10 << qint64(0) << Markers{};
        QTest::newRow("no page list") << QByteArray(R"({"sync": {}})") << 10 << qint64(0)
                                      << Markers{};
        QTest::newRow("root array") << QByteArray(R"([{"index": 1, "startMs": 0}])") << 10
                                    << qint64(0) << Markers{};
    }
    void lenientReader()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, pageCount);
        QFETCH(qint64, durationMs);
        QFETCH(Markers, markers);
        QCOMPARE(SyncFile::readLenient(text, pageCount, durationMs), markers);
    }

    // Both markers of page 3 survive. Only their page index is checked, so the order between the
    // two is left open.
    void lenientReaderKeepsMarkersOfOnePage()
    {
        const Markers markers = SyncFile::readLenient(
            R"({"pages": [{"index": 3, "startMs": 10}, {"index": 1, "startMs": 0},
                          {"index": 3, "startMs": 20}]})",
            5, 0);
        QCOMPARE(markers.size(), 3);
        QCOMPARE(markers[0], marker(0, 0));
        QCOMPARE(markers[1].pageIndex, 2);
        QCOMPARE(markers[2].pageIndex, 2);
    }

    // Page i starts at i * duration / pageCount, so 10000 ms over 4 pages gives steps of 2500.
    void defaultMarkers_data()
    {
        QTest::addColumn<int>("pageCount");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<Markers>("markers");
        QTest::newRow("evenly spread") << 4 << qint64(10000)
                                       << Markers{marker(0, 0), marker(1, 2500), marker(2, 5000),
                                                  marker(3, 7500)};
        // Each start is rounded from its own exact value: 666.67 gives 667, where adding a rounded
        // 333 twice would give 666.
        QTest::newRow("rounded") << 3 << qint64(1000)
                                 << Markers{marker(0, 0), marker(1, 333), marker(2, 667)};
        QTest::newRow("unknown duration") << 2 << qint64(0) << Markers{marker(0, 0), marker(1, 0)};
        // The list is never empty in these rows: a book without pages still gets one marker at 0.
        QTest::newRow("no pages") << 0 << qint64(5000) << Markers{marker(0, 0)};
    }
    void defaultMarkers()
    {
        QFETCH(int, pageCount);
        QFETCH(qint64, durationMs);
        QFETCH(Markers, markers);
        QCOMPARE(SyncFile::buildDefaultMarkers(pageCount, durationMs), markers);
    }

    // Separates quiet fallbacks from reported ones: a missing file, an empty file or one without
    // usable elements gives defaults silently, while text that can't be parsed also logs a line.
    void loadOrInitMarkers_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<bool>("logged");
        QTest::addColumn<Markers>("markers");
        // These values depend on the 2 pages and 30000 ms passed in loadOrInitMarkers below: 30000
        // / 2 = 15000. Change them together.
        const Markers defaults{marker(0, 0), marker(1, 15000)};
        QTest::newRow("missing") << QByteArray() << false << defaults;
        // QByteArray("") is empty but not null, so a zero-byte file is really written, unlike in
        // the row above.
        QTest::newRow("empty") << QByteArray("") << false << defaults;
        QTest::newRow("not JSON") << QByteArray("{oops") << true << defaults;
        // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 can't continue one.
        QTest::newRow("not UTF-8") << QByteArray("{\"pages\": [\"\xc3\x28\"]}") << true << defaults;
        QTest::newRow("no usable element")
            << QByteArray(R"({"sync": {"pages": [{"index": 1, "startMs": 1.5}]}})") << false
            << defaults;
        // One usable element is enough to avoid the defaults; page 1 is not filled in. The start
        // 40000 is clamped to 29999.
        QTest::newRow("usable, clamped to the audio")
            << QByteArray(R"({"sync": {"pages": [{"index": 2, "startMs": 40000, "endMs": 1}]}})")
            << false << Markers{marker(1, 29999)};
    }
    void loadOrInitMarkers()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, logged);
        QFETCH(Markers, markers);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Tests isNull rather than isEmpty, since an empty array must still produce a file.
        const QString path = content.isNull() ? dir.filePath(QStringLiteral("absent.sync.json"))
                                              : writeTemp(dir, content);
        // Has to exist before the load call, whose console output it is there to catch.
        zvtest::ConsoleCapture console;
        QCOMPARE(SyncFile::loadOrInitMarkers(path, 2, 30000), markers);
        QCOMPARE(console.contains(QStringLiteral("解析 sync.json 失败，使用默认标记: FormatException: ")),
                 logged);
        // Quiet rows must print nothing at all, not merely lack the parse message checked above.
        if (!logged)
            QVERIFY(console.lines().isEmpty());
    }
};

// The .moc include below must stay after the class: a Q_OBJECT class defined in a source file
// needs its generated code compiled where the definition is visible.
ZV_TEST_MAIN(TestSyncFile)
#include "test_sync_file.moc"
