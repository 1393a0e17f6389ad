// The sync editor's set-up: the route arguments, the book and its companion audio made local,
// the waveform, the sync file's local copy and the markers; and the page thumbnails.

#include "pages/reader/sync_manager_page.h"

#include "data/services/audio_analysis_service.h"
#include "data/services/remote_transfer.h"
#include "pages/reader/page_render_cache.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/sync_timeline.h"
#include "platform/pdf_renderer.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/json_io.h"
#include "utils/source_file_helper.h"
#include "utils/sync_file.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QTimer>

#include <QCoroFuture>

namespace {

const QString kPrefix = QStringLiteral("SyncManager: ");

bool isLocalType(const QString &type)
{
    return type == QLatin1String("local") || type == QLatin1String("local_custom");
}

// "/x/a.pdf" + "a.mp3" -> "/x/a.mp3"; a book in the root or without a folder -> "/a.mp3".
QString buildSiblingLogical(const QString &bookPath, const QString &fileName)
{
    const qsizetype slash = bookPath.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QLatin1Char('/') + fileName;
    return bookPath.left(slash) + QLatin1Char('/') + fileName;
}

QString lastSegment(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The local root of a local source joined with a logical path less one leading "/".
QString localFileOf(const SourceEntity &source, const QString &logicalPath)
{
    const QString root = SourceFileHelper::localRootOf(source.uri);
    const QString rest = logicalPath.startsWith(QLatin1Char('/')) ? logicalPath.mid(1) : logicalPath;
    return SourceFileHelper::joinLocal(root, rest);
}

void makeParentFolder(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("FileSystemException"), QStringLiteral("无法创建文件夹: ") + folder);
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
    delete _renderCache;
    _renderCache = nullptr;
    if (_document)
        _document->close();
}

const QStringList &SyncManagerPage::audioExtensions()
{
    static const QStringList extensions{QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".m4b"),
                                        QStringLiteral(".aac"), QStringLiteral(".wav"), QStringLiteral(".flac")};
    return extensions;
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
        if (count.isValid() && ok)
            result.pageCount = value;
    }
    return result;
}

QString SyncManagerPage::provisionalAudioPath(const QString &pdfPath)
{
    if (pdfPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return pdfPath.left(pdfPath.size() - 4) + QStringLiteral(".mp3");
    return pdfPath;
}

QString SyncManagerPage::siblingWithSuffix(const QString &path, const QString &suffix)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = withoutExtension(path.mid(slash + 1)) + suffix;
    QString result;
    if (slash < 0)
        result = QStringLiteral("./") + name;
    else if (slash == 0)
        result = QLatin1Char('/') + name;
    else
        result = path.left(slash) + QLatin1Char('/') + name;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

void SyncManagerPage::onRouteOpened()
{
    if (_started)
        return;
    _started = true;
    // After the first frame, so the spinner is on screen before any work starts.
    QPointer<SyncManagerPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        QCoro::Task<void> opening = self->_initFromRoute();
        Q_UNUSED(opening);
    });
}

QCoro::Task<void> SyncManagerPage::_initFromRoute()
{
    const std::optional<RouteArgs> args = argsFromRoute(route() ? route()->argument() : QVariant());
    if (!args) {
        _isLoading = false;
        _hasError = true;
        _errorMessage = QStringLiteral("未能获取到阅读参数");
        _rebuild();
        emit setUpFinished();
        co_return;
    }
    _source = args->args.source;
    _pdfPath = args->args.path;
    _title = args->args.title ? *args->args.title : lastSegment(args->args.path);
    _pageCount = args->pageCount < 1 ? 10 : args->pageCount;
    _audioLogicalPath = provisionalAudioPath(*_pdfPath);
    _syncRemotePath = siblingWithSuffix(*_pdfPath, QStringLiteral(".sync.json"));
    _rebuild();
    co_await _initCore();
}

