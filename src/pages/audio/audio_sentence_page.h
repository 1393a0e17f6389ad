#pragma once

#include "widgets/navigator.h"
#include "data/models/audio_analysis.h"
#include "pages/audio/sentence_audio_loader.h"
#include "pages/audio/sentence_playback.h"
#include "controllers/playback_session.h"
#include "pages/audio/sentence_waveform.h"
#include "platform/audio_player.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class FocusArea;
class QLabel;
class QMenu;
class QStackedWidget;
class ReadingServices;
class RecentTracker;
class RemoteFocusControl;
class RoundIconButton;
class ScreenMenu;
class SentenceModeSwitch;
class SourceBackends;
class TimelineRow;

// The sentence player: plays one audio file sentence by sentence, with a big scrolling
// waveform under a fixed playhead, a timeline with one tick per sentence, and a row of
// controls, all driven by a remote. The sentences and the waveform come from the audio's
// analysis files; when one is missing, the analysis screen is pushed first. Playback itself
// is SentencePlayback's; this screen loads, shows and takes keys.
class AudioSentencePage : public RoutePage {
    Q_OBJECT
public:
    // Builds the screen's audio player (tests hand in one with a silent output or a double).
    using PlayerFactory = std::function<AudioPlayer *(QObject *parent)>;

    // The seven focusable parts, in the order of their debug labels.
    enum class Node { waveform, timeline, sentenceMode, prevButton, playButton, repeatButton, nextButton };
    static constexpr int nodeCount = 7;
    static QString debugLabel(Node node);

    // backends: how the screen reaches the audio's source (never null).
    explicit AudioSentencePage(std::shared_ptr<SourceBackends> backends, PlayerFactory playerFactory = {},
                               QWidget *parent = nullptr);
    ~AudioSentencePage() override;

    void onRouteOpened() override;
    // The lesson's recent record: resumed at its last sentence, kept as it plays (none: not).
    void setReadingServices(ReadingServices *services) { _reading = services; }

    // The listener's preferences (speed, sleep timer, sentence repeat) and the desktop's media
    // controls.
    void setPlaybackServices(PlaybackServices services);
    PlaybackSession *playbackSession() const { return _session; }
    // Adds the sleep timer, speed, sentence repeat and shadowing entries to the screen's menu.
    void fillPlaybackMenu(QMenu *menu);
    QLabel *sleepTimerText() const { return _sleepText; }

    static QString _formatDuration(qint64 durationMs);

    // --- what tests look at -----------------------------------------------------------------
    const SentencePlayerArgs &args() const { return _args; }
    bool isLoading() const { return _isLoading; }
    bool hasError() const { return _hasError; }
    std::optional<QString> errorMessage() const { return _errorMessage; }
    std::optional<QString> audioLocation() const { return _audioLocation; }
    QString analysisInput() const { return _audio.analysisInput; }
    const std::optional<SentencesData> &sentencesData() const { return _sentencesData; }
    const std::optional<WaveData> &waveData() const { return _waveData; }
    bool _hasWaveData() const { return _waveData && !_waveData->peaks.isEmpty(); }
    SentencePlayback &playback() { return *_playback; }
    AudioPlayer *player() const { return _player; }
    // The title the top bar shows.
    QString shownTitle() const;
    // In the error state the top bar names the failure instead.
    QString failureTitle() const;
    // "第 N 句 / 共 M 句" under the title, "未检测到句子" without sentences; empty while
    // loading or failed.
    QString counterText() const;
    QLabel *counterLabel() const { return _counter; }
    bool isFocused(Node node) const { return _focused[size_t(node)]; }
    RemoteFocusControl *focusNode(Node node) const { return _nodes[size_t(node)]; }
    BigWaveformView *waveformView() const { return _waveform; }
    TimelineRow *timelineRow() const { return _timeline; }
    SentenceModeSwitch *sentenceModeSwitch() const { return _modeSwitch; }
    RoundIconButton *button(Node node) const;
    QLabel *noWaveText() const { return _noWave; }
    QLabel *errorText() const { return _errorText; }
    RoundIconButton *backButton() const { return _backButton; }
    ScreenMenu *screenMenu() const { return _screenMenu; }
    QWidget *bodyView() const;
    RecentTracker *recentTracker() const { return _recent; }
    // The sentence playback was taken up at (none: it started at the first).
    std::optional<qint64> resumedSentence() const { return _resumedSentence; }
    // The frame clock runs while the audio moves.
    bool isFollowingFrames() const { return _frameTimer.isActive(); }

signals:
    // Loading ended: playing, or the error shown.
    void loadingFinished();

private:
    // --- loading ----------------------------------------------------------------------------
    void _initFromRoute();
    void _initAsync();
    void _onResolved(SentenceAudioLoader::Resolution resolution);
    void _runAnalysis();
    // justMade: the analysis has just run (files it cannot read then are not made again).
    void _readAnalysis(bool justMade);
    void _openAudio();
    void _onAudioOpened();
    // --- recent record (audio_sentence_page_recent.cpp) ---
    // Finds the lesson's record (where it was left), then opens the audio.
    void _findRecentThenOpen();
    void _startPlayback();
    void _noteRecentPlace();
    void _endLoading(const QString &message);
    void _failLoading(std::exception_ptr failure);
    void _close();

