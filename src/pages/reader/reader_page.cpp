#include "pages/reader/reader_page.h"

#include "core/app_typography.h"
#include "data/services/remote_transfer.h"
#include "pages/reader/page_render_cache.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/source_file_helper.h"
#include "utils/thumbnail_helper.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProgressBar>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroNetworkReply>

#include <algorithm>

namespace {

const QString kPrefix = QStringLiteral("Reader: ");

const QString kOpeningTitle = QStringLiteral("正在打开书籍…");

QString uriText(const std::optional<QUrl> &uri)
{
    return uri ? Diagnostics::redactUrl(*uri) : QStringLiteral("<none>");
}

// "Little Cat.pdf" -> "Little Cat", "a.b.pdf" -> "a.b".
QString baseNameOf(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The part of the book's path before its last "/" ("" for a book in the root).
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QString();
}

const QStringList kAudioExtensions{QStringLiteral(".mp3"), QStringLiteral(".m4a")};
const QStringList kSyncExtensions{QStringLiteral(".sync.json"), QStringLiteral(".json")};

QLabel *styledLabel(QWidget *parent, const TextStyle &style)
{
    auto *label = new QLabel(parent);
    label->setFont(style.font());
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, style.color.isValid() ? style.color : QColor(Qt::white));
    label->setPalette(pal);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A reply is finished from inside its own signal; the client and its reply go away only after
// that signal has returned, and the reply's handlers (which see the coroutine's locals) are
// cut off when the coroutine leaves.
struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};
struct Disconnector {
    void operator()(QObject *object) const { object->disconnect(); }
};
using ClientPtr = std::unique_ptr<QNetworkAccessManager, LaterDeleter>;
using ReplyPtr = std::unique_ptr<QNetworkReply, Disconnector>;

// The first candidate the source's server answers a HEAD request with 200 for.
QCoro::Task<std::optional<QUrl>> firstExistingRemote(QList<QUrl> candidates, SourceEntity source)
{
    for (const QUrl &url : candidates) {
        const QString urlText = url.toString();
        const bool exists = co_await SourceFileHelper::checkRemoteFileExists(urlText, source);
        if (exists)
            co_return url;
    }
    co_return std::nullopt;
}

} // namespace

ReaderPage::ReaderPage(QWidget *parent, PlayerFactory playerFactory)
    : RoutePage(parent), _playerFactory(std::move(playerFactory))
{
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
        Diagnostics::logError(kPrefix, QStringLiteral("audio player unavailable: ") + describeError(e), e);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _views = new QStackedWidget(this);
    layout->addWidget(_views);

    const auto makeScreen = [this](const QString &title, QVBoxLayout *&centre) {
        auto *screen = new QWidget(_views);
        auto *outer = new QVBoxLayout(screen);
        auto *bar = new QHBoxLayout;
        auto *back = new QToolButton(screen);
        back->setObjectName(QStringLiteral("zvReaderBack"));
        back->setArrowType(Qt::LeftArrow);
        back->setAutoRaise(true);
        connect(back, &QToolButton::clicked, this, &ReaderPage::_requestBack);
        auto *titleLabel = styledLabel(screen, AppTypography::body(this));
        titleLabel->setObjectName(QStringLiteral("zvReaderTitle"));
        titleLabel->setText(title);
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
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    centre->addWidget(spinner, 0, Qt::AlignHCenter);
    _loadingText = styledLabel(_loadingView, AppTypography::body(this));
    _loadingText->setObjectName(QStringLiteral("zvReaderLoadingText"));
    centre->addWidget(_loadingText);
    _bytesText = styledLabel(_loadingView, AppTypography::smallHint(this));
    _bytesText->setObjectName(QStringLiteral("zvReaderBytes"));
    centre->addWidget(_bytesText);
    _speedText = styledLabel(_loadingView, AppTypography::smallHint(this));
    _speedText->setObjectName(QStringLiteral("zvReaderSpeed"));
    centre->addWidget(_speedText);
    _downloadBar = new QProgressBar(_loadingView);
    _downloadBar->setObjectName(QStringLiteral("zvReaderDownloadBar"));
    _downloadBar->setTextVisible(false);
    _downloadBar->setFixedWidth(320);
    centre->addWidget(_downloadBar, 0, Qt::AlignHCenter);
    _views->addWidget(_loadingView);

    _failureView = makeScreen(QStringLiteral("阅读器"), centre);
    auto *failText = styledLabel(_failureView, AppTypography::body(this));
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
        _player->disconnect(this);
        _player->stop();
        delete _player.data();
    }
    _clearPageCache();
    if (_document)
        _document->close();
}

