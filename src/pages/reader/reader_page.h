#pragma once

#include "core/app_routes.h"
#include "platform/audio_player.h"
#include "platform/pdf_renderer.h"
#include "utils/sync_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QStackedWidget;

// Shows one PDF book and plays its companion audio. This class covers the opening: route
// arguments, fetching a remote book, the loading and failure views, companions and sync file.
class ReaderPage : public RoutePage {
    Q_OBJECT
public:
    // Builds the screen's audio player (tests hand in one with a silent output).
    using PlayerFactory = std::function<AudioPlayer *(QObject *parent)>;

    explicit ReaderPage(QWidget *parent = nullptr, PlayerFactory playerFactory = {});
    ~ReaderPage() override;

    void onRouteOpened() override;

    // Route argument -> reader arguments: a ReaderPageArgs, or a map with "source" and one of
    // "path" / "fullPath" / "pdfPath" (and optional "title"). Anything else gives none.
    static std::optional<ReaderPageArgs> argsFromRoute(const QVariant &argument);

    static QString _formatBytes(qint64 bytes);
    static QString _formatSpeed(double bytesPerSecond);

    // What tests and the later reader parts look at.
    bool isLoading() const { return _isLoading; }
    bool loadFailed() const { return _loadFailed; }
    int pageCount() const { return _pageCount; }
    int currentPage() const { return _currentPage; }
    AudioPlayer *player() const { return _player; }
    bool audioReady() const { return _audioReady; }
    const std::optional<QUrl> &audioUri() const { return _audioUri; }
    const std::optional<QUrl> &syncUri() const { return _syncUri; }
    const QList<SyncFile::PageSync> &syncPages() const { return _syncPages; }
    const QHash<int, SyncFile::PageSync> &syncByPage() const { return _syncByPage; }
    bool hasSync() const { return _hasSync; }
    std::optional<QString> loadingMessage() const { return _loadingMessage; }
    qint64 downloadedBytes() const { return _downloadedBytes; }

signals:
    // The opening sequence ended (book open or failure view shown).
    void openingFinished();

private:
    QCoro::Task<void> _initFromRoute();
    QCoro::Task<void> _loadPdfAndCompanions(ReaderPageArgs args);
    QCoro::Task<std::optional<QUrl>> _resolvePdfUri(SourceEntity source, QString path);
    QCoro::Task<QByteArray> _downloadPdfBytes(QUrl uri, SourceEntity source);
    QCoro::Task<void> _detectCompanions(SourceEntity source, QString path, QUrl pdfUri);
    QCoro::Task<void> _loadSyncFile(SourceEntity source, QUrl syncUri);
    QCoro::Task<void> _startAudio(SourceEntity source, QUrl audioUri);
    void _tryAttachAudioSync();
    // Turning pages with the audio belongs to the page view; the opening only subscribes.
    void _syncPageFromPosition(qint64 positionMs);
    void _clearDownloadFields();
    void _rebuild();
    void _requestBack();

    PlayerFactory _playerFactory;

    std::optional<ReaderPageArgs> _args;
    bool _isLoading = true;
    bool _loadFailed = false;
    std::optional<QString> _loadingMessage;
    qint64 _downloadedBytes = 0;
    std::optional<qint64> _downloadTotalBytes;
    std::optional<double> _downloadProgress;
    std::optional<double> _downloadSpeed;
    std::optional<QDateTime> _downloadStartedAt;
    std::shared_ptr<PdfRenderer> _document;
    int _pageCount = 0;
    int _currentPage = 1;
    AudioPlayer *_player = nullptr;
    bool _audioReady = false;
    bool _audioBarVisible = true;

    std::optional<QUrl> _audioUri;
    std::optional<QUrl> _syncUri;
    QList<SyncFile::PageSync> _syncPages;
    QHash<int, SyncFile::PageSync> _syncByPage;
    bool _hasSync = false;
    QMetaObject::Connection _positionSubscription;

    bool _started = false;

    QStackedWidget *_views = nullptr;
    QWidget *_loadingView = nullptr;
    QWidget *_failureView = nullptr;
    QWidget *_bookView = nullptr;
    QLabel *_loadingText = nullptr;
    QLabel *_bytesText = nullptr;
    QLabel *_speedText = nullptr;
    QProgressBar *_downloadBar = nullptr;
    QLabel *_pageCountText = nullptr;
};
