/*
 * Plays one audio file sentence by sentence, once it has been located, analysed and opened.
 * Loading is a chain of screen tasks: each success starts the next step, and a failure ends in
 * _endLoading, which swaps the body for the failure view. From then on _playback holds the
 * position, the current sentence and the mode; its changed signal, focus moves and loading steps
 * lead to _rebuild, which copies that state into the widgets. Between those calls a frame timer
 * moves just the position. Keys from the seven focusable controls meet in _handleKey, which turns
 * them into focus moves or calls on _playback.
 */
#include "pages/audio/audio_sentence_page.h"

#include "core/app_typography.h"
#include "data/services/audio_analysis_service.h"
#include "pages/audio/audio_analysis_page.h"
#include "pages/audio/sentence_controls.h"
#include "pages/audio/sentence_timeline.h"
#include "pages/audio/sentence_waveform.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/directional_focus.h"
#include "widgets/notice.h"
#include "widgets/screen_menu.h"
#include "widgets/screen_task.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kPrefix = QStringLiteral("AudioSentence: ");
const QString offlineCopyText = QStringLiteral("服务器无法连接，正在播放离线副本");
// This QColor constructor reads red, green and blue and ignores the top byte, so the colour is
// opaque.
const QColor kErrorRed(0xFFF44336u);
// Between two frames of a 60 Hz display.
constexpr int kFrameMs = 16;
constexpr int kWaveformBoxHeight = 160;
// Left and right margin of both the timeline and the control row, so that their edges line up.
constexpr int kRowPadding = 24;
// Signed, because paging backwards passes it negated.
constexpr qint64 sentencePageStep = 10;

// A file that is not there or does not hold what it should.
bool isUnreadableFile(std::exception_ptr failure)
{
    // Decides whether _readAnalysis may discard the analysis files and run the analysis again. A
    // kind added here gets that one retry; a kind left out goes straight to the failure view.
    switch (errorKindOf(failure)) {
    case ErrorKind::fileSystem:
    case ErrorKind::format:
    case ErrorKind::type:
    case ErrorKind::jsonUnsupported:
        return true;
    default:
        return false;
    }
}

// Every failure of loading reaches the console, whether or not the screen is still there.
ScreenTask::Report loadingReport()
{
    return ScreenTask::consoleLine(kPrefix + QStringLiteral("❌ 初始化失败："));
}

// White unless the style or adjust gives a colour; the size follows the window.
QLabel *centredText(QWidget *parent, AppTypography::Style style, const QString &objectName,
                    AppTypography::Adjust adjust = {})
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    // File names and failure texts end up in these labels. With QLabel's default format detection,
    // a name such as <b>x</b>.mp3 would be drawn as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // White goes in before bind, so that a colour from the style or adjust can still replace it.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    AppTypography::bind(label, style, adjust);
    return label;
}

} // namespace

QString AudioSentencePage::debugLabel(Node node)
{
    // There is no default label, so a compiler with switch warnings on can point out a node added
    // without a name. The return at the end covers values outside the enum. _buildPlayingView uses
    // these strings as object names.
    switch (node) {
    case Node::waveform: return QStringLiteral("waveform");
    case Node::timeline: return QStringLiteral("timeline");
    case Node::sentenceMode: return QStringLiteral("sentence_mode");
    case Node::prevButton: return QStringLiteral("prev_btn");
    case Node::playButton: return QStringLiteral("play_btn");
    case Node::repeatButton: return QStringLiteral("repeat_btn");
    case Node::nextButton: return QStringLiteral("next_btn");
    }
    return {};
}

QString AudioSentencePage::_formatDuration(qint64 durationMs)
{
    return formatSentenceDuration(durationMs);
}

