/*
 * Builds the loading, failure and book views, then takes a book from its route argument to the
 * screen. The route's opening schedules _initFromRoute, which hands the source and path to the
 * opener; its outcome lands in _onBookOpened or _onOpeningFailed. Each step changes the state
 * fields first (_isLoading, _loadFailed, the download figures) and then calls _rebuild. Audio
 * loads only after the book is shown, and its failure leaves the book open. Page following needs
 * both an opened player and a sync table, so whichever arrives last attaches it.
 */
#include "pages/reader/reader_page.h"

#include "core/app_typography.h"
#include "data/services/thumbnail_helper.h"
#include "pages/reader/page_render_cache.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/notice.h"
#include "widgets/reported_task.h"
#include "widgets/screen_task.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kPrefix = QStringLiteral("Reader: ");

const QString kOpeningTitle = QStringLiteral("正在打开书籍…");

QLabel *styledLabel(QWidget *parent, AppTypography::Style style)
{
    auto *label = new QLabel(parent);
    AppTypography::bind(label, style);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ReaderPage::ReaderPage(std::shared_ptr<BookOpener> opener, QWidget *parent, PlayerFactory playerFactory)
    : RoutePage(parent), _opener(std::move(opener)), _playerFactory(std::move(playerFactory))
{
    // The default clock counts from the first reading of one static timer, shared by all readers
    // that keep this default. That first reading is about 3,600,000,000 µs; without the offset it
    // would be near 0, within 200,000 µs of the initial _lastOkHandledAt, and the key guard would
    // swallow the press.
    _clock = [] {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        // Offset so that "the epoch" (0) lies far enough back for the first OK to act.
        return timer.nsecsElapsed() / 1000 + qint64(3600) * 1000 * 1000;
    };
    setObjectName(QStringLiteral("zvReader"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#zvReader { background: black; }"));

    // The player exists from the start, even for a book without audio.
    try {
        _player = _playerFactory ? _playerFactory(this) : new MpvAudioPlayer(this);
    } catch (const std::exception &e) {
        // A player that cannot be built leaves _player null and the book still opens, so code here
        // that uses _player tests it first. _startAudio reports the missing player if the book has
        // audio.
        Diagnostics::logError(kPrefix, QStringLiteral("audio player unavailable: ") + describeError(e), e);
    }
    _session = new PlaybackSession(_player, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _views = new QStackedWidget(this);
    layout->addWidget(_views);

    // Returns the screen and hands its middle column back through centre, which the caller fills
    // before adding the screen to _views. The equal stretches above and below keep that column
    // vertically centred in the space under the bar.
    const auto makeScreen = [this](const QString &title, QVBoxLayout *&centre) {
        auto *screen = new QWidget(_views);
        auto *outer = new QVBoxLayout(screen);
        auto *bar = new QHBoxLayout;
        auto *back = new QToolButton(screen);
        back->setObjectName(QStringLiteral("zvReaderBack"));
        back->setArrowType(Qt::LeftArrow);
        back->setAutoRaise(true);
        connect(back, &QToolButton::clicked, this, &ReaderPage::_requestBack);
        auto *titleLabel = styledLabel(screen, AppTypography::Style::Body);
        titleLabel->setObjectName(QStringLiteral("zvReaderTitle"));
        titleLabel->setText(title);
        // Replaces the centred alignment that styledLabel sets.
        titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        bar->addWidget(back);
        bar->addWidget(titleLabel, 1);
        outer->addLayout(bar);
        outer->addStretch(1);
        centre = new QVBoxLayout;
        centre->setAlignment(Qt::AlignHCenter);
        outer->addLayout(centre);
        outer->addStretch(1);
        return screen;
    };

    QVBoxLayout *centre = nullptr;
    _loadingView = makeScreen(kOpeningTitle, centre);
    auto *spinner = new QProgressBar(_loadingView);
    // An empty range makes Qt show a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    centre->addWidget(spinner, 0, Qt::AlignHCenter);
    _loadingText = styledLabel(_loadingView, AppTypography::Style::Body);
    _loadingText->setObjectName(QStringLiteral("zvReaderLoadingText"));
    centre->addWidget(_loadingText);
    _bytesText = styledLabel(_loadingView, AppTypography::Style::SmallHint);
    _bytesText->setObjectName(QStringLiteral("zvReaderBytes"));
    centre->addWidget(_bytesText);
    _speedText = styledLabel(_loadingView, AppTypography::Style::SmallHint);
    _speedText->setObjectName(QStringLiteral("zvReaderSpeed"));
    centre->addWidget(_speedText);
    _downloadBar = new QProgressBar(_loadingView);
    _downloadBar->setObjectName(QStringLiteral("zvReaderDownloadBar"));
    _downloadBar->setTextVisible(false);
    _downloadBar->setFixedWidth(320);
    centre->addWidget(_downloadBar, 0, Qt::AlignHCenter);
    _views->addWidget(_loadingView);

    _failureView = makeScreen(QStringLiteral("阅读器"), centre);
    auto *failText = styledLabel(_failureView, AppTypography::Style::Body);
    failText->setObjectName(QStringLiteral("zvReaderFailure"));
    failText->setText(QStringLiteral("无法打开该书籍"));
    centre->addWidget(failText);
    _views->addWidget(_failureView);

    _buildOpenView();

    _rebuild();
}

ReaderPage::~ReaderPage()
{
    // Closing the screen stops the audio and lets go of the book; nothing is saved.
    QObject::disconnect(_positionSubscription);
    if (_renderCache)
        _renderCache->disconnect(this);
    if (_player) {
        // Disconnected before stop(), so that nothing the player emits while stopping calls into a
        // screen that is being torn down.
        _player->disconnect(this);
        _player->stop();
        // Deleted here and not left to the parent's clean-up of its children, which runs only
        // after this class's members are gone. The QPointer turns null by itself.
        delete _player.data();
    }
    _clearPageCache();
    // Closed outright, because dropping this shared pointer frees the document only when no other
    // holder is left.
    if (_document)
        _document->close();
}

void ReaderPage::onRouteOpened()
{
    if (_started)
        return;
    // Set before the timer is queued, so a second call that comes before the timer fires cannot
    // start a second opening. With this as its context, the timer does nothing once the screen is
    // gone.
    _started = true;
    // After the first frame, so the loading view is on screen before any work starts.
    QTimer::singleShot(0, this, [this] { _initFromRoute(); });
}

void ReaderPage::_requestBack()
{
    if (Navigator *nav = Navigator::of(this))
        nav->handleBackRequest();
}

std::optional<ReaderPageArgs> ReaderPage::argsFromRoute(const QVariant &argument)
{
    // Types are compared exactly, here and below, and not by whether QVariant could convert them:
    // a number given as the path is refused, not turned into text.
    if (argument.metaType() == QMetaType::fromType<ReaderPageArgs>())
        return argument.value<ReaderPageArgs>();
    if (argument.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = argument.toMap();
    const QVariant source = map.value(QStringLiteral("source"));
    if (source.metaType() != QMetaType::fromType<SourceEntity>())
        return std::nullopt;
    QVariant path;
    for (const QString &key : {QStringLiteral("path"), QStringLiteral("fullPath"), QStringLiteral("pdfPath")}) {
        // The first key present decides, even if its value is unusable. A map with a number under
        // "path" and a string under "fullPath" gives no arguments.
        if (map.contains(key)) {
            path = map.value(key);
            break;
        }
    }
    if (path.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    ReaderPageArgs args{source.value<SourceEntity>(), path.toString(), std::nullopt};
    const QVariant title = map.value(QStringLiteral("title"));
    // The title is optional: one of another type is ignored and does not make the arguments fail.
    if (title.metaType() == QMetaType::fromType<QString>())
        args.title = title.toString();
    return args;
}

QString ReaderPage::_formatBytes(qint64 bytes)
{
    return TransferProgress::formatBytes(bytes);
}

QString ReaderPage::_formatSpeed(double bytesPerSecond)
{
    return TransferProgress::formatSpeed(bytesPerSecond);
}

std::optional<QUrl> ReaderPage::audioUri() const
{
    return _audioFile ? std::optional<QUrl>(_audioFile->location) : std::nullopt;
}

std::optional<QUrl> ReaderPage::syncUri() const
{
    return _syncFile ? std::optional<QUrl>(_syncFile->location) : std::nullopt;
}

void ReaderPage::_initFromRoute()
{
    // Without a route the argument is an invalid QVariant, which argsFromRoute refuses, so this
    // case ends in the failure view too.
    const std::optional<ReaderPageArgs> args = argsFromRoute(route() ? route()->argument() : QVariant());
    if (!args) {
        _isLoading = false;
        _loadFailed = true;
        _rebuild();
        emit openingFinished();
        return;
    }
    // Kept beyond this call: the audio, the thumbnail and the resume position are all taken from
    // _args later.
    _args = args;
    _clearDownloadFields();
    _rebuild();
    const auto progress = ScreenTask::whileAlive(this, [this](const TransferProgress &p) { _onDownloadProgress(p); });
    // The failure handler ignores the exception itself, since the failure view has one fixed text
    // for every cause.
    ScreenTask::run(
        this, _opener->open(args->source, args->path, progress),
        [this](OpenedBook opened) { _onBookOpened(std::move(opened)); }, [this](std::exception_ptr) { _onOpeningFailed(); },
        ScreenTask::consoleLine(QStringLiteral("Reader init error: ")));
}

void ReaderPage::_onDownloadProgress(const TransferProgress &progress)
{
    // Every report overwrites all five fields and nothing is merged, so figures from an earlier
    // report do not linger beside newer ones.
    _loadingMessage = progress.loadingMessage;
    _downloadedBytes = progress.downloadedBytes;
    _downloadTotalBytes = progress.totalBytes;
    _downloadSpeed = progress.speed;
    _downloadProgress = progress.progress;
    _rebuild();
}

void ReaderPage::_onOpeningFailed()
{
    _isLoading = false;
    _loadFailed = true;
    _rebuild();
    // Emitted after the rebuild, so a listener finds the final state already applied.
    emit openingFinished();
}

void ReaderPage::_onBookOpened(OpenedBook opened)
{
    _book = opened.book;
    _document = std::move(opened.document);
    _pageCount = _document->pageCount();
    // The defaults are set before _applyResume runs; set after it, they would overwrite a resumed
    // page.
    _currentPage = 1;
    _singlePageControllerValid = false;
    // Pictures of pages are dropped before the cache is given the new document, so page numbers
    // cannot bring up an earlier document's images.
    _clearPageCache();
    _renderCache->setDocument(_document);
    _analyzePageOrientationsAndBuildSpreads();
    _applyResume();

    _takeCompanions(opened.companions);
    // The audio is not open yet, so this only stores the table and rebuilds; _tryAttachAudioSync
    // returns early, and _onAudioOpened attaches the following later. That rebuild still runs with
    // _isLoading true.
    if (opened.companions.syncPages)
        _applySync(*opened.companions.syncPages);

    _isLoading = false;
    _loadFailed = !_document;
    _startRecent();
    _rebuild();
    if (!opened.notice.isEmpty())
        Notice::show(this, opened.notice);

    if (_audioFile) {
        Diagnostics::log(kPrefix, QStringLiteral("will load audio url = ") + Diagnostics::redactUrl(_audioFile->location));
        _startAudio();
    }
    // The library grid shows the book's first page from now on.
    runReported(ThumbnailHelper::ensurePdfThumbnail(_book->localPath, _args->path, _args->source), nullptr, kPrefix,
                QStringLiteral("缩略图未能生成"));
    // Marks the end of the book's opening only: the audio and the thumbnail may still be under
    // way.
    emit openingFinished();
}

void ReaderPage::_takeCompanions(const BookCompanions &companions)
{
    // Found files are kept: a later search that misses them does not forget them.
    if (companions.audio)
        _audioFile = companions.audio;
    if (companions.sync)
        _syncFile = companions.sync;
}

void ReaderPage::setSyncPages(QList<SyncFile::PageSync> pages)
{
    _sync.setPages(std::move(pages));
    _rebuild();
    _tryAttachAudioSync();
}

void ReaderPage::_applySync(QList<SyncFile::PageSync> pages)
{
    // Read before the move, after which the list's size can no longer be relied on.
    const qsizetype count = pages.size();
    setSyncPages(std::move(pages));
    Diagnostics::log(kPrefix, QStringLiteral("sync pages loaded, count=%1").arg(count));
}

void ReaderPage::_startAudio()
{
    // One reporter serves all three ways to fail: no player, no media from the opener, and a
    // player that cannot open the media. None of them touches _loadFailed, so the reader stays
    // usable.
    const ScreenTask::Report failed = ScreenTask::consoleLine(QStringLiteral("加载音频失败: "), false);
    if (!_player) {
        failed(std::make_exception_ptr(AppError(ErrorKind::audioPlayer, QStringLiteral("没有音频播放器"))));
        return;
    }
    // Two tasks in sequence: the opener turns the companion file into media, then the player opens
    // that media. _onAudioOpened runs only when both succeed.
    ScreenTask::run(
        this, _opener->audioMedia(_args->source, *_audioFile),
        [this, failed](AudioMedia media) {
            if (!_player)
                return;
            // The player's opening ends with the player when the screen closes meanwhile.
            ScreenTask::run(this, _player->open(media), [this] { _onAudioOpened(); }, failed);
        },
        failed);
}

void ReaderPage::_onAudioOpened()
{
    if (!_player)
        return;
    // Must be set before _tryAttachAudioSync, which does nothing while it is false.
    _audioReady = true;
    _audioBarVisible = true;
    _rebuild();
    _tryAttachAudioSync();
    _publishToMediaControls();
    // UniqueConnection keeps a repeated opening on the same player from running these slots twice
    // per signal.
    connect(_player.data(), &AudioPlayer::completed, this, &ReaderPage::_onAudioCompleted, Qt::UniqueConnection);
    connect(_player.data(), &AudioPlayer::positionChanged, this, &ReaderPage::_noteRecentPlace, Qt::UniqueConnection);
    // Taken up where it was left (a recent record's place).
    if (_args && _args->resumePositionMs && *_args->resumePositionMs > 0)
        _player->seek(*_args->resumePositionMs);
    // Started after the seek, so that playback is not begun at the start of a book that has a
    // place to resume. A missing or zero position plays from the beginning.
    _player->play();
}

void ReaderPage::_tryAttachAudioSync()
{
    // Called both when a sync table is set and when the audio opens. The call that finds a
    // condition unmet simply returns, and the later one connects.
    if (!_audioReady || !_sync.hasSync() || !_player)
        return;
    // Qt cannot detect duplicate connections to a lambda, so the old one is dropped by its handle.
    // Otherwise each new table would add another handler for every position change.
    QObject::disconnect(_positionSubscription);
    _positionSubscription = connect(_player.data(), &AudioPlayer::positionChanged, this, [this](qint64 positionMs) {
        // Positions reported while paused, as after a seek, are ignored here, so this handler
        // leaves the page where the reader put it.
        if (_player && _player->isPlaying())
            _syncPageFromPosition(positionMs);
    });
}

void ReaderPage::_clearDownloadFields()
{
    // Reset to "unknown" and not to 0, which would read as a real figure; only the byte count has
    // a plain zero to start from.
    _downloadProgress.reset();
    _downloadTotalBytes.reset();
    _downloadSpeed.reset();
    _loadingMessage.reset();
    _downloadedBytes = 0;
}
