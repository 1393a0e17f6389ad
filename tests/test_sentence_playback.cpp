// The sentence player's playback logic on the test player: which sentence is current, playing
// one sentence and pausing 30 ms before its end, play/pause, sentence mode, previous / next /
// repeat at the ends, and the shown position that follows the audio between two reports.
#include "support/test_audio_player.h"
#include "support/test_support.h"

#include "pages/audio/sentence_playback.h"

#include <QSignalSpy>

#include <memory>

namespace {

// Sentence 0 1000-2000, sentence 1 2500-4000 (a gap before it), sentence 2 5000-6000.
QList<SentenceSegment> threeSentences()
{
    return {{0, 1000, 2000}, {1, 2500, 4000}, {2, 5000, 6000}};
}

struct Rig {
    std::unique_ptr<TestAudioPlayer> player = std::make_unique<TestAudioPlayer>();
    std::unique_ptr<SentencePlayback> playback;
    qint64 now = 100000;

    explicit Rig(QList<SentenceSegment> sentences = threeSentences(), qint64 durationMs = 8000)
    {
        player->setDurationOnOpen(durationMs);
        zvtest::await(player->openFile(QStringLiteral("/audio.mp3")));
        playback = std::make_unique<SentencePlayback>(player.get());
        playback->setClock([this] { return now; });
        playback->setSentences(std::move(sentences));
        playback->subscribe();
        player->clearCommands();
    }

    // A report after the audio has had time to get there (longer than any seek takes to settle).
    void reach(qint64 positionMs)
    {
        now += 10000;
        player->reportPosition(positionMs);
    }

    QStringList commandNames() const
    {
        QStringList names;
        for (const auto &c : player->commands())
            names << c.name;
        return names;
    }
};

} // namespace

class TestSentencePlayback : public QObject {
    Q_OBJECT

private slots:
    void currentSentenceFollowsThePosition_data()
    {
        QTest::addColumn<QList<SentenceSegment>>("sentences");
        QTest::addColumn<qint64>("before"); // a position that sets the index first
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("expected");
        const auto three = threeSentences();
        QTest::newRow("before the first sentence keeps the index") << three << qint64(3000) << qint64(500) << qint64(1);
        QTest::newRow("at a start") << three << qint64(1000) << qint64(2500) << qint64(1);
        QTest::newRow("inside the first") << three << qint64(5000) << qint64(1999) << qint64(0);
        QTest::newRow("an end belongs to the gap after it") << three << qint64(1000) << qint64(2000) << qint64(0);
        QTest::newRow("gap keeps the sentence before it") << three << qint64(1000) << qint64(2200) << qint64(0);
        QTest::newRow("gap keeps whatever was current") << three << qint64(5000) << qint64(4500) << qint64(2);
        QTest::newRow("the last sentence") << three << qint64(1000) << qint64(5500) << qint64(2);
        QTest::newRow("beyond the last end selects the last") << three << qint64(1000) << qint64(7000) << qint64(2);
        QTest::newRow("no sentences: nothing changes") << QList<SentenceSegment>{} << qint64(1000) << qint64(1500)
                                                      << qint64(0);
        // The index is the segment's own "index" (a file may number them otherwise).
        QTest::newRow("the segment's index is taken")
            << QList<SentenceSegment>{{7, 0, 1000}, {9, 1000, 2000}} << qint64(0) << qint64(1500) << qint64(9);
    }

    void currentSentenceFollowsThePosition()
    {
        QFETCH(QList<SentenceSegment>, sentences);
        QFETCH(qint64, before);
        QFETCH(qint64, position);
        QFETCH(qint64, expected);
        SentencePlayback playback(nullptr);
        playback.setSentences(sentences);
        playback._updateCurrentSentenceIndex(before);
        playback._updateCurrentSentenceIndex(position);
        QCOMPARE(playback.currentSentenceIndex(), expected);
    }