AudioSentencePage::AudioSentencePage(std::shared_ptr<SourceBackends> backends, PlayerFactory playerFactory,
                                     QWidget *parent)
    : RoutePage(parent), _backends(std::move(backends)), _playerFactory(std::move(playerFactory))
{
    setObjectName(QStringLiteral("zvAudioSentence"));
    // Without this attribute a subclass of QWidget does not paint the background its style sheet
    // asks for. The rule names the object by its id, so the children do not take over the black.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#zvAudioSentence { background: black; }"));

    // A factory or player that throws a std::exception must not stop the screen from being built:
    // the failure is logged, _player stays empty, and _onAudioOpened turns that into a failure the
    // user can see.
    try {
        _player = _playerFactory ? _playerFactory(this) : new MpvAudioPlayer(this);
    } catch (const std::exception &e) {
        Diagnostics::logError(kPrefix, QStringLiteral("audio player unavailable: ") + describeError(e), e);
    }
    _playback = new SentencePlayback(_player, this);
    connect(_playback, &SentencePlayback::changed, this, &AudioSentencePage::_rebuild);
    _session = new PlaybackSession(_player, this);
    connect(_session, &PlaybackSession::changed, this, &AudioSentencePage::_applyPreferences);
    // Bedtime also ends the repeats: a shadowing pause would otherwise start the audio again.
    connect(&_session->sleepTimer(), &SleepTimer::expired, _playback, &SentencePlayback::stopRepeats);

    // Qt's default coarse timers may be off by about 5 percent; the precise type keeps to the
    // millisecond, so the position moves evenly.
    _frameTimer.setTimerType(Qt::PreciseTimer);
    _frameTimer.setInterval(kFrameMs);
    connect(&_frameTimer, &QTimer::timeout, this, &AudioSentencePage::_showPosition);

    // _rebuild writes to the widgets and reads _playback without null checks, so both must exist
    // before it runs. The changed signals are connected earlier, so nothing above this line should
    // make them fire.
    _buildView();
    DirectionalFocus::install(this);
    _rebuild();
}

AudioSentencePage::~AudioSentencePage()
{
    // Closing releases the subscriptions and the player at once; nothing is awaited or saved.
    _frameTimer.stop();
    // The controls go after this body has run: none may call back into the screen meanwhile.
    for (RemoteFocusControl *control : _nodes)
        if (control)
            control->disconnect(this);
    // Cut off before unsubscribe and before the player stops, so that a change reported by either
    // can no longer call _rebuild on a screen that is being destroyed.
    _playback->disconnect(this);
    _playback->unsubscribe();
    if (_player) {
        _player->disconnect(this);
        _player->stop();
        // Deleted here instead of with the other children. A deleted QObject takes itself off its
        // parent's list, so the parent does not delete it a second time.
        delete _player.data();
    }
}

void AudioSentencePage::onRouteOpened()
{
    // Another call must not start a second loading chain that writes to the same fields.
    if (_started)
        return;
    _started = true;
    // After the first frame, so the loading view shows before any work starts.
    QTimer::singleShot(0, this, [this] { _initFromRoute(); });
}

// --- loading -----------------------------------------------------------------------------------

void AudioSentencePage::_initFromRoute()
{
    _args = SentencePlayerArgs::fromRoute(route() ? route()->argument() : QVariant());
    // Set before anything is resolved, so that the title can already show the file name during
    // loading. _onResolved replaces it with the location really used.
    _audioLocation = _args.audioLocation;
    _rebuild();
    _initAsync();
}

void AudioSentencePage::_initAsync()
{
    ScreenTask::run(
        this, SentenceAudioLoader::resolve(_backends, _args),
        [this](SentenceAudioLoader::Resolution resolution) { _onResolved(std::move(resolution)); },
        [this](std::exception_ptr failure) { _failLoading(failure); }, loadingReport());
}