void ReaderPage::onRouteOpened()
{
    if (_started)
        return;
    _started = true;
    // After the first frame, so the loading view is on screen before any work starts.
    QPointer<ReaderPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->_initFromRoute();
    });
}

void ReaderPage::_requestBack()
{
    if (Navigator *nav = Navigator::of(this))
        nav->handleBackRequest();
}

std::optional<ReaderPageArgs> ReaderPage::argsFromRoute(const QVariant &argument)
{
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
        if (map.contains(key)) {
            path = map.value(key);
            break;
        }
    }
    if (path.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    ReaderPageArgs args{source.value<SourceEntity>(), path.toString(), std::nullopt};
    const QVariant title = map.value(QStringLiteral("title"));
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

QCoro::Task<void> ReaderPage::_initFromRoute()
{
    QPointer<ReaderPage> self(this);
    const std::optional<ReaderPageArgs> args = argsFromRoute(route() ? route()->argument() : QVariant());
    if (!args) {
        _isLoading = false;
        _loadFailed = true;
        _rebuild();
        emit openingFinished();
        co_return;
    }
    _args = args;
    try {
        const ReaderPageArgs copy = *args;
        co_await _loadPdfAndCompanions(copy);
        if (!self)
            co_return;
        _isLoading = false;
        _loadFailed = !_document;
    } catch (...) {
        Diagnostics::logError(QString(), QStringLiteral("Reader init error: ") + describeError(std::current_exception()),
                              std::current_exception());
        if (!self)
            co_return;
        _isLoading = false;
        _loadFailed = true;
    }
    _rebuild();
    emit openingFinished();
}

QCoro::Task<void> ReaderPage::_loadPdfAndCompanions(ReaderPageArgs args)
{
    QPointer<ReaderPage> self(this);
    _clearDownloadFields();
    _rebuild();

    const SourceEntity source = args.source;
    const QString path = args.path;
    const std::optional<QUrl> uri = co_await _resolvePdfUri(source, path);
    if (!self)
        co_return;
    Diagnostics::log(kPrefix, QStringLiteral("resolved PDF uri = ") + uriText(uri));
    if (!uri) {
        Diagnostics::log(kPrefix, QStringLiteral("无法解析 PDF 路径: ") + path);
        throw AppError(QStringLiteral("Exception"), QStringLiteral("无法解析 PDF 路径"));
    }

    QString localPath;
    const QString scheme = uri->scheme().toLower();
    if (scheme == QLatin1String("file")) {
        localPath = uri->toLocalFile();
        if (!QFileInfo(localPath).isFile()) {
            Diagnostics::log(kPrefix, QStringLiteral("PDF 文件不存在: ") + localPath);
            throw AppError(QStringLiteral("Exception"), QStringLiteral("PDF 文件不存在: ") + localPath);
        }
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        const QUrl fetchUri = *uri;
        const QByteArray bytes = co_await _downloadPdfBytes(fetchUri, source);
        if (!self)
            co_return;
        const QString cacheDir = QDir(QDir::tempPath()).filePath(QStringLiteral("pdf_cache"));
        if (!QDir().mkpath(cacheDir))
            throw AppError(QStringLiteral("FileSystemException"), QStringLiteral("无法创建文件夹: ") + cacheDir);
        localPath = QDir(cacheDir).filePath(QStringLiteral("pdf_") + ThumbnailHelper::buildThumbKey(source, path)
                                            + QStringLiteral(".pdf"));
        QSaveFile file(localPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw AppError(QStringLiteral("FileSystemException"),
                           QStringLiteral("无法写入文件: ") + localPath + QStringLiteral(" (") + file.errorString()
                               + QStringLiteral(")"));
    } else {
        throw AppError(QStringLiteral("Exception"), QStringLiteral("不支持的 PDF 来源：") + uri->scheme());
    }

    const QString openPath = localPath;
    std::shared_ptr<PdfRenderer> document = co_await PdfRenderer::open(openPath);
    if (!self)
        co_return;
    _document = std::move(document);
    _pageCount = _document->pageCount();
    _currentPage = 1;
    _singlePageControllerValid = false;
    _clearPageCache();
    _renderCache->setDocument(_document);

    _analyzePageOrientationsAndBuildSpreads();

    const QUrl pdfUri = *uri;
    co_await _detectCompanionsAndLoadSync(source, path, pdfUri);
    if (!self)
        co_return;

    if (_audioUri) {
        Diagnostics::log(kPrefix, QStringLiteral("will load audio url = ") + Diagnostics::redactUrl(*_audioUri));
        const QUrl audioUri = *_audioUri;
        QCoro::Task<void> audio = _startAudio(source, audioUri);
        Q_UNUSED(audio);
    }

    // The library grid shows the book's first page from now on.
    QCoro::Task<void> thumb = ThumbnailHelper::ensurePdfThumbnail(localPath, path, source);
    Q_UNUSED(thumb);
}

QCoro::Task<void> ReaderPage::_startAudio(SourceEntity source, QUrl audioUri)
{
    QPointer<ReaderPage> self(this);
    QPointer<AudioPlayer> player(_player);
    try {
        if (!player)
            throw AppError(QStringLiteral("AudioPlayerException"), QStringLiteral("没有音频播放器"));
        if (audioUri.isLocalFile()) {
            const QString file = audioUri.toLocalFile();
            co_await player->openFile(file);
        } else {
            // The player's HTTP client answers the server's challenge itself (Basic or Digest)
            // with the credentials in the URL it is given; the URL is never shown or logged.
            QUrl url = audioUri;
            if (SourceFileHelper::isSourceServer(audioUri, source) && !source.usernameOrEmpty().isEmpty()) {
                if (!source.credentialError.isEmpty())
                    throw AppError(QStringLiteral("CredentialStoreException"), source.credentialError);
                url.setUserName(source.usernameOrEmpty());
                url.setPassword(source.passwordOrEmpty());
            }
            const AudioPlayer::Headers headers;
            co_await player->openUrl(url, headers);
        }
        if (!self || !player)
            co_return;
        _audioReady = true;
        _audioBarVisible = true;
        _rebuild();
        _tryAttachAudioSync();
        player->play();
    } catch (...) {
        Diagnostics::log(QString(), QStringLiteral("加载音频失败: ") + describeError(std::current_exception()));
    }
}

QCoro::Task<std::optional<QUrl>> ReaderPage::_resolvePdfUri(SourceEntity source, QString path)
{
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))
        || path.startsWith(QLatin1String("file://")))
        co_return QUrl(path);

    if (source.type == QLatin1String("webdav")) {
        QUrl url(source.uri);
        url.setPath(SourceFileHelper::joinRemotePath(url.path(), path));
        co_return url;
    }

    if (source.type == QLatin1String("smb")) {
        QPointer<ReaderPage> self(this);
        auto onProgress = [self](const TransferProgress &p) {
            if (!self)
                return;
            if (p.downloadedBytes == 0)
                self->_downloadStartedAt = QDateTime::currentDateTime();
            self->_loadingMessage = p.loadingMessage;
            self->_downloadedBytes = p.downloadedBytes;
            self->_downloadTotalBytes = p.totalBytes;
            self->_downloadSpeed = p.speed;
            self->_downloadProgress = p.progress;
            self->_rebuild();
        };
        const QString remotePath = path;
        const SourceEntity remoteSource = source;
        const RemoteTransfer::Options options = RemoteTransfer::Options::reader(false, onProgress);
        const std::optional<QString> local = co_await RemoteTransfer::downloadSmbFileToLocal(remotePath, remoteSource, options);
        if (!local || !QFileInfo::exists(*local))
            throw AppError(QStringLiteral("Exception"), QStringLiteral("SMB PDF 下载失败：") + path);
        co_return QUrl::fromLocalFile(*local);
    }

    if (source.type == QLatin1String("local") || source.type == QLatin1String("local_custom")) {
        const QString sourceUri = source.uri;
        const QString root = co_await SourceFileHelper::resolveLocalRoot(sourceUri);
        const QString rest = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
        co_return QUrl::fromLocalFile(SourceFileHelper::joinLocal(root, rest));
    }

    if (QFileInfo(path).isFile())
        co_return QUrl::fromLocalFile(path);
    co_return std::nullopt;
}