QCoro::Task<void> SyncManagerPage::_initCore()
{
    QPointer<SyncManagerPage> self(this);
    std::exception_ptr failure;
    try {
        if (!_source || !_pdfPath)
            throw AppError(QStringLiteral("Exception"), QStringLiteral("缺少 source 或 pdf 路径"));
        const SourceEntity source = *_source;
        const QString pdfPath = *_pdfPath;

        const QString localPdf = co_await _resolveFileToLocal(pdfPath, source);
        if (!self)
            co_return;
        std::shared_ptr<PdfRenderer> document = co_await PdfRenderer::open(localPdf);
        if (!self) {
            document->close();
            co_return;
        }
        _document = document;
        _renderCache->setDocument(document);
        _pageCount = document->pageCount();
        if (_pageCount < 1)
            throw AppError(QStringLiteral("Exception"), QStringLiteral("PDF 页数为 0，无法编辑同步文件"));

        const std::optional<QString> audio = co_await _detectAudioFile(localPdf, pdfPath, source);
        if (!self)
            co_return;
        if (!audio) {
            _isLoading = false;
            _rebuild();
            emit setUpFinished();
            co_await _showNoAudioDialogAndClose();
            co_return;
        }
        _audioLocalPath = *audio;
        if (!_player)
            throw AppError(QStringLiteral("AudioPlayerException"), QStringLiteral("没有可用的音频播放器"));
        const QString audioPath = *audio;
        co_await _player->openFile(audioPath);
        if (!self)
            co_return;
        _audioDuration = _player->duration().value_or(0);
        _subscribeToPlayer();

        co_await _ensureWaveData(audioPath, _audioLogicalPath.value_or(QString()), source);
        if (!self)
            co_return;
        const QString syncPath = _syncRemotePath.value_or(QString());
        const QString syncLocal = co_await _prepareSyncLocalFile(syncPath, source);
        if (!self)
            co_return;
        _syncLocalPath = syncLocal;
        _loadOrInitMarkers();
        _isLoading = false;
        _rebuild();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Diagnostics::logError(QString(), QStringLiteral("SyncManager 初始化异常: ") + describeError(failure), failure);
        if (!self)
            co_return;
        _isLoading = false;
        _hasError = true;
        _errorMessage = QStringLiteral("初始化失败：") + describeError(failure);
        _rebuild();
    }
    emit setUpFinished();
}

void SyncManagerPage::_subscribeToPlayer()
{
    QObject::disconnect(_positionSubscription);
    QObject::disconnect(_durationSubscription);
    _positionSubscription = connect(_player.data(), &AudioPlayer::positionChanged, this, [this](qint64 positionMs) {
        _position = positionMs;
        if (_timeline)
            _timeline->setPositionMs(positionMs);
        _updatePlayButton();
    });
    _durationSubscription =
        connect(_player.data(), &AudioPlayer::durationChanged, this, [this](std::optional<qint64> durationMs) {
            if (!durationMs)
                return;
            _audioDuration = *durationMs;
            _rebuild();
        });
}

// --- the steps that depend on the source -----------------------------------------------------

QCoro::Task<QString> SyncManagerPage::_resolveFileToLocal(QString path, SourceEntity source)
{
    if (path.startsWith(QLatin1String("file://")))
        co_return QUrl(path).toLocalFile();
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
        const QString file = co_await RemoteTransfer::downloadHttpToLocal(path, TransferOptions::syncEditor(false));
        co_return file;
    }
    if (QFileInfo::exists(path))
        co_return path;
    if (isLocalType(source.type)) {
        const QString full = localFileOf(source, path);
        if (QFileInfo::exists(full))
            co_return full;
        throw AppError(QStringLiteral("FileSystemException"),
                       QStringLiteral("本地文件不存在(") + QStringLiteral("pdf") + QStringLiteral("): ") + full);
    }
    if (source.type == QLatin1String("webdav")) {
        const QString file =
            co_await RemoteTransfer::downloadWebDavFileToLocal(path, source, TransferOptions::syncEditor(false));
        co_return file;
    }
    if (source.type == QLatin1String("smb")) {
        const std::optional<QString> file =
            co_await RemoteTransfer::downloadSmbFileToLocal(path, source, TransferOptions::syncEditor(false));
        if (!file)
            throw AppError(QStringLiteral("FileSystemException"),
                           QStringLiteral("SMB 文件不存在(") + QStringLiteral("pdf") + QStringLiteral("): ") + path);
        co_return *file;
    }
    throw AppError(QStringLiteral("UnsupportedError"), QStringLiteral("暂不支持的 source.type: ") + source.type);
}

