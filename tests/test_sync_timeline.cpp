// The sync editor's timeline: its scale and heights, the ruler, the marker grab rule, dragging
// under the gap rules, taps, the scroll lock, the waveform without peaks, and the centring of the
// timeline and the page strip. Pointer events go to the real widget; the player is a double
// that reports durations and positions on command.

#include "support/reader_window.h"
#include "support/sync_editor_window.h"
#include "support/test_audio_player.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "pages/reader/sync_manager_page.h"
#include "pages/reader/sync_page_strip.h"
#include "pages/reader/sync_timeline.h"
#include "pages/reader/sync_timeline_layout.h"
#include "widgets/horizontal_scroller.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <chrono>
#include <cmath>

class SyncManagerPageTestAccess {
public:
    static void selectPage(SyncManagerPage *p, int index) { p->_selectPage(index); }
};

namespace {

qint64 startOf(const SyncManagerPage *page, int pageIndex)
{
    for (const PageMarker &m : page->markers())
        if (m.pageIndex == pageIndex)
            return std::chrono::duration_cast<std::chrono::milliseconds>(m.startTime).count();
    return -1;
}

// The timeline's widget x of a content position.
QPointF at(SyncTimeline *timeline, double contentX)
{
    return QPointF(timeline->widgetX(contentX), timeline->waveAreaHeight() / 2.0);
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

class TestSyncTimeline : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _tone;
    int _books = 0;
    std::unique_ptr<zvtest::EditorWindow> _window;

    // Opens the editor on a book of `pages` pages whose audio lasts durationMs (absent: unknown)
    // with a sync file of the given starts (none: the default markers). The timeline band is
    // 1600 units wide.
    SyncManagerPage *open(int pages, std::optional<qint64> durationMs, QList<qint64> starts = {},
                          bool realAudio = true)
    {
        const QString folder = _dir.filePath(QStringLiteral("book%1").arg(++_books));
        QDir().mkpath(folder);
        zvtest::writePictureBook(folder + QStringLiteral("/Book.pdf"), pages);
        if (realAudio) {
            QFile::copy(_tone, folder + QStringLiteral("/Book.mp3"));
        } else {
            QFile junk(folder + QStringLiteral("/Book.mp3"));
            junk.open(QIODevice::WriteOnly);
            junk.write("no audio here");
        }
        if (!starts.isEmpty()) {
            QList<QPair<int, qint64>> entries;
            for (int i = 0; i < starts.size(); ++i)
                entries.append({i + 1, starts.at(i)});
            zvtest::writeSyncFile(folder + QStringLiteral("/Book.sync.json"), entries, durationMs.value_or(0));
        }
        _window = std::make_unique<zvtest::EditorWindow>(QSize(1616, 900), [durationMs](QObject *parent) -> AudioPlayer * {
            auto *player = new TestAudioPlayer(parent);
            player->setDurationOnOpen(durationMs);
            return player;
        });
        SyncManagerPage *page =
            _window->openEditor(ReaderPageArgs{zvtest::localFolderSource(folder, _books), QStringLiteral("/Book.pdf"), std::nullopt});
        if (page && page->timeline()->width() != 1600)
            qWarning("timeline is %d wide", page->timeline()->width());
        return page;
    }

    static TestAudioPlayer *player(SyncManagerPage *page) { return qobject_cast<TestAudioPlayer *>(page->player()); }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _tone = _dir.filePath(QStringLiteral("tone.mp3"));
        const QString made = zvtest::makeTone(_tone, 1.0);
        QVERIFY2(made.isEmpty(), qPrintable(made));
    }

    void cleanup() { _window.reset(); }

