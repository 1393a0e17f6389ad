/*
 * Lays out one tile per page at a third of the strip's width and paints those in view, with the
 * scroller's offset deciding which they are. Scrolling, resizing and a new page count all lead to
 * _checkWanted, which announces a changed page range and drops shrunk pictures outside it.
 * Painting pulls each thumbnail from the source callback, so a finished render reaches the screen
 * only through another paint, which refreshPage requests. Clicks are turned back from widget to
 * content coordinates and reported as a zero-based tile index, while pages passed to the source
 * and the signals count from one.
 */
#include "pages/reader/sync_page_strip.h"

#include "widgets/focus_scale_wrapper.h"
#include "widgets/horizontal_scroller.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

QFont pixelFont(int pixels, int weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// An image at one image pixel per logical pixel, shrunk (never enlarged) to fit, centred.
QRectF placed(const QSizeF &imageLogical, const QRectF &space)
{
    // An image of 200 x 100 in a space of 88 x 108 becomes 88 x 44, centred vertically; one of 50
    // x 50 keeps its size.
    QSizeF size = imageLogical;
    if (size.width() > space.width() || size.height() > space.height())
        size = size.scaled(space.size(), Qt::KeepAspectRatio);
    QRectF rect(QPointF(0, 0), size);
    rect.moveCenter(space.center());
    return rect;
}

} // namespace

SyncPageStrip::SyncPageStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("zvSyncPageStrip"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background, so paintEvent has to fill the whole dirty rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _scroller = new HorizontalScroller(this);
    connect(_scroller, &HorizontalScroller::offsetChanged, this, [this] {
        update();
        _checkWanted();
    });
    // A step of 30 degrees every 40 ms gives 12 steps, or 480 ms, per turn.
    _spin.setInterval(40);
    connect(&_spin, &QTimer::timeout, this, [this] {
        _spinAngle = (_spinAngle + 30) % 360;
        update();
    });
}

void SyncPageStrip::setPageCount(int pageCount)
{
    _pageCount = std::max(pageCount, 0);
    _relayout();
    // _relayout repaints only when the wanted range changes, which a new count need not do, so the
    // repaint is requested here as well.
    update();
}

// The index is not checked against the page count; one without a tile simply leaves no tile
// highlighted.
void SyncPageStrip::setSelectedPageIndex(int pageIndex)
{
    if (pageIndex == _selectedPageIndex)
        return;
    _selectedPageIndex = pageIndex;
    update();
}

double SyncPageStrip::boxWidth() const
{
    return std::max(width() / 3.0 - 2.0 * kTileMargin, 0.0) * devicePixelRatioF();
}

double SyncPageStrip::boxHeight() const
{
    // The tile's margins are not taken off here, so a picture rendered to the full height is
    // shrunk to the inner box when painted.
    return height() * devicePixelRatioF();
}

void SyncPageStrip::_relayout()
{
    _scroller->setExtent(width(), _pageCount * tileWidth());
    emit laidOut(width(), tileWidth());
    // The range depends on the width and page count too, so it is checked even if the offset did
    // not move.
    _checkWanted();
}

void SyncPageStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _relayout();
}

std::pair<int, int> SyncPageStrip::wantedPages() const
{
    const double tile = tileWidth();
    // The empty range has its first page above its last, so loops over it do not run and
    // refreshPage matches no page. The negated test also keeps a zero width out of the divisions
    // below.
    if (_pageCount < 1 || !(tile > 0))
        return {0, -1};
    const double left = _scroller->offset();
    const double right = left + width();
    // With tiles 100 wide, a strip of 300 and offset 150, indices 1 to 4 are in view; floor(1.5) -
    // 1 gives 0 and ceil(4.5) gives 5, one neighbour on each side. The result is then limited to
    // existing pages and shifted to count from one.
    const int firstIndex = std::max(int(std::floor(left / tile)) - 1, 0);
    const int lastIndex = std::min(int(std::ceil(right / tile)), _pageCount - 1);
    return {firstIndex + 1, lastIndex + 1};
}

