#pragma once

#include "data/models/audio_analysis.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QLabel;
class QPainter;

// The slider's track: the slider box's full width (no room kept for the thumb at the ends),
// centred vertically, as high as the theme says (2 without a theme value).
class FullWidthTrackShape {
public:
    static QRectF getPreferredRect(const QSizeF &sliderBox, std::optional<double> themeTrackHeight,
                                   const QPointF &offset);
};

// One tick per sentence over the slider: at the sentence's start on the full width, from a
// quarter to three quarters of the height, white at 54 %, 1 wide.
class TimelineTickPainter {
public:
    static inline const QColor tickColor = QColor::fromRgbF(1, 1, 1, 0.54f);

    TimelineTickPainter() = default;
    TimelineTickPainter(QList<SentenceSegment> sentences, qint64 durationMs);

    void paint(QPainter &painter, const QSizeF &size) const;
    // Another sentence list (a different list object) or another duration.
    bool shouldRepaint(const TimelineTickPainter &old) const;
    // Where each tick lies on a width.
    QList<double> tickXs(double width) const;

    const QList<SentenceSegment> &sentences() const { return _sentences; }
    qint64 durationMs() const { return _durationMs; }

private:
    QList<SentenceSegment> _sentences;
    qint64 _durationMs = 0;
};

// The timeline's slider in seconds: a 2 high track (grey 0xFF616161, white up to the value),
// a white round thumb of radius 6, and while it is pressed or hovered a halo of radius 10.
// Pressing and dragging reports each value the pointer picks. The track spans the slider box,
// which lies `overhang` inside the widget on both sides so the thumb is whole at the ends.
class TimelineSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr double trackHeight = 2;
    static constexpr double thumbRadius = 6;
    static constexpr double overlayRadius = 10;
    static constexpr int overhang = 10;
    static inline const QColor inactiveTrackColor{0xFF616161u};

    explicit TimelineSlider(QWidget *parent = nullptr);

    // Maximum in seconds (at least something above 0); the value is kept within 0..maximum.
    void setMaximum(double maximum);
    void setValue(double value);
    double maximum() const { return _maximum; }
    double value() const { return _value; }
    bool isDragging() const { return _dragging; }
    // The track in widget coordinates.
    QRectF trackRect() const;
    // Where the thumb's centre lies for the present value.
    double thumbX() const;
    int paintCount() const { return _paintCount; }

signals:
    // The user picked a value (seconds).
    void moved(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _pick(double x);
    // The thumb's pixel column: a new value that keeps it changes nothing on screen.
    int _thumbPixel(double value) const;

    double _maximum = 1.0;
    double _value = 0;
    bool _dragging = false;
    bool _hovered = false;
    int _paintCount = 0;
};

// The sentence ticks, laid over the slider's track; the pointer passes through them.
class TimelineTicks : public QWidget {
    Q_OBJECT
public:
    explicit TimelineTicks(QWidget *parent = nullptr);
    void setTicks(const TimelineTickPainter &painter);
    const TimelineTickPainter &painter() const { return _painter; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TimelineTickPainter _painter;
};

// Position text (56 wide, right-aligned), the slider with its ticks over the rest, duration
// text (56 wide, left-aligned).
class TimelineRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int timeWidth = 56;

    explicit TimelineRow(QWidget *parent = nullptr);

    TimelineSlider *slider() const { return _slider; }
    TimelineTicks *ticks() const { return _ticks; }
    QLabel *positionText() const { return _position; }
    QLabel *durationText() const { return _duration; }

    // Shows a position and a duration (milliseconds) on the texts and the slider.
    void showPosition(qint64 positionMs, qint64 durationMs);
    void setSentences(const QList<SentenceSegment> &sentences, qint64 durationMs);

    // The slider's maximum for a duration: seconds, or 1.0 for 0 ms.
    static double sliderMaximum(qint64 durationMs);
    static double sliderValue(qint64 positionMs, qint64 durationMs);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *_position = nullptr;
    QLabel *_duration = nullptr;
    TimelineSlider *_slider = nullptr;
    TimelineTicks *_ticks = nullptr;
};

// "m:ss": whole minutes (not padded, not limited to 59), then the seconds left, two digits.
QString formatSentenceDuration(qint64 durationMs);
