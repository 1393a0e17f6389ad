/*
 * Paints a scrollable waveform with page markers, a playhead and a time ruler, and reports mouse
 * input without acting on it. Times become content coordinates through the layout helpers, using
 * the duration and the cached content width; the scroller's offset then shifts content to widget
 * coordinates. Whatever affects the content width (resize, duration, zoom) must go through
 * _relayout, which refreshes that cached value and tells the scroller. Pointer signals carry
 * content coordinates, and zooming by wheel is only requested, so the receiver has to call setZoom
 * for anything to change.
 */
#include "pages/reader/sync_timeline.h"

#include "pages/reader/sync_timeline_layout.h"
#include "widgets/focus_scale_wrapper.h"
#include "widgets/horizontal_scroller.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

using Layout = SyncTimelineLayout;

const QColor kLightGrey(0xFFBDBDBDu);

QFont pixelFont(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

} // namespace

SyncTimeline::SyncTimeline(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("zvSyncTimeline"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase the background, so paintEvent must fill the whole dirty rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    _scroller = new HorizontalScroller(this);
    // QWidget::update has several overloads; this picks the one without arguments, and the
    // signal's value is dropped.
    connect(_scroller, &HorizontalScroller::offsetChanged, this, qOverload<>(&QWidget::update));
}

// No value and an empty list look the same when painted: a flat line in the middle of the wave
// area.
void SyncTimeline::setPeaks(std::optional<QList<double>> peaks)
{
    _peaks = std::move(peaks);
    update();
}

void SyncTimeline::setDurationMs(qint64 durationMs)
{
    if (durationMs == _durationMs)
        return;
    _durationMs = durationMs;
    // The content width depends on the duration, so it is recomputed before the repaint; markers
    // and playhead are placed by it.
    _relayout();
    update();
}

void SyncTimeline::setPositionMs(qint64 positionMs)
{
    if (positionMs == _positionMs)
        return;
    _positionMs = positionMs;
    update();
}

void SyncTimeline::setMarkers(const QList<PageMarker> &markers)
{
    _markers = markers;
    update();
}

// `at` is a position in the marker list, not a page index; one out of range is ignored.
void SyncTimeline::setMarkerTime(qsizetype at, std::chrono::microseconds startTime)
{
    if (at < 0 || at >= _markers.size())
        return;
    PageMarker &marker = _markers[at];
    if (marker.startTime == startTime)
        return;
    // The old place has to be taken before the time is overwritten. Repainting both places
    // together erases the marker where it was and draws it where it is now.
    const QRect before = _markerRect(Layout::markerMs(marker));
    marker.startTime = startTime;
    update(before.united(_markerRect(Layout::markerMs(marker))));
}

void SyncTimeline::setSelectedPageIndex(int pageIndex)
{
    if (pageIndex == _selectedPageIndex)
        return;
    _selectedPageIndex = pageIndex;
    update();
}

void SyncTimeline::setScrollLocked(bool locked)
{
    _scroller->setLocked(locked);
}

double SyncTimeline::viewportWidth() const
{
    return width();
}

double SyncTimeline::contentWidth() const
{
    return _contentWidth;
}

int SyncTimeline::rulerHeight() const
{
    return Layout::rulerHeight(height());
}

int SyncTimeline::waveAreaHeight() const
{
    return Layout::waveAreaHeight(height());
}

double SyncTimeline::contentX(double widgetX) const
{
    return _scroller->contentX(widgetX);
}

double SyncTimeline::widgetX(double contentX) const
{
    // This is the same shift paintEvent translates by, so rectangles computed from it line up with
    // what is drawn.
    return contentX + _scroller->paintOffset();
}

void SyncTimeline::setZoom(double zoom, qint64 anchorMs)
{
    // Clamping comes before the comparison, so asking for more zoom at the limit changes nothing
    // and emits nothing.
    zoom = std::clamp(zoom, Layout::kMinZoom, Layout::kMaxZoom);
    if (zoom == _zoom)
        return;
    // Measured with the old content width, so it must precede _relayout. Say the anchor sits at
    // widget x 100 and lies at content x 600 after the zoom: scrolling to 500 keeps it at 100. Had
    // it been out of view in a widget 400 wide, scrolling to 400 would centre it.
    const double before = widgetX(Layout::drawnX(anchorMs, _durationMs, _contentWidth));
    const bool inView = before >= 0 && before <= width();
    _zoom = zoom;
    _relayout();
    const double after = Layout::drawnX(anchorMs, _durationMs, _contentWidth);
    _scroller->jumpTo(after - (inView ? before : width() / 2.0));
    update();
}

void SyncTimeline::_relayout()
{
    _contentWidth = Layout::contentWidth(width(), _durationMs, _zoom);
    _scroller->setExtent(width(), _contentWidth);
    emit laidOut(width(), _contentWidth);
}

void SyncTimeline::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _relayout();
}