    // --- view -------------------------------------------------------------------------------
    void _buildView();
    QWidget *_buildTopBar();
    // The "⋮" menu's entries.
    void _fillMenu(QMenu *menu);
    QWidget *_buildPlayingView();
    void _rebuild();
    // Moves what follows the audio (waveform, slider, position text) to the shown position.
    void _showPosition();
    void _updateFrameClock();
    void _onFocusChanged(Node node, bool focused);
    std::optional<BigWaveformPainter::Span> _currentSpan() const;

    // --- keys -------------------------------------------------------------------------------
    bool _handleKey(Node node, int key, bool repeat);
    // Play, Pause, PlayPause, Stop, Next, Previous (keyboard, remote or desktop controls).
    void _handleMediaKey(int key);
    void _applyPreferences();
    void _publishToMediaControls();
    void _focus(Node node);
    static bool _isOk(int key);

    std::shared_ptr<SourceBackends> _backends;
    PlayerFactory _playerFactory;
    ReadingServices *_reading = nullptr;
    RecentTracker *_recent = nullptr;
    // The sentence index to take up, from the record found while loading.
    std::optional<qint64> _resumeIndex;
    std::optional<qint64> _resumedSentence;
    QPointer<AudioPlayer> _player;
    SentencePlayback *_playback = nullptr;
    PlaybackSession *_session = nullptr;

    SentencePlayerArgs _args;
    std::optional<QString> _audioLocation;
    SentenceAudio _audio;
    std::optional<SentencesData> _sentencesData;
    std::optional<WaveData> _waveData;
    bool _isLoading = true;
    bool _hasError = false;
    std::optional<QString> _errorMessage;
    bool _started = false;

    std::array<RemoteFocusControl *, nodeCount> _nodes{};
    std::array<bool, nodeCount> _focused{};
    QTimer _frameTimer;

    RoundIconButton *_backButton = nullptr;
    QLabel *_title = nullptr;
    ScreenMenu *_screenMenu = nullptr;
    QLabel *_sleepText = nullptr;
    QLabel *_counter = nullptr;
    QStackedWidget *_body = nullptr;
    QWidget *_loadingView = nullptr;
    QWidget *_errorView = nullptr;
    QWidget *_playingView = nullptr;
    QLabel *_errorText = nullptr;
    FocusArea *_waveformArea = nullptr;
    FocusArea *_timelineArea = nullptr;
    QStackedWidget *_waveformBox = nullptr;
    BigWaveformView *_waveform = nullptr;
    QLabel *_noWave = nullptr;
    TimelineRow *_timeline = nullptr;
    SentenceModeSwitch *_modeSwitch = nullptr;
    RoundIconButton *_prevButton = nullptr;
    RoundIconButton *_playButton = nullptr;
    RoundIconButton *_repeatButton = nullptr;
    RoundIconButton *_nextButton = nullptr;
};
