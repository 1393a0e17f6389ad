#pragma once

#include <QHash>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>

class HorizontalScroller;

// The sync editor's page strip: one tile per page, three to a strip width, scrolled sideways.
// The selected page has an amber border with a glow, the others a thin grey one; each tile shows
// its page's thumbnail with the page number in a badge, a spinner while the thumbnail is being
// rendered and a red mark when it failed. The strip asks for thumbnails of the tiles in view and
// of their next neighbours only; the screen renders them.
class SyncPageStrip : public QWidget {
    Q_OBJECT
public:
    static inline const QColor selectedColour{0xFFFFB300u};
    static inline const QColor tileBorderColour{0xFF475569u};
    static constexpr int kTileMargin = 4;
    static constexpr int kSpinnerSize = 24;

    // What a tile shows.
    struct Thumbnail {
        enum class State { pending, ready, failed };
        State state = State::pending;
        // Ready: the picture in device pixels.
        QImage image;
    };
    // Gives the thumbnail of a page (1-based) for a box in device pixels, starting its render
    // when it is neither cached nor under way. `paint` is false for a neighbour off screen whose
    // render is only started.
    using ThumbnailSource = std::function<Thumbnail(int page, double boxHeight, double boxWidth, bool paint)>;

    explicit SyncPageStrip(QWidget *parent = nullptr);

    void setThumbnailSource(ThumbnailSource source) { _source = std::move(source); }
    void setPageCount(int pageCount);
    void setSelectedPageIndex(int pageIndex);
    int pageCount() const { return _pageCount; }

    double stripWidth() const { return width(); }
    double tileWidth() const { return width() / 3.0; }
    // The thumbnail box of a tile in device pixels (the tile less its margins wide, the strip
    // high).
    double boxWidth() const;
    double boxHeight() const;
    HorizontalScroller *scroller() const { return _scroller; }

    // Pages (1-based) of the tiles in view and their neighbours on each side.
    std::pair<int, int> wantedPages() const;
    // Whether any tile in view still waits for its thumbnail (the spinner turns).
    bool isWaiting() const { return _waiting; }

    // A page's thumbnail changed (rendered, failed): repaint its tile if it is in view.
    void refreshPage(int page);

signals:
    void laidOut(double stripWidth, double tileWidth);
    void tileTapped(int pageIndex);
    // The pages in view (and next to them) changed.
    void wantedPagesChanged(int firstPage, int lastPage);
    void framePainted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void _relayout();
    void _checkWanted();
    QRectF _tileRect(int pageIndex) const;
    // True while the tile waits for its thumbnail.
    bool _paintTile(QPainter &painter, int pageIndex, const QRectF &tile);

    // A thumbnail shrunk once to its tile, so painting never scales.
    struct Fitted {
        qint64 sourceKey = 0;
        QSize size;
        QImage image;
    };
    const QImage &_fitted(int page, const QImage &image, const QSize &size);

    HorizontalScroller *_scroller = nullptr;
    ThumbnailSource _source;
    QHash<int, Fitted> _fittedImages;
    int _pageCount = 0;
    int _selectedPageIndex = 0;
    QTimer _spin;
    int _spinAngle = 0;
    bool _waiting = false;
    std::pair<int, int> _wanted{0, -1};
    QPointF _pressPos;
    bool _pressed = false;
};