int SyncTimeline::_labelHeight() const
{
    static const int height = QFontMetrics(pixelFont(10)).height();
    return height;
}

QRect SyncTimeline::_markerRect(qint64 timeMs) const
{
    const double x = widgetX(Layout::drawnX(timeMs, _durationMs, _contentWidth));
    // The half width is sized for a four-digit label centred on the marker. If "0000" is 24 wide,
    // this is 14, and a marker at 100.6 gives a rectangle from 84, 33 wide, with pixel 100 in its
    // middle.
    const int labelHalf = QFontMetrics(pixelFont(10)).horizontalAdvance(QStringLiteral("0000")) / 2 + 2;
    return QRect(int(std::floor(x)) - labelHalf - 2, 0, 2 * labelHalf + 5, waveAreaHeight() + 1);
}

void SyncTimeline::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    painter.fillRect(dirty, QColor(0xFF0B1120u));
    painter.setClipRect(dirty);
    // The visible part of the content, with a little room for labels that reach in.
    const double left = contentX(dirty.left()) - 40;
    // QRect::right() is the last pixel inside the rectangle, hence the 1: a dirty area from 0, 400
    // wide, has right() 399 but ends at 400.
    const double right = contentX(dirty.right() + 1) + 40;

    const int waveHeight = waveAreaHeight();
    const double shift = _scroller->paintOffset();
    painter.save();
    // From here on the helpers draw in content coordinates. The order matters: markers lie over
    // the waveform and the playhead over both.
    painter.translate(shift, 0);
    // Intersecting keeps the clip to the dirty rectangle and also stops the helpers from painting
    // into the ruler.
    painter.setClipRect(QRectF(left, 0, right - left, waveHeight), Qt::IntersectClip);
    _paintWave(painter, left, right);
    _paintMarkers(painter, left, right);
    _paintPlayhead(painter);
    painter.restore();

    // The separator and the ruler below the waveform area.
    painter.save();
    painter.translate(shift, waveHeight);
    painter.fillRect(QRectF(left, 0, right - left, 1), QColor(255, 255, 255, 40));
    // The ruler starts just below the separator, which is 1 high.
    painter.translate(0, 1);
    _paintTimeScale(painter, left, right);
    painter.restore();

    if (hasFocus()) {
        // The app's focus ring, inside the band.
        FocusScaleWrapper::paintFocusRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 6);
    }
    painter.end();
    emit framePainted();
}