QCoro::Task<QByteArray> ReaderPage::_downloadPdfBytes(QUrl uri, SourceEntity source)
{
    QPointer<ReaderPage> self(this);
    QNetworkRequest request(uri);
    // The source's credentials go only to the source's own server, never to another host that
    // a full URL in the book's path names; and only when that server asks for them, so it
    // chooses Basic or Digest and a Digest server never sees the password in the clear.
    const bool sendCredentials = SourceFileHelper::isSourceServer(uri, source) && !source.usernameOrEmpty().isEmpty();
    if (sendCredentials && !source.credentialError.isEmpty())
        throw AppError(QStringLiteral("CredentialStoreException"), source.credentialError);
    // A redirect must not carry the credentials to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    ClientPtr client(new QNetworkAccessManager);
    if (sendCredentials)
        SourceFileHelper::answerChallengesOnce(client.get(), source);
    ReplyPtr reply(client->get(request));
    QByteArray collected;
    std::optional<int> status;
    bool headSeen = false;

    const auto onHead = [&] {
        if (headSeen)
            return;
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return;
        headSeen = true;
        status = code.toInt();
        if (*status != 200) {
            // Not from inside the reply's own signal: the abort finishes it on the spot.
            QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        if (!self)
            return;
        _downloadStartedAt = QDateTime::currentDateTime();
        _downloadedBytes = 0;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        _downloadTotalBytes = length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt;
        _downloadSpeed.reset();
        _downloadProgress.reset();
        _loadingMessage = RemoteTransfer::httpLoadingMessage;
        _rebuild();
    };
    const auto onChunk = [&] {
        onHead();
        if (!status || *status != 200)
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        collected.append(chunk);
        if (!self)
            return;
        _downloadedBytes += chunk.size();
        const qint64 elapsed = _downloadStartedAt->msecsTo(QDateTime::currentDateTime());
        if (elapsed > 0)
            _downloadSpeed = double(_downloadedBytes) / (double(elapsed) / 1000.0);
        if (_downloadTotalBytes && *_downloadTotalBytes >= 1)
            _downloadProgress = double(_downloadedBytes) / double(*_downloadTotalBytes);
        else
            _downloadProgress.reset();
        _rebuild();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), onHead);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), onChunk);

    co_await reply.get();
    onChunk();

    if (status && *status != 200)
        throw AppError(QStringLiteral("HttpException"), QStringLiteral("HTTP %1 加载 PDF 失败: ").arg(*status)
                                                            + Diagnostics::redactUrl(uri));
    if (reply->error() != QNetworkReply::NoError)
        throw AppError(QStringLiteral("HttpException"), reply->errorString());
    if (!status)
        throw AppError(QStringLiteral("HttpException"), QStringLiteral("没有 HTTP 响应: ") + Diagnostics::redactUrl(uri));
    co_return collected;
}

