#pragma once

#include <QObject>
#include <QPointer>

class QScrollBar;
class QVariantAnimation;
class QWheelEvent;
class QWidget;

// The horizontal scroll position of a custom-painted strip wider than its widget: a thin scroll
// bar always shown along the widget's bottom edge, the mouse wheel (vertical wheels scroll
// sideways too), animated moves, a short bounce when the wheel pushes past an end, and a lock
// that holds the position while the user drags something inside. The widget paints its content
// shifted by paintOffset().
class HorizontalScroller : public QObject {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 8;
    static constexpr int kBounceLimit = 48;

    explicit HorizontalScroller(QWidget *host);

    // The visible width and the content's full width (logical units).
    void setExtent(double viewportWidth, double contentWidth);
    double viewportWidth() const { return _viewport; }
    double contentWidth() const { return _content; }
    double maxOffset() const;

    double offset() const { return _offset; }
    // Where content x = 0 lies in the widget: -offset, plus any bounce.
    double paintOffset() const { return -_offset + _overscroll; }
    // A widget x as a content position.
    double contentX(double widgetX) const { return widgetX - paintOffset(); }

    // Jumps (stopping any animation), clamped to the content.
    void jumpTo(double offset);
    // Moves there over durationMs with an ease-out curve, clamped to the content.
    void animateTo(double offset, int durationMs = 250);
    bool isAnimating() const;
    // The target of the running animation (the offset when none runs).
    double targetOffset() const;

    // While locked the user cannot scroll (wheel and bar); programmatic moves still work.
    void setLocked(bool locked);
    bool isLocked() const { return _locked; }

    // Scrolls by a wheel event; true when it was used.
    bool handleWheel(QWheelEvent *event);

    QScrollBar *scrollBar() const { return _bar; }

signals:
    void offsetChanged();

private:
    void _setOffset(double offset);
    void _place();
    void _syncBar();
    void _startBounceBack();

    QPointer<QWidget> _host;
    QScrollBar *_bar = nullptr;
    QVariantAnimation *_move = nullptr;
    QVariantAnimation *_bounce = nullptr;
    double _viewport = 0;
    double _content = 0;
    double _offset = 0;
    double _overscroll = 0;
    double _target = 0;
    bool _locked = false;
    bool _syncing = false;
};
