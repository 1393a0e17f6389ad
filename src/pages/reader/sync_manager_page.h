#pragma once

#include "core/reader_page_args.h"
#include "data/models/audio_analysis.h"
#include "data/models/page_marker.h"
#include "data/services/sync_editor_files.h"
#include "platform/audio_player.h"
#include "widgets/navigator.h"

#include <QList>
#include <QMetaObject>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "pages/reader/sync_auto_align.h"
#include "pages/reader/sync_page_strip.h"

class FocusScaleWrapper;
class PageRenderCache;
class PdfRenderer;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SourceBackend;
class SourceBackends;
class SyncTimeline;

// The sync editor: lines a book's pages up with its narration. It shows the pages as a strip of
// thumbnails, the audio as a waveform timeline with one marker per page, and a control row;
// markers are dragged (or nudged and tapped in with a remote), and the result is saved as the
// book's sync file beside the book, uploaded back to a share or server.
//
// The set-up lives in sync_manager_page.cpp, the screen and its keys in
// sync_manager_page_view.cpp, selecting, playing, marker editing and saving in
// sync_manager_page_edit.cpp, the automatic alignment in sync_auto_align.*.
class SyncManagerPage : public RoutePage {
    Q_OBJECT
public:
    // Builds the editor's player (tests hand in one with a silent output).
    using PlayerFactory = std::function<AudioPlayer *(QObject *parent)>;

    // The route argument: the reader's arguments, plus an optional page count from a map.
    struct RouteArgs {
        ReaderPageArgs args;
        int pageCount = 0;
    };

    static inline const QString defaultTitle = QStringLiteral("编辑同步文件");
    static inline const QString saveText = QStringLiteral("保存 sync.json");
    static inline const QString savingText = QStringLiteral("保存中…");
    static inline const QString savedText = QStringLiteral("同步文件保存成功");
    static inline const QString conflictText = QStringLiteral("服务器上的同步文件在你打开之后已被修改。");
    static inline const QString reloadedText = QStringLiteral("已载入服务器上的同步文件");
    static inline const QString unreadableSyncText =
        QStringLiteral("同步文件无法读取，已使用默认标记；保存时原文件另存为 .sync.json.bak");
    static inline const QString alignText = QStringLiteral("自动对齐");
    static inline const QString aligningText = QStringLiteral("对齐中…");
    static constexpr int kSavedNoticeMs = 4000;
    // Remote-control steps of the selected page's marker.
    static constexpr qint64 kNudgeMs = 100;
    static constexpr qint64 kBigNudgeMs = 1000;

    // The book and its files are reached through the back ends of its source.
    explicit SyncManagerPage(std::shared_ptr<SourceBackends> backends, QWidget *parent = nullptr,
                             PlayerFactory playerFactory = {});
    ~SyncManagerPage() override;

    void onRouteOpened() override;
    // With unsaved marker changes, Back asks whether to drop them first.
    bool onBackRequested() override;

    // A ReaderPageArgs, or a map with "source" and one of "path" / "fullPath" / "pdfPath"
    // (optional "title" and "pageCount"). Anything else gives none.
    static std::optional<RouteArgs> argsFromRoute(const QVariant &argument);
    // "/books/Story.PDF" -> "/books/Story.mp3" (the provisional audio path).
    static QString provisionalAudioPath(const QString &pdfPath);
    // The sibling of a file with another extension: "/x/a.mp3" + ".wave.json" -> "/x/a.wave.json".
    static QString siblingWithSuffix(const QString &path, const QString &suffix);
    // The companion audio's extensions, in the order tried.
    static const QStringList &audioExtensions();

