#include "widgets/paging_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>
#include <vector>

namespace {

// Gesture tuning. A pointer that stays within the slop is a tap; beyond it horizontally the
// content follows the pointer. On release the view settles on the nearest item, unless the
// pointer was still moving at 0.5 viewport widths per second or faster (measured over the
// last 50 ms of the drag): then it goes on to the next item in that direction, so a short
// flick turns a page. Settling takes 250 ms with an ease-out, like a page turn.
constexpr double kSlopPx = 18.0;
constexpr int kTapDelayMs = 100;
constexpr qint64 kVelocityWindowMs = 50;
constexpr double kFlingWidthsPerSecond = 0.5;
constexpr int kSettleMs = 250;
// One frame at 60 Hz: an animated move starts one frame ahead, so the first frame painted
// after the request already shows movement instead of the resting position.
constexpr int kFrameMs = 16;

} // namespace

struct PagingView::Gesture {
    struct Sample {
        qint64 timeMs;
        double x;
    };

    bool pressed = false;
    bool beyondSlop = false;   // no longer a tap
    bool dragging = false;     // content follows the pointer
    bool tapSent = false;
    QPointF pressPos;
    double startPosition = 0.0;
    std::vector<Sample> samples;
    QTimer tapTimer;

    void addSample(qint64 timeMs, double x)
    {
        samples.push_back({timeMs, x});
        // Only the recent past matters for the release velocity.
        while (samples.size() > 2 && samples.front().timeMs < timeMs - 4 * kVelocityWindowMs)
            samples.erase(samples.begin());
    }

    // Pointer velocity in pixels per second over the last moments before the newest sample;
    // 0 when the pointer rested (no other sample in the window) or the clock gives nothing.
    double velocity() const
    {
        if (samples.size() < 2)
            return 0.0;
        const Sample &last = samples.back();
        const Sample *oldest = nullptr;
        for (const Sample &s : samples) {
            if (&s == &last)
                break;
            if (s.timeMs >= last.timeMs - kVelocityWindowMs) {
                oldest = &s;
                break;
            }
        }
        if (!oldest || last.timeMs <= oldest->timeMs)
            return 0.0;
        return (last.x - oldest->x) * 1000.0 / double(last.timeMs - oldest->timeMs);
    }
};

PagingView::PagingView(QWidget *parent)
    : QWidget(parent), _animation(new QVariantAnimation(this)), _gesture(new Gesture)
{
    // The view paints its whole rect (black behind and between items).
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Touch needs no handling of its own: unhandled touches reach the view as mouse events.

    // A stopped animation still announces a value when its start or end is changed (the end
    // of the previous move); only a running move may move the view.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_animation->state() == QAbstractAnimation::Running)
            _setPosition(value.toDouble(), true);
    });

    _gesture->tapTimer.setSingleShot(true);
    _gesture->tapTimer.setInterval(kTapDelayMs);
    connect(&_gesture->tapTimer, &QTimer::timeout, this, [this] { _onTapTimeout(); });
}

PagingView::~PagingView()
{
    // No late position updates while the widget is being torn down.
    _animation->disconnect(this);
    _animation->stop();
    delete _gesture;
}

void PagingView::setItemPainter(ItemPainter painter)
{
    _painter = std::move(painter);
    update();
}

void PagingView::setItemCount(int count)
{
    _itemCount = std::max(0, count);
    if (isAnimating() && _animation->endValue().toDouble() > _clampPosition(1e9))
        _animation->stop();
    _setPosition(_clampPosition(_position), false);
    update();
}

bool PagingView::isAnimating() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

double PagingView::_clampPosition(double position) const
{
    const double last = std::max(0, _itemCount - 1);
    if (!(position >= 0.0)) // NaN too
        return 0.0;
    return std::min(position, last);
}

void PagingView::resetPosition(int index)
{
    _animation->stop();
    _position = _clampPosition(index);
    _currentItem = int(std::lround(_position));
    update();
}

void PagingView::jumpToItem(int index)
{
    _animation->stop();
    _setPosition(_clampPosition(index), false);
}

void PagingView::animateToItem(int index, int durationMs, const QEasingCurve &curve)
{
    const double target = _clampPosition(index);
    if (!isAnimating() && _position == target)
        return;
    _animation->stop();
    if (durationMs <= 0) {
        _setPosition(target, true);
        return;
    }
    _animation->setStartValue(_position);
    _animation->setEndValue(target);
    _animation->setDuration(durationMs);
    _animation->setEasingCurve(curve);
    _animation->start();
    // Start one frame in: the paint that follows this request shows the move under way.
    if (isAnimating())
        _animation->setCurrentTime(std::min(kFrameMs, durationMs));
    update();
}

