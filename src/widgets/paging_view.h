#pragma once

#include <QEasingCurve>
#include <QPointF>
#include <QWidget>

#include <functional>

class QVariantAnimation;

// A horizontally paging view: one item per viewport width, no gap. It follows a mouse/touch
// drag and settles on an item, moves to an item with an animation, and reports the item nearest
// to the viewport's middle whenever that changes (so a move across several items reports each).
// Items are painted by a callback; the view owns only its position (its "controller").
class PagingView : public QWidget {
    Q_OBJECT
public:
    using ItemPainter = std::function<void(QPainter &painter, int index, const QRect &itemRect)>;

    explicit PagingView(QWidget *parent = nullptr);
    ~PagingView() override;

    void setItemPainter(ItemPainter painter);
    void setItemCount(int count);
    int itemCount() const { return _itemCount; }

    // Puts the view at an item without animation and without a report (a fresh controller).
    void resetPosition(int index);
    // Moves to an item at once; reports the items it lands on.
    void jumpToItem(int index);
    // Animated move; every item whose middle the viewport passes is reported on the way.
    void animateToItem(int index, int durationMs, const QEasingCurve &curve = QEasingCurve(QEasingCurve::OutCubic));

    double position() const { return _position; }     // in items, 0 = first item
    int currentItem() const { return _currentItem; }   // last reported (or reset) item
    bool isAnimating() const;
    bool isAttached() const { return isVisible(); }   // shown in a window

signals:
    void currentItemChanged(int index);
    // A press that did not turn into a drag: sent when the press is released, or after 100 ms
    // still within the drag slop, whichever is first. Position relative to the view.
    void tapDown(QPointF position);
    // A vertical wheel/scroll signal; positive when scrolling down (content moving up).
    void verticalScroll(double delta);
    // After every paint, with the position painted (benchmarks and tests watch moves with it).
    void framePainted(double position);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // passEvery: report each item between the last reported one and the nearest (moves that
    // sweep across items); otherwise only the item landed on.
    void _setPosition(double position, bool passEvery);
    void _reportNearest(bool passEvery);
    double _clampPosition(double position) const;
    void _onTapTimeout();
    void _settleAfterDrag(double releaseVelocity);

    ItemPainter _painter;
    int _itemCount = 0;
    double _position = 0.0;
    int _currentItem = 0;
    QVariantAnimation *_animation = nullptr;
    // drag/tap state is the implementation's
    struct Gesture;
    Gesture *_gesture = nullptr;
};