    // --- what tests and benchmarks look at ---
    bool isLoading() const { return _isLoading; }
    bool hasError() const { return _hasError; }
    std::optional<QString> errorMessage() const { return _errorMessage; }
    bool isSaving() const { return _isSaving; }
    bool isAligning() const { return _isAligning; }
    int pageCount() const { return _pageCount; }
    int selectedPageIndex() const { return _selectedPageIndex; }
    const QList<PageMarker> &markers() const { return _markers; }
    qint64 audioDurationMs() const { return _audioDuration; }
    qint64 positionMs() const { return _position; }
    const std::optional<WaveData> &waveData() const { return _waveData; }
    std::optional<QString> title() const { return _title; }
    std::optional<QString> audioLogicalPath() const { return _audioLogicalPath; }
    std::optional<QString> audioLocalPath() const { return _audioLocalPath; }
    std::optional<QString> syncRemotePath() const { return _syncRemotePath; }
    std::optional<QString> syncLocalPath() const { return _syncLocalPath; }
    std::optional<int> draggingPageIndex() const { return _draggingPageIndex; }
    AudioPlayer *player() const { return _player; }
    PageRenderCache *renderCache() const { return _renderCache; }
    SyncTimeline *timeline() const { return _timeline; }
    SyncPageStrip *pageStrip() const { return _strip; }
    QWidget *saveControl() const;
    QWidget *alignControl() const;
    QString counterText() const;
    // Markers changed since they were loaded or last saved.
    bool hasUnsavedChanges() const { return _markers != _savedMarkers; }
    static inline const QString unsavedTitle = QStringLiteral("放弃未保存的修改？");
    static inline const QString keepEditingText = QStringLiteral("继续编辑");
    static inline const QString dropChangesText = QStringLiteral("放弃修改");

signals:
    // The set-up ended: ready, failed, or closing for want of audio.
    void setUpFinished();
    // A save ended (after its notice or its dialog).
    void saveFinished(bool saved);
    // An automatic alignment ended (true when it moved markers).
    void alignFinished(bool aligned);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class SyncManagerPageTestAccess;

    // --- set-up (sync_manager_page.cpp) ---
    // Each step's work runs as a screen task; what it brings is taken while the screen lives.
    void _initFromRoute();
    void _initCore();
    void _onBookOpened(SyncEditorFiles::Book book);
    void _onAudioOpened();
    void _onFilesReady(WaveData wave, QString syncLocalPath);
    void _onSetUpFailed(std::exception_ptr failure);
    void _loadOrInitMarkers();
    QList<PageMarker> _buildDefaultMarkers() const;
    void _showNoAudioDialogAndClose();
    void _subscribeToPlayer();

    // --- thumbnails ---
    SyncPageStrip::Thumbnail _buildCachedPageImage(int page, double boxHeight, double boxWidth, bool paint);
    void _cancelRendersOutside(int firstPage, int lastPage);

    // --- selecting, playing, editing, saving (sync_manager_page_edit.cpp) ---
    void _selectPage(int pageIndex);
    // Selects without restarting the audio (tap-along keeps it running).
    void _selectPageKeepingPlayback(int pageIndex);
    void _playFromPage(int pageIndex);
    void _togglePlayPause();
    void _previousPage();
    void _nextPage();
    void _onWavePointerDown(double contentX);
    void _onWavePointerMove(double contentX);
    void _onWavePointerUp(double contentX);
    void _onWaveTapUp(double contentX);
    void _onWavePanStart(double contentX);
    void _onWavePanUpdate(double contentX);
    void _onWavePanEnd();
    void _updateMarkerTime(int pageIndex, qint64 timeMs);
    // + / - and Ctrl+wheel: zooms the timeline around the selected page's marker.
    void _zoomTimeline(int steps);
    void _centerTimelineOnPage(int pageIndex);
    void _centerPdfOnPage(int pageIndex);
    // Remote control: moves the selected page's marker; sets the next page's marker to the
    // playback position and selects that page.
    void _nudgeSelectedMarker(qint64 deltaMs);
    void _tapAlong();
    void _onSavePressed();
    void _onSaveEnded(std::exception_ptr failure);
    // The server's sync file changed since it was read: overwrite it, take it, or cancel.
    void _resolveSaveConflict();
    void _onAlignPressed();
    void _onPausesFound(QList<SyncAutoAlign::Pause> pauses);