    void playSentenceSeeksAndSetsTheStop_data()
    {
        QTest::addColumn<bool>("sentenceMode");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<QList<qint64>>("seeks");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<std::optional<qint64>>("stopMark");
        QTest::newRow("first, sentence mode") << true << qint64(0) << QList<qint64>{1010} << true
                                              << std::optional<qint64>(2000);
        QTest::newRow("last, sentence mode") << true << qint64(2) << QList<qint64>{5010} << true
                                             << std::optional<qint64>(6000);
        QTest::newRow("sentence mode off plays on") << false << qint64(1) << QList<qint64>{2510} << true
                                                    << std::optional<qint64>();
        QTest::newRow("below the list: nothing") << true << qint64(-1) << QList<qint64>{} << false
                                                 << std::optional<qint64>();
        QTest::newRow("past the list: nothing") << true << qint64(3) << QList<qint64>{} << false
                                                << std::optional<qint64>();
    }

    void playSentenceSeeksAndSetsTheStop()
    {
        QFETCH(bool, sentenceMode);
        QFETCH(qint64, index);
        QFETCH(QList<qint64>, seeks);
        QFETCH(bool, plays);
        QFETCH(std::optional<qint64>, stopMark);
        Rig rig;
        rig.playback->_toggleSentenceMode(sentenceMode);
        rig.player->clearCommands();
        rig.playback->_playSentence(index);
        QCOMPARE(rig.player->seeks(), seeks);
        QCOMPARE(rig.commandNames().contains(QStringLiteral("play")), plays);
        QCOMPARE(rig.player->isPlaying(), plays);
        QCOMPARE(rig.playback->stopMark(), stopMark);
        QCOMPARE(rig.playback->pendingStop(), stopMark.has_value());
        if (plays)
            QCOMPARE(rig.playback->currentSentenceIndex(), index);
        else
            QCOMPARE(rig.playback->currentSentenceIndex(), qint64(0));
    }

    // The stop comes at the first report at or after the end less 30 ms, whatever the interval.
    void pausesThirtyMillisecondsBeforeTheEnd_data()
    {
        QTest::addColumn<QList<qint64>>("reports");
        QTest::addColumn<int>("pausedAfter"); // index into reports; -1: never
        QTest::newRow("150 ms apart") << QList<qint64>{1010, 1160, 1310, 1460, 1610, 1760, 1910, 2060} << 7;
        QTest::newRow("exactly at end - 30") << QList<qint64>{1500, 1969, 1970, 1971} << 2;
        QTest::newRow("first report already past the end") << QList<qint64>{1010, 2100} << 1;
        QTest::newRow("never reaches it") << QList<qint64>{1010, 1500, 1969} << -1;
    }

    void pausesThirtyMillisecondsBeforeTheEnd()
    {
        QFETCH(QList<qint64>, reports);
        QFETCH(int, pausedAfter);
        Rig rig;
        rig.playback->_playSentence(0);
        rig.player->clearCommands();
        for (int i = 0; i < reports.size(); ++i) {
            rig.reach(reports[i]);
            const bool paused = rig.commandNames().contains(QStringLiteral("pause"));
            QCOMPARE(paused, pausedAfter >= 0 && i >= pausedAfter);
        }
        QCOMPARE(rig.commandNames().count(QStringLiteral("pause")), pausedAfter >= 0 ? 1 : 0);
        QCOMPARE(rig.playback->pendingStop(), pausedAfter < 0);
        QCOMPARE(rig.player->isPlaying(), pausedAfter < 0);
    }

    // Reports can be a few hundred milliseconds apart on a busy machine: a report shortly
    // before the stop times the pause, which falls when the audio itself says it is there;
    // not after a seek or during a stall.
    void nearStopIsTimed_data()
    {
        QTest::addColumn<qint64>("report");
        QTest::addColumn<qint64>("live");     // where the audio is when asked
        QTest::addColumn<QString>("between"); // "", "seek", "stall"
        QTest::addColumn<bool>("paused");
        QTest::newRow("170 ms before the stop") << qint64(1800) << qint64(1991) << "" << true;
        QTest::newRow("the audio runs behind the clock") << qint64(1800) << qint64(1900) << "" << false;
        QTest::newRow("further than a report interval") << qint64(1700) << qint64(1991) << "" << false;
        QTest::newRow("the listener goes to the next sentence") << qint64(1800) << qint64(1991) << "seek" << false;
        QTest::newRow("the stream stalls") << qint64(1800) << qint64(1991) << "stall" << false;
    }

