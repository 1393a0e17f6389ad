#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class BookGridItem;
class QScrollArea;

// The library grid: rows of tiles, each 0.75 as wide as high, the height following the width.
// It costs what is visible, not what is listed: only the rows in and near the scroll area's
// viewport hold tile widgets, taken from a small pool and bound to their positions as the view
// scrolls; a tile that holds the focus keeps its position until the focus leaves it. Positions
// are what the screen knows: tile i shows entry i, whichever widget draws it.
class BookGridView : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 4;
    // Rows bound beyond the viewport on either side, so that an arrow key always finds the
    // neighbouring row in place.
    static constexpr int bufferRows = 2;
    // Rows bound at least, also before the view is laid out (a small folder is bound whole).
    static constexpr int minimumRows = 12;

    // Fills a tile for position index (its entry, its action).
    using Binder = std::function<void(BookGridItem *tile, int index)>;

    BookGridView(int columns, Binder binder, QWidget *parent = nullptr);

    int columns() const { return _columns; }
    int count() const { return _count; }
    // Sets the number of positions and binds every bound tile again (the entries may have
    // changed). Tiles beyond the new count are released.
    void setCount(int count);
    // Binds the tiles again without changing the count.
    void rebindAll();

    // The tile bound to a position, or nullptr when that position holds no widget now.
    BookGridItem *tileAt(int index) const;
    // The tile of a position, bound on the spot when it is not (it stays bound while it has
    // the focus or lies near the viewport). nullptr for a position that does not exist.
    BookGridItem *materialize(int index);
    // The position of the tile that is or contains widget; -1 when none.
    int indexOf(const QWidget *widget) const;
    // The bound tiles by position.
    QList<BookGridItem *> boundTiles() const;
    // Widgets made so far (bound or waiting in the pool).
    int pooledTileCount() const { return int(_all.size()); }

    // Geometry of a position in this widget's coordinates.
    QRect tileRect(int index) const;
    // Rows one screen of the scroll area's viewport shows (at least 1).
    int rowsPerPage() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    static int tileWidth(int width, int columns);
    static int tileHeight(int width, int columns);

signals:
    // The positions holding tiles may have changed (scrolled, resized, counted anew).
    void windowChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollArea *_scrollArea();
    // Binds the positions near the viewport and near the focus, releases the others.
    void _updateWindow();
    // Binds a tile to index: the one given (shown already), else one from the pool.
    BookGridItem *_bind(int index, BookGridItem *reused = nullptr);
    void _release(int index);
    void _place(BookGridItem *tile, int index);
    bool _holdsFocus(const BookGridItem *tile) const;

    int _columns;
    Binder _binder;
    int _count = 0;
    QHash<int, BookGridItem *> _bound;
    QList<BookGridItem *> _free;
    QList<BookGridItem *> _all;
    // The position the focus was last on; its rows stay bound.
    int _focusIndex = -1;
    QPointer<QScrollArea> _scroll;
    bool _updating = false;
};