    void layout_data()
    {
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("contentWidth");
        QTest::addColumn<int>("ruler");
        QTest::addColumn<int>("waveArea");
        QTest::newRow("30 s in 1600") << qint64(30000) << 1600 << 300 << 1600.0 << 99 << 200;
        QTest::newRow("120 s in 1600") << qint64(120000) << 1600 << 300 << 4800.0 << 99 << 200;
        QTest::newRow("10 s in 500, 60 high") << qint64(10000) << 500 << 60 << 600.0 << 24 << 40;
        QTest::newRow("unknown in 1600") << qint64(0) << 1600 << 200 << 2400.0 << 66 << 133;
        QTest::newRow("unknown in 3000") << qint64(0) << 3000 << 200 << 3000.0 << 66 << 133;
        QTest::newRow("an hour") << qint64(3600000) << 1900 << 300 << 144000.0 << 99 << 200;
    }

    void layout()
    {
        QFETCH(qint64, durationMs);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, contentWidth);
        QFETCH(int, ruler);
        QFETCH(int, waveArea);
        SyncTimeline timeline;
        timeline.resize(width, height);
        timeline.show();
        QVERIFY(QTest::qWaitForWindowExposed(&timeline));
        timeline.setDurationMs(durationMs);
        QCOMPARE(timeline.contentWidth(), contentWidth);
        QCOMPARE(timeline.rulerHeight(), ruler);
        QCOMPARE(timeline.waveAreaHeight(), waveArea);
        QCOMPARE(timeline.scroller()->maxOffset(), std::max(contentWidth - width, 0.0));
    }

    void rulerLabels_data()
    {
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("45 s") << qint64(45000)
                              << QStringList{"0", "5", "10", "15", "20", "25", "30", "35", "40", "45"};
        QTest::newRow("60 s") << qint64(60000)
                              << QStringList{"0", "5", "10", "15", "20", "25", "30", "35", "40", "45", "50", "55", "60"};
        QTest::newRow("61 s") << qint64(61000)
                              << QStringList{"0:00", "0:05", "0:10", "0:15", "0:20", "0:25", "0:30", "0:35", "0:40",
                                             "0:45", "0:50", "0:55", "1:00"};
        QTest::newRow("unknown") << qint64(0)
                                 << QStringList{"0", "5", "10", "15", "20", "25", "30", "35", "40", "45", "50", "55", "60"};
    }

    void rulerLabels()
    {
        QFETCH(qint64, durationMs);
        QFETCH(QStringList, labels);
        const int n = SyncTimelineLayout::tickCount(durationMs);
        QStringList made;
        for (int i = 0; i <= n; i += 5)
            made << SyncTimelineLayout::tickLabel(i, n);
        QCOMPARE(made, labels);
        // 10.5 s: 11 seconds over the width, so the tick labelled 10 is not at 10 s.
        QCOMPARE(SyncTimelineLayout::tickCount(10500), 11);
        QCOMPARE(SyncTimelineLayout::tickX(10, 11, 1100), 1000.0);
    }

    // The nearest marker strictly closer than 16 units is grabbed; on a tie the first in the list.
    void grabRule_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("grabbed"); // page index, -1 for none
        QTest::newRow("15.9 right of a marker") << 1215.9 << 3;
        QTest::newRow("exactly 16 right") << 1216.0 << -1;
        QTest::newRow("15.9 left") << 1184.1 << 3;
        QTest::newRow("exactly 16 left") << 1184.0 << -1;
        QTest::newRow("between two 10 apart, nearer the first") << 804.0 << 1;
        QTest::newRow("between two 10 apart, nearer the second") << 806.0 << 2;
        QTest::newRow("equally near both: the first in the list") << 805.0 << 1;
        QTest::newRow("far from every marker") << 400.0 << -1;
    }

    void grabRule()
    {
        QFETCH(double, x);
        QFETCH(int, grabbed);
        // 16 s over 1600 units: 10 ms a unit; markers at 0, 800, 810 and 1200.
        SyncManagerPage *page = open(4, 16000, {0, 8000, 8100, 12000});
        QVERIFY(page && !page->hasError());
        SyncTimeline *timeline = page->timeline();
        QCOMPARE(timeline->contentWidth(), 1600.0);
        zvtest::sendMouse(timeline, QEvent::MouseButtonPress, at(timeline, x));
        QCOMPARE(page->draggingPageIndex().value_or(-1), grabbed);
        QCOMPARE(timeline->scroller()->isLocked(), grabbed >= 0);
        zvtest::sendMouse(timeline, QEvent::MouseButtonRelease, at(timeline, x));
        QVERIFY(!page->draggingPageIndex());
        QVERIFY(!timeline->scroller()->isLocked());
        // A press and release in place is a tap: a grabbed marker's page is selected and played
        // from its start; a tap away from every marker does nothing.
        QCOMPARE(page->selectedPageIndex(), grabbed >= 0 ? grabbed : 0);
        const QList<qint64> seeks = player(page)->seeks();
        if (grabbed >= 0) {
            QVERIFY(!seeks.isEmpty());
            QCOMPARE(seeks.last(), startOf(page, grabbed));
            QVERIFY(player(page)->isPlaying());
        } else {
            QVERIFY(seeks.isEmpty());
        }
    }

    // Dragging keeps a page 10 ms from its neighbours and inside the audio.
    void dragLimits_data()
    {
        QTest::addColumn<int>("pageIndex");
        QTest::addColumn<QList<double>>("path"); // content positions after the press
        QTest::addColumn<qint64>("expected");
        QTest::newRow("page 3 left past page 2") << 2 << QList<double>{600, 300, 100} << qint64(4010);
        QTest::newRow("page 3 right past page 4") << 2 << QList<double>{1000, 1500} << qint64(11990);
        QTest::newRow("page 3 freely") << 2 << QList<double>{700, 600.4} << qint64(6004);
        QTest::newRow("first page left, out of the band") << 0 << QList<double>{-50, -300} << qint64(0);
        QTest::newRow("last page right, out of the band") << 3 << QList<double>{1700, 2500} << qint64(16000);
        QTest::newRow("there and back") << 1 << QList<double>{100, 700, 455.57} << qint64(4556);
    }

    void dragLimits()
    {
        QFETCH(int, pageIndex);
        QFETCH(QList<double>, path);
        QFETCH(qint64, expected);
        SyncManagerPage *page = open(4, 16000, {0, 4000, 8000, 12000});
        QVERIFY(page && !page->hasError());
        SyncTimeline *timeline = page->timeline();
        QList<QPointF> points{at(timeline, startOf(page, pageIndex) / 10.0)};
        for (double x : path)
            points << at(timeline, x);
        zvtest::sendMouse(timeline, QEvent::MouseButtonPress, points.first());
        QCOMPARE(page->draggingPageIndex().value_or(-1), pageIndex);
        for (qsizetype i = 1; i < points.size(); ++i) {
            zvtest::sendMouse(timeline, QEvent::MouseMove, points.at(i));
            // The marker follows the pointer as it moves.
            QCOMPARE(timeline->markers().at(pageIndex).startTime, page->markers().at(pageIndex).startTime);
        }
        QCOMPARE(startOf(page, pageIndex), expected);
        // Not yet selected while held.
        QCOMPARE(page->selectedPageIndex(), 0);
        zvtest::sendMouse(timeline, QEvent::MouseButtonRelease, points.last());
        QCOMPARE(startOf(page, pageIndex), expected);
        // Let go: the page is selected and played from its new start.
        QCOMPARE(page->selectedPageIndex(), pageIndex);
        QCOMPARE(player(page)->seeks().last(), expected == 16000 ? qint64(15999) : expected);
        QVERIFY(player(page)->isPlaying());
        // The others stayed where they were.
        const QList<qint64> before{0, 4000, 8000, 12000};
        for (int i = 0; i < 4; ++i)
            if (i != pageIndex)
                QCOMPARE(startOf(page, i), before.at(i));
    }

    void neighboursCloseTogether_data()
    {
        QTest::addColumn<double>("to");
        QTest::newRow("pulled left") << 0.0;
        QTest::newRow("pulled right") << 1600.0;
        QTest::newRow("held in place") << 101.0;
    }

    // Neighbours 15 ms apart: the marker between them goes to 1005 wherever the pointer is.
    void neighboursCloseTogether()
    {
        QFETCH(double, to);
        SyncManagerPage *page = open(4, 16000, {0, 1000, 1010, 1015});
        QVERIFY(page && !page->hasError());
        SyncTimeline *timeline = page->timeline();
        zvtest::sendMouse(timeline, QEvent::MouseButtonPress, at(timeline, 101.0));
        QCOMPARE(page->draggingPageIndex().value_or(-1), 2);
        zvtest::sendMouse(timeline, QEvent::MouseMove, at(timeline, to));
        zvtest::sendMouse(timeline, QEvent::MouseMove, at(timeline, to + 0.3));
        zvtest::sendMouse(timeline, QEvent::MouseButtonRelease, at(timeline, to + 0.3));
        QCOMPARE(startOf(page, 2), qint64(1005));
        QCOMPARE(startOf(page, 1), qint64(1000));
        QCOMPARE(startOf(page, 3), qint64(1015));
    }

    // Two markers 10 ms apart share a spot at the resting scale: the first move left takes
    // the earlier, right the later, so each can be dragged; zoomed in, each is nearest to its own.
    void markersTenMsApartCanEachBeDragged_data()
    {
        QTest::addColumn<int>("zoomSteps");
        QTest::addColumn<double>("pressOffset"); // from the earlier marker, in units
        QTest::addColumn<double>("move");
        QTest::addColumn<int>("dragged");
        QTest::newRow("one spot, pulled left") << 0 << 0.0 << -100.0 << 1;
        QTest::newRow("one spot, pulled right") << 0 << 0.0 << 100.0 << 2;
        // 16 times: 10 ms are 6.4 units.
        QTest::newRow("zoomed, nearer the earlier, pulled left") << 4 << 1.0 << -30.0 << 1;
        QTest::newRow("zoomed, nearer the later, pulled right") << 4 << 5.4 << 30.0 << 2;
    }

    void markersTenMsApartCanEachBeDragged()
    {
        QFETCH(int, zoomSteps);
        QFETCH(double, pressOffset);
        QFETCH(double, move);
        QFETCH(int, dragged);
        // 40 s over 1600 units: 25 ms a unit; pages 2 and 3 start 10 ms apart.
        SyncManagerPage *page = open(4, 40000, {0, 20000, 20010, 30000});
        QVERIFY(page && !page->hasError());
        SyncManagerPageTestAccess::selectPage(page, 1);
        SyncTimeline *timeline = page->timeline();
        QTRY_VERIFY(!timeline->scroller()->isAnimating());
        for (int i = 0; i < zoomSteps; ++i)
            QTest::keyClick(timeline, Qt::Key_Plus);
        QCOMPARE(timeline->zoom(), std::pow(2.0, zoomSteps));
        QTRY_VERIFY(!timeline->scroller()->isAnimating());
        const double x = SyncTimelineLayout::timeToX(20000, 40000, timeline->contentWidth()) + pressOffset;
        const QList<qint64> before{startOf(page, 1), startOf(page, 2)};
        zvtest::dragAlong(timeline, {at(timeline, x), at(timeline, x + move)});
        const qint64 other = dragged == 1 ? 2 : 1;
        QVERIFY2(startOf(page, dragged) != before.at(dragged - 1),
                 qPrintable(QStringLiteral("page %1 stayed at %2").arg(dragged + 1).arg(startOf(page, dragged))));
        QCOMPARE(startOf(page, other), before.at(other - 1));
        QCOMPARE(page->selectedPageIndex(), dragged);
    }

    // + and - (and Ctrl+wheel) zoom around the selected page's marker: it keeps its place on
    // the band while the scale doubles or halves, within 1/64 to 16 times.
    void zoomKeepsTheSelectedMarkerInPlace()
    {
        SyncManagerPage *page = open(4, 120000, {0, 30000, 60000, 90000});
        QVERIFY(page && !page->hasError());
        SyncTimeline *timeline = page->timeline();
        QCOMPARE(timeline->contentWidth(), 4800.0);
        SyncManagerPageTestAccess::selectPage(page, 2);
        QTRY_VERIFY(!timeline->scroller()->isAnimating());
        const auto markerX = [&] {
            return timeline->widgetX(SyncTimelineLayout::timeToX(60000, 120000, timeline->contentWidth()));
        };
        const double place = markerX();
        QCOMPARE(place, 800.0);
        QTest::keyClick(timeline, Qt::Key_Plus);
        QCOMPARE(timeline->contentWidth(), 9600.0);
        QCOMPARE(markerX(), place);
        QTest::keyClick(timeline, Qt::Key_Minus);
        QTest::keyClick(timeline, Qt::Key_Minus);
        QCOMPARE(timeline->contentWidth(), 2400.0);
        QCOMPARE(markerX(), place);
        const auto ctrlWheel = [timeline](int delta) {
            QWheelEvent event(QPointF(100, 20), timeline->mapToGlobal(QPointF(100, 20)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(timeline, &event);
        };
        ctrlWheel(240);
        QCOMPARE(timeline->contentWidth(), 9600.0);
        QCOMPARE(markerX(), place);
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(timeline, Qt::Key_Plus);
        QCOMPARE(timeline->zoom(), SyncTimelineLayout::kMaxZoom);
        QCOMPARE(timeline->contentWidth(), 120 * 40 * 16.0);
        for (int i = 0; i < 20; ++i)
            ctrlWheel(-120);
        // An hour would fit; two minutes are never narrower than the band.
        QCOMPARE(timeline->zoom(), SyncTimelineLayout::kMinZoom);
        QCOMPARE(timeline->contentWidth(), 1600.0);
        // Zoomed, the ruler keeps its labels apart.
        QCOMPARE(SyncTimelineLayout::tickStep(3600, 3600 * 40 / 64.0), 10);
        QCOMPARE(SyncTimelineLayout::tickStep(120, 4800), 1);
    }

    // The first and last ruler labels and markers are drawn whole inside the band.
    void endsAreNotCut()
    {
        SyncManagerPage *page = open(3, 40000, {0, 20000, 40000});
        QVERIFY(page && !page->hasError());
        SyncTimeline *timeline = page->timeline();
        QCOMPARE(timeline->contentWidth(), 1600.0);
        QCOMPARE(SyncTimelineLayout::keptOnContent(0, 10, 1600), 0.0);
        QCOMPARE(SyncTimelineLayout::keptOnContent(1600, 20, 1600), 1580.0);
        QCOMPARE(SyncTimelineLayout::keptOnContent(800, 20, 1600), 790.0);
        timeline->clearFocus();
        QTRY_VERIFY(!timeline->hasFocus());
        // The last page's marker at the very end is drawn inside the band.
        const QImage shot = timeline->grab().toImage();
        bool lit = false;
        for (int y = 20; y < timeline->waveAreaHeight() - 2 && !lit; ++y)
            for (int x = shot.width() - 3; x < shot.width(); ++x)
                if (shot.pixelColor(x, y).lightness() > 150)
                    lit = true;
        QVERIFY(lit);
    }

    // Back with unsaved changes asks first ("继续编辑" focused keeps the editor open,
    // "放弃修改" leaves); Ctrl+S saves, after which Back leaves at once.
    void unsavedChangesAndCtrlS()
    {
        SyncManagerPage *page = open(3, 30000, {0, 10000, 20000});
        QVERIFY(page && !page->hasError());
        SyncTimeline *timeline = page->timeline();
        QVERIFY(!page->hasUnsavedChanges());
        SyncManagerPageTestAccess::selectPage(page, 1);
        QTest::keyClick(timeline, Qt::Key_Right);
        QCOMPARE(startOf(page, 1), qint64(10100));
        QVERIFY(page->hasUnsavedChanges());

        const auto dropDialog = [page] { return page->findChild<QMessageBox *>(QStringLiteral("zvSyncDropDialog")); };
        QTest::keyClick(timeline, Qt::Key_Escape);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = dropDialog()) != nullptr);
        QCOMPARE(box->windowTitle(), SyncManagerPage::unsavedTitle);
        auto *keep = box->findChild<QPushButton *>(QStringLiteral("zvSyncKeepEditing"));
        QVERIFY(keep);
        QCOMPARE(keep->text(), SyncManagerPage::keepEditingText);
        QCOMPARE(box->focusWidget(), keep);
        QTest::keyClick(keep, Qt::Key_Return);
        QTRY_VERIFY(!dropDialog());
        QCOMPARE(_window->navigator()->currentRoute()->page(), page);
        QCOMPARE(startOf(page, 1), qint64(10100));

        // Ctrl+S writes the file; nothing is unsaved any more.
        QSignalSpy saved(page, &SyncManagerPage::saveFinished);
        QTest::keyClick(timeline, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(saved.size(), 1);
        QVERIFY(saved.first().first().toBool());
        QVERIFY(!page->hasUnsavedChanges());
        QCOMPARE(zvtest::readSyncEntries(page->syncLocalPath().value()).at(1).startMs, qint64(10100));

        // Changed again, then dropped: the editor closes and the file keeps the saved time.
        QTest::keyClick(timeline, Qt::Key_Right);
        QVERIFY(page->hasUnsavedChanges());
        QPointer<SyncManagerPage> guard(page);
        const QString syncFile = page->syncLocalPath().value();
        QTest::keyClick(timeline, Qt::Key_Escape);
        QTRY_VERIFY((box = dropDialog()) != nullptr);
        auto *drop = box->findChild<QPushButton *>(QStringLiteral("zvSyncDrop"));
        QVERIFY(drop);
        QCOMPARE(drop->text(), SyncManagerPage::dropChangesText);
        drop->click();
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(zvtest::readSyncEntries(syncFile).at(1).startMs, qint64(10100));
    }

    // While a marker is held the timeline does not scroll.
    void scrollLockedWhileDragging()
    {
        SyncManagerPage *page = open(3, 120000, {0, 30000, 60000});
        QVERIFY(page && !page->hasError());
        SyncTimeline *timeline = page->timeline();
        QCOMPARE(timeline->contentWidth(), 4800.0);
        const auto wheel = [timeline] {
            QWheelEvent event(QPointF(100, 20), timeline->mapToGlobal(QPointF(100, 20)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(timeline, &event);
        };
        zvtest::sendMouse(timeline, QEvent::MouseButtonPress, at(timeline, 1200));
        QCOMPARE(page->draggingPageIndex().value_or(-1), 1);
        wheel();
        QCOMPARE(timeline->scroller()->offset(), 0.0);
        QVERIFY(!timeline->scroller()->scrollBar()->isEnabled());
        zvtest::sendMouse(timeline, QEvent::MouseButtonRelease, at(timeline, 1200));
        // The release centred the timeline on the page; the wheel works again.
        QTRY_VERIFY(!timeline->scroller()->isAnimating());
        const double centred = timeline->scroller()->offset();
        QCOMPARE(centred, 1200.0 - 800.0);
        wheel();
        QVERIFY(timeline->scroller()->offset() > centred);
        QVERIFY(timeline->scroller()->scrollBar()->isEnabled());
    }

    // What is painted: played bars blue up to the position, the red playhead, the selected
    // marker amber, and without peaks a single grey line; markers still drag.
    void painting()
    {
        SyncManagerPage *page = open(4, 16000, {0, 4000, 8000, 12000});
        QVERIFY(page && !page->hasError());
        SyncTimeline *timeline = page->timeline();
        SyncManagerPageTestAccess::selectPage(page, 2);
        player(page)->reportPosition(6000);
        QTRY_COMPARE(timeline->positionMs(), qint64(6000));
        const QImage shot = timeline->grab().toImage();
        const int middle = timeline->waveAreaHeight() / 2;
        QVERIFY(near(shot.pixelColor(300, middle), SyncTimeline::playedColour));
        QVERIFY(near(shot.pixelColor(1000, middle), SyncTimeline::unplayedColour));
        QVERIFY(near(shot.pixelColor(600, middle), SyncTimeline::playheadColour));
        QVERIFY(near(shot.pixelColor(800, timeline->waveAreaHeight() - 3), SyncTimeline::selectedColour));

        SyncManagerPage *silent = open(4, 16000, {0, 4000, 8000, 12000}, false);
        QVERIFY(silent && !silent->hasError());
        QVERIFY(silent->waveData() && silent->waveData()->peaks.isEmpty());
        SyncTimeline *line = silent->timeline();
        const QImage flat = line->grab().toImage();
        const int mid = line->waveAreaHeight() / 2;
        QVERIFY(near(flat.pixelColor(1000, mid), QColor(0xFF9E9E9Eu)) || near(flat.pixelColor(1000, mid + 1), QColor(0xFF9E9E9Eu)));
        QVERIFY(!near(flat.pixelColor(1000, mid - 10), QColor(0xFF9E9E9Eu)));
        zvtest::dragAlong(line, {at(line, 400), at(line, 500)});
        QCOMPARE(startOf(silent, 1), qint64(5000));
    }

    // A marker beyond the end of the audio stands at the timeline's right end; centring on it
    // scrolls to the end.
    void markerBeyondTheEnd()
    {
        SyncManagerPage *page = open(3, std::nullopt, {0, 30000, 90000});
        QVERIFY(page && !page->hasError());
        player(page)->reportDuration(60000);
        QTRY_COMPARE(page->audioDurationMs(), qint64(60000));
        SyncTimeline *timeline = page->timeline();
        QCOMPARE(timeline->contentWidth(), 2400.0);
        QCOMPARE(startOf(page, 2), qint64(90000));
        SyncManagerPageTestAccess::selectPage(page, 2);
        QTRY_VERIFY(!timeline->scroller()->isAnimating());
        QCOMPARE(timeline->scroller()->offset(), 800.0);
        const QImage shot = timeline->grab().toImage();
        QVERIFY(near(shot.pixelColor(timeline->width() - 1, timeline->waveAreaHeight() - 3), SyncTimeline::selectedColour));
        // Played from 1 ms before the end.
        QCOMPARE(player(page)->seeks().last(), qint64(59999));
    }

    // A strip exactly three tiles wide: page 1 scrolls it to 0, page 50 of 50 to 47 tiles.
    void stripCentring_data()
    {
        QTest::addColumn<int>("pageIndex");
        QTest::addColumn<double>("tiles");
        QTest::newRow("page 1") << 0 << 0.0;
        QTest::newRow("page 2") << 1 << 0.0;
        QTest::newRow("page 25") << 24 << 23.0;
        QTest::newRow("page 50") << 49 << 47.0;
    }

    void stripCentring()
    {
        QFETCH(int, pageIndex);
        QFETCH(double, tiles);
        SyncManagerPage *page = open(50, 100000);
        QVERIFY(page && !page->hasError());
        SyncPageStrip *strip = page->pageStrip();
        QCOMPARE(strip->tileWidth() * 3, strip->stripWidth());
        SyncManagerPageTestAccess::selectPage(page, 30);
        QTRY_VERIFY(!strip->scroller()->isAnimating());
        SyncManagerPageTestAccess::selectPage(page, pageIndex);
        // Animated: not there at once.
        if (tiles != 29.0)
            QVERIFY(strip->scroller()->isAnimating());
        QTRY_VERIFY(!strip->scroller()->isAnimating());
        QVERIFY(qAbs(strip->scroller()->offset() - tiles * strip->tileWidth()) < 0.01);
        QCOMPARE(page->counterText(), QStringLiteral("第 %1 页 / 共 50 页").arg(pageIndex + 1));
    }
};

ZV_TEST_MAIN(TestSyncTimeline)
#include "test_sync_timeline.moc"