void AudioSentencePage::_onResolved(SentenceAudioLoader::Resolution resolution)
{
    // A message here ends loading at once and the audio in the resolution is not looked at. The
    // text is shown as it is, without the prefix _failLoading adds.
    if (resolution.endMessage) {
        _endLoading(*resolution.endMessage);
        return;
    }
    _audio = std::move(resolution.audio);
    _audioLocation = _audio.location;
    _rebuild();
    if (_audio.offlineCopy)
        Notice::show(this, offlineCopyText);
    if (_audio.analysisReady) {
        // false says that the files were there before, so unreadable ones may be made again.
        _readAnalysis(false);
        return;
    }
    _runAnalysis();
}

void AudioSentencePage::_runAnalysis()
{
    Navigator *navigator = Navigator::of(this);
    // Without a navigator there is nowhere to show the analysis page, so this counts as a
    // cancelled analysis.
    if (!navigator) {
        _endLoading(QStringLiteral("分析未完成或已取消"));
        return;
    }
    Diagnostics::log(kPrefix, QStringLiteral("analysis files missing, analysing ") + _audio.analysisInput);
    ScreenTask::run(
        this, navigator->pushPage(new AudioAnalysisPage(_audio.analysisInput)),
        [this](QVariant result) {
            // Three results are told apart here: true goes on to read the new files, false means
            // the failure was seen and acknowledged, and no result means the page was just closed.
            // toBool alone would give false for both of the last two, and a cancelled analysis
            // would then close the player as well.
            const bool answered = result.metaType() == QMetaType::fromType<bool>();
            if (answered && result.toBool()) {
                _readAnalysis(true);
                return;
            }
            // Comes before _close, which pops the route only while it is the current one. If it is
            // not, the screen is left showing the failure instead of loading forever.
            _endLoading(QStringLiteral("分析未完成或已取消"));
            // A failed analysis has shown its failure already: the Back that left it leaves
            // the player too, instead of a second failure screen.
            if (answered)
                _close();
        },
        [this](std::exception_ptr failure) { _failLoading(failure); }, loadingReport());
}

void AudioSentencePage::_readAnalysis(bool justMade)
{
    // justMade limits the retry. Existing files that cannot be read lead to _runAnalysis, whose
    // success comes back here with true; if reading fails again, the failure goes to _failLoading
    // instead of starting another round.
    ScreenTask::run(
        this, SentenceAudioLoader::readAnalysis(_audio.analysisInput),
        [this](SentenceAnalysis analysis) {
            // The wave data stays with the screen, which hands its peaks to the waveform in
            // _rebuild. The sentences are also given to _playback, and the counter, the highlight
            // and the timeline read them from there.
            _sentencesData = std::move(analysis.sentences);
            _waveData = std::move(analysis.wave);
            _playback->setSentences(_sentencesData->sentences);
            _findRecentThenOpen();
        },
        [this, justMade](std::exception_ptr failure) {
            // Analysis files that cannot be read are made again, once.
            if (!justMade && isUnreadableFile(failure)) {
                AudioAnalysisService::discardAnalysis(_audio.analysisInput);
                _runAnalysis();
                return;
            }
            _failLoading(failure);
        },
        // Not yet a failure of loading: unreadable files are made again.
        ScreenTask::consoleLine(kPrefix + QStringLiteral("分析文件无法读取：")));
}

void AudioSentencePage::_openAudio()
{
    // The player's opening ends with the player when the screen closes meanwhile.
    ScreenTask::run(
        this, SentenceAudioLoader::open(_player, _audio.media), [this] { _onAudioOpened(); },
        [this](std::exception_ptr failure) { _failLoading(failure); }, loadingReport());
}

void AudioSentencePage::_onAudioOpened()
{
    // _player is empty when the constructor could not make one. Loading then ends as a failure,
    // before anything below uses the player.
    if (!_player) {
        _endLoading(QStringLiteral("初始化失败：AudioPlayerException: 没有音频播放器"));
        return;
    }
    // The order matters. Clearing the flag lets _rebuild switch to the playing view, and only a
    // control on a visible page can take the focus at once. _playback is subscribed before
    // playback starts, so that the first changes are not missed.
    _isLoading = false;
    _rebuild();
    _focus(Node::waveform);
    _playback->subscribe();
    _publishToMediaControls();
    _startPlayback();
    emit loadingFinished();
}