void SyncPageStrip::_checkWanted()
{
    const auto wanted = wantedPages();
    if (wanted == _wanted)
        return;
    _wanted = wanted;
    // Keeps the cache bounded by the wanted range: a page that scrolls away loses its shrunk copy
    // and gets a new one when it is next painted.
    _fittedImages.removeIf([&wanted](const QHash<int, Fitted>::iterator it) {
        return it.key() < wanted.first || it.key() > wanted.second;
    });
    emit wantedPagesChanged(wanted.first, wanted.second);
    update();
}

void SyncPageStrip::refreshPage(int page)
{
    // The rectangle is rounded outwards to whole pixels so no edge is left stale. For a neighbour
    // off screen the intersection is empty and nothing is repainted.
    if (page >= _wanted.first && page <= _wanted.second)
        update(_tileRect(page - 1).toAlignedRect().intersected(rect()));
}

QRectF SyncPageStrip::_tileRect(int pageIndex) const
{
    const double tile = tileWidth();
    return QRectF(pageIndex * tile + _scroller->paintOffset(), 0, tile, height());
}

void SyncPageStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(0xFF050816u));
    if (_pageCount < 1 || !(tileWidth() > 0)) {
        // The painter is ended before the signal, so handlers never run while painting on this
        // widget is still active.
        painter.end();
        emit framePainted();
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    bool waiting = false;
    const auto [firstPage, lastPage] = wantedPages();
    for (int page = firstPage; page <= lastPage; ++page) {
        const QRectF tile = _tileRect(page - 1);
        // A tile that only touches the edge counts as off screen: at offset 0 in a strip of 300,
        // the tile starting at 300 is just a neighbour.
        const bool onScreen = tile.right() > 0 && tile.left() < width();
        if (!onScreen) {
            // A neighbour: only its render is started.
            if (_source)
                _source(page, boxHeight(), boxWidth(), false);
            continue;
        }
        if (!tile.intersects(QRectF(event->rect())))
            continue;
        if (_paintTile(painter, page - 1, tile))
            waiting = true;
    }
    if (hasFocus())
        FocusScaleWrapper::paintFocusRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 8);
    painter.end();
    _waiting = waiting;
    if (waiting && !_spin.isActive())
        _spin.start();
    else if (!waiting && _spin.isActive())
        _spin.stop();
    emit framePainted();
}

