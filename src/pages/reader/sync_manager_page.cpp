// The sync editor's set-up: the route arguments, then the book, its audio, the waveform and the
// sync file's local copy brought by the editor's file service, and the markers; and the page
// thumbnails.

#include "pages/reader/sync_manager_page.h"

#include "data/services/sync_file.h"
#include "data/sources/source_backends.h"
#include "pages/reader/page_render_cache.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/sync_timeline.h"
#include "platform/pdf_renderer.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/notice.h"
#include "widgets/screen_task.h"

#include <QFileInfo>
#include <QTimer>

namespace {

QString lastSegment(const QString &path)
{
    // Section -1 is the text after the last slash: "/books/Story.pdf" gives "Story.pdf", and a
    // path without a slash comes back whole.
    return path.section(QLatin1Char('/'), -1);
}

// The console line of a failed set-up step.
ScreenTask::Report setUpFailureLine()
{
    return ScreenTask::consoleLine(QStringLiteral("SyncManager 初始化异常: "));
}

} // namespace

SyncManagerPage::~SyncManagerPage()
{
    // Closing: the subscriptions end, the audio stops, the document is closed. Renders still
    // queued fail quietly with the cache.
    QObject::disconnect(_positionSubscription);
    QObject::disconnect(_durationSubscription);
    QObject::disconnect(_stateSubscription);
    if (_player) {
        _player->stop();
        delete _player.data();
    }
    // The cache goes before the document is closed, because it was handed that same document to
    // render from.
    delete _renderCache;
    _renderCache = nullptr;
    if (_document)
        _document->close();
}

const QStringList &SyncManagerPage::audioExtensions()
{
    return SyncEditorFiles::audioExtensions();
}

std::optional<SyncManagerPage::RouteArgs> SyncManagerPage::argsFromRoute(const QVariant &argument)
{
    const std::optional<ReaderPageArgs> args = ReaderPage::argsFromRoute(argument);
    if (!args)
        return std::nullopt;
    RouteArgs result{*args, 0};
    if (argument.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariant count = argument.toMap().value(QStringLiteral("pageCount"));
        bool ok = false;
        const int value = count.toInt(&ok);
        // A missing or non-numeric count leaves the 0 in place, while a numeric string such as
        // "12" is converted.
        if (count.isValid() && ok)
            result.pageCount = value;
    }
    return result;
}

