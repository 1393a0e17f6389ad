// What the sentence player shows and how the remote drives it: the scrolling waveform with its
// fixed playhead, the timeline with its ticks and full-width slider, the 50:20:30 body, the
// focus looks, the key table row by row, and the waveform and slider following the audio
// between the player's reports. The audio player is the test double.
#include "support/reader_window.h"
#include "support/sentence_window.h"
#include "support/test_audio_player.h"
#include "support/test_support.h"

#include "core/app_theme.h"
#include "pages/audio/audio_sentence_page.h"
#include "widgets/screen_menu.h"
#include "pages/audio/sentence_controls.h"
#include "pages/audio/sentence_timeline.h"
#include "pages/audio/sentence_waveform.h"
#include "widgets/directional_focus.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>
#include <QMenu>
#include <QToolButton>

#include <memory>

namespace {

using Node = AudioSentencePage::Node;

// QImage leaves its memory uninitialised, so the fill comes before any painting. Format_RGB32
// reads back as fully opaque, which lets pixel() be compared directly with qRgb(0, 0, 0).
QImage blackImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// The comparison is exact: one pixel of spill from a neighbouring bar, even a faint antialiased
// one, makes the column count as not black.
bool columnIsBlack(const QImage &image, int x)
{
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) != qRgb(0, 0, 0))
            return false;
    return true;
}

// A player factory that hands out test doubles and remembers the last one.
struct DoublePlayers {
    // Becomes null by itself when the page that owns the player is destroyed;
    // backArrowClosesTheScreen takes a copy to see the player go. After another page opens it
    // points to the newer player.
    QPointer<TestAudioPlayer> last;
    // Copied into a player at its creation, so a change reaches the players made afterwards and
    // not the one already open. The expectations below on 8 s, such as "0:08" and a click at half
    // width giving 4000 ms, rest on this default.
    qint64 durationMs = 8000;
    QString openFailure; // the players' openings fail with this text (empty: they succeed)

    // The returned function holds a pointer to this object, so the object has to stay in place and
    // outlive whatever keeps the function. In return, a test can change the fields between two
    // openings without building a new window.
    AudioSentencePage::PlayerFactory factory()
    {
        return [this](QObject *parent) -> AudioPlayer * {
            // The parent handed in owns the player; this struct keeps just a weak pointer and
            // deletes nothing.
            auto *player = new TestAudioPlayer(parent);
            player->setDurationOnOpen(durationMs);
            player->setOpenFailure(openFailure);
            last = player;
            return player;
        };
    }
};

} // namespace

