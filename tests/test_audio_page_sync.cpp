// The reader's audio–page rules on their own: which page a position belongs to, and the two
// guards that keep the audio and the page view from driving each other, as scripted tables.

#include "support/test_support.h"

#include "pages/reader/audio_page_sync.h"

using PageSync = SyncFile::PageSync;

// addColumn and QFETCH carry a column's value by its Qt meta type, so the list of entries is
// declared as one here.
Q_DECLARE_METATYPE(QList<PageSync>)

namespace {

// Works on its own copy and hands that back. The sort is stable, so entries with the same start
// keep the order in which the table wrote them.
QList<PageSync> sortedByStart(QList<PageSync> pages)
{
    std::stable_sort(pages.begin(), pages.end(), [](const PageSync &a, const PageSync &b) { return a.startMs < b.startMs; });
    return pages;
}

// Page p starts at (p - 1) * stepMs: everyPageAt(5, 1000) gives pages 1 to 5 at 0, 1000, 2000,
// 3000 and 4000.
QList<PageSync> everyPageAt(int pages, qint64 stepMs)
{
    QList<PageSync> list;
    for (int p = 1; p <= pages; ++p)
        list.append({p, (p - 1) * stepMs});
    return list;
}

} // namespace

class TestAudioPageSync : public QObject {
    Q_OBJECT
private slots:
    // The rows sit on the edges of the spans. A start belongs to its own page, so with page 2 at
    // 5000 the position 4999 still gives 1 and 5000 gives 2. The last page has no end.
    void pageForPosition_data()
    {
        QTest::addColumn<QList<PageSync>>("entries");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("page"); // 0: none
        const QList<PageSync> three{{1, 0}, {2, 5000}, {3, 9000}};
        QTest::newRow("0 → 1") << three << qint64(0) << 1;
        QTest::newRow("-1 → 1") << three << qint64(-1) << 1;
        QTest::newRow("4999 → 1") << three << qint64(4999) << 1;
        QTest::newRow("5000 → 2") << three << qint64(5000) << 2;
        QTest::newRow("9000 → 3") << three << qint64(9000) << 3;
        QTest::newRow("60000 → 3") << three << qint64(60000) << 3;
        // The first entry starts at 2000, so 1000 lies before the whole table. It still gives page
        // 1, not "none".
        const QList<PageSync> late{{1, 2000}, {2, 5000}};
        QTest::newRow("before the first start → first") << late << qint64(1000) << 1;
        // Page numbers need not rise with time. At 7000 the latest start already reached is 5000,
        // which gives page 1, although page 3 has the higher number.
        const QList<PageSync> unordered{{3, 0}, {1, 5000}};
        QTest::newRow("entry order decides: 1000 → 3") << unordered << qint64(1000) << 3;
        QTest::newRow("entry order decides: 7000 → 1") << unordered << qint64(7000) << 1;
        QTest::newRow("no entries → none") << QList<PageSync>{} << qint64(1000) << 0;
    }

    void pageForPosition()
    {
        QFETCH(QList<PageSync>, entries);
        QFETCH(qint64, position);
        QFETCH(int, page);
        AudioPageSync sync;
        sync.setPages(sortedByStart(entries));
        // The table writes "no page" as 0, which is turned into an empty optional before
        // comparing.
        QCOMPARE(sync.pageForPosition(position), page ? std::optional<int>(page) : std::nullopt);
    }

    // Page 2 has two entries, at 4000 and 8000, and a page without an entry gives an empty
    // optional rather than 0, which would be a real position.
    void startOfAPage()
    {
        AudioPageSync sync;
        sync.setPages(sortedByStart({{1, 0}, {2, 4000}, {2, 8000}, {3, 9000}}));
        QCOMPARE(sync.startMsForPage(2), std::optional<qint64>(8000)); // the later entry wins
        QCOMPARE(sync.startMsForPage(3), std::optional<qint64>(9000));
        QCOMPARE(sync.startMsForPage(7), std::nullopt);
    }