    void nearStopIsTimed()
    {
        QFETCH(qint64, report);
        QFETCH(qint64, live);
        QFETCH(QString, between);
        QFETCH(bool, paused);
        Rig rig;
        rig.playback->_playSentence(0);
        rig.reach(report);
        if (between == QLatin1String("seek"))
            rig.playback->_playNextSentence();
        else if (between == QLatin1String("stall"))
            rig.player->reportBuffering(true);
        rig.player->setLivePosition(live);
        rig.player->clearCommands();
        if (paused)
            QTRY_VERIFY_WITH_TIMEOUT(rig.commandNames().contains(QStringLiteral("pause")), 2000);
        else
            QTest::qWait(int(1990 - report) + 100);
        QCOMPARE(rig.commandNames().contains(QStringLiteral("pause")), paused);
        QCOMPARE(rig.playback->stoppedAtSentenceEnd(), paused);
        // Behind the clock, it pauses once the audio gets there.
        if (live < 1990 && between.isEmpty() && report >= 1800) {
            rig.player->setLivePosition(1992);
            QTRY_VERIFY_WITH_TIMEOUT(rig.playback->stoppedAtSentenceEnd(), 500);
        }
    }

    void noStopWithoutSentenceModeOrWhilePaused()
    {
        {
            Rig rig;
            rig.playback->_playSentence(0);
            rig.playback->_toggleSentenceMode(false);
            QCOMPARE(rig.playback->stopMark(), std::optional<qint64>());
            rig.reach(1990);
            QVERIFY(rig.player->isPlaying());
        }
        {
            // A report at the mark while paused (a seek there, say) does not use up the stop.
            Rig rig;
            rig.playback->_playSentence(0);
            rig.player->pause();
            rig.player->clearCommands();
            rig.reach(1990);
            QVERIFY(rig.commandNames().isEmpty());
            QVERIFY(rig.playback->pendingStop());
        }
    }

    // After a sentence stopped at its end, play goes on with the next sentence (the last one,
    // heard, plays again); repeat plays it from its start; a pause in the middle of a sentence
    // resumes it to its end.
    void afterASentenceStopped()
    {
        Rig rig;
        rig.playback->_playSentence(0);
        rig.reach(1980);
        QVERIFY(!rig.player->isPlaying());
        QVERIFY(rig.playback->stoppedAtSentenceEnd());

        rig.player->clearCommands();
        rig.playback->_playOrPause();
        QCOMPARE(rig.player->seeks(), QList<qint64>{2510});
        QCOMPARE(rig.commandNames(), (QStringList{QStringLiteral("seek"), QStringLiteral("play")}));
        QCOMPARE(rig.playback->stopMark(), std::optional<qint64>(4000));
        QCOMPARE(rig.playback->currentSentenceIndex(), qint64(1));
        QVERIFY(!rig.playback->stoppedAtSentenceEnd());

        // Paused by the user half-way: play resumes there, to the same end.
        rig.reach(3000);
        rig.playback->_playOrPause();
        QVERIFY(!rig.player->isPlaying());
        rig.player->clearCommands();
        rig.playback->_playOrPause();
        QCOMPARE(rig.commandNames(), QStringList{QStringLiteral("play")}); // no seek
        QCOMPARE(rig.playback->stopMark(), std::optional<qint64>(4000));
        rig.reach(3975);
        QVERIFY(!rig.player->isPlaying());

        rig.player->clearCommands();
        rig.playback->_repeatCurrentSentence();
        QCOMPARE(rig.player->seeks(), QList<qint64>{2510});
        QVERIFY(rig.player->isPlaying());

        // The last sentence, heard to its end, plays again.
        rig.playback->_playSentence(2);
        rig.reach(5990);
        QVERIFY(!rig.player->isPlaying());
        rig.player->clearCommands();
        rig.playback->_playOrPause();
        QCOMPARE(rig.player->seeks(), QList<qint64>{5010});
        QCOMPARE(rig.playback->stopMark(), std::optional<qint64>(6000));
    }