QCoro::Task<void> ReaderPage::_detectCompanions(SourceEntity source, QString path, QUrl pdfUri)
{
    QPointer<ReaderPage> self(this);
    const QString base = baseNameOf(path);

    if (pdfUri.isLocalFile()) {
        const QDir folder = QFileInfo(pdfUri.toLocalFile()).dir();
        for (const QString &ext : kAudioExtensions) {
            const QString candidate = folder.filePath(base + ext);
            if (QFileInfo(candidate).isFile()) {
                _audioUri = QUrl::fromLocalFile(candidate);
                break;
            }
        }
        for (const QString &ext : kSyncExtensions) {
            const QString candidate = folder.filePath(base + ext);
            if (QFileInfo(candidate).isFile()) {
                _syncUri = QUrl::fromLocalFile(candidate);
                break;
            }
        }
        if (source.type != QLatin1String("smb") || _audioUri)
            co_return;

        // Fetch the companions from the share only while the cache folder has no audio.
        const QString parent = parentOf(path);
        const auto remoteName = [&](const QString &candidate) {
            return parent.isEmpty() ? QLatin1Char('/') + candidate : parent + QLatin1Char('/') + candidate;
        };
        const auto fetch = [&](const QStringList &exts, const QString &failureLine) -> QCoro::Task<std::optional<QUrl>> {
            for (const QString &ext : exts) {
                try {
                    const QString remote = remoteName(base + ext);
                    const SourceEntity remoteSource = source;
                    const RemoteTransfer::Options options = RemoteTransfer::Options::reader(true);
                    const std::optional<QString> local
                        = co_await RemoteTransfer::downloadSmbFileToLocal(remote, remoteSource, options);
                    if (local && QFileInfo(*local).isFile())
                        co_return QUrl::fromLocalFile(*local);
                } catch (...) {
                    Diagnostics::log(QString(), failureLine + describeError(std::current_exception()));
                }
            }
            co_return std::nullopt;
        };
        const QString audioLine = QStringLiteral("SMB companion audio download failed: ");
        const std::optional<QUrl> audio = co_await fetch(kAudioExtensions, audioLine);
        if (!self)
            co_return;
        if (audio)
            _audioUri = audio;
        const QString syncLine = QStringLiteral("SMB companion sync download failed: ");
        const std::optional<QUrl> sync = co_await fetch(kSyncExtensions, syncLine);
        if (!self)
            co_return;
        if (sync)
            _syncUri = sync;
        co_return;
    }

    if (source.type != QLatin1String("webdav"))
        co_return;

    const QString parent = parentOf(path);
    const QUrl sourceUrl(source.uri);
    const auto buildRemoteUri = [&](const QString &name) {
        const QString folder = SourceFileHelper::joinRemotePath(sourceUrl.path(), parent);
        QUrl url = sourceUrl;
        url.setPath(folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name);
        return url;
    };
    QList<QUrl> audioCandidates;
    for (const QString &ext : kAudioExtensions)
        audioCandidates.append(buildRemoteUri(base + ext));
    const std::optional<QUrl> audio = co_await firstExistingRemote(audioCandidates, source);
    if (!self)
        co_return;
    if (audio) {
        _audioUri = *audio;
        Diagnostics::log(kPrefix, QStringLiteral("found webdav audio = ") + Diagnostics::redactUrl(*audio));
    }
    QList<QUrl> syncCandidates;
    for (const QString &ext : kSyncExtensions)
        syncCandidates.append(buildRemoteUri(base + ext));
    const std::optional<QUrl> sync = co_await firstExistingRemote(syncCandidates, source);
    if (!self)
        co_return;
    if (sync) {
        _syncUri = *sync;
        Diagnostics::log(kPrefix, QStringLiteral("found webdav sync = ") + Diagnostics::redactUrl(*sync));
    }
}

