#pragma once

#include "controllers/playback_session.h"
#include "core/reader_page_args.h"
#include "data/services/book_opener.h"
#include "data/services/sync_file.h"
#include "pages/reader/audio_page_sync.h"
#include "pages/reader/page_spreads.h"
#include "platform/audio_player.h"
#include "platform/pdf_renderer.h"
#include "widgets/navigator.h"

#include <QByteArray>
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
class ScreenMenu;
class QPainter;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class NextBookCard;
class PageRenderCache;
class PagingView;
class ReadingServices;
class RecentTracker;
class SeekSlider;

// Shows one PDF book, plays its companion audio and turns the pages with it. The screen keeps
// the view, its state and the keys: the book is opened by the BookOpener (which brings it from
// its source and finds its companions), and the audio–page rules are AudioPageSync's.
// The opening lives in reader_page.cpp, the page views in reader_page_view.cpp, the
// audio-page synchronisation and the editor visit in reader_page_sync.cpp, and the keys,
// taps and wheel in reader_page_input.cpp. Async work follows ScreenTask's rule: it runs on
// when the screen closes, and its outcome reaches the screen only while it lives.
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

    explicit ReaderPage(std::shared_ptr<BookOpener> opener, QWidget *parent = nullptr,
                        PlayerFactory playerFactory = {});
    ~ReaderPage() override;

    void onRouteOpened() override;
    // Back while the next book is announced stays in this book.
    bool onBackRequested() override;
    // Recent records and continuous play (none: neither).
    void setReadingServices(ReadingServices *services) { _reading = services; }

    // Route argument -> reader arguments: a ReaderPageArgs, or a map with "source" and one of
    // "path" / "fullPath" / "pdfPath" (and optional "title"). Anything else gives none.
    static std::optional<ReaderPageArgs> argsFromRoute(const QVariant &argument);

    static QString _formatBytes(qint64 bytes);
    static QString _formatSpeed(double bytesPerSecond);
    static QString _formatDuration(qint64 durationMs);

    void setClock(Clock clock) { _clock = std::move(clock); }
    // The listener's preferences and the desktop's media controls (speed, sleep timer).
    void setPlaybackServices(PlaybackServices services);
    PlaybackSession *playbackSession() const { return _session; }
    QMenu *overflowMenu() const;
    QLabel *sleepTimerText() const { return _sleepText; }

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
    // Where the companion audio and sync file are (a file URL, or the server's URL without
    // user information).
    std::optional<QUrl> audioUri() const;
    std::optional<QUrl> syncUri() const;
    const QList<SyncFile::PageSync> &syncPages() const { return _sync.pages(); }
    const QHash<int, SyncFile::PageSync> &syncByPage() const { return _sync.byPage(); }
    bool hasSync() const { return _sync.hasSync(); }
    bool pageChangeFromSync() const { return _sync.pageChangeFromSync(); }
    std::optional<int> lastSyncedPage() const { return _sync.lastSyncedPage(); }
    std::optional<QString> loadingMessage() const { return _loadingMessage; }
    qint64 downloadedBytes() const { return _downloadedBytes; }
    PageRenderCache *renderCache() const { return _renderCache; }
    PagingView *singlePageView() const { return _singleView; }
    PagingView *spreadView() const { return _spreadView; }
    QWidget *bookView() const { return _bookView; }
    // Wider than tall: spreads are shown.
    bool isWide() const;
    // Pictures kept for the painted page slots.
    int shownImageCount() const { return int(_shownImages.size()); }

    // Replaces the sync table as a loaded sync file does, and follows the audio with it.
    void setSyncPages(QList<SyncFile::PageSync> pages);
    // One page or spread forward or back, as the keys, taps and wheel turn it.
    void turnPage(bool forward);
    // The book's recent record (none before the book is open or for an unstored source).
    RecentTracker *recentTracker() const { return _recent; }
    NextBookCard *nextBookCard() const { return _nextCard; }

