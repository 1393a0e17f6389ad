#pragma once

#include "data/models/page_marker.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

class HorizontalScroller;

// The sync editor's timeline band: the whole audio as a scrolling strip 40 units per second wide,
// with the waveform, one marker per page, the playhead and a time ruler. It paints only the part
// in view (an hour of audio is 144 000 units wide) and hands raw pointer events to the screen
// as content positions; the screen owns the markers and the rules for moving them.
class SyncTimeline : public QWidget {
    Q_OBJECT
public:
    // The roles' colours.
    static inline const QColor playedColour{0xFF3B82F6u};
    static inline const QColor unplayedColour{0xFF5B6473u};
    static inline const QColor selectedColour{0xFFFFB300u};
    static inline const QColor markerColour{0xFFCBD5E1u};
    static inline const QColor playheadColour{0xFFEF4444u};

    // A press and release closer than this is a tap.
    static constexpr double kTapSlop = 18;

    explicit SyncTimeline(QWidget *parent = nullptr);

    // --- the painters' inputs ---
    // None: no wave data (a grey line); an empty list: no peaks (the same line).
    void setPeaks(std::optional<QList<double>> peaks);
    void setDurationMs(qint64 durationMs);
    void setPositionMs(qint64 positionMs);
    void setMarkers(const QList<PageMarker> &markers);
    // One marker moved: repaints only where it was and where it is.
    void setMarkerTime(qsizetype at, std::chrono::microseconds startTime);
    void setSelectedPageIndex(int pageIndex);
    // While a marker is dragged the user cannot scroll.
    void setScrollLocked(bool locked);
    // Sets the zoom (SyncTimelineLayout's factor) keeping the time `anchorMs` where it is on
    // the band, or bringing it to the middle when it was out of view.
    void setZoom(double zoom, qint64 anchorMs);
    double zoom() const { return _zoom; }

    const QList<PageMarker> &markers() const { return _markers; }
    qint64 durationMs() const { return _durationMs; }
    qint64 positionMs() const { return _positionMs; }

    // --- layout ---
    double viewportWidth() const;
    double contentWidth() const;
    int rulerHeight() const;
    int waveAreaHeight() const;
    HorizontalScroller *scroller() const { return _scroller; }

    // Content position of a widget x.
    double contentX(double widgetX) const;
    // Widget x of a content position.
    double widgetX(double contentX) const;

signals:
    // The band was laid out (viewport and content width).
    void laidOut(double viewportWidth, double contentWidth);
    void pointerDown(double contentX);
    void pointerMove(double contentX);
    void pointerUp(double contentX);
    void tapUp(double contentX);
    // A frame of the band was painted (benchmarks follow it).
    void framePainted();
    // Ctrl+wheel: zoom in (positive steps) or out.
    void zoomRequested(int steps);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void _relayout();
    // The four layers, each given the visible content range [left, right).
    void _paintWave(QPainter &painter, double left, double right) const;
    void _paintMarkers(QPainter &painter, double left, double right) const;
    void _paintPlayhead(QPainter &painter) const;
    void _paintTimeScale(QPainter &painter, double left, double right) const;
    // The widget area a marker at time t covers (label and line).
    QRect _markerRect(qint64 timeMs) const;
    int _labelHeight() const;

    HorizontalScroller *_scroller = nullptr;
    std::optional<QList<double>> _peaks;
    QList<PageMarker> _markers;
    qint64 _durationMs = 0;
    qint64 _positionMs = 0;
    int _selectedPageIndex = 0;
    bool _pressed = false;
    QPointF _pressPos;
    double _contentWidth = 0;
    double _zoom = 1;
    // Ctrl+wheel turns not yet worth a zoom step.
    int _zoomWheel = 0;
};