QCoro::Task<std::optional<QString>> SyncManagerPage::_detectAudioFile(QString localPdf, QString bookPath,
                                                                      SourceEntity source)
{
    QPointer<SyncManagerPage> self(this);
    const QString name = withoutExtension(lastSegment(bookPath));
    if (isLocalType(source.type)) {
        const QDir folder = QFileInfo(localPdf).absoluteDir();
        for (const QString &extension : audioExtensions()) {
            const QString candidate = folder.filePath(name + extension);
            if (QFileInfo(candidate).isFile()) {
                _audioLogicalPath = buildSiblingLogical(bookPath, name + extension);
                co_return candidate;
            }
        }
        co_return std::nullopt;
    }
    const bool webdav = source.type == QLatin1String("webdav");
    if (!webdav && source.type != QLatin1String("smb"))
        co_return std::nullopt;
    for (const QString &extension : audioExtensions()) {
        const QString logical = buildSiblingLogical(bookPath, name + extension);
        std::optional<QString> local;
        std::exception_ptr failure;
        try {
            if (webdav)
                local = co_await RemoteTransfer::downloadWebDavFileToLocal(logical, source,
                                                                           TransferOptions::syncEditor(true));
            else
                local = co_await RemoteTransfer::downloadSmbFileToLocal(logical, source,
                                                                        TransferOptions::syncEditor(true));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
        if (failure) {
            Diagnostics::log(QString(), (webdav ? QStringLiteral("WebDAV companion audio download failed: ")
                                                : QStringLiteral("SMB companion audio download failed: "))
                                            + describeError(failure));
            continue;
        }
        // A candidate that came down empty is no audio.
        if (local && QFileInfo(*local).isFile() && QFileInfo(*local).size() > 0) {
            _audioLogicalPath = logical;
            co_return local;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QString> SyncManagerPage::_prepareSyncLocalFile(QString syncLogicalPath, SourceEntity source)
{
    if (isLocalType(source.type))
        co_return localFileOf(source, syncLogicalPath);
    const QString cacheFile = SourceFileHelper::cacheFileFor(source, syncLogicalPath);
    makeParentFolder(cacheFile);
    if (source.type == QLatin1String("webdav")) {
        const QString fetched = co_await RemoteTransfer::downloadWebDavFileToLocal(
            syncLogicalPath, source, TransferOptions::syncEditor(true, cacheFile));
        Q_UNUSED(fetched);
    } else if (source.type == QLatin1String("smb")) {
        const std::optional<QString> fetched = co_await RemoteTransfer::downloadSmbFileToLocal(
            syncLogicalPath, source, TransferOptions::syncEditor(true, cacheFile));
        Q_UNUSED(fetched);
    }
    co_return cacheFile;
}

QCoro::Task<void> SyncManagerPage::_uploadSyncFile(QString localFile, QString logicalPath, SourceEntity source)
{
    if (source.type == QLatin1String("webdav"))
        co_await RemoteTransfer::uploadWebDavFile(localFile, logicalPath, source);
    else if (source.type == QLatin1String("smb"))
        co_await RemoteTransfer::uploadSmbFile(localFile, logicalPath, source);
}

// --- waveform and markers ---------------------------------------------------------------------

QCoro::Task<void> SyncManagerPage::_ensureWaveData(QString audioLocalPath, QString audioLogicalPath,
                                                   SourceEntity source)
{
    QPointer<SyncManagerPage> self(this);
    std::optional<WaveData> result;
    std::exception_ptr failure;
    try {
        const QString waveLogical = siblingWithSuffix(audioLogicalPath, QStringLiteral(".wave.json"));
        const QString waveFile = SourceFileHelper::cacheFileFor(source, waveLogical);
        makeParentFolder(waveFile);
        const QFileInfo info(waveFile);
        if (info.isFile() && info.size() > 0) {
            const Json root = JsonIo::readFile(waveFile);
            if (!root.is_object())
                throw AppError(QStringLiteral("FormatException"), QStringLiteral("wave.json 不是对象: ") + waveFile);
            result = WaveData::fromJson(root);
        } else {
            const QList<double> peaks =
                co_await AudioAnalysisService::_computeWavePeaks(audioLocalPath, PeakVariant::editor);
            if (peaks.isEmpty()) {
                Diagnostics::log(QString(), QStringLiteral("波形分析结果为空"));
                result = WaveData{};
            } else {
                const Json document = AudioAnalysisService::_waveDocument(peaks);
                JsonIo::writeFile(waveFile, document);
                result = WaveData::fromJson(document);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Diagnostics::logError(QString(), QStringLiteral("加载/生成 wave.json 失败: ") + describeError(failure), failure);
        result = WaveData{};
    }
    if (!self)
        co_return;
    _waveData = result;
    _rebuild();
}

void SyncManagerPage::_loadOrInitMarkers()
{
    _markers = SyncFile::loadOrInitMarkers(_syncLocalPath.value_or(QString()), _pageCount, _audioDuration);
}

QList<PageMarker> SyncManagerPage::_buildDefaultMarkers() const
{
    return SyncFile::buildDefaultMarkers(_pageCount, _audioDuration);
}

QCoro::Task<void> SyncManagerPage::_showNoAudioDialogAndClose()
{
    QPointer<SyncManagerPage> self(this);
    co_await _showMessage(QStringLiteral("提示"), QStringLiteral("没有音频文件"));
    if (self)
        _closeScreen();
}

// --- thumbnails -------------------------------------------------------------------------------

SyncPageStrip::Thumbnail SyncManagerPage::_buildCachedPageImage(int page, double boxHeight, double boxWidth,
                                                                bool paint)
{
    using State = SyncPageStrip::Thumbnail::State;
    SyncPageStrip::Thumbnail thumbnail;
    if (!_document || !_renderCache || page < 1 || page > _pageCount)
        return thumbnail;
    if (const RenderedPage *entry = _renderCache->cached(page)) {
        thumbnail.state = State::ready;
        if (!paint)
            return thumbnail;
        for (const ShownThumbnail &shown : std::as_const(_shownThumbnails)) {
            if (shown.page == page) {
                thumbnail.image = shown.image;
                return thumbnail;
            }
        }
        QImage image = QImage::fromData(entry->jpeg, "JPEG");
        image.setDevicePixelRatio(devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0);
        _shownThumbnails.prepend(ShownThumbnail{page, image});
        // The tiles in view and their neighbours; the cache keeps the JPEGs of the rest.
        while (_shownThumbnails.size() > 8)
            _shownThumbnails.removeLast();
        thumbnail.image = image;
        return thumbnail;
    }
    if (_failedThumbnails.contains(page)) {
        thumbnail.state = State::failed;
        return thumbnail;
    }
    thumbnail.state = State::pending;
    QFuture<RenderedPage> pending = _renderCache->renderPageImage(page, boxHeight, boxWidth);
    Q_UNUSED(pending);
    return thumbnail;
}

void SyncManagerPage::_cancelRendersOutside(int firstPage, int lastPage)
{
    if (!_renderCache)
        return;
    _renderCache->cancelQueued([firstPage, lastPage](int page) { return page < firstPage || page > lastPage; });
    // A failed page is tried again once it comes back into view.
    _failedThumbnails.removeIf([firstPage, lastPage](int page) { return page < firstPage || page > lastPage; });
}
