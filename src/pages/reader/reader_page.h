#pragma once

#include "core/app_routes.h"
#include "pages/reader/page_spreads.h"
#include "platform/audio_player.h"
#include "platform/pdf_renderer.h"
#include "utils/sync_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QKeyEvent;
class QLabel;
class QMenu;
class QPainter;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class PageRenderCache;
class PagingView;
class SeekSlider;

// Shows one PDF book, plays its companion audio and turns the pages with it.
// The opening lives in reader_page.cpp, the page views in reader_page_view.cpp, the
// audio-page synchronisation and the editor visit in reader_page_sync.cpp, and the keys,
// taps and wheel in reader_page_input.cpp.
class ReaderPage : public RoutePage {
    Q_OBJECT
public:
    // Where the arrow keys act.
    enum class FocusArea { document, audio };
    // The entries of the overflow menu.
    enum class ReaderMenuAction { editSync };

    // Builds the screen's audio player (tests hand in one with a silent output).
    using PlayerFactory = std::function<AudioPlayer *(QObject *parent)>;
    // Monotonic microseconds; the OK/Menu guard reads it (tests hand in a clock they drive).
    using Clock = std::function<qint64()>;

    explicit ReaderPage(QWidget *parent = nullptr, PlayerFactory playerFactory = {});
    ~ReaderPage() override;

    void onRouteOpened() override;

    // Route argument -> reader arguments: a ReaderPageArgs, or a map with "source" and one of
    // "path" / "fullPath" / "pdfPath" (and optional "title"). Anything else gives none.
    static std::optional<ReaderPageArgs> argsFromRoute(const QVariant &argument);

    static QString _formatBytes(qint64 bytes);
    static QString _formatSpeed(double bytesPerSecond);
    static QString _formatDuration(qint64 durationMs);

    void setClock(Clock clock) { _clock = std::move(clock); }

    // What tests look at.
    bool isLoading() const { return _isLoading; }
    bool loadFailed() const { return _loadFailed; }
    int pageCount() const { return _pageCount; }
    int currentPage() const { return _currentPage; }
    int currentSpreadIndex() const { return _currentSpreadIndex; }
    const QList<Spread> &spreads() const { return _spreads; }
    const QList<bool> &pageIsPortrait() const { return _pageIsPortrait; }
    AudioPlayer *player() const { return _player; }
    bool audioReady() const { return _audioReady; }
    bool audioBarVisible() const { return _audioBarVisible; }
    FocusArea focusArea() const { return _focusArea; }
    const std::optional<QUrl> &audioUri() const { return _audioUri; }
    const std::optional<QUrl> &syncUri() const { return _syncUri; }
    const QList<SyncFile::PageSync> &syncPages() const { return _syncPages; }
    const QHash<int, SyncFile::PageSync> &syncByPage() const { return _syncByPage; }
    bool hasSync() const { return _hasSync; }
    bool pageChangeFromSync() const { return _pageChangeFromSync; }
    std::optional<int> lastSyncedPage() const { return _lastSyncedPage; }
    std::optional<QString> loadingMessage() const { return _loadingMessage; }
    qint64 downloadedBytes() const { return _downloadedBytes; }
    PageRenderCache *renderCache() const { return _renderCache; }
    PagingView *singlePageView() const { return _singleView; }
    PagingView *spreadView() const { return _spreadView; }
    QWidget *bookView() const { return _bookView; }
    // Wider than tall: spreads are shown.
    bool isWide() const;

signals:
    // The opening sequence ended (book open or failure view shown).
    void openingFinished();
    // The editor visit ended and the reload or search after it finished.
    void syncEditFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class ReaderPageTestAccess;

    // --- opening ---
    QCoro::Task<void> _initFromRoute();
    QCoro::Task<void> _loadPdfAndCompanions(ReaderPageArgs args);
    QCoro::Task<std::optional<QUrl>> _resolvePdfUri(SourceEntity source, QString path);
    QCoro::Task<QByteArray> _downloadPdfBytes(QUrl uri, SourceEntity source);
    QCoro::Task<void> _detectCompanions(SourceEntity source, QString path, QUrl pdfUri);
    QCoro::Task<void> _loadSyncFile(SourceEntity source, QUrl syncUri);
    // Finds the companions, then loads the sync file when one was found.
    QCoro::Task<void> _detectCompanionsAndLoadSync(SourceEntity source, QString path, QUrl pdfUri);
    QCoro::Task<void> _startAudio(SourceEntity source, QUrl audioUri);
    void _tryAttachAudioSync();
    void _clearDownloadFields();

