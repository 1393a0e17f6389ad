/*
 * Shows a long list as a grid while binding tiles only to the rows near the visible part and
 * around the focus. Scrolling, resizing, showing, focus changes and a new count all lead to
 * _updateWindow, which works out the needed indexes and moves tiles from rows that left to rows
 * that entered. The binder fills a tile for its index; _bound maps indexes to tiles, and hidden
 * spare tiles wait in _free. The scroll area is looked up among the parents when first needed.
 */
#include "widgets/book_grid_view.h"

#include "widgets/book_grid_item.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

#include <algorithm>

BookGridView::BookGridView(int columns, Binder binder, QWidget *parent)
    : QWidget(parent), _columns(std::max(1, columns)), _binder(std::move(binder))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The rows around the focus stay bound, so an arrow key finds its neighbour in place and
    // the screen finds the focused tile again when it is shown anew.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Focus leaving the grid gives -1 and keeps the last index, so the rows around it are
        // still there when the focus returns.
        const int index = indexOf(now);
        if (index < 0 || index == _focusIndex)
            return;
        _focusIndex = index;
        _updateWindow();
    });
}

// The gaps between columns come off first and the division rounds down; tileRect shares out the
// pixels left over. columns must not be 0.
int BookGridView::tileWidth(int width, int columns)
{
    return std::max(1, (width - (columns - 1) * spacing) / columns);
}

int BookGridView::tileHeight(int width, int columns)
{
    return qRound(tileWidth(width, columns) / BookGridItem::aspectRatio);
}

int BookGridView::heightForWidth(int width) const
{
    // Rounds up: 7 entries in 3 columns give (7 + 2) / 3 = 3 rows with 2 gaps. No rows must return
    // early, or the gap term would be negative.
    const int rows = (_count + _columns - 1) / _columns;
    if (rows == 0)
        return 0;
    return rows * tileHeight(width, _columns) + (rows - 1) * spacing;
}

QSize BookGridView::sizeHint() const
{
    return {900, heightForWidth(900)};
}

void BookGridView::setCount(int count)
{
    count = std::max(0, count);
    // A copy of the keys, since _release changes _bound. Tiles past the new end go before
    // rebindAll, which would otherwise pass the binder an index without an entry.
    const QList<int> bound = _bound.keys();
    for (int index : bound)
        if (index >= count)
            _release(index);
    _count = count;
    if (_focusIndex >= count)
        _focusIndex = -1;
    rebindAll();
    updateGeometry();
    _updateWindow();
}

void BookGridView::rebindAll()
{
    for (auto it = _bound.cbegin(); it != _bound.cend(); ++it)
        if (_binder)
            _binder(it.value(), it.key());
}

BookGridItem *BookGridView::tileAt(int index) const
{
    return _bound.value(index, nullptr);
}

BookGridItem *BookGridView::materialize(int index)
{
    if (index < 0 || index >= _count)
        return nullptr;
    if (BookGridItem *tile = tileAt(index))
        return tile;
    // Kept as the focus anchor until the focus settles elsewhere.
    _focusIndex = index;
    // Bound directly, because _updateWindow does nothing while an update is already running. The
    // focus index set above then keeps the tile's row in the window.
    BookGridItem *tile = _bind(index);
    _updateWindow();
    return tile;
}

int BookGridView::indexOf(const QWidget *widget) const
{
    for (const QWidget *w = widget; w && w != this; w = w->parentWidget()) {
        if (w->parentWidget() == this) {
            for (auto it = _bound.cbegin(); it != _bound.cend(); ++it)
                if (it.value() == w)
                    return it.key();
            return -1;
        }
    }
    return -1;
}

QList<BookGridItem *> BookGridView::boundTiles() const
{
    QList<int> indexes = _bound.keys();
    std::sort(indexes.begin(), indexes.end());
    QList<BookGridItem *> tiles;
    tiles.reserve(indexes.size());
    for (int index : indexes)
        tiles << _bound.value(index);
    return tiles;
}

QRect BookGridView::tileRect(int index) const
{
    const int w = tileWidth(width(), _columns);
    const int h = tileHeight(width(), _columns);
    // Centre the row when the width does not divide evenly.
    const int used = _columns * w + (_columns - 1) * spacing;
    const int left = (width() - used) / 2;
    const int row = index / _columns;
    const int column = index % _columns;
    return QRect(left + column * (w + spacing), row * (h + spacing), w, h);
}

int BookGridView::rowsPerPage() const
{
    // n rows take n strides less one gap, hence the added spacing below. A result of 2.6 strides
    // counts as 3 rows, 2.4 as 2.
    const int stride = tileHeight(width(), _columns) + spacing;
    const QScrollArea *area = _scroll;
    const int viewport = area ? area->viewport()->height() : height();
    // The rows a screen shows, a row mostly shown counting as one.
    return std::max(1, qRound(double(viewport + spacing) / std::max(1, stride)));
}

