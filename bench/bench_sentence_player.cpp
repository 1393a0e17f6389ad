// The sentence player at 1920x1080, on real libmpv (silent output) with speech made here:
//  1. one repaint of the waveform and the timeline for a position report (goal: <= 2 ms), against
//     the toolkit's floor: a plain widget of the same size repainted with one fill;
//  2. from pressing "next" to the player's seek (goal: <= 50 ms), against a key delivered to a
//     plain widget whose handler seeks a player; and from pressing "next" to libmpv's first report from
//     the new sentence, against a bare seek + play on another player.
//
// Usage: bench_sentence_player [rounds]   (QT_QPA_PLATFORM=offscreen works)

#include "data/services/audio_analysis_service.h"
#include "pages/audio/audio_sentence_page.h"
#include "pages/audio/sentence_controls.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "support/reader_window.h"
#include "support/sentence_window.h"
#include "support/test_audio.h"
#include "support/test_support.h"
#include "utils/diagnostics.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The peer of a repaint: one fill of the same area.
class FillWidget : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xFF212121u));
    }
};

// The peer of a key: a plain widget whose key handler seeks a player.
class KeySink : public QWidget {
public:
    std::function<void()> onKey;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        onKey();
        event->accept();
    }
};

struct Figures {
    double repaintMs = -1, repaintPeerMs = -1;
    double keyToSeekMs = -1, keyPeerMs = -1;
    double keyToPlaybackMs = -1, seekPeerMs = -1;
};