void AudioSentencePage::_endLoading(const QString &message)
{
    Diagnostics::log(kPrefix, QStringLiteral("❌ ") + message);
    // _rebuild tests _isLoading before _hasError, so the failure view would not appear while this
    // flag is still set.
    _isLoading = false;
    _hasError = true;
    _errorMessage = message;
    _rebuild();
    // OK or Back on the arrow leaves the failure.
    _backButton->setFocus(Qt::OtherFocusReason);
    // Sent after a failure as well as after a success, so the signal says only that loading is
    // over.
    emit loadingFinished();
}

void AudioSentencePage::_failLoading(std::exception_ptr failure)
{
    // The full-width colon in this prefix is where failureTitle cuts: the title shows "初始化失败"
    // while the body shows the whole text.
    _endLoading(QStringLiteral("初始化失败：") + describeError(failure));
}

void AudioSentencePage::_close()
{
    // Only the screen on top closes its route.
    if (PageRoute *r = route(); r && r->isCurrent())
        r->navigator()->pop();
}

QString AudioSentencePage::failureTitle() const
{
    // The failure's own name: the message up to its colon ("初始化失败"), or the whole of it.
    const QString message = _errorMessage.value_or(QStringLiteral("发生错误"));
    const qsizetype colon = message.indexOf(QChar(0xFF1A));
    // In "初始化失败：x" the colon is at index 5, so the first five characters become the title. A
    // message without a colon gives -1 and is shown whole, and so is one that begins with a colon,
    // as cutting at 0 would leave an empty title.
    return colon > 0 ? message.left(colon) : message;
}

// --- view --------------------------------------------------------------------------------------

QString AudioSentencePage::shownTitle() const
{
    // The title passed to the screen comes first, then the file name from the location. An empty
    // string counts as missing in both cases, so the top bar never goes blank.
    if (_args.title && !_args.title->isEmpty())
        return *_args.title;
    if (_audioLocation) {
        const QString name = SentenceAudioLoader::lastPathComponent(*_audioLocation);
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("未知文件");
}

RoundIconButton *AudioSentencePage::button(Node node) const
{
    // The waveform, the timeline and the mode switch are not round buttons and give null, so
    // callers have to check.
    switch (node) {
    case Node::prevButton: return _prevButton;
    case Node::playButton: return _playButton;
    case Node::repeatButton: return _repeatButton;
    case Node::nextButton: return _nextButton;
    default: return nullptr;
    }
}

QWidget *AudioSentencePage::bodyView() const
{
    return _body->currentWidget();
}

void AudioSentencePage::_buildView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildTopBar());

    _body = new QStackedWidget(this);
    // Only the body has a stretch, so the top bar keeps its own height and the body takes the
    // rest.
    layout->addWidget(_body, 1);

    _loadingView = new QWidget(_body);
    auto *loading = new QVBoxLayout(_loadingView);
    loading->addStretch(1);
    loading->addWidget(new CircularProgress(_loadingView), 0, Qt::AlignHCenter);
    loading->addStretch(1);
    // A stacked widget makes the first page added its current one, so the loading view is in place
    // even before _rebuild chooses.
    _body->addWidget(_loadingView);

    _errorView = new QWidget(_body);
    auto *error = new QVBoxLayout(_errorView);
    _errorText = centredText(_errorView, AppTypography::Style::Body, QStringLiteral("zvSentenceError"),
                             {.color = kErrorRed});
    error->addWidget(_errorText);
    _body->addWidget(_errorView);

    _playingView = _buildPlayingView();
    _body->addWidget(_playingView);
}