bool SyncPageStrip::_paintTile(QPainter &painter, int pageIndex, const QRectF &tile)
{
    const QRectF box = tile.adjusted(kTileMargin, kTileMargin, -kTileMargin, -kTileMargin);
    const bool selected = pageIndex == _selectedPageIndex;
    // The inset of 2 leaves room for the inner half, 1.5, of the selected tile's border.
    const QRectF inner = box.adjusted(2, 2, -2, -2);

    painter.save();
    if (selected) {
        // The glow: widening, fading amber strokes around the border.
        QColor glow = selectedColour;
        // Widths run 8, 6, 4 with alphas 0.125, 0.17, 0.25, so the strokes build up towards the
        // border. The widest reaches 4 outwards, exactly the tile margin, and the fill below
        // covers the inner halves.
        for (int i = 3; i >= 1; --i) {
            glow.setAlphaF(0.5 / (i + 1));
            painter.setPen(QPen(glow, 2.0 + 2.0 * i));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 8, 8);
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF0F172Au));
    painter.drawRoundedRect(box, 8, 8);

    // Without a source the default state stays pending and the tile shows the spinner.
    Thumbnail thumb;
    if (_source)
        thumb = _source(pageIndex + 1, boxHeight(), boxWidth(), true);
    QPainterPath clip;
    clip.addRoundedRect(inner, 6, 6);
    painter.setClipPath(clip, Qt::IntersectClip);
    switch (thumb.state) {
    case Thumbnail::State::ready:
        if (!thumb.image.isNull()) {
            // The picture's own ratio turns its pixels into logical size. On a screen of ratio 2,
            // a picture of 100 pixels marked with ratio 2 is 50 logical wide and needs 100 pixels
            // again, so it is drawn directly, without a shrunk copy.
            const double ratio = thumb.image.devicePixelRatio() > 0 ? thumb.image.devicePixelRatio() : 1.0;
            const QRectF target = placed(QSizeF(thumb.image.size()) / ratio, inner);
            const QSize pixels = (target.size() * devicePixelRatioF()).toSize();
            if (pixels == thumb.image.size()) {
                painter.drawImage(target, thumb.image);
            } else {
                const QImage &fitted = _fitted(pageIndex + 1, thumb.image, pixels);
                painter.drawImage(target, fitted);
            }
        }
        break;
    case Thumbnail::State::pending: {
        QRectF spinner(0, 0, kSpinnerSize, kSpinnerSize);
        spinner.moveCenter(inner.center());
        painter.setPen(QPen(QColor(0xFF9E9E9Eu), 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise; the minus sign makes the
        // spinner turn clockwise. The arc spans 270 degrees and leaves a quarter open.
        painter.drawArc(spinner.adjusted(1, 1, -1, -1), -_spinAngle * 16, 270 * 16);
        break;
    }
    case Thumbnail::State::failed: {
        QRectF mark(0, 0, 28, 28);
        mark.moveCenter(inner.center());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFFEF4444u));
        painter.drawEllipse(mark);
        painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = mark.center();
        painter.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        painter.drawLine(c + QPointF(6, -6), c + QPointF(-6, 6));
        break;
    }
    }
    // The border runs along the box, outside the inner clip, and would be cut away if clipping
    // stayed on.
    painter.setClipping(false);

    // The page number in a badge at the bottom right.
    const QFont font = pixelFont(12, QFont::DemiBold);
    painter.setFont(font);
    const QString number = QString::number(pageIndex + 1);
    const QFontMetricsF metrics(font);
    const QSizeF badgeSize(std::max(metrics.horizontalAdvance(number) + 12, 22.0), metrics.height() + 4);
    const QRectF badge(inner.right() - badgeSize.width() - 4, inner.bottom() - badgeSize.height() - 4,
                       badgeSize.width(), badgeSize.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? selectedColour : QColor(0, 0, 0, 170));
    painter.drawRoundedRect(badge, 6, 6);
    painter.setPen(selected ? QColor(Qt::black) : QColor(Qt::white));
    painter.drawText(badge, Qt::AlignCenter, number);

    // The border on top of the picture.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(selected ? QPen(selectedColour, 3) : QPen(tileBorderColour, 1));
    painter.drawRoundedRect(box, 8, 8);
    painter.restore();
    return thumb.state == Thumbnail::State::pending;
}

const QImage &SyncPageStrip::_fitted(int page, const QImage &image, const QSize &size)
{
    // Creates an empty entry for a page seen for the first time. The returned reference points
    // into the hash, so it must be used before another page is inserted or entries are removed.
    Fitted &entry = _fittedImages[page];
    // The cache key changes when the source delivers different image data, and the size when the
    // strip or the screen's ratio changes; either makes a new copy.
    if (entry.sourceKey != image.cacheKey() || entry.size != size || entry.image.isNull()) {
        entry.sourceKey = image.cacheKey();
        entry.size = size;
        entry.image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        entry.image.setDevicePixelRatio(devicePixelRatioF());
    }
    return entry.image;
}

void SyncPageStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    _pressed = true;
    _pressPos = event->position();
}

void SyncPageStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _pressed = false;
    // Only the straight distance between press and release counts: a move of (10, 10) is about
    // 14.1 and still a tap, (13, 13) is about 18.4 and is not.
    if (QLineF(_pressPos, event->position()).length() >= 18)
        return;
    const double tile = tileWidth();
    if (!(tile > 0))
        return;
    const double x = _scroller->contentX(event->position().x());
    // Rounding down sends a point just left of the content to -1, which is rejected below; plain
    // truncation would make it tile 0.
    const int index = int(std::floor(x / tile));
    if (index >= 0 && index < _pageCount)
        emit tileTapped(index);
}

void SyncPageStrip::wheelEvent(QWheelEvent *event)
{
    if (_scroller->handleWheel(event))
        event->accept();
    else
        QWidget::wheelEvent(event);
}

void SyncPageStrip::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SyncPageStrip::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}