Figures measure(const QString &audio, int rounds)
{
    Figures f;
    zvtest::SentenceWindow window(QSize(1920, 1080), zvtest::silentMpvPlayer());
    if (!window.ready())
        return f;
    AudioSentencePage *page = window.open(QVariant(audio));
    if (!page || page->hasError())
        return f;
    AudioPlayer *player = page->player();
    SentencePlayback &playback = page->playback();
    const QList<SentenceSegment> sentences = page->sentencesData()->sentences;
    if (sentences.size() < 3)
        return f;
    QWidget *waveformArea = page->focusNode(AudioSentencePage::Node::waveform);
    QWidget *timelineArea = page->focusNode(AudioSentencePage::Node::timeline);
    player->pause();
    QTest::qWait(100);

    // 1. A report that moves the waveform by some peaks and the slider's thumb: the screen
    // takes it and both areas repaint at once.
    QList<double> repaints;
    const qint64 duration = std::max<qint64>(playback.duration(), 1);
    for (int i = 0; i < rounds * 4; ++i) {
        const qint64 position = (duration * (i % 97)) / 97;
        QElapsedTimer clock;
        clock.start();
        playback._onPosition(position);
        waveformArea->repaint();
        timelineArea->repaint();
        repaints << clock.nsecsElapsed() / 1e6;
    }
    f.repaintMs = median(repaints);

    FillWidget peerArea;
    peerArea.resize(waveformArea->width(), waveformArea->height() + timelineArea->height());
    peerArea.show();
    if (!QTest::qWaitForWindowExposed(&peerArea))
        return f;
    QList<double> peerRepaints;
    for (int i = 0; i < rounds * 4; ++i) {
        QElapsedTimer clock;
        clock.start();
        peerArea.repaint();
        peerRepaints << clock.nsecsElapsed() / 1e6;
    }
    f.repaintPeerMs = median(peerRepaints);
    peerArea.hide();

    // 2. "next" on the focused waveform area, from sentence 0 each time.
    waveformArea->setFocus();
    QList<double> toSeek, toPlayback;
    for (int i = 0; i < rounds; ++i) {
        playback._playSentence(0);
        QTest::qWait(150);
        player->pause();
        QTest::qWait(50);
        const qint64 target = sentences.at(1).start + SentencePlayback::startOffsetMs;
        QElapsedTimer clock;
        double seekAt = -1, playingAt = -1;
        QMetaObject::Connection c = QObject::connect(player, &AudioPlayer::positionChanged, page, [&](qint64 p) {
            const double t = clock.nsecsElapsed() / 1e6;
            if (seekAt < 0 && p == target)
                seekAt = t;
            else if (seekAt >= 0 && playingAt < 0 && p > target && p < target + 1000)
                playingAt = t;
        });
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        clock.start();
        QApplication::sendEvent(waveformArea, &press);
        QApplication::sendEvent(waveformArea, &release);
        const bool reached = QTest::qWaitFor([&] { return playingAt >= 0; }, 5000);
        Q_UNUSED(reached); // a round that never got there is left out below
        QObject::disconnect(c);
        if (seekAt >= 0)
            toSeek << seekAt;
        if (playingAt >= 0)
            toPlayback << playingAt;
    }
    f.keyToSeekMs = median(toSeek);
    f.keyToPlaybackMs = median(toPlayback);
    player->pause();

    // Peers: a key to a plain widget that seeks a player of its own; a bare seek + play.
    MpvAudioPlayer::Options options;
    options.audioOutput = QStringLiteral("null");
    MpvAudioPlayer bare(options);
    zvtest::await(bare.openFile(audio));
    const qint64 peerTarget = sentences.at(1).start + SentencePlayback::startOffsetMs;
    KeySink sink;
    sink.onKey = [&] { bare.seek(peerTarget); };
    sink.setFocusPolicy(Qt::StrongFocus);
    sink.resize(200, 200);
    sink.show();
    QList<double> keyPeers;
    for (int i = 0; i < rounds; ++i) {
        bare.seek(sentences.at(0).start);
        QTest::qWait(50);
        QElapsedTimer clock;
        double seekAt = -1;
        QMetaObject::Connection c = QObject::connect(&bare, &AudioPlayer::positionChanged, &bare, [&](qint64 p) {
            if (seekAt < 0 && p == peerTarget)
                seekAt = clock.nsecsElapsed() / 1e6;
        });
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        clock.start();
        QApplication::sendEvent(&sink, &press);
        QObject::disconnect(c);
        if (seekAt >= 0)
            keyPeers << seekAt;
    }
    f.keyPeerMs = median(keyPeers);
    sink.hide();

    QList<double> seekPeers;
    for (int i = 0; i < rounds; ++i) {
        bare.seek(sentences.at(0).start);
        bare.play();
        QTest::qWait(150);
        bare.pause();
        QTest::qWait(50);
        const qint64 target = sentences.at(1).start + SentencePlayback::startOffsetMs;
        QElapsedTimer clock;
        double playingAt = -1;
        QMetaObject::Connection c = QObject::connect(&bare, &AudioPlayer::positionChanged, &bare, [&](qint64 p) {
            if (playingAt < 0 && p > target && p < target + 1000)
                playingAt = clock.nsecsElapsed() / 1e6;
        });
        clock.start();
        bare.seek(target);
        bare.play();
        const bool reached = QTest::qWaitFor([&] { return playingAt >= 0; }, 5000);
        Q_UNUSED(reached); // a round that never got there is left out below
        QObject::disconnect(c);
        if (playingAt >= 0)
            seekPeers << playingAt;
    }
    f.seekPeerMs = median(seekPeers);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AudioBackend::initialize();
    Diagnostics::setSink([](const QString &) {});
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 15;
    QTemporaryDir dir;
    const QString audio = QDir(dir.path()).filePath(QStringLiteral("bench.mp3"));
    const QString made = zvtest::makeSpeechWithPauses(
        audio, {QStringLiteral("One little duck went out to play."), QStringLiteral("Over the hill and far away."),
                QStringLiteral("Mother duck said quack quack quack."), QStringLiteral("And the little duck came back.")},
        0.8);
    if (!made.isEmpty()) {
        std::printf("sentence player: could not make the speech: %s\n", qPrintable(made));
        return 1;
    }
    zvtest::await(AudioAnalysisService::analyze(audio, {}));

    const Figures f = measure(audio, rounds);
    if (f.repaintMs < 0 || f.keyToSeekMs < 0 || f.keyToPlaybackMs < 0 || f.seekPeerMs < 0) {
        std::printf("sentence player: measurement failed\n");
        return 1;
    }
    std::printf("RESULT sentence_repaint_per_report_1920x1080: ours=%.3f peer=%.3f ratio=%.2f (goal: ours <= 2 ms; "
                "peer: one fill of the same area)\n",
                f.repaintMs, f.repaintPeerMs, f.repaintMs / std::max(0.001, f.repaintPeerMs));
    std::printf("RESULT sentence_next_key_to_seek: ours=%.3f peer=%.3f ratio=%.2f (goal: ours <= 50 ms; peer: a key "
                "to a plain widget that seeks a player)\n",
                f.keyToSeekMs, f.keyPeerMs, f.keyToSeekMs / std::max(0.001, f.keyPeerMs));
    std::printf("RESULT sentence_next_key_to_playback: ours=%.1f peer=%.1f ratio=%.2f (peer: a bare seek + play on "
                "libmpv, to its first report from the new place)\n",
                f.keyToPlaybackMs, f.seekPeerMs, f.keyToPlaybackMs / std::max(0.001, f.seekPeerMs));
    std::fflush(stdout);
    return 0;
}