signals:
    // The opening sequence ended (book open or failure view shown).
    void openingFinished();
    // The editor visit ended and the reload or search after it finished.
    void syncEditFinished();
    // The audio ended and the search for the next book finished (the card shows when found).
    void nextBookSearched();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // --- opening ---
    void _initFromRoute();
    void _onDownloadProgress(const TransferProgress &progress);
    void _onBookOpened(OpenedBook opened);
    void _onOpeningFailed();
    void _takeCompanions(const BookCompanions &companions);
    void _applySync(QList<SyncFile::PageSync> pages);
    void _startAudio();
    void _onAudioOpened();
    void _tryAttachAudioSync();
    void _clearDownloadFields();

    // --- recent record and continuous play (reader_page_story.cpp) ---
    void _applyResume();
    void _startRecent();
    void _noteRecentPlace();
    void _onAudioCompleted();
    void _openNextBook();
    // OK while the next book is announced: starts it now.
    bool _handleNextBookKey(QKeyEvent *event);

    // --- editor visit ---
    void _handleEditSync();
    void _afterEditor(bool hadSync);
    void _reloadSyncFromExisting();
    void _detectNewSyncAfterEdit();
    void _loadSyncThenFinishEdit();
    void _onMenuSelected(ReaderMenuAction action);
    // The overflow menu's entries.
    void _fillMenu(QMenu *menu);

    // --- listening (reader_page_listening.cpp) ---
    // Adds the sleep timer and speed entries to the overflow menu.
    void _fillListeningMenu(QMenu *menu);
    // Play, Pause, PlayPause, Stop, Next, Previous (keyboard, remote or desktop controls).
    void _handleMediaKey(int key);
    void _publishToMediaControls();
    void _showSleepTimer();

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
    void _syncPageFromPosition(qint64 positionMs, bool force = false);
    void _jumpToPageFromSync(int page);
    void _handlePageTurn(bool forward);
    void _handlePageChangedFromPdf(int page);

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
    // Seeks no further than the audio's end (a sync entry may name a time beyond it).
    void _seekWithinAudio(qint64 positionMs);
    void _handleTapDownOnPageArea(QPointF position);
    void _handleWheel(double delta);
    void _onSliderChosen(int value);

    // --- view ---
    void _buildOpenView();
    void _layoutOverlays();
    void _updateAudioRow();
    void _rebuild();
    void _requestBack();

    std::shared_ptr<BookOpener> _opener;
    PlayerFactory _playerFactory;
    ReadingServices *_reading = nullptr;
    RecentTracker *_recent = nullptr;
    NextBookCard *_nextCard = nullptr;
    // The book the card announces: its path and title.
    std::optional<std::pair<QString, QString>> _nextBook;
    Clock _clock;

    std::optional<ReaderPageArgs> _args;
    // Where the opened book came from, for the search after the sync editor.
    std::optional<BookFile> _book;
    bool _isLoading = true;
    bool _loadFailed = false;
    std::optional<QString> _loadingMessage;
    qint64 _downloadedBytes = 0;
    std::optional<qint64> _downloadTotalBytes;
    std::optional<double> _downloadProgress;
    std::optional<double> _downloadSpeed;
    std::shared_ptr<PdfRenderer> _document;
    int _pageCount = 0;
    int _currentPage = 1;
    QPointer<AudioPlayer> _player;
    PlaybackSession *_session = nullptr;
    bool _audioReady = false;
    bool _audioBarVisible = true;

    std::optional<SourceFile> _audioFile;
    std::optional<SourceFile> _syncFile;
    AudioPageSync _sync;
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
    ScreenMenu *_screenMenu = nullptr;
    QFrame *_audioBar = nullptr;
    QToolButton *_playButton = nullptr;
    SeekSlider *_slider = nullptr;
    QLabel *_positionText = nullptr;
    QLabel *_durationText = nullptr;
    QLabel *_sleepText = nullptr;
};