QWidget *AudioSentencePage::_buildTopBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("zvSentenceTopBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    _backButton = new RoundIconButton(RoundIconButton::Icon::back, 24, bar);
    _backButton->setObjectName(QStringLiteral("zvSentenceBack"));
    _backButton->setToolTip(QStringLiteral("返回"));
    const auto close = [this] { _close(); };
    connect(_backButton, &RoundIconButton::clicked, this, close);
    _backButton->setKeyHandler([this, close](int key, bool repeat) {
        if (!_isOk(key))
            return false;
        // A repeat is taken but does nothing, so a key still held down from an earlier action does
        // not close the screen.
        if (!repeat)
            close();
        return true;
    });
    _title = centredText(bar, AppTypography::Style::Title, QStringLiteral("zvSentenceTitle"));
    // centredText turns wrapping on. The title and the counter stay on one line each, so a long
    // file name does not make the bar taller.
    _title->setWordWrap(false);
    // Under the title: which sentence of how many ("第 N 句 / 共 M 句").
    _counter = centredText(bar, AppTypography::Style::SmallHint, QStringLiteral("zvSentenceCounter"),
                           {.color = QColor(0xFFBDBDBDu)});
    _counter->setWordWrap(false);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(_title);
    titles->addWidget(_counter);
    auto *more = new MoreIcon(bar);
    more->setObjectName(QStringLiteral("zvSentenceMore"));
    more->setToolTip(QStringLiteral("更多操作"));
    _screenMenu = new ScreenMenu(more, [this](QMenu *menu) { _fillMenu(menu); });
    _screenMenu->menu()->setObjectName(QStringLiteral("zvSentenceMenu"));
    // A long press of Menu opens it from whichever control has the focus.
    _screenMenu->watchMenuKeys(this);
    _sleepText = new QLabel(bar);
    _sleepText->setObjectName(QStringLiteral("zvSentenceSleepTimer"));
    AppTypography::bind(_sleepText, AppTypography::Style::SmallHint);
    // A hidden widget takes no room in the layout, so the title is centred until this text is
    // shown.
    _sleepText->hide();
    // The back arrow and the dots take the same width, so the title sits in the middle.
    row->addWidget(_backButton);
    row->addLayout(titles, 1);
    row->addWidget(_sleepText);
    row->addWidget(more);
    return bar;
}

void AudioSentencePage::_fillMenu(QMenu *menu)
{
    QAction *sentenceMode = menu->addAction(QStringLiteral("逐句播放"));
    sentenceMode->setObjectName(QStringLiteral("zvSentenceMenuMode"));
    sentenceMode->setCheckable(true);
    sentenceMode->setChecked(_playback && _playback->sentenceMode());
    // triggered is sent when the user picks the entry, not by setChecked, so filling the menu
    // cannot switch the mode.
    connect(sentenceMode, &QAction::triggered, this, [this](bool on) {
        // The top bar with this menu is there during loading and after a failure too; a choice
        // made then is ignored.
        if (_playback && !_isLoading && !_hasError)
            _playback->_toggleSentenceMode(on);
    });
    fillPlaybackMenu(menu);
}

