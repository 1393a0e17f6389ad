// Listening preferences on the real audio player (libmpv, silent output): the sleep timer fades
// the audio out and pauses it (and OK during the fade keeps it going), the speed keeps the
// reader's page turns and the sentence player's stops at the audio's own positions, and a
// sentence plays as many times as the repeat says, with the shadowing pause between.

#include "support/reader_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "controllers/playback_session.h"
#include "controllers/sleep_timer.h"
#include "data/services/app_settings.h"
#include "pages/audio/sentence_playback.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "widgets/paging_view.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

namespace {

MpvAudioPlayer *silentPlayer(QObject *parent = nullptr)
{
    return new MpvAudioPlayer(MpvAudioPlayer::Options{QStringLiteral("null")}, parent);
}


} // namespace

class TestStoryPlayback : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _folder;
    QString _tone;

private slots:
    void initTestCase()
    {
        AudioBackend::initialize();
        QVERIFY(_dir.isValid());
        _folder = _dir.filePath(QStringLiteral("book"));
        const QString bookError = zvtest::writeThreePageSyncedBook(_folder);
        QVERIFY2(bookError.isEmpty(), qPrintable(bookError));
        _tone = QDir(_folder).filePath(QStringLiteral("Three.mp3"));
    }

    // A timed choice counts down, fades the volume over its last stretch and pauses.
    void sleepTimerFadesAndPauses()
    {
        std::unique_ptr<MpvAudioPlayer> player(silentPlayer());
        zvtest::await(player->openFile(_tone));
        // 15 "minutes" of 100 ms: 1.5 s, the last 0.8 s fading.
        SleepTimer timer(player.get(), SleepTimer::Timing{100, 800});
        QSignalSpy expired(&timer, &SleepTimer::expired);
        player->play();
        timer.setChoice(SleepTimer::Choice::minutes15);
        QVERIFY(timer.shownText().startsWith(QStringLiteral("⏾ 0:0")));
        QVERIFY(!timer.isFading());
        QCOMPARE(player->volume(), 1.0);

        QList<double> volumes;
        QElapsedTimer clock;
        clock.start();
        while (expired.isEmpty() && clock.elapsed() < 10000) {
            QTest::qWait(20);
            if (timer.isFading())
                volumes << player->volume();
            QVERIFY2(player->isPlaying() || !expired.isEmpty(), "paused before the timer ran out");
        }
        QCOMPARE(expired.count(), 1);
        // Seen fading: falling from near full to near silent, never rising.
        QVERIFY2(volumes.size() >= 5, qPrintable(QString::number(volumes.size())));
        QVERIFY(volumes.first() > 0.6);
        QVERIFY(*std::min_element(volumes.begin(), volumes.end()) < 0.3);
        for (int i = 1; i < volumes.size(); ++i)
            QVERIFY(volumes[i] <= volumes[i - 1]);
        // Then paused, the timer off, the volume back for the next play.
        QTRY_VERIFY(!player->isPlaying());
        QCOMPARE(timer.choice(), SleepTimer::Choice::off);
        QVERIFY(timer.shownText().isEmpty());
        QCOMPARE(player->volume(), 1.0);
        // It stays where it stopped (the last report after the pause may lag a little).
        QTest::qWait(300);
        const qint64 stoppedAt = player->position();
        QTest::qWait(500);
        QCOMPARE(player->position(), stoppedAt);
        QVERIFY(stoppedAt < 3000);
    }

    // "At the end of the book": nothing happens until the audio ends, and it is the timer's end.
    void sleepTimerAtEndOfBook()
    {
        std::unique_ptr<MpvAudioPlayer> player(silentPlayer());
        zvtest::await(player->openFile(_tone));
        SleepTimer timer(player.get(), SleepTimer::Timing{100, 800});
        QSignalSpy expired(&timer, &SleepTimer::expired);
        timer.setChoice(SleepTimer::Choice::endOfBook);
        QVERIFY(timer.endsWithBook());
        QCOMPARE(timer.shownText(), QStringLiteral("⏾ 本书结束"));
        player->seek(7400);
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, 10000);
        QCOMPARE(timer.choice(), SleepTimer::Choice::off);
        QCOMPARE(player->volume(), 1.0);
    }

    // In the reader: the default from the settings starts with the book, the time left shows in
    // the audio bar, OK during the fade starts the same timer again, and it still ends paused.
    void readerOkDuringFadeRestartsTimer()
    {
        QTemporaryDir settingsDir;
        AppSettings settings(settingsDir.path());
        AppSettings::Values values;
        values.sleepTimerDefault = AppSettings::SleepTimer::minutes15;
        settings.setValues(values);

        zvtest::ReaderWindow window(QSize(600, 900));
        QVERIFY(window.exposed());
        ReaderPage *page = window.open(ReaderPageArgs{zvtest::localFolderSource(_folder, 3),
                                                      QStringLiteral("/Three.pdf"), std::nullopt});
        QVERIFY(page && !page->loadFailed());
        // 15 "minutes" of 120 ms: 1.8 s, fading over the last 1.2 s (the book lasts 8 s).
        page->setPlaybackServices(PlaybackServices{&settings, nullptr, SleepTimer::Timing{120, 1200}});
        SleepTimer &timer = page->playbackSession()->sleepTimer();
        QCOMPARE(timer.choice(), SleepTimer::Choice::minutes15);
        QTRY_VERIFY_WITH_TIMEOUT(page->audioReady() && page->player()->isPlaying(), 30000);
        QTRY_VERIFY(page->sleepTimerText()->isVisible());
        QVERIFY(page->sleepTimerText()->text().startsWith(QStringLiteral("⏾ 0:0")));

        QTRY_VERIFY_WITH_TIMEOUT(timer.isFading() && page->player()->volume() < 0.9, 5000);
        const bool barWasVisible = page->audioBarVisible();
        zvtest::sendKey(page->bookView(), Qt::Key_Return);
        // Restarted: full volume, no fade, playing, and OK did nothing else.
        QVERIFY(!timer.isFading());
        QCOMPARE(page->player()->volume(), 1.0);
        QVERIFY(page->player()->isPlaying());
        QCOMPARE(page->audioBarVisible(), barWasVisible);
        QVERIFY(*timer.remainingMs() > 1500);
        QCOMPARE(timer.choice(), SleepTimer::Choice::minutes15);

        // Left alone, it fades again and pauses.
        QTRY_VERIFY_WITH_TIMEOUT(!page->player()->isPlaying(), 6000);
        QCOMPARE(timer.choice(), SleepTimer::Choice::off);
        QVERIFY(page->player()->position() < 7000);
        QTRY_VERIFY(!page->sleepTimerText()->isVisible());

        // The menu offers the choices and sets the timer.
        QMenu *menu = page->overflowMenu();
        QMenu *sleepMenu = menu->findChild<QMenu *>(QStringLiteral("zvMenuSleepTimer"));
        QVERIFY(sleepMenu);
        QStringList labels;
        for (QAction *a : sleepMenu->actions())
            labels << a->text();
        QCOMPARE(labels, (QStringList{QStringLiteral("关闭"), QStringLiteral("本书结束时"), QStringLiteral("15 分钟"),
                                      QStringLiteral("30 分钟"), QStringLiteral("60 分钟")}));
        sleepMenu->actions().at(3)->trigger();
        QCOMPARE(timer.choice(), SleepTimer::Choice::minutes30);
        // The default in the settings stays what it was.
        QCOMPARE(settings.values().sleepTimerDefault, AppSettings::SleepTimer::minutes15);
    }

    // At every speed the pages turn where the sync file says, by the audio's positions, and
    // the audio runs at that speed.
    void readerPagesTurnAtEverySpeed_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("0.75") << 0.75;
        QTest::newRow("1.5") << 1.5;
    }

    void readerPagesTurnAtEverySpeed()
    {
        QFETCH(double, speed);
        QTemporaryDir settingsDir;
        AppSettings settings(settingsDir.path());
        zvtest::ReaderWindow window(QSize(600, 900));
        QVERIFY(window.exposed());
        ReaderPage *page = window.open(ReaderPageArgs{zvtest::localFolderSource(_folder, 3),
                                                      QStringLiteral("/Three.pdf"), std::nullopt});
        QVERIFY(page && !page->loadFailed());
        page->setPlaybackServices(PlaybackServices{&settings, nullptr, {}});
        // Chosen in the menu: kept in the settings, applied to the player.
        QMenu *speedMenu = page->overflowMenu()->findChild<QMenu *>(QStringLiteral("zvMenuSpeed"));
        QVERIFY(speedMenu);
        QCOMPARE(speedMenu->actions().size(), 6);
        const int at = int(AppSettings::speedChoices().indexOf(speed));
        speedMenu->actions().at(at)->trigger();
        QCOMPARE(settings.values().speed, speed);
        AudioPlayer *player = page->player();
        QCOMPARE(player->speed(), speed);

        QTRY_VERIFY_WITH_TIMEOUT(page->audioReady() && player->isPlaying(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(page->currentPage(), 2, 15000);
        const qint64 turnedAt = player->position();
        QVERIFY2(turnedAt >= 1500 && turnedAt < 1500 + 600, qPrintable(QString::number(turnedAt)));
        QElapsedTimer wall;
        wall.start();
        QTRY_COMPARE_WITH_TIMEOUT(page->currentPage(), 3, 15000);
        const qint64 turned3At = player->position();
        QVERIFY2(turned3At >= 3000 && turned3At < 3000 + 600, qPrintable(QString::number(turned3At)));
        // 1.5 s of audio between the turns; the wall time says at what speed it ran (a busy
        // machine only makes audio late, never early, so only the lower side is firm).
        const double ratio = double(turned3At - turnedAt) / double(std::max<qint64>(wall.elapsed(), 1));
        if (speed > 1.0)
            QVERIFY2(ratio > 1.1, qPrintable(QString::number(ratio)));
        else
            QVERIFY2(ratio < 0.95, qPrintable(QString::number(ratio)));

        // A turn by hand at this speed moves the audio to the page's start exactly (once the
        // view has arrived at the page the audio turned to).
        QTRY_COMPARE_WITH_TIMEOUT(page->singlePageView()->position(), 2.0, 5000);
        player->pause();
        QTRY_VERIFY(!player->isPlaying());
        zvtest::sendKey(page->bookView(), Qt::Key_Left);
        QTRY_COMPARE(page->currentPage(), 2);
        QTRY_COMPARE(player->position(), qint64(1500));
    }

    // Sentence stops hold at every speed: a sentence stops at its end, not past it.
    void sentenceStopsAtEverySpeed_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("0.75") << 0.75;
        QTest::newRow("1.5") << 1.5;
    }

    void sentenceStopsAtEverySpeed()
    {
        QFETCH(double, speed);
        std::unique_ptr<MpvAudioPlayer> player(silentPlayer());
        zvtest::await(player->openFile(_tone));
        player->setSpeed(speed);
        SentencePlayback playback(player.get());
        playback.setSentences({{0, 0, 1000}, {1, 1500, 2500}, {2, 3000, 4200}});
        playback.subscribe();
        playback._playSentence(1);
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 5000);
        const qint64 stop = player->position();
        // Stopped within one report of the mark, at any speed.
        QVERIFY2(stop >= 2500 - SentencePlayback::stopLeadMs - 10 && stop <= 2500 + 250,
                 qPrintable(QString::number(stop)));
        QCOMPARE(playback.currentSentenceIndex(), qint64(1));
        // The shown position never ran past the stop.
        QVERIFY(playback.shownPosition() <= stop + 10);
    }

    // ×3 with the shadowing pause: the sentence plays three times, resting between plays about
    // as long as it lasts at the speed; then it stays stopped at its end.
    void sentenceRepeatsWithShadowingPause()
    {
        std::unique_ptr<MpvAudioPlayer> player(silentPlayer());
        zvtest::await(player->openFile(_tone));
        player->setSpeed(1.5);
        SentencePlayback playback(player.get());
        playback.setSentences({{0, 0, 600}, {1, 1000, 1900}, {2, 3000, 4200}});
        playback.setRepeat(3, true);
        playback.subscribe();
        int plays = 0;
        int pauses = 0;
        QElapsedTimer pauseClock;
        QList<qint64> pauseLengths;
        connect(player.get(), &AudioPlayer::playingChanged, this, [&](bool playing) {
            if (playing) {
                ++plays;
                if (pauseClock.isValid())
                    pauseLengths << pauseClock.elapsed();
            } else {
                ++pauses;
                pauseClock.start();
            }
        });
        playback._playSentence(1);
        QCOMPARE(playback.repeatsLeft(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(playback.isInShadowingPause(), 5000);
        QVERIFY(!player->isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(plays, 3, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(pauses, 3, 15000);
        QTest::qWait(1200);
        QCOMPARE(plays, 3);
        QVERIFY(!player->isPlaying());
        QCOMPARE(playback.repeatsLeft(), 0);
        QCOMPARE(playback.currentSentenceIndex(), qint64(1));
        QVERIFY(qAbs(player->position() - 1900) <= 250);
        // Each rest is about the sentence's 900 ms at 1.5× (600 ms), never much shorter.
        QCOMPARE(pauseLengths.size(), 2);
        for (qint64 rest : pauseLengths)
            QVERIFY2(rest >= 550, qPrintable(QString::number(rest)));

        // Without the pause, ×2 plays straight on; Next during the repeats starts afresh there.
        playback.setRepeat(2, false);
        plays = 0;
        pauseClock.invalidate();
        playback._playSentence(0);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying() && playback.repeatsLeft() == 0 && plays >= 1, 10000);
        QTest::qWait(500);
        QVERIFY(!player->isPlaying());
        QVERIFY(qAbs(player->position() - 600) <= 250);
        QCOMPARE(playback.currentSentenceIndex(), qint64(0));
    }
};

ZV_TEST_MAIN(TestStoryPlayback)
#include "test_story_playback.moc"