void PagingView::_setPosition(double position, bool passEvery)
{
    position = _clampPosition(position);
    if (position != _position) {
        _position = position;
        update();
    }
    _reportNearest(passEvery);
}

void PagingView::_reportNearest(bool passEvery)
{
    QPointer<PagingView> self(this);
    // Re-evaluated after every report: a listener may move the view again.
    while (_itemCount > 0) {
        const int nearest = std::clamp(int(std::lround(_position)), 0, _itemCount - 1);
        if (nearest == _currentItem)
            return;
        int next = nearest;
        if (passEvery && _currentItem >= 0 && _currentItem < _itemCount)
            next = _currentItem + (nearest > _currentItem ? 1 : -1);
        _currentItem = next;
        emit currentItemChanged(next);
        if (!self)
            return;
    }
}

void PagingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const int w = width();
    if (w > 0 && _itemCount > 0 && _painter) {
        const int first = std::max(0, int(std::floor(_position)));
        const int last = std::min(_itemCount - 1, int(std::ceil(_position)));
        // Neighbours are exactly one width apart, so no seam opens between them.
        const int firstX = int(std::lround((first - _position) * w));
        for (int i = first; i <= last; ++i) {
            const QRect itemRect(firstX + (i - first) * w, 0, w, height());
            if (!itemRect.intersects(rect()))
                continue;
            painter.save();
            painter.setClipRect(itemRect);
            _painter(painter, i, itemRect);
            painter.restore();
        }
    }
    painter.end();
    emit framePainted(_position);
}

void PagingView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || _gesture->pressed) {
        event->ignore();
        return;
    }
    event->accept();
    // A press catches a moving view where it is.
    _animation->stop();
    Gesture &g = *_gesture;
    g.pressed = true;
    g.beyondSlop = false;
    g.dragging = false;
    g.tapSent = false;
    g.pressPos = event->position();
    g.startPosition = _position;
    g.samples.clear();
    g.addSample(qint64(event->timestamp()), event->position().x());
    g.tapTimer.start();
}

void PagingView::mouseMoveEvent(QMouseEvent *event)
{
    Gesture &g = *_gesture;
    if (!g.pressed) {
        event->ignore();
        return;
    }
    event->accept();
    const QPointF delta = event->position() - g.pressPos;
    if (!g.beyondSlop && std::hypot(delta.x(), delta.y()) > kSlopPx) {
        g.beyondSlop = true;
        g.tapTimer.stop();
    }
    if (!g.dragging && std::abs(delta.x()) > kSlopPx)
        g.dragging = true;
    g.addSample(qint64(event->timestamp()), event->position().x());
    if (g.dragging && width() > 0)
        _setPosition(g.startPosition - delta.x() / width(), true);
}

void PagingView::mouseReleaseEvent(QMouseEvent *event)
{
    Gesture &g = *_gesture;
    if (event->button() != Qt::LeftButton || !g.pressed) {
        event->ignore();
        return;
    }
    event->accept();
    g.tapTimer.stop();
    g.pressed = false;
    g.addSample(qint64(event->timestamp()), event->position().x());

    if (g.dragging) {
        _settleAfterDrag(g.velocity());
        return;
    }
    if (!g.beyondSlop && !g.tapSent) {
        g.tapSent = true;
        QPointer<PagingView> self(this);
        emit tapDown(g.pressPos);
        if (!self)
            return;
    }
    // A press that stopped a move half-way and started no new one: finish on an item.
    if (!isAnimating() && _position != std::round(_position))
        animateToItem(int(std::lround(_position)), kSettleMs, QEasingCurve(QEasingCurve::OutCubic));
}

void PagingView::_onTapTimeout()
{
    Gesture &g = *_gesture;
    if (!g.pressed || g.beyondSlop || g.tapSent)
        return;
    g.tapSent = true;
    emit tapDown(g.pressPos);
}

void PagingView::_settleAfterDrag(double releaseVelocity)
{
    const double w = std::max(1, width());
    const double widthsPerSecond = releaseVelocity / w;
    int target = int(std::lround(_position));
    // The pointer moving left brings later items in.
    if (widthsPerSecond <= -kFlingWidthsPerSecond)
        target = int(std::ceil(_position));
    else if (widthsPerSecond >= kFlingWidthsPerSecond)
        target = int(std::floor(_position));
    animateToItem(target, kSettleMs, QEasingCurve(QEasingCurve::OutCubic));
}

void PagingView::wheelEvent(QWheelEvent *event)
{
    event->accept();
    const int y = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y();
    if (y == 0)
        return; // purely horizontal
    // Qt counts a turn towards the user (scrolling down) as negative; listeners get it positive.
    emit verticalScroll(-double(y));
}

void PagingView::resizeEvent(QResizeEvent *event)
{
    // The position is kept in items, so items stay aligned with the new width.
    QWidget::resizeEvent(event);
    update();
}