    void playOrPause_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("sentenceMode");
        QTest::addColumn<bool>("withSentences");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<std::optional<qint64>>("stopMark");
        QTest::addColumn<bool>("pending");
        QTest::newRow("playing: pause, pending cleared") << true << true << true << QStringList{"pause"}
                                                         << std::optional<qint64>(4000) << false;
        QTest::newRow("paused, sentence mode: stop at the current end") << false << true << true << QStringList{"play"}
                                                                        << std::optional<qint64>(4000) << true;
        QTest::newRow("paused, mode off: plays on") << false << false << true << QStringList{"play"}
                                                    << std::optional<qint64>() << false;
        QTest::newRow("paused, no sentences: plays on") << false << true << false << QStringList{"play"}
                                                        << std::optional<qint64>() << false;
    }

    void playOrPause()
    {
        QFETCH(bool, playing);
        QFETCH(bool, sentenceMode);
        QFETCH(bool, withSentences);
        QFETCH(QStringList, commands);
        QFETCH(std::optional<qint64>, stopMark);
        QFETCH(bool, pending);
        Rig rig(withSentences ? threeSentences() : QList<SentenceSegment>{});
        if (withSentences)
            rig.playback->_playSentence(1);
        rig.playback->_toggleSentenceMode(sentenceMode);
        if (!playing)
            rig.player->pause();
        else
            rig.player->play();
        rig.player->clearCommands();
        rig.playback->_playOrPause();
        QCOMPARE(rig.commandNames(), commands);
        if (playing)
            QCOMPARE(rig.playback->stopMark(), sentenceMode ? stopMark : std::optional<qint64>());
        else
            QCOMPARE(rig.playback->stopMark(), stopMark);
        QCOMPARE(rig.playback->pendingStop(), pending);
    }

    void playOrPauseBringsAnIndexOutsideTheListBack()
    {
        Rig rig({{0, 0, 1000}, {1, 1000, 2000}});
        // A file that numbers its sentences from 5: the index read from a position lies outside.
        rig.playback->setSentences({{5, 0, 1000}, {6, 1000, 2000}});
        rig.reach(1500);
        QCOMPARE(rig.playback->currentSentenceIndex(), qint64(6));
        rig.playback->_playOrPause();
        QCOMPARE(rig.playback->currentSentenceIndex(), qint64(0));
        QCOMPARE(rig.playback->stopMark(), std::optional<qint64>(1000));
    }

    void previousNextAndRepeatAtTheEnds_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<qint64>>("seeks");
        QTest::newRow("previous at the first: nothing") << qint64(0) << "previous" << QList<qint64>{};
        QTest::newRow("next at the last: nothing") << qint64(2) << "next" << QList<qint64>{};
        QTest::newRow("previous") << qint64(2) << "previous" << QList<qint64>{2510};
        QTest::newRow("next") << qint64(0) << "next" << QList<qint64>{2510};
        QTest::newRow("repeat the last") << qint64(2) << "repeat" << QList<qint64>{5010};
        // Ten at a time, or as far as the list goes.
        QTest::newRow("ten later: the last") << qint64(0) << "+10" << QList<qint64>{5010};
        QTest::newRow("ten earlier: the first") << qint64(2) << "-10" << QList<qint64>{1010};
        QTest::newRow("ten later at the last: nothing") << qint64(2) << "+10" << QList<qint64>{};
        QTest::newRow("ten earlier at the first: nothing") << qint64(0) << "-10" << QList<qint64>{};
    }

    void previousNextAndRepeatAtTheEnds()
    {
        QFETCH(qint64, current);
        QFETCH(QString, operation);
        QFETCH(QList<qint64>, seeks);
        Rig rig;
        rig.playback->_playSentence(current);
        rig.player->clearCommands();
        if (operation == QLatin1String("previous"))
            rig.playback->_playPreviousSentence();
        else if (operation == QLatin1String("next"))
            rig.playback->_playNextSentence();
        else if (operation == QLatin1String("+10"))
            rig.playback->_stepSentences(10);
        else if (operation == QLatin1String("-10"))
            rig.playback->_stepSentences(-10);
        else
            rig.playback->_repeatCurrentSentence();
        QCOMPARE(rig.player->seeks(), seeks);
    }

    void emptySentencesPlayOnAndIgnoreSentenceOperations()
    {
        Rig rig(QList<SentenceSegment>{});
        rig.playback->start();
        QCOMPARE(rig.commandNames(), QStringList{QStringLiteral("play")});
        QVERIFY(!rig.playback->pendingStop());
        rig.player->clearCommands();
        rig.playback->_playPreviousSentence();
        rig.playback->_playNextSentence();
        rig.playback->_repeatCurrentSentence();
        QVERIFY(rig.commandNames().isEmpty());
        rig.reach(7990);
        QVERIFY(rig.player->isPlaying());
    }

    void startPlaysSentenceZeroInSentenceMode()
    {
        Rig rig;
        rig.playback->start();
        QCOMPARE(rig.commandNames(), (QStringList{QStringLiteral("seek"), QStringLiteral("play")}));
        QCOMPARE(rig.player->seeks(), QList<qint64>{1010});
        QCOMPARE(rig.playback->stopMark(), std::optional<qint64>(2000));
    }

    // With sentence mode off, repeat plays from the sentence's start on to the end of the audio.
    void repeatWithSentenceModeOffPlaysOn()
    {
        Rig rig;
        rig.playback->_toggleSentenceMode(false);
        rig.reach(3000);
        rig.player->clearCommands();
        rig.playback->_repeatCurrentSentence();
        QCOMPARE(rig.player->seeks(), QList<qint64>{2510});
        for (qint64 p : {3990, 4100, 6000, 7900})
            rig.reach(p);
        QVERIFY(rig.player->isPlaying());
        QVERIFY(!rig.commandNames().contains(QStringLiteral("pause")));
    }

    void togglingSentenceMode()
    {
        Rig rig;
        rig.playback->_playSentence(0);
        QSignalSpy changed(rig.playback.get(), &SentencePlayback::changed);
        rig.playback->_toggleSentenceMode(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!rig.playback->pendingStop());
        QCOMPARE(rig.playback->stopMark(), std::optional<qint64>());
        // Turned on while playing: the sentence now heard stops at its end.
        rig.reach(1500);
        rig.playback->_toggleSentenceMode(true);
        QVERIFY(rig.playback->pendingStop());
        QCOMPARE(rig.playback->stopMark(), std::optional<qint64>(2000));
        rig.reach(1990);
        QVERIFY(!rig.player->isPlaying());

        // In the gap between two sentences: at the end of the next one.
        rig.playback->_toggleSentenceMode(false);
        rig.player->play();
        rig.reach(2200);
        rig.playback->_toggleSentenceMode(true);
        QCOMPARE(rig.playback->stopMark(), std::optional<qint64>(4000));
        QVERIFY(rig.player->isPlaying());

        // Turned on while paused: nothing is set until play.
        rig.playback->_toggleSentenceMode(false);
        rig.player->pause();
        rig.playback->_toggleSentenceMode(true);
        QVERIFY(!rig.playback->pendingStop());
    }

    void durationReports()
    {
        Rig rig;
        QCOMPARE(rig.playback->duration(), qint64(8000));
        QSignalSpy changed(rig.playback.get(), &SentencePlayback::changed);
        rig.player->reportDuration(std::nullopt);
        rig.player->reportDuration(8000);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(rig.playback->duration(), qint64(8000));
        rig.player->reportDuration(9000);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(rig.playback->duration(), qint64(9000));
    }

    // Between two reports the shown position runs on with the clock, but never past the point
    // where a pending stop pauses, the end, or a report interval beyond the last report.
    void shownPositionFollowsTheClock_data()
    {
        QTest::addColumn<bool>("sentenceMode");
        QTest::addColumn<qint64>("report");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("shown");
        QTest::newRow("runs on with the clock") << true << qint64(1200) << qint64(40) << qint64(1240);
        QTest::newRow("held at the stop point") << true << qint64(1900) << qint64(100) << qint64(1970);
        QTest::newRow("free without sentence mode") << false << qint64(1900) << qint64(100) << qint64(2000);
        QTest::newRow("at most a report interval ahead") << false << qint64(3000) << qint64(2000) << qint64(3250);
        QTest::newRow("not past the end") << false << qint64(7900) << qint64(200) << qint64(8000);
    }

    void shownPositionFollowsTheClock()
    {
        QFETCH(bool, sentenceMode);
        QFETCH(qint64, report);
        QFETCH(qint64, elapsed);
        QFETCH(qint64, shown);
        Rig rig;
        rig.playback->_toggleSentenceMode(sentenceMode);
        rig.playback->_playSentence(0);
        rig.reach(report);
        QVERIFY(rig.playback->isAdvancing());
        QCOMPARE(rig.playback->shownPosition(), report);
        rig.now += elapsed;
        QCOMPARE(rig.playback->shownPosition(), shown);
    }

    void shownPositionStopsWithTheAudio()
    {
        Rig rig;
        rig.playback->_toggleSentenceMode(false);
        rig.playback->_playSentence(0);
        rig.reach(1500);
        rig.now += 60;
        QCOMPARE(rig.playback->shownPosition(), qint64(1560));
        // A report a little behind what is shown holds the picture instead of stepping back.
        rig.player->reportPosition(1540);
        QCOMPARE(rig.playback->shownPosition(), qint64(1560));
        rig.now += 40;
        QCOMPARE(rig.playback->shownPosition(), qint64(1580));
        // Paused: the position is the player's.
        rig.player->pause();
        rig.player->reportPosition(1575);
        rig.now += 500;
        QCOMPARE(rig.playback->shownPosition(), qint64(1575));
        // A seek shows its target at once, also before the player reports it.
        rig.playback->seekTo(5000);
        QCOMPARE(rig.playback->shownPosition(), qint64(5000));
        // A sentence played backwards starts from its own start, not from the old position.
        rig.playback->_playSentence(0);
        QCOMPARE(rig.playback->shownPosition(), qint64(1010));
        rig.now += 30;
        QCOMPARE(rig.playback->shownPosition(), qint64(1040));
    }

    // A report from before a seek (the player had it under way) is passed over: it neither
    // moves the position nor stops the new sentence; the first report that fits the seek counts.
    void reportsFromBeforeASeekArePassedOver()
    {
        Rig rig;
        rig.playback->_playSentence(2);
        rig.reach(5600);
        rig.playback->_playPreviousSentence(); // sentence 1, stop at 4000 - 30
        QCOMPARE(rig.player->seeks().last(), qint64(2510));
        rig.now += 20;
        rig.player->reportPosition(5650); // where sentence 2 was
        QVERIFY(rig.player->isPlaying());
        QVERIFY(rig.playback->pendingStop());
        QCOMPARE(rig.playback->currentSentenceIndex(), qint64(1));
        QCOMPARE(rig.playback->shownPosition(), qint64(2510 + 20));
        rig.now += 40;
        rig.player->reportPosition(2570);
        QCOMPARE(rig.playback->position(), qint64(2570));
        // From now on every report counts again.
        rig.now += 60;
        rig.player->reportPosition(3990);
        QVERIFY(!rig.player->isPlaying());

        // Forward: a report from before the target, too.
        rig.playback->_playSentence(2);
        rig.now += 10;
        rig.player->reportPosition(3995);
        QCOMPARE(rig.playback->currentSentenceIndex(), qint64(2));
        QCOMPARE(rig.playback->position(), qint64(3990));
        // A player that never reports near the target is believed again after a while.
        rig.now += SentencePlayback::seekSettleMs + 1;
        rig.player->reportPosition(3000);
        QCOMPARE(rig.playback->position(), qint64(3000));
    }

    void unsubscribedPlaybackHearsNothing()
    {
        Rig rig;
        rig.playback->unsubscribe();
        rig.reach(5500);
        rig.player->reportDuration(12000);
        QCOMPARE(rig.playback->position(), qint64(0));
        QCOMPARE(rig.playback->duration(), qint64(8000));
    }
};

ZV_TEST_MAIN(TestSentencePlayback)
#include "test_sentence_playback.moc"