void BookGridView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (auto it = _bound.cbegin(); it != _bound.cend(); ++it)
        _place(it.value(), it.key());
    _updateWindow();
}

void BookGridView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _updateWindow();
}

bool BookGridView::eventFilter(QObject *watched, QEvent *event)
{
    if (_scroll && watched == _scroll->viewport() && event->type() == QEvent::Resize)
        _updateWindow();
    return QWidget::eventFilter(watched, event);
}

QScrollArea *BookGridView::_scrollArea()
{
    if (_scroll)
        return _scroll;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w)) {
            _scroll = area;
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _updateWindow(); });
            area->viewport()->installEventFilter(this);
            break;
        }
    }
    return _scroll;
}

void BookGridView::_updateWindow()
{
    // Binding, showing and hiding tiles can change the focus and lead back here while _bound is
    // being altered; such a nested call is dropped.
    if (_updating)
        return;
    _updating = true;
    const int rows = (_count + _columns - 1) / _columns;
    QSet<int> needed;
    if (rows > 0) {
        int top = 0;
        int bottom = -1;
        QScrollArea *area = _scrollArea();
        const int stride = tileHeight(width(), _columns) + spacing;
        if (area && width() > 0 && area->viewport()->height() > 0 && area->viewport()->isAncestorOf(this)) {
            // The grid's top has a negative position in the viewport once scrolled. Scrolled by
            // 700, with a stride of 250 and a viewport 600 high, y0 is 700 and y1 is 1300, so rows
            // 2 to 5 are taken, plus the buffer on both sides.
            const int y0 = -mapTo(area->viewport(), QPoint(0, 0)).y();
            const int y1 = y0 + area->viewport()->height();
            top = std::max(0, y0 / stride - bufferRows);
            bottom = std::min(rows - 1, std::max(0, y1) / stride + bufferRows);
        }
        // Also covers a grid without a usable scroll area, where bottom is still -1: it gets the
        // first minimumRows rows.
        if (bottom - top + 1 < minimumRows) {
            bottom = std::min(rows - 1, top + minimumRows - 1);
            top = std::max(0, bottom - minimumRows + 1);
        }
        for (int i = top * _columns; i < std::min(_count, (bottom + 1) * _columns); ++i)
            needed.insert(i);
        if (_focusIndex >= 0 && _focusIndex < _count) {
            // The focused row and its neighbours: index 7 in 3 columns is row 2, which adds
            // indexes 3 to 11, cut at the count.
            const int row = _focusIndex / _columns;
            for (int i = std::max(0, row - 1) * _columns; i < std::min(_count, (row + 2) * _columns); ++i)
                needed.insert(i);
        }
    }
    // Tiles leaving the window go straight to the positions entering it, without being hidden
    // and shown again; only what is left over is hidden.
    QList<BookGridItem *> leaving;
    // A tile holding the focus stays bound even outside the window, since hiding or rebinding it
    // would disturb the focus.
    const QList<int> bound = _bound.keys();
    for (int index : bound)
        if (!needed.contains(index) && !_holdsFocus(_bound.value(index)))
            leaving << _bound.take(index);
    for (int index : std::as_const(needed))
        if (!_bound.contains(index))
            _bind(index, leaving.isEmpty() ? nullptr : leaving.takeLast());
    for (BookGridItem *tile : std::as_const(leaving)) {
        tile->hide();
        tile->setOnActivate({});
        _free << tile;
    }
    _updating = false;
    emit windowChanged();
}

BookGridItem *BookGridView::_bind(int index, BookGridItem *reused)
{
    BookGridItem *tile = reused;
    if (tile) {
        // Shown already.
    } else if (!_free.isEmpty()) {
        tile = _free.takeLast();
    } else {
        tile = new BookGridItem(QString(), QString(), QString(), false, {}, nullptr, this);
        _all << tile;
    }
    // The index must not be bound yet, or its former tile would drop out of the map. Entering the
    // tile first lets the binder find it through tileAt; a hidden tile is shown only after it is
    // filled and placed.
    _bound.insert(index, tile);
    tile->setObjectName(QStringLiteral("zvTile%1").arg(index));
    if (_binder)
        _binder(tile, index);
    _place(tile, index);
    tile->show();
    return tile;
}

void BookGridView::_release(int index)
{
    BookGridItem *tile = _bound.take(index);
    if (!tile)
        return;
    tile->hide();
    tile->setOnActivate({});
    _free << tile;
}

void BookGridView::_place(BookGridItem *tile, int index)
{
    tile->setGeometry(tileRect(index));
}

bool BookGridView::_holdsFocus(const BookGridItem *tile) const
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && tile && (focus == tile || tile->isAncestorOf(focus));
}
