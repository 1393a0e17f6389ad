// The sync editor driven by remote-control keys only, on real libmpv (silent output): the focus
// moves across the title bar's back arrow, the page strip, the timeline and the control row;
// Left/Right select pages on the strip and nudge the selected page's marker on the timeline,
// OK on the timeline taps the next page in at the playback position, OK on save writes the
// sync file, and Back leaves.

#include "support/reader_window.h"
#include "support/sync_editor_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "pages/reader/sync_manager_page.h"
#include "pages/reader/sync_page_strip.h"
#include "pages/reader/sync_timeline.h"
#include "widgets/focus_scale_wrapper.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>

namespace {

qint64 startOf(const SyncManagerPage *page, int pageIndex)
{
    for (const PageMarker &m : page->markers())
        if (m.pageIndex == pageIndex)
            return std::chrono::duration_cast<std::chrono::milliseconds>(m.startTime).count();
    return -1;
}

} // namespace

class TestSyncEditorRemote : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void editingWithKeysOnly()
    {
        const QString folder = _dir.filePath(QStringLiteral("book"));
        QDir().mkpath(folder);
        zvtest::writePictureBook(folder + QStringLiteral("/Book.pdf"), 5);
        const QString made = zvtest::makeTone(folder + QStringLiteral("/Book.mp3"), 10.0);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        zvtest::EditorWindow window(QSize(1400, 860));
        SyncManagerPage *page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder), QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page && !page->hasError());
        const qint64 d = page->audioDurationMs();
        QVERIFY(d > 9500);
        // Default markers, evenly spread.
        const qint64 page2 = startOf(page, 1);
        const qint64 page5 = startOf(page, 4);
        QCOMPARE(page2, qint64(std::llround(d * 0.2)));

        // The strip has the focus when the editor is ready.
        QTRY_COMPARE(zvtest::focused(), page->pageStrip());

        // Strip: Right selects page 2 (and plays it).
        zvtest::press(Qt::Key_Right);
        QCOMPARE(page->selectedPageIndex(), 1);
        QCOMPARE(page->counterText(), QStringLiteral("第 2 页 / 共 5 页"));

        // Timeline: Left/Right nudge by 100 ms, page keys by a second.
        zvtest::press(Qt::Key_Down);
        QCOMPARE(zvtest::focused(), page->timeline());
        for (int i = 0; i < 3; ++i)
            zvtest::press(Qt::Key_Right);
        zvtest::press(Qt::Key_PageUp);
        zvtest::press(Qt::Key_Left);
        QCOMPARE(startOf(page, 1), page2 + 1200);
        zvtest::press(Qt::Key_PageDown);
        zvtest::press(Qt::Key_PageDown);
        QCOMPARE(startOf(page, 1), page2 - 800);
        zvtest::press(Qt::Key_PageUp);
        QCOMPARE(startOf(page, 1), page2 + 200);
        // The nudged page plays from its new start.
        QCOMPARE(qobject_cast<zvtest::RecordingMpvPlayer *>(page->player())->seeks.last(), page2 + 200);

        // Tap-along: back to page 1 on the strip, play it, and press OK on the timeline when page 3
        // and page 4 begin.
        zvtest::press(Qt::Key_Up);
        QCOMPARE(zvtest::focused(), page->pageStrip());
        zvtest::press(Qt::Key_Left);
        QCOMPARE(page->selectedPageIndex(), 0);
        zvtest::press(Qt::Key_Right);
        QCOMPARE(page->selectedPageIndex(), 1);
        QTRY_VERIFY(page->player()->isPlaying());
        zvtest::press(Qt::Key_Down);
        QCOMPARE(zvtest::focused(), page->timeline());
        QTRY_VERIFY_WITH_TIMEOUT(page->player()->position() > page2 + 900, 15000);
        const qint64 tap3 = page->player()->position();
        zvtest::press(Qt::Key_Return);
        QCOMPARE(page->selectedPageIndex(), 2);
        QCOMPARE(startOf(page, 2), tap3);
        QTRY_VERIFY_WITH_TIMEOUT(page->player()->position() > tap3 + 1500, 15000);
        const qint64 tap4 = page->player()->position();
        zvtest::press(Qt::Key_Return);
        QCOMPARE(page->selectedPageIndex(), 3);
        QCOMPARE(startOf(page, 3), tap4);
        // The audio ran on through the taps.
        QVERIFY(page->player()->isPlaying());

        // Control row: Down reaches play/pause; OK pauses; Right to save; OK saves.
        zvtest::press(Qt::Key_Down);
        auto *wrapper = qobject_cast<FocusScaleWrapper *>(zvtest::focused());
        QVERIFY(wrapper);
        QCOMPARE(wrapper->child()->objectName(), QStringLiteral("zvSyncPlay"));
        zvtest::press(Qt::Key_Return);
        QTRY_VERIFY(!page->player()->isPlaying());
        zvtest::press(Qt::Key_Right);
        zvtest::press(Qt::Key_Right);
        QCOMPARE(zvtest::focused(), page->alignControl());
        zvtest::press(Qt::Key_Right);
        QCOMPARE(zvtest::focused(), page->saveControl());
        QSignalSpy saved(page, &SyncManagerPage::saveFinished);
        zvtest::press(Qt::Key_Return);
        QTRY_COMPARE(saved.size(), 1);
        QVERIFY(saved.first().first().toBool());

        const QList<zvtest::SyncEntry> entries = zvtest::readSyncEntries(folder + QStringLiteral("/Book.sync.json"));
        const QList<zvtest::SyncEntry> expected{{1, 0, page2 + 199},
                                                {2, page2 + 200, tap3 - 1},
                                                {3, tap3, tap4 - 1},
                                                {4, tap4, page5 - 1},
                                                {5, page5, d}};
        QCOMPARE(entries, expected);

        // Up leads back to the timeline, the strip and the back arrow; Back leaves the editor.
        zvtest::press(Qt::Key_Up);
        QCOMPARE(zvtest::focused(), page->timeline());
        zvtest::press(Qt::Key_Up);
        QCOMPARE(zvtest::focused(), page->pageStrip());
        zvtest::press(Qt::Key_Up);
        QCOMPARE(zvtest::focused()->objectName(), QStringLiteral("zvSyncBack"));
        QPointer<SyncManagerPage> guard(page);
        zvtest::press(Qt::Key_Escape);
        QTRY_COMPARE(window.navigator()->currentRoute()->name(), AppRoutes::home);
        QTRY_VERIFY(guard.isNull());
    }

    // One listen writes a book whose first page is long: each tap lands where it was made,
    // although the even default markers of the later pages lay before it.
    void tapAlongOnAnUnevenBook()
    {
        const QList<qint64> starts{0, 11035, 14195, 17157, 20110, 22926};
        const QString folder = _dir.filePath(QStringLiteral("uneven"));
        QDir().mkpath(folder);
        zvtest::writePictureBook(folder + QStringLiteral("/Book.pdf"), 6);
        const QString made = zvtest::makeTone(folder + QStringLiteral("/Book.mp3"), 23.616);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        zvtest::EditorWindow window(QSize(1400, 860));
        SyncManagerPage *page =
            window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder, 2), QStringLiteral("/Book.pdf"), std::nullopt});
        QVERIFY(page && !page->hasError());
        // The defaults lie well before the speech of pages 2 to 6.
        QVERIFY(startOf(page, 1) < 5000);

        // Page 1 is selected and the strip has the focus: OK plays it, Down goes to the timeline.
        QTRY_COMPARE(zvtest::focused(), page->pageStrip());
        QCOMPARE(page->selectedPageIndex(), 0);
        zvtest::press(Qt::Key_Return);
        QTRY_VERIFY(page->player()->isPlaying());
        zvtest::press(Qt::Key_Down);
        QCOMPARE(zvtest::focused(), page->timeline());

        QList<qint64> taps{0};
        for (int i = 1; i < starts.size(); ++i) {
            // Skip most of each page: the audio goes on from shortly before the next start.
            page->player()->seek(starts.at(i) - 400);
            QTRY_VERIFY_WITH_TIMEOUT(page->player()->position() >= starts.at(i), 10000);
            zvtest::press(Qt::Key_Return);
            taps << startOf(page, i);
            QCOMPARE(page->selectedPageIndex(), i);
        }

        // Down reaches the control row; save with OK.
        zvtest::press(Qt::Key_Down);
        QVERIFY(qobject_cast<FocusScaleWrapper *>(zvtest::focused()));
        while (zvtest::focused() != page->saveControl()) {
            QWidget *before = zvtest::focused();
            zvtest::press(Qt::Key_Right);
            QVERIFY(zvtest::focused() != before);
        }
        QSignalSpy saved(page, &SyncManagerPage::saveFinished);
        zvtest::press(Qt::Key_Return);
        QTRY_COMPARE(saved.size(), 1);
        QVERIFY(saved.first().first().toBool());
        const QList<zvtest::SyncEntry> entries = zvtest::readSyncEntries(folder + QStringLiteral("/Book.sync.json"));
        QCOMPARE(entries.size(), starts.size());
        for (int i = 0; i < starts.size(); ++i) {
            QCOMPARE(entries.at(i).startMs, taps.at(i));
            QVERIFY2(std::abs(entries.at(i).startMs - starts.at(i)) <= 150,
                     qPrintable(QStringLiteral("page %1 saved at %2 ms, speech at %3 ms")
                                    .arg(i + 1)
                                    .arg(entries.at(i).startMs)
                                    .arg(starts.at(i))));
        }
    }
};

ZV_TEST_MAIN(TestSyncEditorRemote)
#include "test_sync_editor_remote.moc"
