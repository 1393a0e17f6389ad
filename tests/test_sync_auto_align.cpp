// The editor's automatic alignment: pages 2..N start in the middles of the N-1 longest pauses of
// the narration, in time order, page 1 at 0; the pauses come from the audio analysis, which runs
// once when its files are missing. Rules as a table, then real speech made by espeak-ng with
// long pauses among shorter ones, aligned through the editor's key and control.

#include "support/reader_window.h"
#include "support/sync_editor_window.h"
#include "support/test_audio.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "data/services/audio_analysis_service.h"
#include "pages/reader/sync_auto_align.h"
#include "pages/reader/sync_manager_page.h"
#include "pages/reader/sync_page_strip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>

namespace {

using Pause = SyncAutoAlign::Pause;
using Marks = QList<QPair<int, qint64>>; // (page index, start ms)

QList<PageMarker> markersOf(const Marks &marks)
{
    QList<PageMarker> markers;
    for (const auto &m : marks)
        markers.append(PageMarker{m.first, std::chrono::milliseconds(m.second)});
    return markers;
}

// Keeps the markers in the order they come, so a QCOMPARE on the result checks order and page
// indices as well as times. The cast cuts off any part of a millisecond.
Marks marksOf(const QList<PageMarker> &markers)
{
    Marks marks;
    for (const PageMarker &m : markers)
        marks.append({m.pageIndex, std::chrono::duration_cast<std::chrono::milliseconds>(m.startTime).count()});
    return marks;
}

// Seven phrases for the six gaps of kGaps: gap i lies between phrase i and phrase i + 1. Adding a
// phrase needs one more gap, and the phrase numbers given to pauseMiddlesMs must still fit.
const QStringList kPhrases{QStringLiteral("The little cat walks along the path"),
                           QStringLiteral("She sees a big red fish"),
                           QStringLiteral("The fish jumps into the river"),
                           QStringLiteral("The cat sits down and waits"),
                           QStringLiteral("A bird sings in the old tree"),
                           QStringLiteral("The sun goes down behind the hill"),
                           QStringLiteral("Good night little cat")};
// Three long pauses among shorter ones.
const QList<double> kGaps{0.5, 1.6, 0.5, 1.6, 0.6, 1.6};

} // namespace

// addColumn and QFETCH carry Marks through Qt's meta-type system. The macro has to stand outside
// any namespace, and the alias keeps the comma of QPair out of its argument.
Q_DECLARE_METATYPE(Marks)