QWidget *AudioSentencePage::_buildPlayingView()
{
    auto *view = new QWidget(_body);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Waveform area.
    _waveformArea = new FocusArea(view);
    _waveformBox = new QStackedWidget;
    _waveform = new BigWaveformView(_waveformBox);
    _noWave = centredText(_waveformBox, AppTypography::Style::Body, QStringLiteral("zvNoWave"));
    _noWave->setText(QStringLiteral("无波形数据"));
    _waveformBox->addWidget(_waveform);
    _waveformBox->addWidget(_noWave);
    _waveformArea->setContent(_waveformBox, kWaveformBoxHeight);

    // Timeline area.
    _timelineArea = new FocusArea(view);
    auto *timelineBox = new QWidget;
    auto *timelinePad = new QHBoxLayout(timelineBox);
    timelinePad->setContentsMargins(kRowPadding, 0, kRowPadding, 0);
    _timeline = new TimelineRow(timelineBox);
    timelinePad->addWidget(_timeline);
    _timelineArea->setContent(timelineBox, _timeline->sizeHint().height());
    // The slider reports seconds, _playback takes whole milliseconds. Rounding keeps the nearest
    // one: 12.3456 s is 12345.6 ms and becomes 12346, where a plain cast would give 12345.
    connect(_timeline->slider(), &TimelineSlider::moved, this,
            [this](double seconds) { _playback->seekTo(std::llround(seconds * 1000)); });

    // Control area: the switch, then four equal cells with a button centred in each.
    auto *controls = new QWidget(view);
    auto *controlColumn = new QVBoxLayout(controls);
    controlColumn->setContentsMargins(kRowPadding, 0, kRowPadding, 0);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    _modeSwitch = new SentenceModeSwitch(controls);
    row->addWidget(_modeSwitch, 0, Qt::AlignVCenter);
    _prevButton = new RoundIconButton(RoundIconButton::Icon::previous, 40, controls);
    _playButton = new RoundIconButton(RoundIconButton::Icon::play, 48, controls);
    _repeatButton = new RoundIconButton(RoundIconButton::Icon::replay, 40, controls);
    _nextButton = new RoundIconButton(RoundIconButton::Icon::next, 40, controls);
    for (RoundIconButton *b : {_prevButton, _playButton, _repeatButton, _nextButton}) {
        auto *cell = new QHBoxLayout;
        cell->addStretch(1);
        cell->addWidget(b, 0, Qt::AlignVCenter);
        cell->addStretch(1);
        row->addLayout(cell, 1);
    }
    controlColumn->addStretch(1);
    controlColumn->addLayout(row);
    controlColumn->addStretch(1);

    connect(_modeSwitch, &SentenceModeSwitch::toggleRequested, this,
            [this](bool on) { _playback->_toggleSentenceMode(on); });
    connect(_prevButton, &RoundIconButton::clicked, this, [this] { _playback->_playPreviousSentence(); });
    connect(_playButton, &RoundIconButton::clicked, this, [this] { _playback->_playOrPause(); });
    connect(_repeatButton, &RoundIconButton::clicked, this, [this] { _playback->_repeatCurrentSentence(); });
    connect(_nextButton, &RoundIconButton::clicked, this, [this] { _playback->_playNextSentence(); });

    // 50 : 20 : 30, whatever the contents would like.
    for (QWidget *area : {static_cast<QWidget *>(_waveformArea), static_cast<QWidget *>(_timelineArea), controls})
        area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // With the height hints ignored, these stretch factors alone divide the column: 600 pixels
    // give 300, 120 and 180.
    column->addWidget(_waveformArea, 50);
    column->addWidget(_timelineArea, 20);
    column->addWidget(controls, 30);

    // The place in this list is the number of the Node: _focus and _onFocusChanged index it with
    // the enum value, and the loop below turns the index back into a Node. List and enum must
    // therefore keep the same order.
    _nodes = {_waveformArea, _timelineArea, _modeSwitch, _prevButton, _playButton, _repeatButton, _nextButton};
    for (int i = 0; i < nodeCount; ++i) {
        const Node node = Node(i);
        RemoteFocusControl *control = _nodes[size_t(i)];
        control->setObjectName(debugLabel(node));
        control->setKeyHandler([this, node](int key, bool repeat) { return _handleKey(node, key, repeat); });
        connect(control, &RemoteFocusControl::focusChangedTo, this,
                [this, node](bool focused) { _onFocusChanged(node, focused); });
    }
    return view;
}

QString AudioSentencePage::counterText() const
{
    if (_isLoading || _hasError)
        return {};
    const QList<SentenceSegment> &sentences = _playback->sentences();
    if (sentences.isEmpty())
        return QStringLiteral("未检测到句子");
    // The index counts from 0: index 4 of 120 sentences reads "第 5 句 / 共 120 句".
    return QStringLiteral("第 %1 句 / 共 %2 句").arg(_playback->currentSentenceIndex() + 1).arg(sentences.size());
}

