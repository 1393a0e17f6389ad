// The open reader driven by hand and by the audio: the position-to-page map, the guards that
// keep the two directions from driving each other, the key map with its OK/Menu guard, taps,
// the wheel, relative seeks and the visit to the sync editor. The audio player is a double
// that reports positions on command; the pages are real PDFs rendered by the real renderer.

#include "support/reader_window.h"
#include "support/test_audio_player.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "data/sources/source_backends.h"
#include "pages/reader/page_render_cache.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/seek_slider.h"
#include "widgets/navigator.h"
#include "widgets/paging_view.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <limits>
#include <memory>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Replaces the reader's sync table the way a loaded sync file does (entries in start order).
void setSync(ReaderPage *page, QList<SyncFile::PageSync> pages)
{
    std::stable_sort(pages.begin(), pages.end(),
                     [](const SyncFile::PageSync &a, const SyncFile::PageSync &b) { return a.startMs < b.startMs; });
    page->setSyncPages(pages);
}

// A value picked on the audio bar's slider.
void slide(ReaderPage *page, int value)
{
    emit page->findChild<SeekSlider *>()->valueChosen(value);
}

// The overflow menu's "编辑同步文件".
void chooseEditSync(ReaderPage *page)
{
    page->findChild<QToolButton *>(QStringLiteral("zvReaderMenuButton"))->menu()->actions().first()->trigger();
}

QList<SyncFile::PageSync> everyPageAt(int pages, qint64 stepMs)
{
    QList<SyncFile::PageSync> list;
    for (int p = 1; p <= pages; ++p)
        list.append({p, (p - 1) * stepMs});
    return list;
}

// One key event as a remote sends it: d = down, r = repeat, u = up, each at a time in ms.
struct KeyStep {
    char kind;
    int atMs;
};

QList<KeyStep> parseSteps(const QString &text)
{
    QList<KeyStep> steps;
    for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        steps.append({char(token.at(0).toLatin1()), token.mid(1).toInt()});
    return steps;
}

} // namespace

class TestReaderControls : public QObject {
    Q_OBJECT

    std::unique_ptr<QStackedWidget> _stack;
    std::shared_ptr<BookOpener> _opener = std::make_shared<BookOpener>(std::make_shared<SourceBackends>());
    RouteObserver _observer;
    Navigator *_nav = nullptr;
    QTemporaryDir _dir;
    QPointer<TestAudioPlayer> _player;
    qint64 _nowUs = 0;

    // Opens a local book of `pages` pages with (optionally) an audio file beside it, in a
    // window of the given size, and waits until it is open (and the audio ready).
    ReaderPage *openBook(QSize window, int pages, bool withAudio, QString name = {},
                         std::optional<qint64> durationMs = 60000)
    {
        if (name.isEmpty())
            name = QStringLiteral("Book%1%2").arg(pages).arg(withAudio ? QStringLiteral("a") : QStringLiteral("n"));
        const QString folder = _dir.filePath(name);
        QDir().mkpath(folder);
        const QString pdf = QDir(folder).filePath(name + QStringLiteral(".pdf"));
        if (!QFileInfo::exists(pdf))
            zvtest::writePictureBook(pdf, pages);
        if (withAudio)
            writeFile(QDir(folder).filePath(name + QStringLiteral(".mp3")), "not decoded by the test player");
        _stack->resize(window);
        QTest::qWait(20);
        _durationOnOpen = durationMs;
        const QVariant argument = QVariant::fromValue(
            ReaderPageArgs{zvtest::localFolderSource(folder, 7), QLatin1Char('/') + name + QStringLiteral(".pdf"), name});
        QCoro::Task<QVariant> pushed = _nav->push(AppRoutes::reader, argument);
        Q_UNUSED(pushed);
        auto *page = qobject_cast<ReaderPage *>(_nav->currentRoute()->page());
        if (!page)
            return nullptr;
        page->setClock([this] { return _nowUs; });
        QSignalSpy finished(page, &ReaderPage::openingFinished);
        if (!finished.wait(60000) || page->loadFailed())
            return nullptr;
        if (withAudio && !QTest::qWaitFor([&] { return page->audioReady(); }, 10000))
            return nullptr;
        QTest::qWait(30);
        return page;
    }

    std::optional<qint64> _durationOnOpen;

    PagingView *shownView(ReaderPage *page)
    {
        return page->isWide() ? page->spreadView() : page->singlePageView();
    }

    // Lets the page views finish their moves.
    bool settle(ReaderPage *page)
    {
        return QTest::qWaitFor([&] { return !page->singlePageView()->isAnimating() && !page->spreadView()->isAnimating(); },
                               5000);
    }