void SyncTimeline::_paintWave(QPainter &painter, double left, double right) const
{
    const double areaHeight = waveAreaHeight();
    const double middle = areaHeight / 2;
    if (!_peaks || _peaks->isEmpty()) {
        painter.setPen(QPen(QColor(0xFF9E9E9Eu), 1));
        painter.drawLine(QPointF(std::max(left, 0.0), middle), QPointF(std::min(right, _contentWidth), middle));
        return;
    }
    const QList<double> &peaks = *_peaks;
    const qsizetype n = peaks.size();
    const double d1 = double(Layout::scaleDuration(_durationMs));
    // The scale duration is the divisor, so this relies on it being above zero. Positions before
    // the start or past the end count as 0 or 1.
    const double played = std::clamp(std::clamp(double(_positionMs), 0.0, d1) / d1, 0.0, 1.0);
    // Rounded to the nearest bar: with 200 peaks, 30 s into 120 s gives 0.25 * 200 = 50, so bars 0
    // to 49 get the played colour.
    const qsizetype playedCount = std::clamp<qsizetype>(qsizetype(std::llround(played * double(n))), 0, n);
    const double bar = _contentWidth / double(n);
    // Only bars touching the requested range are drawn. With bars 4 wide and left at 250,
    // floor(62.5) starts at bar 62, which is partly inside.
    const qsizetype first = std::clamp<qsizetype>(qsizetype(std::floor(left / bar)), 0, n);
    const qsizetype last = std::clamp<qsizetype>(qsizetype(std::ceil(right / bar)), 0, n);
    painter.setPen(Qt::NoPen);
    for (qsizetype i = first; i < last; ++i) {
        double v = peaks.at(i);
        // Clamping would let a NaN through, so it is turned into silence first.
        if (std::isnan(v))
            v = 0;
        v = std::clamp(v, 0.0, 1.0);
        // The bar is centred on the middle line, and a full peak leaves 5% free above and below.
        // In an area 100 high, a peak of 0.5 is 45 high, from 27.5 to 72.5.
        const double h = 0.9 * areaHeight * v;
        const double x0 = double(i) * _contentWidth / double(n);
        // The right edge is the same expression as the next bar's left edge, so neighbours meet
        // without gaps and rounding errors do not add up along the content.
        const double x1 = double(i + 1) * _contentWidth / double(n);
        painter.fillRect(QRectF(x0, middle - h / 2, x1 - x0, h), i < playedCount ? playedColour : unplayedColour);
    }
}

void SyncTimeline::_paintMarkers(QPainter &painter, double left, double right) const
{
    const QFont font = pixelFont(10);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int labelHeight = metrics.height();
    const double bottom = waveAreaHeight();
    // Markers are drawn in list order; where two overlap, the later one lies on top, selected or
    // not.
    for (const PageMarker &marker : _markers) {
        const double x = Layout::drawnX(Layout::markerMs(marker), _durationMs, _contentWidth);
        if (x < left || x > right)
            continue;
        const bool selected = marker.pageIndex == _selectedPageIndex;
        const QColor colour = selected ? selectedColour : markerColour;
        const QString label = QString::number(marker.pageIndex + 1);
        const double labelWidth = metrics.horizontalAdvance(label);
        painter.setPen(selected ? selectedColour : kLightGrey);
        // The first and last markers stay whole at the ends of the content.
        painter.drawText(QRectF(Layout::keptOnContent(x, labelWidth, _contentWidth), 2, labelWidth, labelHeight),
                         Qt::AlignCenter, label);
        const double pen = selected ? 2.0 : 1.5;
        // Keeps the whole stroke on the content: a pen of 2 on content 800 wide stays between 1
        // and 799. The inner max keeps the upper limit from falling below the lower one on very
        // narrow content, which std::clamp does not allow.
        const double lineX = std::clamp(x, pen / 2, std::max(_contentWidth - pen / 2, pen / 2));
        painter.setPen(QPen(colour, pen));
        painter.drawLine(QPointF(lineX, labelHeight + 4), QPointF(lineX, bottom));
    }
}

void SyncTimeline::_paintPlayhead(QPainter &painter) const
{
    const double d1 = double(Layout::scaleDuration(_durationMs));
    // The scale is the one _paintWave uses, but unrounded, so the playhead can stand up to half a
    // bar from where the colour changes.
    const double x = std::clamp(double(_positionMs), 0.0, d1) / d1 * _contentWidth;
    painter.setPen(QPen(playheadColour, 2));
    painter.drawLine(QPointF(x, 0), QPointF(x, waveAreaHeight()));
}

