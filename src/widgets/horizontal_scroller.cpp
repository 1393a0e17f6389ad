/*
 * Keeps one horizontal offset and sends every change of it, from the bar, the wheel or an
 * animation, through _setOffset, which clamps it, moves the bar to match and emits offsetChanged.
 * The overscroll is held apart from the offset, so a bounce shifts what is painted without moving
 * the bar. Until setExtent has been called the largest offset is 0, and moves are clamped to it.
 * The bar is an overlay that follows the host's size through an event filter.
 */
#include "widgets/horizontal_scroller.h"

#include <QEasingCurve>
#include <QEvent>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Resizes the bar with its host: the bar lies over the host's bottom edge.
class HostWatcher : public QObject {
public:
    HostWatcher(QObject *parent, std::function<void()> onResize) : QObject(parent), _onResize(std::move(onResize)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            _onResize();
        // Returning false lets the host go on to handle its own resize.
        return false;
    }

private:
    std::function<void()> _onResize;
};

} // namespace

HorizontalScroller::HorizontalScroller(QWidget *host) : QObject(host), _host(host)
{
    _bar = new QScrollBar(Qt::Horizontal, host);
    _bar->setObjectName(QStringLiteral("zvHorizontalScrollBar"));
    _bar->setFocusPolicy(Qt::NoFocus);
    _bar->setCursor(Qt::ArrowCursor);
    _bar->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { background: rgba(255,255,255,18); height: %1px; border: none; margin: 0; }"
        "QScrollBar::handle:horizontal { background: rgba(255,255,255,110); border-radius: 3px; min-width: 24px;"
        " margin: 1px; }"
        "QScrollBar::handle:horizontal:hover { background: rgba(255,255,255,170); }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: none; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
                            .arg(kBarHeight));
    // Skips the changes that _syncBar makes itself: they would stop a running move and round the
    // offset to a whole number.
    connect(_bar, &QScrollBar::valueChanged, this, [this](int value) {
        if (_syncing || _locked)
            return;
        // A running move would overwrite the new position at its next step.
        _move->stop();
        _setOffset(value);
    });
    _move = new QVariantAnimation(this);
    _move->setEasingCurve(QEasingCurve::OutCubic);
    connect(_move, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { _setOffset(v.toDouble()); });
    _bounce = new QVariantAnimation(this);
    _bounce->setEasingCurve(QEasingCurve::OutCubic);
    _bounce->setDuration(220);
    connect(_bounce, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _overscroll = v.toDouble();
        emit offsetChanged();
    });
    // The watcher is a child of the scroller, so its callback cannot outlive the captured this.
    host->installEventFilter(new HostWatcher(this, [this] { _place(); }));
    _place();
}

double HorizontalScroller::maxOffset() const
{
    return std::max(_content - _viewport, 0.0);
}

void HorizontalScroller::setExtent(double viewportWidth, double contentWidth)
{
    _viewport = std::max(viewportWidth, 0.0);
    _content = std::max(contentWidth, 0.0);
    _setOffset(_offset);
    // _setOffset returns early when the offset stays the same, yet the range and page step may
    // have changed.
    _syncBar();
}

void HorizontalScroller::jumpTo(double offset)
{
    _move->stop();
    _setOffset(offset);
}

void HorizontalScroller::animateTo(double offset, int durationMs)
{
    const double target = std::clamp(offset, 0.0, maxOffset());
    // start() does nothing on an animation that is already running, so the old move has to end
    // first.
    _move->stop();
    _target = target;
    if (std::abs(target - _offset) < 0.01) {
        _setOffset(target);
        return;
    }
    _move->setDuration(std::max(durationMs, 1));
    _move->setStartValue(_offset);
    _move->setEndValue(target);
    _move->start();
}

bool HorizontalScroller::isAnimating() const
{
    return _move->state() == QAbstractAnimation::Running;
}

double HorizontalScroller::targetOffset() const
{
    return isAnimating() ? _target : _offset;
}

void HorizontalScroller::setLocked(bool locked)
{
    _locked = locked;
    _bar->setEnabled(!locked);
}

bool HorizontalScroller::handleWheel(QWheelEvent *event)
{
    // Reports the event as used while locked, although nothing moves.
    if (_locked)
        return true;
    QPoint delta = event->pixelDelta();
    if (delta.isNull())
        delta = event->angleDelta() / 8 * 5; // 15 degrees a notch -> 75 units, a few seconds
    // Turning the wheel down gives a negative y, hence the flipped sign: a notch of -120 becomes
    // -75 above and a step of +75 here. A sideways delta wins over a vertical one.
    const double step = delta.x() != 0 ? -delta.x() : -delta.y();
    if (step == 0)
        return false;
    _move->stop();
    const double wanted = _offset + step;
    if (wanted < 0 || wanted > maxOffset()) {
        // Past an end: give a little and spring back.
        const double push = wanted < 0 ? -wanted : maxOffset() - wanted;
        // From offset 10 a step of -75 wants -65: the push is 65 and the overscroll grows by 26,
        // which paints the content 26 further right. Repeated pushes add up to kBounceLimit at
        // most.
        _overscroll = std::clamp(_overscroll + push * 0.4, double(-kBounceLimit), double(kBounceLimit));
        _setOffset(wanted);
        _startBounceBack();
    } else {
        _setOffset(wanted);
    }
    return true;
}

void HorizontalScroller::_startBounceBack()
{
    _bounce->stop();
    _bounce->setStartValue(_overscroll);
    _bounce->setEndValue(0.0);
    _bounce->start();
}

void HorizontalScroller::_setOffset(double offset)
{
    const double clamped = std::clamp(offset, 0.0, maxOffset());
    if (clamped == _offset)
        return;
    _offset = clamped;
    // The bar is brought in line before the listeners run, so they see both agree.
    _syncBar();
    emit offsetChanged();
}

void HorizontalScroller::_place()
{
    if (!_host)
        return;
    _bar->setGeometry(0, _host->height() - kBarHeight, _host->width(), kBarHeight);
    _bar->raise();
    _bar->show();
}

void HorizontalScroller::_syncBar()
{
    _syncing = true;
    // Rounded up so that the bar can reach a fractional end: for a maximum of 100.4 it goes to
    // 101, which _setOffset clamps back to 100.4.
    _bar->setRange(0, int(std::ceil(maxOffset())));
    _bar->setPageStep(std::max(1, int(_viewport)));
    _bar->setSingleStep(40);
    _bar->setValue(int(std::lround(_offset)));
    _syncing = false;
}