    // A script of events, one per step, each with what it must give:
    //   "audio P@C=N"  a playing position P with page C shown: the view is to move to N ("-": stays)
    //   "slide P@C=N"  the same, forced (the slider)
    //   "nomove"       the view did not move for the page asked for
    //   "view N=S"     the view reports page N: the audio seeks to S ("-": no seek)
    //   "paused N=S"   the same while the audio is not ready
    //   "table"        the sync table is emptied
    void script_data()
    {
        QTest::addColumn<QList<PageSync>>("entries");
        QTest::addColumn<QString>("steps");
        // Page 6 is left out on purpose for the rows below: page 5 lasts from 5000 until page 7
        // starts at 8000.
        const QList<PageSync> six{{1, 0}, {2, 1000}, {3, 2000}, {4, 3000}, {5, 5000}, {7, 8000}};
        QTest::newRow("the audio turns the page, the report seeks nothing")
            << six << "audio 5000@4=5; view 5=-";
        QTest::newRow("a hand turn seeks the page's start")
            << six << "view 4=3000; view 5=5000";
        // Page 6 has no start to seek to. The audio at 5200 is still within page 5, so the view is
        // asked back to 5, and the report of that move seeks nothing.
        QTest::newRow("a page without an entry leaves the audio; the next report brings it back")
            << six << "view 6=-; audio 5200@6=5; view 5=-";
        QTest::newRow("the page shown is not asked for") << six << "audio 3500@4=-";
        // 4500 lies in page 12, which runs from 4000 to 9000. After "nomove" the position 5000 is
        // still in that span, so 12 is not asked for twice. A hand turn to 2 seeks as usual, and
        // 9500 reaches page 3, a new request.
        QTest::newRow("the page asked for last is not asked for again")
            << QList<PageSync>{{1, 0}, {2, 3000}, {12, 4000}, {3, 9000}}
            << "audio 4500@1=12; nomove; audio 5000@1=-; view 2=3000; audio 9500@2=3";
        QTest::newRow("wide: the right page of the spread shown moves nothing")
            << everyPageAt(5, 1000) << "audio 2100@2=3; nomove; audio 2500@3=-; audio 2900@3=-; audio 3100@3=4; view 4=-";
        QTest::newRow("wide: a hand turn seeks the spread's left page")
            << everyPageAt(5, 1000) << "view 2=1000; view 4=3000";
        QTest::newRow("a report of the page asked for clears it, so a return is acted on")
            << everyPageAt(5, 1000) << "audio 3100@2=4; view 4=-; audio 1100@4=2; view 2=-; audio 3100@2=4";
        // A forced move asks for page 2 even though it is shown, unlike a playing position. No
        // report follows, so "nomove" has to drop the expected one, or the hand turn to 3 would be
        // taken for it and not seek.
        QTest::newRow("the slider into the page shown leaves no mark for the next hand turn")
            << everyPageAt(8, 1000) << "slide 1500@2=2; nomove; view 3=2000";
        // 6200 lies in page 7, yet the report of page 3 already uses up the expected one. The
        // reports after it count as hand turns and seek to their own starts.
        QTest::newRow("the slider over several pages: the first report is the audio's, the rest seek")
            << everyPageAt(8, 1000) << "slide 6200@2=7; view 3=-; view 4=3000; view 5=4000; view 6=5000; view 7=6000";
        QTest::newRow("paused or without audio, a report seeks nothing") << six << "paused 4=-; view 4=3000";
        QTest::newRow("an empty table drives nothing") << six << "table; audio 5000@4=-; view 4=-";
    }

    // One AudioPageSync lives through the whole script, so each step depends on the state the
    // earlier ones left. A failure prints the step's text.
    void script()
    {
        QFETCH(QList<PageSync>, entries);
        QFETCH(QString, steps);
        AudioPageSync sync;
        sync.setPages(sortedByStart(entries));
        for (const QString &raw : steps.split(QLatin1Char(';'))) {
            const QString step = raw.trimmed();
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const QString args = step.section(QLatin1Char(' '), 1);
            const QString expected = args.section(QLatin1Char('='), 1);
            if (verb == QLatin1String("nomove")) {
                sync.moveNotReported();
            } else if (verb == QLatin1String("table")) {
                sync.clear();
            } else if (verb == QLatin1String("audio") || verb == QLatin1String("slide")) {
                // "5000@4=5" splits into position 5000, shown page 4 and expected page 5.
                const qint64 position = args.section(QLatin1Char('@'), 0, 0).toLongLong();
                const int shown = args.section(QLatin1Char('@'), 1).section(QLatin1Char('='), 0, 0).toInt();
                const std::optional<int> page = sync.pageToShow(position, shown, verb == QLatin1String("slide"));
                const std::optional<int> want =
                    expected == QLatin1String("-") ? std::nullopt : std::optional<int>(expected.toInt());
                QVERIFY2(page == want, qPrintable(step));
            } else {
                // Whatever verb is left is read as a page report, with ready audio just for
                // "view". A new verb therefore needs its own branch above this one.
                const int page = args.section(QLatin1Char('='), 0, 0).toInt();
                const std::optional<qint64> seek = sync.seekForReportedPage(page, verb == QLatin1String("view"));
                const std::optional<qint64> want =
                    expected == QLatin1String("-") ? std::nullopt : std::optional<qint64>(expected.toLongLong());
                QVERIFY2(seek == want, qPrintable(step));
            }
        }
    }

    // A new table leaves the guards as they are.
    void newTableKeepsTheGuards()
    {
        // With 1000 ms a page, 3500 asks for page 4. In the second table 3500 would lie in page 2,
        // yet the pending move and the last page asked for must still be those of the first
        // request.
        AudioPageSync sync;
        sync.setPages(everyPageAt(5, 1000));
        QCOMPARE(sync.pageToShow(3500, 1), std::optional<int>(4));
        sync.setPages(everyPageAt(5, 2000));
        QVERIFY(sync.pageChangeFromSync());
        QCOMPARE(sync.lastSyncedPage(), std::optional<int>(4));
    }
};

ZV_TEST_MAIN(TestAudioPageSync)
#include "test_audio_page_sync.moc"
