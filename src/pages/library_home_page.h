#pragma once

#include "data/models/library_entry.h"
#include "data/models/recent_entity.h"
#include "widgets/navigator.h"

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <QCoroTask>

class CoverQueue;

class BookGridItem;
class BookGridView;
class LibraryController;
class PathBar;
class QKeyEvent;
class QLabel;
class QScrollArea;
class QTime;
class QTimer;
class SortMenuButton;
class SourceSelectorBar;

namespace home {
class FooterBlock;
class LoadingIndicator;
class HeaderButton;
} // namespace home

// The library home screen ("/"): the header with the clock, the source bar, the current folder's
// path with the sort selector, and the folder as a grid of tiles. Everything is reached with the
// arrow keys and opened with OK; Back leaves the folder or, at a source's root, asks to quit.
class LibraryHomePage : public RoutePage, public RouteAware {
    Q_OBJECT
public:
    static constexpr int columns = 5;
    static constexpr int clockIntervalMs = 30000;
    static constexpr int closingBlockHeight = 60;

    // controller: the library model the screen shows (none: an empty screen).
    explicit LibraryHomePage(LibraryController *controller, QWidget *parent = nullptr);
    ~LibraryHomePage() override;

    void onRouteOpened() override;
    // Back from a book: its cover may have been made meanwhile.
    void didPopNext() override;
    // The home route never closes by itself: Back goes up a folder or asks whether to quit.
    bool onBackRequested() override;

    // --- what the screen shows (tests and the focus system look at these) ---
    SourceSelectorBar *sourceBar() const { return _sourceBar; }
    PathBar *pathBar() const { return _pathBar; }
    SortMenuButton *sortButton() const { return _sortButton; }
    QScrollArea *contentArea() const { return _scroll; }
    // The tiles that hold widgets now (those near the view and the focused one), by position;
    // a small folder's tiles all do.
    QList<BookGridItem *> tiles() const;
    BookGridView *grid() const { return _grid; }
    // Grid focus node i: the focus stop of tile i (its tile is bound on the spot if needed).
    QWidget *gridFocusNode(int index) const;
    QWidget *footer() const;
    QWidget *loadingIndicator() const;
    QList<QWidget *> headerButtons() const;
    QString clockText() const { return _clockText; }
    // The quit dialog while it is open.
    QMessageBox *quitDialog() const { return _quitDialog; }
    // The dialog about a recent record that cannot be opened, while it is open.
    QMessageBox *recentDialog() const { return _recentDialog; }

    // "HH:mm" on the 24-hour clock.
    static QString formatClock(const QTime &time);
    // The key that the remote's Menu button sends: Context Menu, a key labelled "menu", or the
    // Caps Lock key that some remotes put there.
    static bool isMenuKey(const QKeyEvent *event);
    // The route an entry opens, from its label compared in lower case; empty: none.
    static QString routeFor(const LibraryEntry &entry);

    void _updateTime();
    void _ensureGridFocusNodes(int count);
    void _requestFocusOnGridItem(int index);
    void _onItemTap(const LibraryEntry &entry, int index);
    void _goUpDirectoryAndRestoreFocus();
    QCoro::Task<bool> _handleBackOnLibraryTop();
    // Opens a recent record where it was left, or says why it cannot be opened.
    void _openRecent(const RecentEntity &record);
    void _handleRawKey(QKeyEvent *event);
    // Where Home, End, Page Up/Down (the remote's channel keys) take the focus from position
    // current; -1 for another key or no grid focus.
    static int gridPagingTarget(int key, int current, int count, int columns, int rowsPerPage);
    bool _isTopRoute() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *_buildHeader();
    QWidget *_buildPathRow();
    QWidget *_buildContent();
    void _rebuild();
    void _applySizes();
    void _runBackOnLibraryTop();
    void _bindTile(BookGridItem *tile, int index);
    // Asks for the covers of the books whose tiles are near the view, nearest first.
    void _queueCovers();
    bool _handleGridPagingKey(QKeyEvent *event);
    void _quitApplication();
    // A question with two buttons ("取消" and confirm); true when confirmed. The dialog is
    // kept in slot while it is open.
    struct Question {
        QString objectName, title, text, confirm;
    };
    QCoro::Task<bool> _ask(Question question, QPointer<QMessageBox> *slot);
    void _offerRemoval(const RecentEntity &record, const QString &text);

    QPointer<LibraryController> _controller;
    // The observer this screen subscribed to under its route.
    RouteObserver *_observer = nullptr;
    QTimer *_timer = nullptr;
    QString _clockText;
    QLabel *_clock = nullptr;
    QList<home::HeaderButton *> _headerButtons;
    SourceSelectorBar *_sourceBar = nullptr;
    PathBar *_pathBar = nullptr;
    SortMenuButton *_sortButton = nullptr;
    QScrollArea *_scroll = nullptr;
    BookGridView *_grid = nullptr;
    CoverQueue *_covers = nullptr;
    bool _coversScheduled = false;
    home::FooterBlock *_footer = nullptr;
    home::LoadingIndicator *_loading = nullptr;

    // Folder path -> the position its tile had in the parent's listing when it was opened.
    QHash<QString, int> _folderTileIndex;
    // Numbers the folder moves; only the latest one may put the focus back.
    quint64 _navigation = 0;
    bool _menuKeyDown = false;
    // The source whose listing the grid shows; another one starts at the top of its grid.
    std::optional<qint64> _shownSourceId;
    QPointer<QMessageBox> _quitDialog;
    QPointer<QMessageBox> _recentDialog;
    // The key event last seen by the listener and where: a key propagating to parents is
    // seen once.
    const QEvent *_lastKeyEvent = nullptr;
    QPointer<QObject> _lastKeyReceiver;
};