    // --- editor visit ---
    QCoro::Task<void> _handleEditSync();
    QCoro::Task<void> _reloadSyncFromExisting();
    QCoro::Task<void> _detectNewSyncAfterEdit();
    void _onMenuSelected(ReaderMenuAction action);

    // --- pages ---
    void _analyzePageOrientationsAndBuildSpreads();
    void _buildLandscapeSpreads();
    void _preloadSinglePage(int page, double boxWidth, double boxHeight);
    void _preloadSpread(int index);
    void _clearPageCache();
    void _paintCachedPageImage(QPainter &painter, int page, double boxHeight, double boxWidth, const QRect &space,
                               Qt::Alignment alignment, quint64 slot);
    void _onSingleViewItem(int index);
    void _pruneShownImages();
    void _onSpreadViewItem(int index);
    double _devicePixelRatio() const;

    // --- audio and pages ---
    std::optional<int> _pageIndexForPosition(qint64 positionMs) const;
    void _syncPageFromPosition(qint64 positionMs, bool force = false);
    void _jumpToPageFromSync(int page);
    void _handlePageTurn(bool forward);
    void _handlePageChangedFromPdf(int page);
    std::optional<qint64> _startMsForPage(int page) const;

    // --- controls ---
    bool _handleKeyEvent(QKeyEvent *event);
    // OK and Menu: records a press; true for the release that is to act.
    bool _releaseActs(bool down, bool up, bool &keyDown, qint64 &lastHandledAt);
    static bool _isOk(int key);
    static bool _isBack(int key);
    static bool _isMenu(int key);
    static bool _isArrow(int key);
    void _togglePlayPause();
    void _seekRelative(qint64 deltaMs);
    void _handleTapDownOnPageArea(QPointF position);
    void _handleWheel(double delta);
    void _onSliderChosen(int value);

    // --- view ---
    void _buildOpenView();
    void _layoutOverlays();
    void _updateAudioRow();
    void _rebuild();
    void _requestBack();

    PlayerFactory _playerFactory;
    Clock _clock;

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
    QPointer<AudioPlayer> _player;
    bool _audioReady = false;
    bool _audioBarVisible = true;

    std::optional<QUrl> _audioUri;
    std::optional<QUrl> _syncUri;
    QList<SyncFile::PageSync> _syncPages;
    QHash<int, SyncFile::PageSync> _syncByPage;
    bool _hasSync = false;
    QMetaObject::Connection _positionSubscription;

    QList<bool> _pageIsPortrait{true};
    QList<Spread> _spreads;
    int _currentSpreadIndex = 0;
    // The views keep their positions; these say whether that position is still the book's
    // (false = the controller was discarded and is made afresh at the next rebuild).
    bool _singlePageControllerValid = false;
    bool _spreadControllerValid = false;
    PageRenderCache *_renderCache = nullptr;
    // What each painted slot showed last, so a page waiting for its render keeps its picture.
    QHash<quint64, QImage> _shownImages;
    // Shrunk copies of images larger than their space, so a move paints without scaling.
    struct ScaledImage {
        qint64 sourceKey = 0;
        QSize size;
        QImage image;
    };
    QList<ScaledImage> _scaledImages;

    bool _pageChangeFromSync = false;
    std::optional<int> _lastSyncedPage;

    FocusArea _focusArea = FocusArea::document;
    bool _okKeyDown = false;
    bool _menuKeyDown = false;
    qint64 _lastOkHandledAt = 0;   // microseconds of _clock; 0 is "the epoch"
    qint64 _lastMenuHandledAt = 0;
    std::optional<qint64> _barDurationMs; // the duration as of the last rebuild

    bool _started = false;
    bool _editing = false;
    int _barStyle = -1; // the focus area the audio bar was last styled for

    QStackedWidget *_views = nullptr;
    QWidget *_loadingView = nullptr;
    QWidget *_failureView = nullptr;
    QWidget *_bookView = nullptr;
    QLabel *_loadingText = nullptr;
    QLabel *_bytesText = nullptr;
    QLabel *_speedText = nullptr;
    QProgressBar *_downloadBar = nullptr;

    PagingView *_singleView = nullptr;
    PagingView *_spreadView = nullptr;
    QToolButton *_backButton = nullptr;
    QWidget *_topRight = nullptr;
    QLabel *_pageIndicator = nullptr;
    QToolButton *_menuButton = nullptr;
    QMenu *_menu = nullptr;
    QFrame *_audioBar = nullptr;
    QToolButton *_playButton = nullptr;
    SeekSlider *_slider = nullptr;
    QLabel *_positionText = nullptr;
    QLabel *_durationText = nullptr;
};