    // Shows page n by hand on an upright screen, with no audio following.
    void goToPage(ReaderPage *page, int n)
    {
        page->singlePageView()->jumpToItem(n - 1);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), n);
    }

    // Whether the event ended accepted (consumed) after it went up the widget chain.
    bool sendKey(ReaderPage *page, int key, QEvent::Type type, bool autoRepeat)
    {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(page->bookView(), &event);
        return event.isAccepted();
    }

    // Plays a key sequence; returns whether each step was consumed.
    QList<bool> playKeys(ReaderPage *page, int key, const QString &steps, const std::function<void()> &afterEach = {})
    {
        QList<bool> consumed;
        const qint64 base = _nowUs;
        for (const KeyStep &step : parseSteps(steps)) {
            _nowUs = base + qint64(step.atMs) * 1000;
            bool handled = false;
            if (step.kind == 'd') {
                handled = sendKey(page, key, QEvent::KeyPress, false);
            } else if (step.kind == 'r') {
                sendKey(page, key, QEvent::KeyRelease, true);
                handled = sendKey(page, key, QEvent::KeyPress, true);
            } else {
                handled = sendKey(page, key, QEvent::KeyRelease, false);
            }
            consumed.append(handled);
            if (afterEach)
                afterEach();
        }
        return consumed;
    }

    int seekCount() const { return _player ? int(_player->seeks().size()) : 0; }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void init()
    {
        _stack = std::make_unique<QStackedWidget>();
        _nowUs = qint64(3600) * 1000 * 1000;
        const auto makeReader = [this] {
            return new ReaderPage(_opener, nullptr, [this](QObject *parent) -> AudioPlayer * {
                auto *player = new TestAudioPlayer(parent);
                player->setDurationOnOpen(_durationOnOpen);
                _player = player;
                return player;
            });
        };
        QHash<QString, RouteFactory> routes{
            {AppRoutes::home, [] { return new RoutePage; }},
            {AppRoutes::reader, makeReader},
            {AppRoutes::syncManager, [] { return new RoutePage; }},
        };
        _nav = new Navigator(_stack.get(), routes, &_observer, _stack.get());
        QCoro::Task<QVariant> home = _nav->push(AppRoutes::home);
        Q_UNUSED(home);
        _stack->resize(600, 900);
        _stack->show();
        QVERIFY(QTest::qWaitForWindowExposed(_stack.get()));
    }

    void cleanup()
    {
        _stack.reset();
        _nav = nullptr;
    }

    // Upright: the audio moves the view without being sought, and a page turned by hand moves
    // the audio to that page's start (or leaves it, when the page has no entry).
    void uprightAudioAndHandTurns()
    {
        ReaderPage *page = openBook(QSize(600, 900), 8, true);
        QVERIFY(page);
        QVERIFY(!page->isWide());
        QVERIFY(_player->isPlaying());
        setSync(page, {{1, 0}, {2, 1000}, {3, 2000}, {4, 3000}, {5, 5000}, {7, 8000}});
        goToPage(page, 4);
        QCOMPARE(_player->seeks(), QList<qint64>{3000}); // the jump by hand sought page 4's start
        _player->clearCommands();

        // The audio reaches page 5: the view moves, the audio is not sought.
        QSignalSpy reports(page->singlePageView(), &PagingView::currentItemChanged);
        _player->reportPosition(5000);
        QVERIFY(page->singlePageView()->isAnimating());
        QCOMPARE(page->currentPage(), 5);
        QVERIFY(settle(page));
        QCOMPARE(page->singlePageView()->position(), 4.0);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(seekCount(), 0);
        QVERIFY(!page->pageChangeFromSync());
        QCOMPARE(page->lastSyncedPage(), std::nullopt);

        // By hand back to 4 and forward to 5: the audio goes to 5000.
        page->turnPage(false);
        QVERIFY(settle(page));
        QCOMPARE(_player->seeks().last(), qint64(3000));
        page->turnPage(true);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 5);
        QCOMPARE(_player->seeks().last(), qint64(5000));

        // Page 6 has no entry: the audio stays; the next report (still page 5) brings the
        // view back to page 5.
        _player->clearCommands();
        page->turnPage(true);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 6);
        QCOMPARE(seekCount(), 0);
        _player->reportPosition(5200);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 5);
        QCOMPARE(seekCount(), 0);

        // Positions reported while paused turn nothing.
        _player->pause();
        _player->reportPosition(8000);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 5);
    }

    // A page the audio asked for last is not asked for again until a report names it; a page
    // the view cannot show leaves no mark behind that would swallow the next turn by hand.
    void lastSyncedPageStopsRepeatedRequests()
    {
        ReaderPage *page = openBook(QSize(600, 900), 10, true);
        QVERIFY(page);
        setSync(page, {{1, 0}, {2, 3000}, {12, 4000}, {3, 9000}});
        _player->reportPosition(4500);
        QCOMPARE(page->currentPage(), 1); // page 12 does not exist: nothing moves
        QCOMPARE(page->lastSyncedPage(), std::optional<int>(12));
        QVERIFY(!page->pageChangeFromSync());
        _player->reportPosition(5000);
        QCOMPARE(page->currentPage(), 1);
        QCOMPARE(page->lastSyncedPage(), std::optional<int>(12));
        _player->clearCommands();
        page->turnPage(true); // by hand: the audio follows
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 2);
        QCOMPARE(_player->seeks(), QList<qint64>{3000});
        _player->reportPosition(9500);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 3);
    }

    // Wide: the audio entering the right page of the shown spread moves nothing; entering the
    // next spread moves the view there without seeking; a hand turn seeks the left page's start.
    void wideSpreadsFollowTheAudio()
    {
        ReaderPage *page = openBook(QSize(1200, 700), 5, true);
        QVERIFY(page);
        QVERIFY(page->isWide());
        const QList<Spread> expected{{1, std::nullopt}, {2, 3}, {4, 5}};
        QCOMPARE(page->spreads(), expected);
        setSync(page, everyPageAt(5, 1000));
        page->spreadView()->jumpToItem(1);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 2);
        QCOMPARE(page->currentSpreadIndex(), 1);
        _player->clearCommands();

        QSignalSpy reports(page->spreadView(), &PagingView::currentItemChanged);
        _player->reportPosition(2100); // page 3, the right page of the spread shown
        QCOMPARE(page->currentPage(), 3);
        QVERIFY(!page->spreadView()->isAnimating());
        QCOMPARE(page->spreadView()->position(), 1.0);
        QVERIFY(!page->pageChangeFromSync()); // no report will come for a view that did not move
        _player->reportPosition(2500);
        _player->reportPosition(2900);
        QCOMPARE(page->currentPage(), 3);
        QCOMPARE(reports.size(), 0);

        _player->reportPosition(3100); // page 4
        QVERIFY(page->spreadView()->isAnimating());
        QVERIFY(settle(page));
        QCOMPARE(page->currentSpreadIndex(), 2);
        QCOMPARE(page->currentPage(), 4);
        QCOMPARE(seekCount(), 0);

        // By hand: back to (2, 3) seeks page 2's start; forward to (4, 5) seeks page 4's.
        page->turnPage(false);
        QVERIFY(settle(page));
        QCOMPARE(page->currentSpreadIndex(), 1);
        QCOMPARE(_player->seeks(), QList<qint64>{1000});
        page->turnPage(true);
        QVERIFY(settle(page));
        QCOMPARE(_player->seeks(), (QList<qint64>{1000, 3000}));

        // Only page 5 has an entry: turning to (4, 5) leaves the audio where it is.
        setSync(page, {{1, 0}, {5, 4000}});
        page->turnPage(false);
        QVERIFY(settle(page));
        _player->clearCommands();
        page->turnPage(true);
        QVERIFY(settle(page));
        QCOMPARE(page->currentSpreadIndex(), 2);
        QCOMPARE(seekCount(), 0);
    }

    // Opening renders the first two spreads (pages 2 and 3 for half the width); on an upright
    // screen page 2 then shows at once from that picture and is rendered again to fill the
    // screen, in place, without a blank frame.
    void halfWidthPageIsRenderedAgainForTheWholeScreen()
    {
        ReaderPage *page = openBook(QSize(600, 900), 5, false);
        QVERIFY(page);
        PageRenderCache *cache = page->renderCache();
        QTRY_VERIFY(cache->cached(2) && cache->cached(3));
        QCOMPARE(cache->cached(2)->width, 300);
        const QList<int> order = cache->cachedPages();
        QSignalSpy frames(page->singlePageView(), &PagingView::framePainted);
        goToPage(page, 2);
        QTRY_COMPARE(cache->cached(2)->width, 600);
        QCOMPARE(cache->cached(2)->height, 800);
        QCOMPARE(cache->cachedPages().mid(0, order.size()), order); // replaced in place
        QVERIFY(!frames.isEmpty());
        // A page already sharp enough is not rendered again.
        const int jobs = cache->renderJobCount();
        QVERIFY(!cache->refinePageImage(2, 900, 600));
        QVERIFY(!cache->refinePageImage(2, 900, 300)); // larger than a half-width box needs
        QTest::qWait(100);
        QCOMPARE(cache->renderJobCount(), jobs);
    }

    // Paging through a long book keeps only the pictures of the pages around the one shown.
    void pagingKeepsFewPictures()
    {
        ReaderPage *page = openBook(QSize(600, 900), 24, false);
        QVERIFY(page);
        for (int p = 2; p <= 24; ++p) {
            page->singlePageView()->jumpToItem(p - 1);
            QTRY_VERIFY(page->renderCache()->cached(p));
            page->singlePageView()->repaint();
        }
        QCOMPARE(page->currentPage(), 24);
        QVERIFY2(page->shownImageCount() <= 5,
                 qPrintable(QString::number(page->shownImageCount())));
        QVERIFY(page->renderCache()->cachedPages().size() <= PageRenderCache::kCapacity);
    }

    void turnsStopAtTheEnds_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("upright") << QSize(600, 900);
        QTest::newRow("wide") << QSize(1200, 700);
    }

    void turnsStopAtTheEnds()
    {
        QFETCH(QSize, window);
        ReaderPage *page = openBook(window, 5, true);
        QVERIFY(page);
        setSync(page, everyPageAt(5, 1000));
        _player->clearCommands();
        page->turnPage(false);
        QVERIFY(!shownView(page)->isAnimating());
        QCOMPARE(page->currentPage(), 1);
        const int last = page->isWide() ? 2 : 4;
        shownView(page)->jumpToItem(last);
        QVERIFY(settle(page));
        _player->clearCommands();
        page->turnPage(true);
        QVERIFY(!shownView(page)->isAnimating());
        QCOMPARE(shownView(page)->position(), double(last));
        QCOMPARE(seekCount(), 0);
    }

    // The slider: moving into the page shown still marks the next report as the audio's; a
    // move across several pages seeks each page passed after the first, ending on the last.
    void sliderDrivesThePages()
    {
        ReaderPage *page = openBook(QSize(600, 900), 8, true);
        QVERIFY(page);
        setSync(page, everyPageAt(8, 1000));
        _player->pause();
        goToPage(page, 2);
        _player->clearCommands();

        slide(page, 1500); // page 2, shown already: the view stays
        QCOMPARE(_player->seeks(), QList<qint64>{1500});
        QVERIFY(!page->pageChangeFromSync());
        page->turnPage(true); // a turn by hand still moves the audio
        QVERIFY(settle(page));
        QCOMPARE(_player->seeks(), (QList<qint64>{1500, 2000}));
        goToPage(page, 2);
        _player->clearCommands();

        QSignalSpy reports(page->singlePageView(), &PagingView::currentItemChanged);
        slide(page, 6200); // page 7
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 7);
        QCOMPARE(reports.size(), 5); // 3, 4, 5, 6, 7
        QCOMPARE(_player->seeks(), (QList<qint64>{6200, 3000, 4000, 5000, 6000}));
        QCOMPARE(_player->position(), qint64(6000));
        QVERIFY(!_player->isPlaying()); // a paused player stays paused
    }

    // OK and Menu act on release, once per 200 ms, and only for a press this screen saw.
    void okAndMenuActOnRelease_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("actions");
        const int ok = Qt::Key_Return, menu = Qt::Key_Menu;
        QTest::newRow("OK twice within 150 ms acts once") << ok << "audio" << "d0 u40 d110 u150" << 1;
        QTest::newRow("OK 250 ms apart acts twice") << ok << "audio" << "d0 u10 d240 u260" << 2;
        QTest::newRow("OK exactly 200 ms after the last act") << ok << "audio" << "d0 u0 d150 u200" << 2;
        QTest::newRow("OK 199 ms after the last act") << ok << "audio" << "d0 u0 d150 u199" << 1;
        QTest::newRow("held OK acts once, on release") << ok << "audio" << "d0 r500 r530 r560 u600" << 1;
        QTest::newRow("OK released without its press") << ok << "audio" << "u0" << 0;
        QTest::newRow("OK pressed, not released") << ok << "audio" << "d0 r400" << 0;
        QTest::newRow("keypad Enter on the document toggles the bar") << int(Qt::Key_Enter) << "document" << "d0 u30"
                                                                      << 1;
        QTest::newRow("OK on the document, twice fast") << ok << "document" << "d0 u30 d60 u90" << 1;
        QTest::newRow("Menu twice within 150 ms acts once") << menu << "document" << "d0 u40 d110 u150" << 1;
        QTest::newRow("Menu 250 ms apart acts twice") << menu << "document" << "d0 u10 d240 u260" << 2;
        QTest::newRow("held Menu (short of a long press) acts once") << menu << "audio" << "d0 r300 r330 u400" << 1;
        QTest::newRow("Menu released without its press") << menu << "document" << "u0" << 0;
        QTest::newRow("Info is a Menu key") << int(Qt::Key_Info) << "document" << "d0 u20" << 1;
        QTest::newRow("F1 is a Menu key") << int(Qt::Key_F1) << "document" << "d0 u20" << 1;
    }

    void okAndMenuActOnRelease()
    {
        QFETCH(int, key);
        QFETCH(QString, area);
        QFETCH(QString, steps);
        QFETCH(int, actions);
        ReaderPage *page = openBook(QSize(600, 900), 3, true);
        QVERIFY(page);
        if (area == QLatin1String("audio")) {
            playKeys(page, Qt::Key_Down, QStringLiteral("d0 u10"));
            QCOMPARE(page->focusArea(), ReaderPage::FocusArea::audio);
            _nowUs += 1000 * 1000;
        }
        // Every act flips either the play state (OK on the audio bar) or the bar's visibility.
        int flips = 0;
        bool playing = _player->isPlaying();
        bool bar = page->audioBarVisible();
        const QList<bool> consumed = playKeys(page, key, steps, [&] {
            if (_player->isPlaying() != playing || page->audioBarVisible() != bar)
                ++flips;
            playing = _player->isPlaying();
            bar = page->audioBarVisible();
        });
        QCOMPARE(flips, actions);
        for (bool c : consumed)
            QVERIFY(c);
        if (key == Qt::Key_Return && area == QLatin1String("document"))
            QVERIFY(_player->isPlaying()); // OK on the document never pauses
    }

    // Arrows: the focus area decides what Left/Right do.
    void arrowKeys_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<bool>("withSync");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("endPage");
        QTest::addColumn<QList<qint64>>("seeks");
        const int right = Qt::Key_Right, left = Qt::Key_Left;
        QTest::newRow("document: held Right turns a page per repeat")
            << "document" << false << right << "d0 r40 r80 r120 u160" << 5 << QList<qint64>{};
        QTest::newRow("document with sync: each turn seeks its page")
            << "document" << true << right << "d0 r40 u80" << 3 << QList<qint64>{1000, 2000};
        QTest::newRow("audio bar with sync: held Right turns exactly one")
            << "audio" << true << right << "d0 r40 r80 r120 u160" << 2 << QList<qint64>{1000};
        QTest::newRow("audio bar without sync: held Right seeks 10 s per repeat")
            << "audio" << false << right << "d0 r40 r80 u120" << 1 << QList<qint64>{10000, 20000, 30000};
        QTest::newRow("audio bar without sync: Left at the start stays at 0")
            << "audio" << false << left << "d0 u40" << 1 << QList<qint64>{0};
    }

    void arrowKeys()
    {
        QFETCH(QString, area);
        QFETCH(bool, withSync);
        QFETCH(int, key);
        QFETCH(QString, steps);
        QFETCH(int, endPage);
        QFETCH(QList<qint64>, seeks);
        ReaderPage *page = openBook(QSize(600, 900), 8, true);
        QVERIFY(page);
        _player->pause();
        if (withSync)
            setSync(page, everyPageAt(8, 1000));
        if (area == QLatin1String("audio"))
            playKeys(page, Qt::Key_Up, QStringLiteral("d0 u10"));
        _player->clearCommands();
        const QList<bool> consumed = playKeys(page, key, steps);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), endPage);
        QCOMPARE(_player->seeks(), seeks);
        QVERIFY(consumed.first());
        QVERIFY(!consumed.last()); // an arrow's release is passed on
    }

    // Up/Down toggle the focus area; the bar shows with the focus and hides when the focus
    // leaves it unless the audio plays. Escape is left to the application.
    void focusAreaAndBackKey()
    {
        ReaderPage *page = openBook(QSize(600, 900), 3, true);
        QVERIFY(page);
        QVERIFY(_player->isPlaying());
        QCOMPARE(playKeys(page, Qt::Key_Down, QStringLiteral("d0 r40 u80")), (QList<bool>{true, true, false}));
        QCOMPARE(page->focusArea(), ReaderPage::FocusArea::audio);
        QVERIFY(page->audioBarVisible());
        QVERIFY(page->findChild<QFrame *>(QStringLiteral("zvReaderAudioBar"))->isVisible());
        playKeys(page, Qt::Key_Down, QStringLiteral("d0 u10"));
        QCOMPARE(page->focusArea(), ReaderPage::FocusArea::document);
        QVERIFY(page->audioBarVisible()); // playing: the bar stays

        _nowUs += 1000 * 1000;
        playKeys(page, Qt::Key_Down, QStringLiteral("d0 u10"));
        playKeys(page, Qt::Key_Return, QStringLiteral("d20 u40")); // pause
        QVERIFY(!_player->isPlaying());
        playKeys(page, Qt::Key_Down, QStringLiteral("d60 u70"));
        QCOMPARE(page->focusArea(), ReaderPage::FocusArea::document);
        QVERIFY(!page->audioBarVisible());
        QVERIFY(!page->findChild<QFrame *>(QStringLiteral("zvReaderAudioBar"))->isVisible());

        QCOMPARE(playKeys(page, Qt::Key_Escape, QStringLiteral("d0 u10")), (QList<bool>{false, false}));
        QCOMPARE(playKeys(page, Qt::Key_A, QStringLiteral("d0 u10")), (QList<bool>{false, false}));
    }

    // Without audio: Up moves the focus to the (hidden) bar, Left/Right try a seek that does
    // nothing, OK only flips the bar flag.
    void keysWithoutAudio()
    {
        ReaderPage *page = openBook(QSize(600, 900), 3, false);
        QVERIFY(page);
        QVERIFY(!page->audioReady());
        playKeys(page, Qt::Key_Up, QStringLiteral("d0 u10"));
        QCOMPARE(page->focusArea(), ReaderPage::FocusArea::audio);
        QVERIFY(!page->findChild<QFrame *>(QStringLiteral("zvReaderAudioBar"))->isVisible());
        playKeys(page, Qt::Key_Right, QStringLiteral("d20 u30"));
        QCOMPARE(page->currentPage(), 1);
        QCOMPARE(seekCount(), 0);
        const bool before = page->audioBarVisible();
        playKeys(page, Qt::Key_Return, QStringLiteral("d40 u50"));
        QCOMPARE(page->audioBarVisible(), !before);
        QVERIFY(!page->findChild<QFrame *>(QStringLiteral("zvReaderAudioBar"))->isVisible());
    }

    // Taps by fifths of the width, decided where the pointer goes down.
    void tapsByFifths_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("withAudio");
        QTest::addColumn<int>("endPage");
        QTest::addColumn<bool>("barToggled");
        QTest::newRow("399 turns back") << 399 << true << 1 << false;
        QTest::newRow("400 is the middle") << 400 << true << 2 << true;
        QTest::newRow("500 toggles the bar") << 500 << true << 2 << true;
        QTest::newRow("500 without audio does nothing") << 500 << false << 2 << false;
        QTest::newRow("600 is the middle") << 600 << true << 2 << true;
        QTest::newRow("601 turns forward") << 601 << true << 3 << false;
    }

    void tapsByFifths()
    {
        QFETCH(int, x);
        QFETCH(bool, withAudio);
        QFETCH(int, endPage);
        QFETCH(bool, barToggled);
        ReaderPage *page = openBook(QSize(1000, 1200), 4, withAudio, withAudio ? QStringLiteral("Tap") : QStringLiteral("TapSilent"));
        QVERIFY(page);
        QCOMPARE(page->width(), 1000);
        goToPage(page, 2);
        const bool bar = page->audioBarVisible();
        QTest::mouseClick(page->singlePageView(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 300));
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), endPage);
        QCOMPARE(page->audioBarVisible() != bar, barToggled);
    }

    void wheelTurnsPages()
    {
        ReaderPage *page = openBook(QSize(600, 900), 4, false);
        QVERIFY(page);
        PagingView *view = page->singlePageView();
        const auto wheel = [&](QPoint angle) {
            QWheelEvent event(QPointF(300, 300), view->mapToGlobal(QPointF(300, 300)), QPoint(), angle, Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &event);
            QVERIFY(settle(page));
        };
        wheel(QPoint(0, -120)); // scrolling down
        QCOMPARE(page->currentPage(), 2);
        wheel(QPoint(0, -120));
        QCOMPARE(page->currentPage(), 3);
        wheel(QPoint(0, 120));
        QCOMPARE(page->currentPage(), 2);
        wheel(QPoint(-120, 0)); // sideways: nothing
        QCOMPARE(page->currentPage(), 2);
    }

    void seeksRelative_data()
    {
        QTest::addColumn<std::optional<qint64>>("duration");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("delta");
        QTest::addColumn<qint64>("target");
        QTest::newRow("+10 s two seconds before the end") << std::optional<qint64>(60000) << qint64(58000) << qint64(10000)
                                                          << qint64(60000);
        QTest::newRow("-10 s at 4 s") << std::optional<qint64>(60000) << qint64(4000) << qint64(-10000) << qint64(0);
        QTest::newRow("+10 s in the middle") << std::optional<qint64>(60000) << qint64(20000) << qint64(10000)
                                             << qint64(30000);
        QTest::newRow("unknown duration goes to the start") << std::optional<qint64>() << qint64(20000)
                                                            << qint64(10000) << qint64(0);
    }

    void seeksRelative()
    {
        QFETCH(std::optional<qint64>, duration);
        QFETCH(qint64, position);
        QFETCH(qint64, delta);
        QFETCH(qint64, target);
        ReaderPage *page = openBook(QSize(600, 900), 2, true, QStringLiteral("Seek"), duration);
        QVERIFY(page);
        _player->reportPosition(position);
        // On the audio bar without a sync file, Right and Left seek 10 s.
        playKeys(page, Qt::Key_Down, QStringLiteral("d0 u10"));
        QCOMPARE(page->focusArea(), ReaderPage::FocusArea::audio);
        _player->clearCommands();
        QVERIFY(qAbs(delta) == 10000);
        playKeys(page, delta > 0 ? Qt::Key_Right : Qt::Key_Left, QStringLiteral("d0 u10"));
        QCOMPARE(_player->seeks(), QList<qint64>{target});
    }

    // A sync entry may start beyond the audio (or at an absurd time): a turn to that page
    // seeks to the audio's end at most, and the time column never shows more than the
    // duration, even when the player reports more.
    void syncBeyondTheAudio_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("pageTwoStart");
        QTest::addColumn<qint64>("seek");
        QTest::addColumn<QString>("positionText");
        QTest::addColumn<QString>("durationText");
        QTest::newRow("start inside the audio") << qint64(60000) << qint64(30000) << qint64(30000)
                                                << "00:30" << "01:00";
        QTest::newRow("start after the end") << qint64(15000) << qint64(50000) << qint64(15000)
                                             << "00:15" << "00:15";
        QTest::newRow("start exactly at the end") << qint64(15000) << qint64(15000) << qint64(15000)
                                                  << "00:15" << "00:15";
        QTest::newRow("largest 64-bit start") << qint64(60000) << std::numeric_limits<qint64>::max()
                                              << qint64(60000) << "01:00" << "01:00";
    }

    void syncBeyondTheAudio()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, pageTwoStart);
        QFETCH(qint64, seek);
        QFETCH(QString, positionText);
        QFETCH(QString, durationText);
        ReaderPage *page = openBook(QSize(600, 900), 3, true, QStringLiteral("Beyond"), duration);
        QVERIFY(page);
        _player->pause();
        setSync(page, {{1, 0}, {2, pageTwoStart}});
        _player->clearCommands();
        page->turnPage(true);
        QVERIFY(settle(page));
        QCOMPARE(page->currentPage(), 2);
        QCOMPARE(_player->seeks(), QList<qint64>{seek});
        const auto *position = page->findChild<QLabel *>(QStringLiteral("zvReaderPosition"));
        const auto *total = page->findChild<QLabel *>(QStringLiteral("zvReaderDuration"));
        // A player that reports the entry's own time still shows no more than the duration.
        _player->reportPosition(pageTwoStart);
        QCOMPARE(position->text(), positionText);
        QCOMPARE(total->text(), durationText);
    }

    void formatsDurations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0 s") << qint64(0) << "00:00";
        QTest::newRow("65 s") << qint64(65000) << "01:05";
        QTest::newRow("65.9 s") << qint64(65900) << "01:05";
        QTest::newRow("6000 s") << qint64(6000000) << "100:00";
    }

    void formatsDurations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(ReaderPage::_formatDuration(ms), text);
    }

    // The overlays: page indicator, the menu entry, the audio bar's time column.
    void showsOverlays()
    {
        ReaderPage *page = openBook(QSize(600, 900), 24, true, QStringLiteral("Long"));
        QVERIFY(page);
        goToPage(page, 3);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvReaderPageIndicator"))->text(), QStringLiteral("3 / 24"));
        auto *menuButton = page->findChild<QToolButton *>(QStringLiteral("zvReaderMenuButton"));
        QVERIFY(menuButton && menuButton->isVisible());
        QCOMPARE(menuButton->toolTip(), QStringLiteral("更多操作"));
        QList<QAction *> actions = menuButton->menu()->actions();
        QStringList texts;
        for (QAction *a : actions)
            texts << a->text();
        QCOMPARE(texts, (QStringList{QStringLiteral("编辑同步文件"), QStringLiteral("睡眠定时"), QStringLiteral("播放速度")}));
        _player->reportPosition(45000);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvReaderPosition"))->text(), QStringLiteral("00:45"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvReaderDuration"))->text(), QStringLiteral("01:00"));
        // The keyboard focus stays on the book.
        QCOMPARE(page->window()->focusWidget(), page->bookView());
    }

    // No audio: the editor is not opened, a dialog says why.
    void editSyncWithoutAudio()
    {
        ReaderPage *page = openBook(QSize(600, 900), 2, false, QStringLiteral("Mute"));
        QVERIFY(page);
        const int routes = _nav->routes().size();
        chooseEditSync(page);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = page->findChild<QMessageBox *>(QStringLiteral("zvReaderNoAudioDialog"))) != nullptr);
        QCOMPARE(box->windowTitle(), QStringLiteral("提示"));
        QCOMPARE(box->text(), QStringLiteral("没有音频文件"));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->buttons().first()->text(), QStringLiteral("确定"));
        QCOMPARE(_nav->routes().size(), routes);
        box->buttons().first()->click();
        QTRY_VERIFY(!page->findChild<QMessageBox *>(QStringLiteral("zvReaderNoAudioDialog")));
    }

    // Menu held 0.6 s opens the overflow menu with its first entry focused (the bar stays as
    // it was); Escape closes it and the keys are the reader's again; OK chooses the entry.
    // A short press still shows or hides the audio bar.
    void menuHeldOpensTheOverflowMenu()
    {
        ReaderPage *page = openBook(QSize(600, 900), 3, true, QStringLiteral("Held"));
        QVERIFY(page);
        _stack->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_stack.get()));
        QTRY_COMPARE(zvtest::focused(), page->bookView());
        auto *menu = page->findChild<QMenu *>(QStringLiteral("zvReaderMenu"));
        QVERIFY(menu);

        // Short: the bar flips, no menu.
        const bool bar = page->audioBarVisible();
        zvtest::press(Qt::Key_Menu);
        QCOMPARE(page->audioBarVisible(), !bar);
        QTest::qWait(700);
        QVERIFY(!menu->isVisible());
        _nowUs += 1000 * 1000;

        // Held: the menu opens while the key is down, with "编辑同步文件" active.
        QTest::keyPress(zvtest::focused(), Qt::Key_Menu);
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text(), QStringLiteral("编辑同步文件"));
        QTest::keyRelease(zvtest::keyTarget(), Qt::Key_Menu);
        QVERIFY(menu->isVisible());
        QCOMPARE(page->audioBarVisible(), !bar);
        zvtest::press(Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        QTRY_COMPARE(zvtest::focused(), page->bookView());
        _nowUs += 1000 * 1000;
        zvtest::press(Qt::Key_Menu);
        QCOMPARE(page->audioBarVisible(), bar);

        // Held again, then OK: the editor's route opens.
        _nowUs += 1000 * 1000;
        QTest::keyPress(zvtest::focused(), Qt::Key_Menu);
        QTRY_VERIFY(menu->isVisible());
        QTest::keyRelease(zvtest::keyTarget(), Qt::Key_Menu);
        zvtest::press(Qt::Key_Return);
        QTRY_COMPARE(_nav->currentRoute()->name(), AppRoutes::syncManager);
    }

    // The editor visit pauses the audio and, when the editor closes, finds a newly written
    // sync file (book without one) or reloads the existing one.
    void editSyncReloadsAfterTheEditor_data()
    {
        QTest::addColumn<bool>("hadSync");
        QTest::newRow("no sync file before") << false;
        QTest::newRow("sync file before") << true;
    }

    void editSyncReloadsAfterTheEditor()
    {
        QFETCH(bool, hadSync);
        const QString name = hadSync ? QStringLiteral("Edited") : QStringLiteral("Fresh");
        const QString folder = _dir.filePath(name);
        QDir().mkpath(folder);
        const QString syncFile = QDir(folder).filePath(name + QStringLiteral(".sync.json"));
        if (hadSync)
            writeFile(syncFile, R"({"sync":{"pages":[{"index":1,"startMs":0,"endMs":500}]}})");
        ReaderPage *page = openBook(QSize(600, 900), 3, true, name);
        QVERIFY(page);
        QCOMPARE(page->hasSync(), hadSync);
        QVERIFY(_player->isPlaying());

        zvtest::ConsoleCapture console;
        QSignalSpy done(page, &ReaderPage::syncEditFinished);
        chooseEditSync(page);
        QTRY_COMPARE(_nav->currentRoute()->name(), AppRoutes::syncManager);
        const QVariant argument = _nav->currentRoute()->argument();
        QVERIFY(argument.canConvert<ReaderPageArgs>());
        QCOMPARE(argument.value<ReaderPageArgs>().path, QLatin1Char('/') + name + QStringLiteral(".pdf"));
        QCOMPARE(argument.value<ReaderPageArgs>().title, std::optional<QString>(name));
        QVERIFY(!_player->isPlaying());

        // The editor saves new times and closes.
        writeFile(syncFile, R"({"sync":{"pages":[{"index":1,"startMs":0,"endMs":700},)"
                            R"({"index":2,"startMs":700,"endMs":1400},{"index":3,"startMs":1400,"endMs":2000}]}})");
        _nav->pop();
        QVERIFY(done.wait(10000));
        QVERIFY(page->hasSync());
        const QList<SyncFile::PageSync> expected{{1, 0}, {2, 700}, {3, 1400}};
        QCOMPARE(page->syncPages(), expected);
        QVERIFY2(console.contains(QStringLiteral("Reader: sync pages loaded, count=3")), qPrintable(console.text()));
        QCOMPARE(page->syncUri(), std::optional<QUrl>(QUrl::fromLocalFile(syncFile)));
        QVERIFY(!_player->isPlaying()); // the user resumes
    }

    // Closing the screen stops the audio.
    void closingStopsTheAudio()
    {
        ReaderPage *page = openBook(QSize(600, 900), 2, true, QStringLiteral("Close"));
        QVERIFY(page);
        QVERIFY(_player->isPlaying());
        QPointer<TestAudioPlayer> player = _player;
        QSignalSpy stopped(player.data(), &AudioPlayer::processingStateChanged);
        QPointer<ReaderPage> guard(page);
        _nav->pop();
        QTRY_VERIFY(!guard);
        QVERIFY(!player);
        QVERIFY(!stopped.isEmpty());
        QCOMPARE(stopped.last().first().value<AudioPlayer::ProcessingState>(), AudioPlayer::ProcessingState::idle);
    }
};

ZV_TEST_MAIN(TestReaderControls)
#include "test_reader_controls.moc"