std::optional<BigWaveformPainter::Span> AudioSentencePage::_currentSpan() const
{
    const QList<SentenceSegment> &sentences = _playback->sentences();
    const qint64 index = _playback->currentSentenceIndex();
    // An index outside the list means no current sentence, so nothing is highlighted. The test
    // also guards at(), which must not be given an index out of range.
    if (index < 0 || index >= sentences.size())
        return std::nullopt;
    return BigWaveformPainter::Span{sentences.at(index).start, sentences.at(index).end};
}

void AudioSentencePage::_rebuild()
{
    _title->setText(_hasError ? failureTitle() : shownTitle());
    _counter->setText(counterText());
    // Hidden while empty, so that no blank line stays under the title during loading or after a
    // failure.
    _counter->setVisible(!_counter->text().isEmpty());
    if (_isLoading) {
        _body->setCurrentWidget(_loadingView);
    } else if (_hasError) {
        _errorText->setText(_errorMessage.value_or(QStringLiteral("发生错误")));
        _body->setCurrentWidget(_errorView);
    } else {
        _body->setCurrentWidget(_playingView);
    }
    const qint64 duration = _playback->duration();
    if (_hasWaveData()) {
        _waveform->setPeaks(_waveData->peaks);
        _waveform->setDuration(duration);
        _waveform->setHighlight(_currentSpan());
        _waveformBox->setCurrentWidget(_waveform);
    } else {
        _waveformBox->setCurrentWidget(_noWave);
    }
    _timeline->setSentences(_playback->sentences(), duration);
    _modeSwitch->setChecked(_playback->sentenceMode());
    _playButton->setIcon(_playback->isPlaying() ? RoundIconButton::Icon::pause : RoundIconButton::Icon::play);
    // Needed here besides the timer: after a pause or a seek while paused no frame tick follows,
    // and the position would stay where it was.
    _showPosition();
    _updateFrameClock();
}

void AudioSentencePage::_showPosition()
{
    // A screen that gets hidden stops its own timer at the next tick. _updateFrameClock starts it
    // again at a later _rebuild, once the screen is visible and the audio advances.
    if (!isVisible() && _frameTimer.isActive())
        _frameTimer.stop();
    const qint64 shown = _playback->shownPosition();
    const qint64 duration = _playback->duration();
    _waveform->setPosition(shown);
    _timeline->showPosition(shown, duration);
}

void AudioSentencePage::_updateFrameClock()
{
    const bool follow = !_isLoading && !_hasError && _playback->isAdvancing() && isVisible();
    // The isActive test is not just a saving: start() on a running QTimer begins its interval
    // anew, so frequent calls of _rebuild could keep putting off the next tick.
    if (follow && !_frameTimer.isActive())
        _frameTimer.start();
    else if (!follow && _frameTimer.isActive())
        _frameTimer.stop();
}

void AudioSentencePage::_onFocusChanged(Node node, bool focused)
{
    // Moving the focus from one node to another comes here twice, once for each, so the two flags
    // agree with the screen only after the second call.
    _focused[size_t(node)] = focused;
    // The areas' backgrounds, the icons and the label change with the focus.
    _nodes[size_t(node)]->update();
    _rebuild();
}

// --- keys --------------------------------------------------------------------------------------

bool AudioSentencePage::_isOk(int key)
{
    // Numpad Enter (Key_Enter) is OK here as on every screen.
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select || key == Qt::Key_Space;
}

void AudioSentencePage::_focus(Node node)
{
    _nodes[size_t(node)]->setFocus(Qt::OtherFocusReason);
}