// One window serves all cases, and cleanup empties it after each. A typical case writes analysis
// files with audio(), opens them with openPage(), then drives the page by keys, clicks or reports
// from _players.last and reads the outcome from the page's views and the player's recorded
// commands.
class TestSentencePlayerView : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Declared before _window on purpose: members are destroyed in reverse order, so the window,
    // which was given a factory pointing into this struct, goes first.
    DoublePlayers _players;
    std::unique_ptr<zvtest::SentenceWindow> _window;

    // The temporary folder is the root of the source, which is why audio() returns "/name.mp3" and
    // not the path on disk.
    SourceEntity source() const { return zvtest::localFolderSource(_dir.path()); }

    // An audio "name.mp3" beside its analysis files (the double opens nothing).
    QString audio(const QString &name, const QList<std::pair<double, double>> &sentences, const QList<double> &peaks)
    {
        // Sentences are given in seconds and come back from the page in milliseconds: {2.5, 4.0}
        // is later seen as 2500 to 4000. The file name has to differ from those of other cases
        // unless sharing the analysis files is intended.
        const QString path = QDir(_dir.path()).filePath(name);
        zvtest::writeAnalysisFiles(path, sentences, peaks);
        return QLatin1Char('/') + name;
    }

    // Callers look at errors, focus and texts straight after this returns, without waiting for
    // loading themselves. The result can be null, so each caller checks it before use.
    AudioSentencePage *openPage(const QString &path, std::optional<QString> title = std::nullopt)
    {
        AudioSentencePage *page =
            _window->open(QVariant::fromValue(ReaderPageArgs{source(), path, std::move(title)}));
        return page;
    }

    // Pops down to the window's first route, which cannot be popped, so calling this with nothing
    // open does no harm.
    void closePages()
    {
        while (_window->navigator()->canPop())
            _window->navigator()->pop();
        // Objects released with deleteLater() live until their DeferredDelete event is delivered.
        // Sending these events now destroys the closed pages and their players here, not in the
        // middle of the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The factory is handed over once for the whole run; cases that need other players change
        // the fields of _players before opening a page.
        _window = std::make_unique<zvtest::SentenceWindow>(QSize(1920, 1080), _players.factory());
        QVERIFY(_window->ready());
    }

    // Qt Test calls this after every test function and every data row, also after a failed one, so
    // a page left open by an early return does not reach the next case.
    void cleanup() { closePages(); }

    // --- the waveform painter ------------------------------------------------------------------

    void waveformGeometry_data()
    {
        // The current peak is position * peaks / duration, rounded down and limited to the last
        // index; each peak takes 3 pixels. For position 1050: 1050 * 100 / 10000 = 10.5, so peak
        // 10, and the first bar lies at 200 - 10 * 3 = 170. At the end 100 is limited to 99,
        // giving 200 - 297 = -97, left of the visible area.
        QTest::addColumn<int>("peaks");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("currentPeak");
        QTest::addColumn<double>("firstBarX"); // on a width of 400
        QTest::newRow("start: first bar at the centre") << 100 << qint64(10000) << qint64(0) << 0 << 200.0;
        QTest::newRow("peak 10") << 100 << qint64(10000) << qint64(1050) << 10 << 170.0;
        QTest::newRow("end: last bar at the centre") << 100 << qint64(10000) << qint64(10000) << 99 << 200.0 - 297;
        QTest::newRow("past the end is the end") << 100 << qint64(10000) << qint64(20000) << 99 << 200.0 - 297;
        QTest::newRow("before the start is the start") << 100 << qint64(10000) << qint64(-500) << 0 << 200.0;
        QTest::newRow("duration 0 counts as 1 ms") << 100 << qint64(0) << qint64(500) << 99 << 200.0 - 297;
        QTest::newRow("one peak") << 1 << qint64(10000) << qint64(5000) << 0 << 200.0;
    }

    void waveformGeometry()
    {
        QFETCH(int, peaks);
        QFETCH(qint64, duration);
        QFETCH(qint64, position);
        QFETCH(int, currentPeak);
        QFETCH(double, firstBarX);
        // The heights play no part in the horizontal geometry, so all peaks are full.
        const BigWaveformPainter painter(QList<double>(peaks, 1.0), position, duration);
        QCOMPARE(painter.currentPeak(), currentPeak);
        QCOMPARE(painter.shift(400), firstBarX);
        // The bar of the current peak begins at the centre line.
        QCOMPARE(painter.barRect(currentPeak, QSizeF(400, 100)).left(), 200.0);
        // Two pixels of bar and, by the distance of 3 checked next, one pixel of gap. The pixel
        // columns in waveformPicture follow from these two numbers.
        QCOMPARE(painter.barRect(currentPeak, QSizeF(400, 100)).width(), 2.0);
        // With a single peak there is no bar 1 to measure the distance to.
        if (peaks > 1)
            QCOMPARE(painter.barRect(1, QSizeF(400, 100)).left() - painter.barRect(0, QSizeF(400, 100)).left(), 3.0);
    }

    void waveformPicture()
    {
        // At position 0 on a width of 400, bar i starts at x = 200 + 3 * i: bar 1 at 203, bar 2 at
        // 206, bar 3 at 209, bar 4 at 212. The altered peaks sit in these first places so that
        // each can be probed by its column.
        QList<double> peaks(100, 1.0);
        peaks[1] = 0.5;
        peaks[2] = 7.0;  // limited to 1
        peaks[3] = -1.0; // limited to 0: no bar
        {
            // At position 0 the left half is empty and bars run right from the centre.
            QImage image = blackImage(400, 100);
            QPainter p(&image);
            BigWaveformPainter(peaks, 0, 10000).paint(p, QSizeF(400, 100));
            // Painting is ended before the pixels are read, so that everything drawn has reached
            // the image.
            p.end();
            for (int x = 0; x < 199; ++x)
                QVERIFY2(columnIsBlack(image, x), qPrintable(QStringLiteral("column %1").arg(x)));
            // The playhead, red, over the first bar; 2 wide, top to bottom.
            QCOMPARE(QColor(image.pixel(200, 0)), BigWaveformPainter::playheadColor);
            // Rows 0 and 99 are the outermost of the 100. A full bar covers just 5 to 95, so red
            // here can come from the playhead alone.
            QCOMPARE(QColor(image.pixel(200, 99)), BigWaveformPainter::playheadColor);
            QVERIFY(columnIsBlack(image, 202)); // the space between bars
            // Bar 1 (x 203-204): 0.9 * 100 * 0.5 = 45 high, centred (27.5 .. 72.5).
            QCOMPARE(QColor(image.pixel(203, 50)), BigWaveformPainter::barColor);
            // Both columns carry the pure bar colour, which shows that the bar lies on whole
            // pixels and is not blurred sideways.
            QCOMPARE(QColor(image.pixel(204, 50)), BigWaveformPainter::barColor);
            // Rows 20 and 80 are outside 27.5 to 72.5 but inside the 5 to 95 of a full bar, so
            // they would be coloured if the height ignored the peak value.
            QCOMPARE(image.pixel(203, 20), qRgb(0, 0, 0));
            QCOMPARE(image.pixel(203, 80), qRgb(0, 0, 0));
            // Bar 2 is a full bar: 90 high (5 .. 95).
            QCOMPARE(QColor(image.pixel(206, 6)), BigWaveformPainter::barColor);
            // Without the limit, a peak of 7 would be 0.9 * 100 * 7 = 630 high and would cover row
            // 2 as well.
            QCOMPARE(image.pixel(206, 2), qRgb(0, 0, 0));
            QVERIFY(columnIsBlack(image, 209)); // bar 3 has no height
            // Bar 4 stands at its usual place: a bar without height still takes up its 3 pixels
            // and the later ones do not move up.
            QCOMPARE(QColor(image.pixel(212, 50)), BigWaveformPainter::barColor);
        }
        {
            // At the end the right half beyond the last bar is empty.
            QImage image = blackImage(400, 100);
            QPainter p(&image);
            BigWaveformPainter(peaks, 10000, 10000).paint(p, QSizeF(400, 100));
            p.end();
            // Peak 99 is the current one and occupies columns 200 and 201, under the playhead;
            // nothing follows it, so the picture is empty from 202 on.
            for (int x = 202; x < 400; ++x)
                QVERIFY2(columnIsBlack(image, x), qPrintable(QStringLiteral("column %1").arg(x)));
            // Bar 98 starts one step left of the centre, at 197, and covers columns 197 and 198.
            QCOMPARE(QColor(image.pixel(198, 50)), BigWaveformPainter::barColor);
        }
        {
            // No peaks: nothing at all, not even the playhead.
            QImage image = blackImage(400, 100);
            QPainter p(&image);
            BigWaveformPainter({}, 0, 10000).paint(p, QSizeF(400, 100));
            p.end();
            QCOMPARE(image, blackImage(400, 100));
        }
    }

    void waveformRepaints()
    {
        // Ten peaks over 1000 ms make 100 ms a peak: position 100 is peak 1, 199 still is (1.99
        // rounded down), and 200 is peak 2. Two questions are kept apart here: shouldRepaint
        // compares the inputs, samePicture compares what would be drawn.
        const QList<double> peaks(10, 0.5);
        const BigWaveformPainter a(peaks, 100, 1000);
        QVERIFY(!BigWaveformPainter(peaks, 100, 1000).shouldRepaint(a));
        // One millisecond is enough for shouldRepaint, although the bars would not move;
        // samePicture below is the test that sees through this.
        QVERIFY(BigWaveformPainter(peaks, 101, 1000).shouldRepaint(a));
        QVERIFY(BigWaveformPainter(peaks, 100, 1001).shouldRepaint(a));
        // Another list object, even with the same values.
        QVERIFY(BigWaveformPainter(QList<double>(10, 0.5), 100, 1000).shouldRepaint(a));
        // The same picture: a position within the same peak.
        QVERIFY(BigWaveformPainter(peaks, 199, 1000).samePicture(a));
        QVERIFY(!BigWaveformPainter(peaks, 200, 1000).samePicture(a));
    }

    // --- the timeline --------------------------------------------------------------------------

    void formatDuration_data()
    {
        // Milliseconds are cut off, not rounded: 5999 is 0:05. Minutes run on past 59 without an
        // hour part: 4503 s = 75 * 60 + 3 gives 75:03, and 3725 s = 62 * 60 + 5 gives 62:05.
        // Seconds have two digits, minutes are not padded.
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0:00";
        QTest::newRow("5 s") << qint64(5999) << "0:05";
        QTest::newRow("3:07") << qint64(187000) << "3:07";
        QTest::newRow("65 s") << qint64(65000) << "1:05";
        QTest::newRow("75:03") << qint64(4503000) << "75:03";
        QTest::newRow("3725 s") << qint64(3725000) << "62:05";
    }

    void formatDuration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(AudioSentencePage::_formatDuration(ms), text);
    }

    void trackShape_data()
    {
        // The track is centred vertically and as wide as the box, with no inset for a thumb: y =
        // (48 - 4) / 2 = 22. With an offset, y = 5 + (48 - 2) / 2 = 28 and x is the offset's own
        // 10.
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<std::optional<double>>("height");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("theme height") << QSizeF(300, 48) << std::optional<double>(4) << QPointF(0, 0)
                                      << QRectF(0, 22, 300, 4);
        QTest::newRow("no theme height: 2") << QSizeF(300, 48) << std::optional<double>() << QPointF(10, 5)
                                            << QRectF(10, 28, 300, 2);
    }

    void trackShape()
    {
        QFETCH(QSizeF, box);
        QFETCH(std::optional<double>, height);
        QFETCH(QPointF, offset);
        QFETCH(QRectF, rect);
        QCOMPARE(FullWidthTrackShape::getPreferredRect(box, height, offset), rect);
    }

    void ticks_data()
    {
        // A tick marks where a sentence starts; its end plays no part. x = start / duration *
        // width, so 2500 of 10000 ms on 1000 pixels is 250. Starts outside the audio are moved to
        // the nearer edge: -5 to 0 and 12000 to 1000.
        QTest::addColumn<QList<SentenceSegment>>("sentences");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QList<double>>("xs"); // on a width of 1000
        QTest::newRow("starts on the full width")
            << QList<SentenceSegment>{{0, 0, 1000}, {1, 2500, 3000}, {2, 9000, 10000}} << qint64(10000)
            << QList<double>{0, 250, 900};
        QTest::newRow("limited to the duration")
            << QList<SentenceSegment>{{0, -5, 10}, {1, 5000, 6000}, {2, 12000, 13000}} << qint64(10000)
            << QList<double>{0, 500, 1000};
        // Counting a duration of 0 as 1 ms avoids dividing by zero; the start at 500 ms is then
        // beyond the end and lands on the right edge.
        QTest::newRow("duration 0: against 1 ms")
            << QList<SentenceSegment>{{0, 0, 10}, {1, 500, 600}} << qint64(0) << QList<double>{0, 1000};
        QTest::newRow("no sentences, no ticks") << QList<SentenceSegment>{} << qint64(10000) << QList<double>{};
    }

    void ticks()
    {
        QFETCH(QList<SentenceSegment>, sentences);
        QFETCH(qint64, duration);
        QFETCH(QList<double>, xs);
        const TimelineTickPainter painter(sentences, duration);
        QCOMPARE(painter.tickXs(1000), xs);
        QImage image = blackImage(1000, 40);
        QPainter p(&image);
        painter.paint(p, QSizeF(1000, 40));
        p.end();
        if (sentences.isEmpty()) {
            // With no sentences the painter must leave every pixel alone, so the whole image is
            // compared and the probes at single ticks are skipped.
            QCOMPARE(image, blackImage(1000, 40));
            return;
        }
        // White at 54 % over black, from a quarter to three quarters of the height.
        for (double x : xs) {
            // Ticks on the two edges may lie partly or wholly outside the image, and x = 1000 is
            // no valid column of a 1000 pixel wide one, so their pixels are not read.
            if (x <= 0 || x >= 999)
                continue;
            // 0.54 * 255 = 137.7, hence 138; the margin of 2 leaves room for rounding in the
            // blending. Of the 40 rows the tick covers 10 to 30, so row 20 is inside it while rows
            // 5 and 35 are outside.
            const QColor tick(image.pixel(int(x), 20));
            QVERIFY2(qAbs(tick.red() - 138) <= 2, qPrintable(QString::number(tick.red())));
            QCOMPARE(image.pixel(int(x), 5), qRgb(0, 0, 0));
            QCOMPARE(image.pixel(int(x), 35), qRgb(0, 0, 0));
        }
    }

    void sliderValues_data()
    {
        // The slider works in seconds while the rest of the screen counts in milliseconds. An
        // unknown length of 0 gets the maximum 1.0, so that the slider keeps a range, and the
        // value is limited to this maximum and not to the duration: 300 ms of 0 still gives 0.3.
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("value");
        QTest::newRow("seconds") << qint64(8500) << qint64(1250) << 8.5 << 1.25;
        QTest::newRow("duration 0: maximum 1.0") << qint64(0) << qint64(300) << 1.0 << 0.3;
        QTest::newRow("beyond the end is the end") << qint64(8000) << qint64(9000) << 8.0 << 8.0;
        QTest::newRow("negative is 0") << qint64(8000) << qint64(-10) << 8.0 << 0.0;
    }

    void sliderValues()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, position);
        QFETCH(double, maximum);
        QFETCH(double, value);
        QCOMPARE(TimelineRow::sliderMaximum(duration), maximum);
        QCOMPARE(TimelineRow::sliderValue(position, duration), value);
    }

    // --- the screen ----------------------------------------------------------------------------

    void bodyIsDividedFiftyTwentyThirty()
    {
        AudioSentencePage *page = openPage(audio(QStringLiteral("body.mp3"), {{1.0, 2.0}}, {0.5, 1.0}));
        QVERIFY(page);
        QVERIFY(!page->hasError());
        QWidget *body = page->bodyView();
        const int waveform = page->focusNode(Node::waveform)->height();
        const int timeline = page->focusNode(Node::timeline)->height();
        // The height of the controls is taken as what the other two leave over, so the three add
        // up to the body by construction and only the proportions need checking.
        const int controls = body->height() - waveform - timeline;
        // The ratios are multiplied crosswise to stay in whole numbers: 50:20 means waveform * 20
        // == timeline * 50. A body of 900 would give 450, 180 and 270, with both differences 0.
        // The tolerances allow for each height being rounded by about a pixel, since one pixel
        // more on both sides shifts a product by up to 50.
        QVERIFY2(qAbs(waveform * 20 - timeline * 50) <= 70 && qAbs(waveform * 30 - controls * 50) <= 100,
                 qPrintable(QStringLiteral("%1 : %2 : %3").arg(waveform).arg(timeline).arg(controls)));
        // The waveform picture has a fixed height inside its taller focus area, but takes the
        // area's full width.
        QCOMPARE(page->waveformView()->height(), 160);
        QCOMPARE(page->waveformView()->width(), page->focusNode(Node::waveform)->width());
        QVERIFY(page->waveformView()->isVisible());
        // The slider's track and the tick layer cover the same full width between the times.
        TimelineRow *row = page->timelineRow();
        QCOMPARE(row->positionText()->width(), 56);
        QCOMPARE(row->durationText()->width(), 56);
        // trackRect() is in the slider's own coordinates; adding the slider's position brings it
        // into the row's, where the tick layer's x is measured. If the two differed, a tick would
        // not stand above the slider position of its sentence.
        const QRectF track = row->slider()->trackRect().translated(row->slider()->pos());
        QCOMPARE(track.left(), double(row->ticks()->x()));
        QCOMPARE(track.width(), double(row->ticks()->width()));
        QCOMPARE(track.width(), double(row->width() - 2 * 56));
        QCOMPARE(row->durationText()->text(), QStringLiteral("0:08"));
    }

    // The analysis files exist but hold nothing, which the page treats as a usable audio and not
    // as an error: a text takes the place of the waveform and the counter says that no sentences
    // were found.
    void emptyPeaksAndNoSentences()
    {
        AudioSentencePage *page = openPage(audio(QStringLiteral("bare.mp3"), {}, {}));
        QVERIFY(page);
        QVERIFY(!page->hasError());
        QVERIFY(!page->_hasWaveData());
        QVERIFY(page->noWaveText()->isVisible());
        QCOMPARE(page->noWaveText()->text(), QStringLiteral("无波形数据"));
        QVERIFY(!page->waveformView()->isVisible());
        QVERIFY(page->timelineRow()->ticks()->painter().sentences().isEmpty());
        QCOMPARE(page->counterLabel()->text(), QStringLiteral("未检测到句子"));
        QVERIFY(page->counterLabel()->isVisible());
        // Plain playback from the start; the controls still work.
        QVERIFY(_players.last->isPlaying());
        // Where a sentence exists, playing it begins with a seek to its start; without one, the
        // player starts from where it was opened and gets no seek at all.
        QCOMPARE(_players.last->seeks(), QList<qint64>{});
        page->focusNode(Node::playButton)->setFocus();
        zvtest::press(Qt::Key_Return);
        QVERIFY(!_players.last->isPlaying());
    }

    void title_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("title");
        QTest::newRow("the route's title") << QVariant::fromValue(ReaderPageArgs{{}, QStringLiteral("/x.mp3"), QStringLiteral("小猫")})
                                           << "小猫";
        // Writing into _dir from a data function works because initTestCase has already run by
        // then. The files give this argument, a plain path as text, an analysis to load.
        const QString text = QDir(_dir.path()).filePath(QStringLiteral("Story One.mp3"));
        zvtest::writeAnalysisFiles(text, {{0.5, 1.0}}, {0.5});
        QTest::newRow("a text: its last component") << QVariant(text) << "Story One.mp3";
        // A number is neither page arguments nor a path, so the page has nothing to take a title
        // from.
        QTest::newRow("nothing known") << QVariant(42) << "未知文件";
    }

    void title()
    {
        QFETCH(QVariant, argument);
        QFETCH(QString, title);
        AudioSentencePage *page = _window->open(argument);
        QVERIFY(page);
        // shownTitle() keeps the audio's title even if loading fails; just the label in the top
        // bar switches to the failure, so the two are checked separately.
        QCOMPARE(page->shownTitle(), title);
        // A screen that failed to load names its failure in the top bar instead.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvSentenceTitle"))->text(),
                 page->hasError() ? page->failureTitle() : title);
    }

    void keyTable_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<int>("key");
        // "focus:<node>", "seek:<ms>", "pause", "mode", or "none" (left to the arrow navigation).
        QTest::addColumn<QString>("effect");
        // Nodes and keys travel as plain ints in the table, and keyTable casts the node back. The
        // row's name is built from the node's label and the key's name, so a failing row tells
        // which key on which control was wrong.
        const auto row = [](Node node, int key, const char *name, const QString &effect) {
            QTest::addRow("%s %s", qPrintable(AudioSentencePage::debugLabel(node)), name) << int(node) << key << effect;
        };
        // Sentence 1 is playing: previous seeks to 1010, next to 5010, repeat to 2510.
        const QString prev = QStringLiteral("seek:1010"), next = QStringLiteral("seek:5010"),
                      repeat = QStringLiteral("seek:2510");
        // Relies on each control's objectName being the same as its debug label; keyTable compares
        // the name of the focused widget with the text after "focus:".
        const auto focus = [](Node n) { return QStringLiteral("focus:") + AudioSentencePage::debugLabel(n); };
        const QString none = QStringLiteral("none");
        row(Node::waveform, Qt::Key_Up, "Up", none);
        row(Node::waveform, Qt::Key_Down, "Down", focus(Node::timeline));
        // On the waveform and the timeline, Left and Right step through the sentences; on the row
        // of buttons the same keys move the focus. That is why leaving the two areas is done with
        // Up and Down.
        row(Node::waveform, Qt::Key_Left, "Left", prev);
        row(Node::waveform, Qt::Key_Right, "Right", next);
        row(Node::waveform, Qt::Key_Return, "Enter", repeat);
        row(Node::timeline, Qt::Key_Up, "Up", focus(Node::waveform));
        // Down lands on the play button, the middle of the row of controls, and not on the first
        // one at the left.
        row(Node::timeline, Qt::Key_Down, "Down", focus(Node::playButton));
        row(Node::timeline, Qt::Key_Left, "Left", prev);
        row(Node::timeline, Qt::Key_Right, "Right", next);
        row(Node::timeline, Qt::Key_Select, "Select", repeat);
        row(Node::sentenceMode, Qt::Key_Up, "Up", focus(Node::timeline));
        row(Node::sentenceMode, Qt::Key_Down, "Down", none);
        row(Node::sentenceMode, Qt::Key_Left, "Left", none);
        row(Node::sentenceMode, Qt::Key_Right, "Right", focus(Node::prevButton));
        row(Node::sentenceMode, Qt::Key_Space, "Space", QStringLiteral("mode"));
        row(Node::prevButton, Qt::Key_Up, "Up", focus(Node::timeline));
        row(Node::prevButton, Qt::Key_Down, "Down", none);
        row(Node::prevButton, Qt::Key_Left, "Left", focus(Node::sentenceMode));
        row(Node::prevButton, Qt::Key_Right, "Right", focus(Node::playButton));
        row(Node::prevButton, Qt::Key_Return, "Enter", prev);
        row(Node::playButton, Qt::Key_Up, "Up", focus(Node::timeline));
        row(Node::playButton, Qt::Key_Down, "Down", none);
        row(Node::playButton, Qt::Key_Left, "Left", focus(Node::prevButton));
        row(Node::playButton, Qt::Key_Right, "Right", focus(Node::repeatButton));
        row(Node::playButton, Qt::Key_Return, "Enter", QStringLiteral("pause"));
        row(Node::playButton, Qt::Key_Enter, "Numpad Enter", QStringLiteral("pause"));
        row(Node::waveform, Qt::Key_Enter, "Numpad Enter", repeat);
        // Ten sentences at a time (three here: to the ends), first and last, from any control.
        const QString first = QStringLiteral("seek:1010"), last = next;
        // From the middle one of three sentences a jump of ten is limited at both ends, so it
        // reaches sentence 2 (5010) or sentence 0 (1010), the same targets as a single step.
        row(Node::waveform, Qt::Key_PageDown, "Page Down", last);
        row(Node::waveform, Qt::Key_PageUp, "Page Up", first);
        row(Node::timeline, Qt::Key_Home, "Home", first);
        row(Node::timeline, Qt::Key_End, "End", last);
        row(Node::playButton, Qt::Key_ChannelDown, "Channel Down", last);
        row(Node::sentenceMode, Qt::Key_ChannelUp, "Channel Up", first);
        // A key without a meaning here must neither reach the player nor move the focus.
        row(Node::playButton, Qt::Key_A, "A", none);
        row(Node::repeatButton, Qt::Key_Up, "Up", focus(Node::timeline));
        row(Node::repeatButton, Qt::Key_Down, "Down", none);
        row(Node::repeatButton, Qt::Key_Left, "Left", focus(Node::playButton));
        row(Node::repeatButton, Qt::Key_Right, "Right", focus(Node::nextButton));
        row(Node::repeatButton, Qt::Key_Space, "Space", repeat);
        row(Node::nextButton, Qt::Key_Up, "Up", focus(Node::timeline));
        row(Node::nextButton, Qt::Key_Down, "Down", none);
        row(Node::nextButton, Qt::Key_Left, "Left", focus(Node::repeatButton));
        row(Node::nextButton, Qt::Key_Right, "Right", none);
        row(Node::nextButton, Qt::Key_Return, "Enter", next);
    }

    // Each row starts from the same state, sentence 1 playing and the given control focused, sends
    // one key and compares the player's commands, the focus and the sentence mode with the
    // expected effect.
    void keyTable()
    {
        QFETCH(int, node);
        QFETCH(int, key);
        QFETCH(QString, effect);
        AudioSentencePage *page =
            openPage(audio(QStringLiteral("keys.mp3"), {{1.0, 2.0}, {2.5, 4.0}, {5.0, 6.0}}, QList<double>(50, 0.5)));
        QVERIFY(page);
        TestAudioPlayer *player = _players.last;
        page->playback()._playSentence(1);
        // Opening the page and _playSentence(1) have already sent commands to the player; they are
        // dropped so that the list holds just what the key causes.
        player->clearCommands();
        RemoteFocusControl *control = page->focusNode(Node(node));
        control->setFocus();
        QCOMPARE(QApplication::focusWidget(), control);
        const bool modeBefore = page->playback().sentenceMode();
        // Qt reports the Enter of the number pad as Key_Enter with the keypad modifier, unlike the
        // main Key_Return, so the event is built the same way.
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        // Where the arrow navigation alone would take the focus.
        QWidget *byDefault = nullptr;
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right) {
            const auto direction = key == Qt::Key_Up     ? DirectionalFocus::Direction::up
                                 : key == Qt::Key_Down   ? DirectionalFocus::Direction::down
                                 : key == Qt::Key_Left   ? DirectionalFocus::Direction::left
                                                         : DirectionalFocus::Direction::right;
            // Worked out before the key is sent, while the focus is still on the control;
            // afterwards the answer would be that of another starting point. Stays null for a key
            // that is no arrow or when nothing lies in that direction.
            byDefault = DirectionalFocus::findNeighbour(page, control, direction);
        }
        // The event is given to the control itself. If the control ignores it, QApplication passes
        // it on to the parent widgets, which is how a "none" arrow still gets to the arrow
        // navigation.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        // The control's own answer: consumed or passed on.
        QApplication::sendEvent(control, &press);
        // The press may have moved the focus, and a real release goes to the widget that has the
        // focus by then, so the receiver is looked up again.
        QApplication::sendEvent(QApplication::focusWidget(), &release);

        QStringList commands;
        // A seek is recorded together with its target, other commands by name, which gives the
        // same notation as the table's effects.
        for (const auto &c : player->commands())
            commands << (c.name == QLatin1String("seek") ? QStringLiteral("seek:%1").arg(c.positionMs) : c.name);
        if (effect.startsWith(QLatin1String("focus:"))) {
            QCOMPARE(QApplication::focusWidget()->objectName(), effect.mid(6));
            QVERIFY(commands.isEmpty());
        } else if (effect.startsWith(QLatin1String("seek:"))) {
            // The exact list matters: one seek, then play, and nothing else. The seek goes 10 ms
            // past the sentence's start, for example 2500 + 10 for repeating sentence 1.
            QCOMPARE(commands, (QStringList{effect, QStringLiteral("play")}));
            QCOMPARE(QApplication::focusWidget(), control);
        } else if (effect == QLatin1String("pause")) {
            QCOMPARE(commands, QStringList{QStringLiteral("pause")});
        } else if (effect == QLatin1String("mode")) {
            // Playback and the visible switch are both checked, since the key has to change the
            // mode and the switch has to show it.
            QCOMPARE(page->playback().sentenceMode(), !modeBefore);
            QVERIFY(page->sentenceModeSwitch()->isChecked() == !modeBefore);
        } else {
            // Not the control's key: nothing played, and the focus went where the arrow
            // navigation takes it (or stayed).
            QVERIFY2(commands.isEmpty(), qPrintable(commands.join(u',')));
            QCOMPARE(page->playback().sentenceMode(), modeBefore);
            QCOMPARE(QApplication::focusWidget(), byDefault ? byDefault : static_cast<QWidget *>(control));
        }
    }

    // Driven only by keys sent to whatever has the focus in the shown window: the screen opens
    // on the waveform, whose Left and Right step sentences at once; the counter and the
    // waveform's highlighted bars follow the current sentence; the first Down goes to the
    // timeline, not up to the back arrow.
    void opensReadyForTheRemote()
    {
        // No setFocus call appears in this case: the focus has to be right from the opening and
        // from the keys alone.
        AudioSentencePage *page =
            openPage(audio(QStringLiteral("remote.mp3"), {{1.0, 2.0}, {2.5, 4.0}, {5.0, 6.0}}, QList<double>(80, 0.5)));
        QVERIFY(page);
        QVERIFY(page->isVisible());
        QCOMPARE(QApplication::focusWidget(), page->focusNode(Node::waveform));
        QCOMPARE(page->counterLabel()->text(), QStringLiteral("第 1 句 / 共 3 句"));
        using Span = BigWaveformPainter::Span;
        QCOMPARE(page->waveformView()->painter().highlight(), std::optional<Span>(Span{1000, 2000}));
        TestAudioPlayer *player = _players.last;
        player->clearCommands();
        zvtest::press(Qt::Key_Right);
        QCOMPARE(player->seeks(), QList<qint64>{2510});
        QCOMPARE(page->counterLabel()->text(), QStringLiteral("第 2 句 / 共 3 句"));
        // The highlight covers the sentence's own bounds, 2500 to 4000, while the seek went to
        // 2510.
        QCOMPARE(page->waveformView()->painter().highlight(), std::optional<Span>(Span{2500, 4000}));
        // 8 s over 80 peaks: bars 25 to 39 are sentence 1's.
        QVERIFY(page->waveformView()->painter().isHighlighted(30));
        // Each bar stands for 8000 / 80 = 100 ms. Bar 20 begins at 2000, in the silence between
        // the sentences, and bar 40 at 4000, exactly the end, which no longer belongs to the
        // sentence.
        QVERIFY(!page->waveformView()->painter().isHighlighted(20));
        QVERIFY(!page->waveformView()->painter().isHighlighted(40));
        zvtest::press(Qt::Key_End);
        QCOMPARE(page->counterLabel()->text(), QStringLiteral("第 3 句 / 共 3 句"));
        zvtest::press(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), page->focusNode(Node::timeline));
        zvtest::press(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), page->focusNode(Node::waveform));
    }

    // A failure names itself in the title; one Back leaves the screen.
    void failureTitleAndOneBack()
    {
        // An audio the player cannot open.
        _players.openFailure = QStringLiteral("broken audio");
        // The checks below return from the function when they fail; the guard clears the text even
        // then, so that later cases get players that open. It can wait until the end because the
        // player copies the text when it is created.
        const auto succeedAgain = qScopeGuard([this] { _players.openFailure.clear(); });
        AudioSentencePage *page = openPage(audio(QStringLiteral("broken.mp3"), {{1.0, 2.0}}, {0.5}));
        QVERIFY(page);
        QVERIFY(page->hasError());
        QVERIFY(page->errorMessage()->startsWith(QStringLiteral("初始化失败：")));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvSentenceTitle"))->text(), QStringLiteral("初始化失败"));
        QVERIFY(!page->counterLabel()->isVisible());
        // The arrow has the focus: OK on it, like Back (the navigator's one back request),
        // leaves at once.
        QCOMPARE(QApplication::focusWidget(), page->backButton());
        // Watches the page through its destruction; the plain pointer must not be used once the
        // key has been sent.
        QPointer<AudioSentencePage> guard(page);
        zvtest::press(Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard);
    }

    // A held key arrives as one press followed by repeats marked as such. The first steps to the
    // next sentence, the repeats do nothing.
    void heldKeysActOnce()
    {
        AudioSentencePage *page =
            openPage(audio(QStringLiteral("held.mp3"), {{1.0, 2.0}, {2.5, 4.0}, {5.0, 6.0}}, QList<double>(50, 0.5)));
        QVERIFY(page);
        page->focusNode(Node::waveform)->setFocus();
        _players.last->clearCommands();
        for (bool repeat : {false, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(page->focusNode(Node::waveform), &press);
            // The repeats have to be accepted although they do nothing: an ignored key would go on
            // to the parents, where the arrow navigation could take the focus away from the
            // waveform.
            QVERIFY(press.isAccepted());
        }
        // Had a repeat acted too, 5010 would follow for the third sentence.
        QCOMPARE(_players.last->seeks(), QList<qint64>{2510});
        QCOMPARE(QApplication::focusWidget(), page->focusNode(Node::waveform));
    }

    void focusLooks()
    {
        AudioSentencePage *page = openPage(audio(QStringLiteral("looks.mp3"), {{1.0, 2.0}}, QList<double>(50, 0.5)));
        QVERIFY(page);
        // It opens with the focus on the waveform, ringed in the focus colour.
        for (int i = 0; i < AudioSentencePage::nodeCount; ++i)
            QCOMPARE(page->isFocused(Node(i)), Node(i) == Node::waveform);
        const QImage ringed = page->focusNode(Node::waveform)->grab().toImage();
        bool ringShows = false;
        // The test does not fix how far the ring is set in from the edge, so it looks for the
        // colour anywhere in the first 16 columns at half height.
        for (int x = 0; x < 16 && !ringShows; ++x)
            ringShows = QColor(ringed.pixel(x, ringed.height() / 2)) == AppTheme::darkTheme().primary;
        QVERIFY(ringShows);
        RoundIconButton *play = page->button(Node::playButton);
        QCOMPARE(play->iconColor(), QColor(Qt::white));
        play->setFocus();
        QVERIFY(page->isFocused(Node::playButton));
        QCOMPARE(play->iconColor(), RemoteFocusControl::amber);
        // The pale pill fades in over 120 ms.
        QVERIFY(play->highlight() < 1.0);
        // Right after setFocus no events have run, so the fade cannot have finished; the waiting
        // comparison then runs the event loop until it has.
        QTRY_COMPARE(play->highlight(), 1.0);
        page->sentenceModeSwitch()->setFocus();
        QVERIFY(!page->isFocused(Node::playButton));
        QVERIFY(page->isFocused(Node::sentenceMode));
        QCOMPARE(page->sentenceModeSwitch()->labelColor(), RemoteFocusControl::amber);
        QTRY_COMPARE(play->highlight(), 0.0);
        QCOMPARE(play->iconColor(), QColor(Qt::white));
        // The areas turn dark grey while focused.
        page->focusNode(Node::timeline)->setFocus();
        QVERIFY(page->isFocused(Node::timeline));
        const QImage shot = page->focusNode(Node::timeline)->grab().toImage();
        // A pixel near the corner shows the area's background, away from its contents in the
        // middle.
        QCOMPARE(QColor(shot.pixel(2, 2)), FocusArea::focusedColor);
        const QImage other = page->focusNode(Node::waveform)->grab().toImage();
        QCOMPARE(QColor(other.pixel(2, 2)), QColor(Qt::black));
        // The play button's icon follows the player.
        QCOMPARE(play->icon(), RoundIconButton::Icon::pause);
        // The double is paused directly and not through the button, so the icon can change only by
        // listening to the player.
        _players.last->pause();
        QCOMPARE(play->icon(), RoundIconButton::Icon::play);
    }

    void pointer()
    {
        AudioSentencePage *page =
            openPage(audio(QStringLiteral("pointer.mp3"), {{1.0, 2.0}, {4.0, 6.0}}, QList<double>(50, 0.5)));
        QVERIFY(page);
        TestAudioPlayer *player = _players.last;
        player->clearCommands();
        // A click right on a tick reaches the slider under it: 4 s of 8.
        TimelineRow *row = page->timelineRow();
        // The second sentence starts at 4 s of 8, so its tick is at half the width of the layer.
        // The point is in the row's coordinates and is mapped into the slider's for the click.
        const QPoint tick(row->ticks()->x() + row->ticks()->width() / 2, row->height() / 2);
        QTest::mouseClick(row->ticks(), Qt::LeftButton, {}, QPoint(row->ticks()->width() / 2, row->height() / 2));
        QCOMPARE(player->seeks().size(), 0); // the layer itself takes nothing...
        QTest::mouseClick(row->slider(), Qt::LeftButton, {}, row->slider()->mapFrom(row, tick));
        const QList<qint64> seeks = player->seeks();
        QCOMPARE(seeks.size(), 1);
        // One pixel of the track stands for 8000 / width ms, so the click can be off by that much;
        // the 1 makes up for the whole-number division. On a width of 1600 that allows 6 ms.
        QVERIFY2(qAbs(seeks.first() - 4000) <= 8000 / row->ticks()->width() + 1, qPrintable(QString::number(seeks.first())));
        // childAt() passes over widgets that are transparent for the mouse, so a real click at the
        // tick finds the slider although the layer lies over it.
        QCOMPARE(row->childAt(tick), static_cast<QWidget *>(row->slider()));
        // Clicks on the controls act without taking the focus.
        player->clearCommands();
        QTest::mouseClick(page->button(Node::nextButton), Qt::LeftButton);
        // The second sentence starts at 4000, and the jump to it adds the usual 10 ms.
        QCOMPARE(player->seeks(), QList<qint64>{4010});
        QVERIFY(!page->isFocused(Node::nextButton));
        SentenceModeSwitch *mode = page->sentenceModeSwitch();
        // Sentence mode is on when the screen opens, so a click on the box turns it off; the later
        // click on the label must leave it off.
        QTest::mouseClick(mode, Qt::LeftButton, {}, mode->checkBoxRect().center());
        QVERIFY(!page->playback().sentenceMode());
        QVERIFY(!mode->isChecked());
        // The label itself is no check box.
        QTest::mouseClick(mode, Qt::LeftButton, {}, QPoint(mode->width() - 4, mode->height() / 2));
        QVERIFY(!page->playback().sentenceMode());
    }

    // Between two reports of the player, the waveform and the slider move on with the clock.
    void followsTheAudioBetweenReports()
    {
        // The clock is replaced by the variable now, so the position between two reports depends
        // on what the test adds to it and not on the speed of the machine.
        AudioSentencePage *page =
            openPage(audio(QStringLiteral("frames.mp3"), {{0.0, 6.0}}, QList<double>(800, 0.5)));
        QVERIFY(page);
        qint64 now = 0;
        page->playback().setClock([&now] { return now; });
        TestAudioPlayer *player = _players.last;
        // The report ties position 1000 to clock time 0. From then on the shown position is 1000
        // plus what the clock has advanced, so 50 ms later it is 1050, or 1.05 on the slider,
        // which counts in seconds.
        player->reportPosition(1000);
        QVERIFY(page->isFollowingFrames());
        QCOMPARE(page->waveformView()->painter().positionMs(), qint64(1000));
        const int painted = page->waveformView()->paintCount();
        // 8 s over 800 peaks: one peak every 10 ms, so each frame scrolls the waveform.
        now += 50;
        QTRY_COMPARE(page->waveformView()->painter().positionMs(), qint64(1050));
        QCOMPARE(page->timelineRow()->slider()->value(), 1.05);
        QTRY_VERIFY(page->waveformView()->paintCount() > painted);
        // Paused: no frame clock, the picture stays at the player's position.
        player->pause();
        QVERIFY(!page->isFollowingFrames());
        player->reportPosition(1060);
        // If the clock still counted while paused, the waveform would move on to 1560; the short
        // wait gives any frame still running the time to show that.
        now += 500;
        QTest::qWait(50);
        QCOMPARE(page->waveformView()->painter().positionMs(), qint64(1060));
        // The clock refers to the local variable now, while the page stays open until cleanup, so
        // the clock is taken out before the variable goes.
        page->playback().setClock({});
    }

    // Bedtime during the pause for saying a sentence after the audio: the repeats end with it,
    // so the audio does not start again once the pause is over.
    void sleepTimerEndsTheRepeats()
    {
        AudioSentencePage *page =
            openPage(audio(QStringLiteral("bedtime.mp3"), {{0.0, 3.0}, {4.0, 5.0}}, QList<double>(600, 0.5)));
        QVERIFY(page);
        TestAudioPlayer *player = _players.last;
        SentencePlayback &playback = page->playback();
        qint64 now = 0;
        playback.setClock([&now] { return now; });
        // The clock refers to a local variable, and the page outlives this function, so the guard
        // takes it out on every way out, a failed check included.
        auto restoreClock = qScopeGuard([&playback] { playback.setClock({}); });
        // Three repeats, with the pause for speaking after each playing. The pause is the critical
        // moment: the player is already silent, so stopping the player alone would not prevent the
        // next repeat.
        playback.setRepeat(3, true);
        playback._playSentence(0);
        QTRY_VERIFY(player->isPlaying());
        // A report once the audio has had time to get there.
        now += 10000;
        // 3000 is the end of sentence 0; this report is what ends the playing and begins the
        // pause.
        player->reportPosition(3000);
        QVERIFY(playback.isInShadowingPause());
        QVERIFY(!player->isPlaying());
        SleepTimer &timer = page->playbackSession()->sleepTimer();
        // The shortened timing lets the fifteen-minute choice run out within the few seconds the
        // next check waits. A choice that has returned to off is the sign that the timer has
        // fired.
        timer.setTiming(SleepTimer::Timing{1, 0});
        timer.setChoice(SleepTimer::Choice::minutes15);
        QTRY_COMPARE(timer.choice(), SleepTimer::Choice::off);
        QVERIFY(!playback.isInShadowingPause());
        // Real time, a little more than the 3 s the sentence lasts, so that a repeat still pending
        // would have started the player by now.
        QTest::qWait(3200);
        QVERIFY(!player->isPlaying());
        QCOMPARE(playback.repeatsLeft(), 0);
    }

    // The "⋮" is a real menu: a click opens it, and so does Menu held 0.6 s from a control
    // of the screen (first entry active); its "逐句播放" follows and sets the switch.
    void moreMenu()
    {
        AudioSentencePage *page = openPage(audio(QStringLiteral("menu.mp3"), {{1.0, 2.0}, {2.5, 4.0}}, {0.5, 0.4}));
        QVERIFY(page);
        auto *more = page->findChild<QToolButton *>(QStringLiteral("zvSentenceMore"));
        QVERIFY(more && more->isVisible());
        QMenu *menu = page->screenMenu()->menu();
        const bool mode = page->playback().sentenceMode();

        // The mouse.
        bool opened = false;
        // Started before the click, because opening a menu can run an event loop of its own and
        // hold up the click until the menu closes. The timer then fires inside that loop, notes
        // whether the menu was visible and closes it.
        QTimer::singleShot(300, menu, [menu, &opened] {
            opened = menu->isVisible();
            menu->close();
        });
        QTest::mouseClick(more, Qt::LeftButton);
        QTRY_VERIFY(opened);
        if (menu->isVisible())
            menu->close();
        QTRY_VERIFY(!menu->isVisible());
        // Its own entry first, then the listening preferences.
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("逐句播放"));
        QVERIFY(menu->findChild<QMenu *>(QStringLiteral("zvMenuSpeed")));

        // The remote: Menu held on the waveform.
        page->window()->activateWindow();
        // Keyboard focus exists in the active window alone, and the mouse menu may have taken
        // activation away, so the window has to be active again before focus is set and compared.
        QVERIFY(QTest::qWaitForWindowActive(page->window()));
        page->focusNode(Node::waveform)->setFocus();
        QTRY_COMPARE(zvtest::focused(), page->focusNode(Node::waveform));
        // A press without a release is a held key; the wait that follows covers the holding time
        // until the menu appears.
        QTest::keyPress(zvtest::focused(), Qt::Key_Menu);
        QTRY_VERIFY(menu->isVisible());
        // The open menu has taken over the keyboard, so the release goes to whatever receives keys
        // now and not to the waveform. It must not close the menu that the same key opened.
        QTest::keyRelease(zvtest::keyTarget(), Qt::Key_Menu);
        QVERIFY(menu->isVisible());
        QAction *entry = menu->activeAction();
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("逐句播放"));
        // The tick has to match the mode at opening; Return on the active entry then reverses it,
        // and closing the menu gives the focus back to the waveform.
        QCOMPARE(entry->isChecked(), mode);
        zvtest::press(Qt::Key_Return);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(page->playback().sentenceMode(), !mode);
        QTRY_COMPARE(zvtest::focused(), page->focusNode(Node::waveform));
        // A short press opens nothing.
        zvtest::press(Qt::Key_Menu);
        // Longer than the 0.6 s of a hold, so a hold timer that the early release failed to stop
        // would have opened the menu by now.
        QTest::qWait(700);
        QVERIFY(!menu->isVisible());
    }

    void backArrowClosesTheScreen()
    {
        AudioSentencePage *page = openPage(audio(QStringLiteral("back.mp3"), {{1.0, 2.0}}, {0.5}));
        QVERIFY(page);
        QPointer<AudioSentencePage> guard(page);
        // Taken before the key, like the guard on the page, to show that closing the screen
        // destroys the player too and leaves none playing in the background.
        QPointer<TestAudioPlayer> player = _players.last;
        page->backButton()->setFocus();
        zvtest::press(Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard);
        QVERIFY(!player); // released with the screen
    }
};

// The test class with Q_OBJECT is defined in this .cpp, so the generated moc code is included
// after it, where the full class is known.
ZV_TEST_MAIN(TestSentencePlayerView)
#include "test_sentence_player_view.moc"