void SyncTimeline::_paintTimeScale(QPainter &painter, double left, double right) const
{
    // These locals hide the widget's own width() and height(): here they are the size of the
    // ruler's content.
    const double width = _contentWidth;
    const double height = rulerHeight();
    if (!(width > 0) || !(height > 0))
        return;
    // The range includes slack beyond the view, so it is cut back to the content to keep the band
    // from running past either end.
    painter.fillRect(QRectF(std::max(left, 0.0), 0, std::min(right, width) - std::max(left, 0.0), height),
                     QColor(255, 255, 255, 34));
    painter.setPen(QPen(QColor(255, 255, 255, 120), 1));
    painter.drawLine(QPointF(std::max(left, 0.0), 0.5), QPointF(std::min(right, width), 0.5));

    const int n = Layout::tickCount(_durationMs);
    const int majorLength = int(std::floor(0.4 * height));
    const int minorLength = int(std::floor(0.22 * height));
    const QFont font = pixelFont(9);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Only the seconds in view, one tick per step.
    const int step = Layout::tickStep(n, width);
    // Dividing and multiplying by the step rounds down to a multiple of it, so the same ticks
    // appear whichever part is repainted. With n 120, width 1200, step 5 and left 260: 26 - 5 =
    // 21, which becomes 20. The extra step on each side brings in ticks just outside whose labels
    // reach in.
    const int first = std::clamp(int(std::floor(left / width * n)) - step, 0, n) / step * step;
    const int last = std::clamp(int(std::ceil(right / width * n)) + step, 0, n);
    for (int i = first; i <= last; i += step) {
        // Tick n would fall at the very end of the content, so it is held back by half the pen
        // width to stay visible.
        const double x = std::min(Layout::tickX(i, n, width) + 0.5, width - 0.5);
        // Counted in steps, not in tick numbers: with a step of 5, the long labelled ticks are 0,
        // 25, 50 and so on.
        const bool major = (i / step) % 5 == 0;
        const int length = major ? majorLength : minorLength;
        painter.setPen(QPen(major ? QColor(Qt::white) : kLightGrey, 1));
        painter.drawLine(QPointF(x, 0.5), QPointF(x, length + 0.5));
        if (major) {
            const QString label = Layout::tickLabel(i, n);
            const double labelWidth = metrics.horizontalAdvance(label);
            painter.setPen(kLightGrey);
            // The first and last labels stay whole at the ends of the ruler.
            painter.drawText(QRectF(Layout::keptOnContent(x, labelWidth, width), length + 2, labelWidth,
                                    metrics.height()),
                             Qt::AlignCenter, label);
        }
    }
}

void SyncTimeline::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    _pressed = true;
    _pressPos = event->position();
    emit pointerDown(contentX(event->position().x()));
}

void SyncTimeline::mouseMoveEvent(QMouseEvent *event)
{
    // Qt keeps sending moves to the pressed widget even outside its bounds, so receivers must
    // expect x values beyond the content.
    if (!_pressed)
        return;
    emit pointerMove(contentX(event->position().x()));
}

void SyncTimeline::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _pressed = false;
    // Computed once before the signals, so tapUp reports the same place as pointerUp even if a
    // handler scrolls in between.
    const double x = contentX(event->position().x());
    const bool tap = QLineF(_pressPos, event->position()).length() < kTapSlop;
    // A tap sends both signals, pointerUp first, so a receiver can finish its drag before it
    // handles the tap.
    emit pointerUp(x);
    if (tap)
        emit tapUp(x);
}

void SyncTimeline::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // One zoom step per notch of the wheel (finer wheels add up to a notch).
        _zoomWheel += event->angleDelta().y();
        const int steps = _zoomWheel / 120;
        // The remainder is kept for the next event: three deltas of 50 give 150, one step with 30
        // left over. Division truncates towards zero, so -150 likewise gives -1 and leaves -30.
        _zoomWheel -= steps * 120;
        if (steps != 0)
            emit zoomRequested(steps);
        // Accepted even when no full step was reached, so the event does not go on to a parent
        // widget.
        event->accept();
        return;
    }
    if (_scroller->handleWheel(event))
        event->accept();
    else
        QWidget::wheelEvent(event);
}

void SyncTimeline::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SyncTimeline::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}