QString SyncManagerPage::provisionalAudioPath(const QString &pdfPath)
{
    // The 4 is the length of ".pdf", matched in any case. Other paths come back unchanged.
    if (pdfPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return pdfPath.left(pdfPath.size() - 4) + QStringLiteral(".mp3");
    return pdfPath;
}

QString SyncManagerPage::siblingWithSuffix(const QString &path, const QString &suffix)
{
    return SyncEditorFiles::siblingWithSuffix(path, suffix);
}

void SyncManagerPage::onRouteOpened()
{
    // The set-up runs once per page object, even if the route is opened again or the first run
    // failed.
    if (_started)
        return;
    _started = true;
    // After the first frame, so the spinner is on screen before any work starts.
    QTimer::singleShot(0, this, [this] { _initFromRoute(); });
}

void SyncManagerPage::_initFromRoute()
{
    const std::optional<RouteArgs> args = argsFromRoute(route() ? route()->argument() : QVariant());
    if (!args) {
        _isLoading = false;
        _hasError = true;
        _errorMessage = QStringLiteral("未能获取到阅读参数");
        _rebuild();
        emit setUpFinished();
        return;
    }
    _source = args->args.source;
    _pdfPath = args->args.path;
    _title = args->args.title ? *args->args.title : lastSegment(args->args.path);
    // The 10 is provisional: _onBookOpened overwrites it with the document's real page count.
    _pageCount = args->pageCount < 1 ? 10 : args->pageCount;
    _audioLogicalPath = provisionalAudioPath(*_pdfPath);
    _syncRemotePath = siblingWithSuffix(*_pdfPath, QStringLiteral(".sync.json"));
    _rebuild();
    _initCore();
}

void SyncManagerPage::_initCore()
{
    // Both are filled in by _initFromRoute, which has to run first.
    if (!_source || !_pdfPath) {
        const auto failure = std::make_exception_ptr(AppError(QStringLiteral("缺少 source 或 pdf 路径")));
        // No screen task is running at this point to report the failure, so the console line is
        // written by hand.
        setUpFailureLine()(failure);
        _onSetUpFailed(failure);
        return;
    }
    _backend = _backends ? _backends->backendFor(*_source) : SourceBackends::make(*_source);
    // First link of a chain in which each success callback starts the next step: open the book,
    // open the audio, prepare the companion files, then _onFilesReady. A failure in any link goes
    // to _onSetUpFailed, which ends the set-up.
    ScreenTask::run(
        this, SyncEditorFiles::openBook(_backend, *_pdfPath),
        [this](SyncEditorFiles::Book book) { _onBookOpened(std::move(book)); },
        [this](std::exception_ptr failure) { _onSetUpFailed(failure); }, setUpFailureLine());
}

void SyncManagerPage::_onBookOpened(SyncEditorFiles::Book book)
{
    _document = book.document;
    // Handed over together with _document, because _buildCachedPageImage sends renders to the
    // cache once _document is set.
    _renderCache->setDocument(_document);
    _pageCount = book.pageCount;
    // A book without local audio is not treated as an error: _hasError stays false, and the screen
    // closes after the dialog.
    if (!book.audio || !book.audio->localFile) {
        _isLoading = false;
        _rebuild();
        emit setUpFinished();
        _showNoAudioDialogAndClose();
        return;
    }
    _audioLogicalPath = book.audio->path;
    _audioLocalPath = *book.audio->localFile;
    if (!_player) {
        const auto failure =
            std::make_exception_ptr(AppError(ErrorKind::audioPlayer, QStringLiteral("没有可用的音频播放器")));
        setUpFailureLine()(failure);
        _onSetUpFailed(failure);
        return;
    }
    // The player's opening ends with the player when the screen closes meanwhile.
    ScreenTask::run(
        this, _player->openFile(*_audioLocalPath), [this] { _onAudioOpened(); },
        [this](std::exception_ptr failure) { _onSetUpFailed(failure); }, setUpFailureLine());
}

void SyncManagerPage::_onAudioOpened()
{
    // _player is a QPointer, so it reads null if the player was deleted while the file was
    // opening.
    if (!_player)
        return;
    _audioDuration = _player->duration().value_or(0);
    // Subscribed before the companion files are prepared, so a duration that arrives meanwhile is
    // already in _audioDuration when the markers are built.
    _subscribeToPlayer();
    ScreenTask::run(
        this,
        SyncEditorFiles::prepareCompanions(_backend, _audioLocalPath.value_or(QString()),
                                           _audioLogicalPath.value_or(QString()), _syncRemotePath.value_or(QString())),
        [this](SyncEditorFiles::Companions ready) { _onFilesReady(std::move(ready.wave), std::move(ready.syncLocalPath)); },
        [this](std::exception_ptr failure) { _onSetUpFailed(failure); }, setUpFailureLine());
}

void SyncManagerPage::_onFilesReady(WaveData wave, QString syncLocalPath)
{
    _waveData = std::move(wave);
    _syncLocalPath = std::move(syncLocalPath);
    // Needs _syncLocalPath, _pageCount and _audioDuration to be set, and comes before the rebuild
    // so that the ready screen has its markers.
    _loadOrInitMarkers();
    _isLoading = false;
    _rebuild();
    if (SyncEditorFiles::isUnreadableSync(*_syncLocalPath))
        Notice::show(this, unreadableSyncText);
    emit setUpFinished();
}

void SyncManagerPage::_onSetUpFailed(std::exception_ptr failure)
{
    _isLoading = false;
    _hasError = true;
    _errorMessage = QStringLiteral("初始化失败：") + describeError(failure);
    _rebuild();
    // Emitted last, so a listener already finds the error flag and message in place.
    emit setUpFinished();
}

void SyncManagerPage::_subscribeToPlayer()
{
    // Dropping the old connections first keeps a repeated call from handling each signal twice; on
    // a connection that was never made this does nothing.
    QObject::disconnect(_positionSubscription);
    QObject::disconnect(_durationSubscription);
    _positionSubscription = connect(_player.data(), &AudioPlayer::positionChanged, this, [this](qint64 positionMs) {
        _position = positionMs;
        // Position changes update the timeline and play button directly, without a full _rebuild
        // for each one.
        if (_timeline)
            _timeline->setPositionMs(positionMs);
        _updatePlayButton();
    });
    _durationSubscription =
        connect(_player.data(), &AudioPlayer::durationChanged, this, [this](std::optional<qint64> durationMs) {
            // An unknown duration is ignored, so the last known value stays.
            if (!durationMs)
                return;
            _audioDuration = *durationMs;
            _rebuild();
        });
}

// --- markers ----------------------------------------------------------------------------------

void SyncManagerPage::_loadOrInitMarkers()
{
    _markers = SyncFile::loadOrInitMarkers(_syncLocalPath.value_or(QString()), _pageCount, _audioDuration);
    // What the file holds (or would, for the defaults): leaving unchanged asks nothing.
    _savedMarkers = _markers;
}

QList<PageMarker> SyncManagerPage::_buildDefaultMarkers() const
{
    return SyncFile::buildDefaultMarkers(_pageCount, _audioDuration);
}

void SyncManagerPage::_showNoAudioDialogAndClose()
{
    _showMessage(QStringLiteral("提示"), QStringLiteral("没有音频文件"), [this] { _closeScreen(); });
}

// --- thumbnails -------------------------------------------------------------------------------

SyncPageStrip::Thumbnail SyncManagerPage::_buildCachedPageImage(int page, double boxHeight, double boxWidth,
                                                                bool paint)
{
    using State = SyncPageStrip::Thumbnail::State;
    SyncPageStrip::Thumbnail thumbnail;
    // Pages count from 1 here, unlike the markers' page indexes.
    if (!_document || !_renderCache || page < 1 || page > _pageCount)
        return thumbnail;
    if (const RenderedPage *entry = _renderCache->cached(page)) {
        thumbnail.state = State::ready;
        // With paint off the caller learns the state without the cost of decoding the JPEG.
        if (!paint)
            return thumbnail;
        for (const ShownThumbnail &shown : std::as_const(_shownThumbnails)) {
            if (shown.page == page) {
                thumbnail.image = shown.image;
                return thumbnail;
            }
        }
        QImage image = QImage::fromData(entry->jpeg, "JPEG");
        // Makes the pixels count as device pixels: at ratio 2, an image 400 pixels wide is drawn
        // 200 units wide.
        image.setDevicePixelRatio(devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0);
        // New images go in front and a hit above does not move its entry, so a ninth image pushes
        // out the one decoded longest ago.
        _shownThumbnails.prepend(ShownThumbnail{page, image});
        // The tiles in view and their neighbours; the cache keeps the JPEGs of the rest.
        while (_shownThumbnails.size() > 8)
            _shownThumbnails.removeLast();
        thumbnail.image = image;
        return thumbnail;
    }
    // Without this check a failed page would be requested again on each call;
    // _cancelRendersOutside lifts the block.
    if (_failedThumbnails.contains(page)) {
        thumbnail.state = State::failed;
        return thumbnail;
    }
    thumbnail.state = State::pending;
    // The outcome comes back through the cache's pageRendered / renderFailed signals.
    QFuture<RenderedPage> pending = _renderCache->renderPageImage(page, boxHeight, boxWidth);
    Q_UNUSED(pending);
    return thumbnail;
}

void SyncManagerPage::_cancelRendersOutside(int firstPage, int lastPage)
{
    if (!_renderCache)
        return;
    // Both bounds are inclusive: for 3 to 7, queued renders of pages 2 and 8 are dropped and those
    // of 3 and 7 stay.
    _renderCache->cancelQueued([firstPage, lastPage](int page) { return page < firstPage || page > lastPage; });
    // A failed page is tried again once it comes back into view.
    _failedThumbnails.removeIf([firstPage, lastPage](int page) { return page < firstPage || page > lastPage; });
}