bool AudioSentencePage::_handleKey(Node node, int key, bool repeat)
{
    // The order of the tests sets the priority: media keys, then OK claimed by the sleep timer,
    // then the paging keys, and last what the focused node does with the key. The result true
    // means the key is used up.
    SentencePlayback &p = *_playback;
    std::function<void()> action;
    const bool ok = _isOk(key);
    if (PlaybackSession::isMediaKey(key)) {
        // Holding next or previous goes on stepping. Repeats of the other media keys are
        // swallowed, so that holding play/pause counts as one press.
        if (!repeat || key == Qt::Key_MediaNext || key == Qt::Key_MediaPrevious)
            _handleMediaKey(key);
        return true;
    }
    // OK while the sleep timer fades keeps the audio going (the timer starts again).
    if (ok && !repeat && _session->absorbPlayRequest())
        return true;
    // Across an hour-long lesson from any control: ten sentences at a time (the channel keys),
    // or to the first and the last.
    switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_ChannelUp:
        action = [&p] { p._stepSentences(-sentencePageStep); };
        break;
    case Qt::Key_PageDown:
    case Qt::Key_ChannelDown:
        action = [&p] { p._stepSentences(sentencePageStep); };
        break;
    case Qt::Key_Home:
        action = [&p] { p._playSentence(0); };
        break;
    case Qt::Key_End:
        // The last index is the size less one: 120 sentences give 119, and an empty list passes
        // -1.
        action = [&p] { p._playSentence(p.sentences().size() - 1); };
        break;
    default:
        break;
    }
    if (action) {
        // Repeats are used up without acting, so a held key jumps once, not ten sentences again
        // and again.
        if (!repeat)
            action();
        return true;
    }
    switch (node) {
    case Node::waveform:
    case Node::timeline:
        // From the waveform Up finds no action and is returned as unused. Down leads from the
        // waveform to the timeline, and from there to the play button rather than to the start of
        // the row.
        if (key == Qt::Key_Up && node == Node::timeline)
            action = [this] { _focus(Node::waveform); };
        else if (key == Qt::Key_Down)
            action = [this, node] { _focus(node == Node::waveform ? Node::timeline : Node::playButton); };
        else if (key == Qt::Key_Left)
            action = [&p] { p._playPreviousSentence(); };
        else if (key == Qt::Key_Right)
            action = [&p] { p._playNextSentence(); };
        else if (ok)
            action = [&p] { p._repeatCurrentSentence(); };
        break;
    case Node::sentenceMode:
        // Left and Down have no action here, as the switch begins the bottom row.
        if (key == Qt::Key_Up)
            action = [this] { _focus(Node::timeline); };
        else if (key == Qt::Key_Right)
            action = [this] { _focus(Node::prevButton); };
        else if (ok)
            action = [&p] { p._toggleSentenceMode(!p.sentenceMode()); };
        break;
    case Node::prevButton:
    case Node::playButton:
    case Node::repeatButton:
    case Node::nextButton: {
        // The row in order: switch, previous, play/pause, repeat, next.
        const int at = int(node);
        // Left and Right count along the enum, so its order must match the row on screen. The
        // previous button is 3, and Left from it gives 2, the switch. The next button is 6; Right
        // is left out there because 7 would lie outside _nodes.
        if (key == Qt::Key_Up)
            action = [this] { _focus(Node::timeline); };
        else if (key == Qt::Key_Left)
            action = [this, at] { _focus(Node(at - 1)); };
        else if (key == Qt::Key_Right && node != Node::nextButton)
            action = [this, at] { _focus(Node(at + 1)); };
        else if (ok && node == Node::prevButton)
            action = [&p] { p._playPreviousSentence(); };
        else if (ok && node == Node::playButton)
            action = [&p] { p._playOrPause(); };
        else if (ok && node == Node::repeatButton)
            action = [&p] { p._repeatCurrentSentence(); };
        else if (ok && node == Node::nextButton)
            action = [&p] { p._playNextSentence(); };
        break;
    }
    }
    // No action was chosen, so the key is reported as unused.
    if (!action)
        return false;
    // One press makes one step: repeats of a key that has an action are taken but not carried out,
    // so a held arrow does not run through the controls or the sentences.
    if (!repeat)
        action();
    return true;
}
