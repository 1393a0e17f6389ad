// End to end on the real audio player (silent output): a three-page book whose sync file
// starts the pages at 0, 1.5 and 3 s turns its pages by itself, and a page turned by hand
// moves the audio to that page's start.

#include "support/reader_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "widgets/navigator.h"
#include "widgets/paging_view.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <memory>

namespace {

} // namespace

class TestReaderPlayback : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _folder;

private slots:
    void initTestCase()
    {
        AudioBackend::initialize();
        QVERIFY(_dir.isValid());
        _folder = _dir.filePath(QStringLiteral("book"));
        const QString bookError = zvtest::writeThreePageSyncedBook(_folder);
        QVERIFY2(bookError.isEmpty(), qPrintable(bookError));
    }

    void pagesFollowTheAudio_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<QList<double>>("viewPositions"); // view position shown on pages 1, 2, 3
        QTest::newRow("upright, single pages") << QSize(600, 900) << QList<double>{0, 1, 2};
        QTest::newRow("wide, spreads (1) (2, 3)") << QSize(1200, 700) << QList<double>{0, 1, 1};
    }

    void pagesFollowTheAudio()
    {
        QFETCH(QSize, windowSize);
        QFETCH(QList<double>, viewPositions);
        QPointer<AudioPlayer> player;
        const ReaderPage::PlayerFactory silent = zvtest::silentMpvPlayer();
        zvtest::ReaderWindow window(windowSize, [&player, silent](QObject *parent) {
            player = silent(parent);
            return player.data();
        });
        QVERIFY(window.exposed());
        zvtest::ConsoleCapture console;
        ReaderPage *page = window.open(ReaderPageArgs{zvtest::localFolderSource(_folder, 3), QStringLiteral("/Three.pdf"),
                                                      std::nullopt});
        QVERIFY(page);
        QVERIFY(!page->loadFailed());
        QVERIFY2(console.contains(QStringLiteral("Reader: sync pages loaded, count=3")), qPrintable(console.text()));
        PagingView *view = page->isWide() ? page->spreadView() : page->singlePageView();
        QVERIFY(view->isVisible());

        // Playing by itself: the pages turn at 1.5 s and 3 s.
        QTRY_VERIFY_WITH_TIMEOUT(page->audioReady() && player && player->isPlaying(), 30000);
        QCOMPARE(page->currentPage(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(page->currentPage(), 2, 15000);
        QVERIFY(player->position() >= 1400);
        QTRY_COMPARE_WITH_TIMEOUT(view->position(), viewPositions.at(1), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(page->currentPage(), 3, 15000);
        QVERIFY(player->position() >= 2900);
        QTRY_COMPARE_WITH_TIMEOUT(view->position(), viewPositions.at(2), 5000);

        // By hand, paused: back one page (upright) or one spread (wide) moves the audio to
        // that page's start and leaves it paused.
        player->pause();
        QTRY_VERIFY(!player->isPlaying());
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
        QApplication::sendEvent(page->bookView(), &down);
        QApplication::sendEvent(page->bookView(), &up);
        const int expectedPage = page->isWide() ? 1 : 2;
        const qint64 expectedStart = page->isWide() ? 0 : 1500;
        QTRY_COMPARE_WITH_TIMEOUT(page->currentPage(), expectedPage, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(player->position(), expectedStart, 5000);
        QTest::qWait(300);
        QCOMPARE(player->position(), expectedStart);
        QVERIFY(!player->isPlaying());

        // Resumed, the audio goes on from there and the pages follow again.
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(page->currentPage(), 3, 15000);
        QVERIFY(player->position() >= 2900);

        // Leaving the screen stops the audio.
        window.navigator()->pop();
        QTRY_VERIFY(!player);
    }
};

ZV_TEST_MAIN(TestReaderPlayback)
#include "test_reader_playback.moc"