class TestSyncAutoAlign : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _speech;
    // Where each phrase lies in the speech file, in seconds. Filled once by initTestCase and only
    // read afterwards.
    QList<zvtest::Span> _spans;
    // Counts the books made so far, which gives each test a folder of its own: no analysis or sync
    // file is carried over from one test to the next.
    int _books = 0;

    // The expected page starts, worked out from the spans of the made speech and not from the
    // analysis. An index i means the pause after phrase i, so the last phrase is not allowed. A
    // phrase ending at 2.0 s with the next starting at 3.6 s gives 2800.
    QList<qint64> pauseMiddlesMs(const QList<int> &afterPhrases) const
    {
        QList<qint64> middles;
        for (int i : afterPhrases)
            middles << qint64(std::llround((_spans.at(i).end + _spans.at(i + 1).start) / 2 * 1000));
        return middles;
    }

    // The audio gets the base name of the PDF. The new folder holds neither a sync file nor
    // analysis results, so the first alignment in it has to run the analysis.
    QString bookWithSpeech(int pages)
    {
        const QString folder = _dir.filePath(QStringLiteral("book%1").arg(++_books));
        QDir().mkpath(folder);
        zvtest::writePictureBook(folder + QStringLiteral("/Book.pdf"), pages);
        QFile::copy(_speech, folder + QStringLiteral("/Book.mp3"));
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _speech = _dir.filePath(QStringLiteral("speech.mp3"));
        // An empty string means success, otherwise it is the reason shown. A failure here makes Qt
        // Test skip the other tests, which all run after it.
        const QString made = zvtest::makeSpeechWithGaps(_speech, kPhrases, kGaps, &_spans);
        QVERIFY2(made.isEmpty(), qPrintable(made));
    }

    void align_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<Marks>("before");
        QTest::addColumn<QList<Pause>>("pauses");
        QTest::addColumn<Marks>("after");
        // Lengths 400, 1000, 200, 1500 and 1000 ms, so the longest is neither first nor last and
        // two are equal.
        const QList<Pause> five{{1000, 1400}, {2000, 3000}, {4000, 4200}, {5000, 6500}, {7000, 8000}};
        // Four pages need three pauses: those of 1500, 1000 and 1000 ms. Their middles are 5750,
        // 2500 and 7500, given to the pages by time and not by length.
        QTest::newRow("three longest of five, in time order")
            << 4 << Marks{{0, 0}, {1, 100}, {2, 200}, {3, 300}} << five << Marks{{0, 0}, {1, 2500}, {2, 5750}, {3, 7500}};
        // Two pauses are needed. The one of 1500 ms is certain; the pauses at 2000 and 7000 both
        // last 1000 ms, and the earlier one wins.
        QTest::newRow("equally long: the earlier")
            << 3 << Marks{{0, 0}, {1, 100}, {2, 200}} << QList<Pause>{{2000, 3000}, {5000, 6500}, {7000, 8000}}
            << Marks{{0, 0}, {1, 2500}, {2, 5750}};
        // Four pauses are wanted and two exist. Page 4 keeps 3000 although page 3 has moved to
        // 3700: the pages left over are not shifted to follow the moved ones.
        QTest::newRow("fewer pauses than pages: the rest stay")
            << 5 << Marks{{0, 0}, {1, 1000}, {2, 2000}, {3, 3000}, {4, 4000}}
            << QList<Pause>{{1500, 1700}, {3500, 3900}} << Marks{{0, 0}, {1, 1600}, {2, 3700}, {3, 3000}, {4, 4000}};
        QTest::newRow("page 1 goes to 0")
            << 2 << Marks{{0, 700}, {1, 900}} << QList<Pause>{{1000, 2000}} << Marks{{0, 0}, {1, 1500}};
        // Page indices 1 and 2 are missing from the input and are added in page order; the
        // existing marker at 9000 is replaced by 7500.
        QTest::newRow("pages without markers get them")
            << 4 << Marks{{0, 0}, {3, 9000}} << five << Marks{{0, 0}, {1, 2500}, {2, 5750}, {3, 7500}};
        QTest::newRow("no pauses: only page 1 moves")
            << 3 << Marks{{0, 50}, {1, 100}, {2, 200}} << QList<Pause>{} << Marks{{0, 0}, {1, 100}, {2, 200}};
        QTest::newRow("one page") << 1 << Marks{{0, 40}} << five << Marks{{0, 0}};
    }

    void align()
    {
        QFETCH(int, pages);
        QFETCH(Marks, before);
        QFETCH(QList<Pause>, pauses);
        QFETCH(Marks, after);
        QCOMPARE(marksOf(SyncAutoAlign::align(markersOf(before), pages, pauses)), after);
    }

    void pausesBetweenSentences()
    {
        // Given out of time order on purpose. By time, the sentences at 5000-6000 and 6000-7000
        // touch, so no pause of zero length may come out between them.
        const QList<SentenceSegment> sentences{{2, 5000, 6000}, {0, 0, 1200}, {1, 1800, 4000}, {3, 6000, 7000}};
        QCOMPARE(SyncAutoAlign::pausesBetween(sentences), (QList<Pause>{{1200, 1800}, {4000, 5000}}));
        QVERIFY(SyncAutoAlign::pausesBetween({}).isEmpty());
    }

    // Real speech: the three long pauses become the starts of pages 2-4, within 100 ms of their
    // middles; nothing is written until the user saves; the analysis runs once.
    void alignsToTheLongPauses()
    {
        const QString folder = bookWithSpeech(4);
        const QString audio = folder + QStringLiteral("/Book.mp3");
        QVERIFY(!QFileInfo::exists(AudioAnalysisService::sentencesFilePath(audio)));
        zvtest::EditorWindow window(QSize(1400, 860));
        SyncManagerPage *page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder, 100 + _books), QStringLiteral("/Book.pdf"),
                                             std::nullopt});
        QVERIFY(page && !page->hasError());
        // Keys go to the focused widget, so the test waits until the strip has the focus before it
        // presses A.
        QTRY_COMPARE(zvtest::focused(), page->pageStrip());
        QSignalSpy aligned(page, &SyncManagerPage::alignFinished);
        zvtest::press(Qt::Key_A);
        QVERIFY(page->isAligning());
        auto *control = page->findChild<QPushButton *>(QStringLiteral("zvSyncAlign"));
        QCOMPARE(control->text(), SyncManagerPage::aligningText);
        QVERIFY(!control->isEnabled());
        // The analysis of real speech runs here, hence a minute in place of the usual five
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(aligned.size(), 1, 60000);
        QCOMPARE(aligned.first().first().toBool(), true);
        QCOMPARE(control->text(), SyncManagerPage::alignText);
        QVERIFY(control->isEnabled());

        // The gaps of 1.6 s in kGaps have the indices 1, 3 and 5, and so follow the phrases with
        // these numbers.
        const QList<qint64> middles = pauseMiddlesMs({1, 3, 5});
        const Marks marks = marksOf(page->markers());
        QCOMPARE(marks.size(), 4);
        QCOMPARE(marks.at(0), (QPair<int, qint64>{0, 0}));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(marks.at(i + 1).first, i + 1);
            QVERIFY2(std::abs(marks.at(i + 1).second - middles.at(i)) <= 100,
                     qPrintable(QStringLiteral("page %1 at %2, pause middle %3")
                                    .arg(i + 2)
                                    .arg(marks.at(i + 1).second)
                                    .arg(middles.at(i))));
        }
        // Only in the editor until saved.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Book.sync.json")));
        const QString sentences = AudioAnalysisService::sentencesFilePath(audio);
        QVERIFY(QFileInfo(sentences).size() > 0);
        // Kept to show below that the second alignment does not write the file again.
        const QDateTime analysed = QFileInfo(sentences).lastModified();

        // Again, through the control: the analysis is not run a second time.
        aligned.clear();
        page->alignControl()->setFocus();
        zvtest::press(Qt::Key_Return);
        QTRY_COMPARE(aligned.size(), 1);
        QCOMPARE(QFileInfo(sentences).lastModified(), analysed);
        // With a pause for each page after the first, the result depends on the pauses alone, so
        // aligning markers that are already aligned changes nothing.
        QCOMPARE(marksOf(page->markers()), marks);

        page->saveControl()->setFocus();
        QSignalSpy saved(page, &SyncManagerPage::saveFinished);
        zvtest::press(Qt::Key_Return);
        QTRY_COMPARE(saved.size(), 1);
        const QList<zvtest::SyncEntry> entries = zvtest::readSyncEntries(folder + QStringLiteral("/Book.sync.json"));
        QCOMPARE(entries.size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(entries.at(i).startMs, marks.at(i).second);
    }

    // More pages than pauses: every pause is used in time order, the pages beyond keep their
    // places.
    void morePagesThanPauses()
    {
        // Nine pages ask for eight pauses and the speech has six: page indices 1 to 6 move, 7 and
        // 8 stay.
        const QString folder = bookWithSpeech(9);
        zvtest::EditorWindow window(QSize(1400, 860));
        SyncManagerPage *page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder, 100 + _books), QStringLiteral("/Book.pdf"),
                                             std::nullopt});
        QVERIFY(page && !page->hasError());
        // Taken before the key press, as the places of the last two pages are compared with it.
        const Marks before = marksOf(page->markers());
        QSignalSpy aligned(page, &SyncManagerPage::alignFinished);
        page->alignControl()->setFocus();
        zvtest::press(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(aligned.size(), 1, 60000);
        const Marks after = marksOf(page->markers());
        // Here the gaps of 0.5 and 0.6 s count too, so the analysis must find the short pauses as
        // well as the long ones.
        const QList<qint64> middles = pauseMiddlesMs({0, 1, 2, 3, 4, 5});
        QCOMPARE(after.size(), 9);
        for (int i = 0; i < 6; ++i)
            QVERIFY2(std::abs(after.at(i + 1).second - middles.at(i)) <= 100,
                     qPrintable(QStringLiteral("page %1 at %2, pause middle %3").arg(i + 2).arg(after.at(i + 1).second).arg(middles.at(i))));
        QCOMPARE(after.at(7), before.at(7));
        QCOMPARE(after.at(8), before.at(8));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it, or the test does not link.
ZV_TEST_MAIN(TestSyncAutoAlign)
#include "test_sync_auto_align.moc"