QCoro::Task<void> ReaderPage::_detectCompanionsAndLoadSync(SourceEntity source, QString path, QUrl pdfUri)
{
    QPointer<ReaderPage> self(this);
    co_await _detectCompanions(source, path, pdfUri);
    if (!self || !_syncUri)
        co_return;
    const QUrl syncUri = *_syncUri;
    co_await _loadSyncFile(source, syncUri);
}

QCoro::Task<void> ReaderPage::_loadSyncFile(SourceEntity source, QUrl syncUri)
{
    QPointer<ReaderPage> self(this);
    try {
        QByteArray text;
        if (syncUri.isLocalFile()) {
            QFile file(syncUri.toLocalFile());
            if (!file.open(QIODevice::ReadOnly))
                throw AppError(QStringLiteral("FileSystemException"),
                               QStringLiteral("无法读取文件: ") + file.fileName() + QStringLiteral(" (")
                                   + file.errorString() + QStringLiteral(")"));
            text = file.readAll();
        } else {
            QNetworkRequest request(syncUri);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
            ClientPtr client(new QNetworkAccessManager);
            // The source's credentials, in answer to its server's challenge (Basic or Digest).
            if (SourceFileHelper::isSourceServer(syncUri, source) && !source.usernameOrEmpty().isEmpty()) {
                if (!source.credentialError.isEmpty())
                    throw AppError(QStringLiteral("CredentialStoreException"), source.credentialError);
                SourceFileHelper::answerChallengesOnce(client.get(), source);
            }
            ReplyPtr reply(client->get(request));
            co_await reply.get();
            if (!self)
                co_return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200) {
                if (status == 0 && reply->error() != QNetworkReply::NoError)
                    throw AppError(QStringLiteral("HttpException"), reply->errorString());
                Diagnostics::log(kPrefix, QStringLiteral("load sync http error=%1, url=").arg(status)
                                              + Diagnostics::redactUrl(syncUri));
                co_return;
            }
            text = reply->readAll();
        }

        const std::optional<QList<SyncFile::PageSync>> pages = SyncFile::readStrict(text);
        if (!pages || !self)
            co_return;
        _syncPages = *pages;
        _syncByPage = SyncFile::indexByPage(_syncPages);
        _hasSync = !_syncPages.isEmpty();
        _rebuild();
        Diagnostics::log(kPrefix, QStringLiteral("sync pages loaded, count=%1").arg(_syncPages.size()));
        _tryAttachAudioSync();
    } catch (...) {
        Diagnostics::logError(kPrefix, QStringLiteral("load sync failed: ") + describeError(std::current_exception()),
                              std::current_exception());
    }
}

void ReaderPage::_tryAttachAudioSync()
{
    if (!_audioReady || !_hasSync || !_player || _syncPages.isEmpty())
        return;
    QObject::disconnect(_positionSubscription);
    _positionSubscription = connect(_player.data(), &AudioPlayer::positionChanged, this, [this](qint64 positionMs) {
        if (_player && _player->isPlaying())
            _syncPageFromPosition(positionMs);
    });
}

void ReaderPage::_clearDownloadFields()
{
    _downloadProgress.reset();
    _downloadTotalBytes.reset();
    _downloadSpeed.reset();
    _downloadStartedAt.reset();
    _loadingMessage.reset();
    _downloadedBytes = 0;
}
