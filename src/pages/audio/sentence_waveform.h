#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QPainter;

// The sentence player's big waveform: bars 2 wide and 3 apart that scroll under a playhead
// fixed in the middle. The bar of the current peak always begins at the centre line; before
// the first bar and after the last the area stays empty.
class BigWaveformPainter {
public:
    static constexpr double barWidth = 2;
    static constexpr double barPitch = 3;
    static constexpr double playheadWidth = 2;
    static inline const QColor barColor{0xFF757575u};
    static inline const QColor playheadColor{0xFFFF5252u};
    // The bars of the current sentence stand out from the rest.
    static inline const QColor highlightColor{0xFFFFC107u};

    // A stretch of the audio in milliseconds, [start, end).
    struct Span {
        qint64 start = 0;
        qint64 end = 0;
        bool operator==(const Span &) const = default;
    };

    BigWaveformPainter() = default;
    BigWaveformPainter(QList<double> peaks, qint64 positionMs, qint64 durationMs, std::optional<Span> highlight = {});

    void paint(QPainter &painter, const QSizeF &size) const;
    // Another peaks list (a different list object), another position or duration.
    bool shouldRepaint(const BigWaveformPainter &old) const;

    // --- the geometry ----------------------------------------------------------------------
    // The current peak: position / duration x n, limited to 0..n-1 and cut to a whole number.
    int currentPeak() const;
    // Where bar 0 begins for a width: the centre less 3 per peak before the current one,
    // limited so that the last bar never leaves the centre and the first never passes it.
    double shift(double width) const;
    QRectF barRect(int k, const QSizeF &size) const;
    // Whether bar k lies in the highlighted stretch (its peak's time span overlaps it).
    bool isHighlighted(int k) const;
    // Whether the picture would be the same for these two (the view skips such repaints).
    bool samePicture(const BigWaveformPainter &other) const;

    const QList<double> &peaks() const { return _peaks; }
    qint64 positionMs() const { return _positionMs; }
    qint64 durationMs() const { return _durationMs; }
    const std::optional<Span> &highlight() const { return _highlight; }

private:
    QList<double> _peaks;
    qint64 _positionMs = 0;
    qint64 _durationMs = 0;
    std::optional<Span> _highlight;
};

// Fills its space with the big waveform.
class BigWaveformView : public QWidget {
    Q_OBJECT
public:
    explicit BigWaveformView(QWidget *parent = nullptr);

    void setPeaks(const QList<double> &peaks);
    void setPosition(qint64 positionMs);
    void setDuration(qint64 durationMs);
    // The current sentence's stretch, drawn in the highlight colour; none without sentences.
    void setHighlight(std::optional<BigWaveformPainter::Span> span);
    const BigWaveformPainter &painter() const { return _painter; }
    // How often it has painted (tests and the benchmark follow it).
    int paintCount() const { return _paintCount; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _take(const BigWaveformPainter &next);

    BigWaveformPainter _painter;
    int _paintCount = 0;
};