    // --- the screen (sync_manager_page_view.cpp) ---
    void _buildScreen();
    QWidget *_buildTitleBar();
    QWidget *_buildBody();
    QWidget *_buildPdfSection();
    QWidget *_buildWaveSection();
    QWidget *_buildControlSection();
    void _rebuild();
    void _updatePlayButton();
    void _updateSaveButton();
    void _requestBack();
    void _closeScreen();
    void _focusLater(QWidget *target);
    // A dialog with one "确定"; onClosed runs once it is closed in any way while the screen lives.
    void _showMessage(const QString &title, const QString &text, std::function<void()> onClosed = {});
    bool _handleStripKey(QKeyEvent *event);
    bool _handleTimelineKey(QKeyEvent *event);
    static bool _isBack(int key);

    std::shared_ptr<SourceBackends> _backends;
    // The back end of the book's source, once the route is read.
    std::shared_ptr<SourceBackend> _backend;
    PlayerFactory _playerFactory;
    bool _started = false;

    // The editor's state.
    std::optional<SourceEntity> _source;
    std::optional<QString> _pdfPath;
    std::optional<QString> _title;
    std::optional<QString> _audioLogicalPath;
    std::optional<QString> _syncRemotePath;
    std::optional<QString> _audioLocalPath;
    std::optional<QString> _syncLocalPath;
    std::shared_ptr<PdfRenderer> _document;
    int _pageCount = 0;
    int _selectedPageIndex = 0;
    PageRenderCache *_renderCache = nullptr;
    QPointer<AudioPlayer> _player;
    qint64 _position = 0;
    qint64 _audioDuration = 0;
    std::optional<WaveData> _waveData;
    QList<PageMarker> _markers;
    // The markers as the sync file holds them, and those a running save writes.
    QList<PageMarker> _savedMarkers;
    QList<PageMarker> _savingMarkers;
    // Markers drawn on one spot (a few ms apart): the grabbed one and the list range among
    // which the pointer's first move chooses.
    std::optional<std::pair<qsizetype, qsizetype>> _grabChoice;
    double _grabX = 0;
    bool _askingToDrop = false;
    bool _isLoading = true;
    bool _hasError = false;
    std::optional<QString> _errorMessage;
    bool _isSaving = false;
    bool _isAligning = false;
    double _pdfStripWidth = 0;
    double _pdfTileWidth = 0;
    double _waveViewportWidth = 0;
    double _waveContentWidth = 0;
    std::optional<int> _draggingPageIndex;
    QMetaObject::Connection _positionSubscription;
    QMetaObject::Connection _durationSubscription;
    QMetaObject::Connection _stateSubscription;

    // Pages whose render failed, until their tile leaves the screen (then they are tried again).
    QSet<int> _failedThumbnails;
    // Decoded thumbnails of the tiles in view (the cache keeps JPEGs only).
    struct ShownThumbnail {
        int page = 0;
        QImage image;
    };
    QList<ShownThumbnail> _shownThumbnails;

    // The screen.
    QStackedWidget *_views = nullptr;
    QWidget *_loadingView = nullptr;
    QLabel *_errorView = nullptr;
    QWidget *_readyView = nullptr;
    QToolButton *_backButton = nullptr;
    QLabel *_titleLabel = nullptr;
    QLabel *_counterLabel = nullptr;
    QStackedWidget *_pdfSection = nullptr;
    SyncPageStrip *_strip = nullptr;
    QLabel *_noPagesLabel = nullptr;
    SyncTimeline *_timeline = nullptr;
    QPushButton *_prevButton = nullptr;
    QPushButton *_playButton = nullptr;
    QPushButton *_nextButton = nullptr;
    QPushButton *_alignButton = nullptr;
    QPushButton *_saveButton = nullptr;
    FocusScaleWrapper *_prevWrapper = nullptr;
    FocusScaleWrapper *_playWrapper = nullptr;
    FocusScaleWrapper *_nextWrapper = nullptr;
    FocusScaleWrapper *_alignWrapper = nullptr;
    FocusScaleWrapper *_saveWrapper = nullptr;
    // The control of the row that had the focus last.
    QPointer<QWidget> _lastControl;
    bool _shownPlaying = false;
};
