/*
 * Paints a waveform that scrolls under a fixed centre line and repaints only when the picture
 * changes. The painter is a value holding peaks, position, duration and highlight, and derives its
 * geometry from them: the position picks a peak, the peak sets the shift, the shift places each
 * bar. The view keeps one painter; each setter builds a successor with one part replaced and
 * passes it to _take, which decides whether to store it and whether to repaint.
 */
#include "pages/audio/sentence_waveform.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

BigWaveformPainter::BigWaveformPainter(QList<double> peaks, qint64 positionMs, qint64 durationMs,
                                       std::optional<Span> highlight)
    : _peaks(std::move(peaks)), _positionMs(positionMs), _durationMs(durationMs), _highlight(highlight)
{
}

bool BigWaveformPainter::shouldRepaint(const BigWaveformPainter &old) const
{
    return _peaks.constData() != old._peaks.constData() || _peaks.size() != old._peaks.size()
        || _positionMs != old._positionMs || _durationMs != old._durationMs || _highlight != old._highlight;
}

bool BigWaveformPainter::isHighlighted(int k) const
{
    if (!_highlight || _peaks.isEmpty())
        return false;
    // With 600 peaks over 60000 ms each peak covers 100 ms. A highlight of 250 to 450 lights bars
    // 2, 3 and 4; the strict comparisons leave out a bar that merely touches an edge.
    const double perPeak = double(std::max<qint64>(_durationMs, 1)) / double(_peaks.size());
    const double from = perPeak * k;
    return from + perPeak > double(_highlight->start) && from < double(_highlight->end);
}

int BigWaveformPainter::currentPeak() const
{
    const qsizetype n = _peaks.size();
    if (n == 0)
        return 0;
    const double d = double(std::max<qint64>(_durationMs, 1));
    const double p = std::clamp(double(_positionMs), 0.0, d);
    // At the very end p / d * n equals n, one past the last index, hence the limit. Position 30050
    // of 60000 ms with 600 peaks gives 300.5, cut to 300.
    const double i = std::clamp(p / d * double(n), 0.0, double(n - 1));
    return int(i);
}

// Needs at least one peak, or the clamp's lower bound would exceed its upper; paint returns before
// calling it on an empty list. With width 400 and current peak 300 the result is 200 - 900 = -700,
// so bar 300 begins at x = 200.
double BigWaveformPainter::shift(double width) const
{
    const double c = width / 2;
    const double n = double(_peaks.size());
    const double s = c - barPitch * currentPeak();
    return std::clamp(s, c - (barPitch * n - 2), c);
}

QRectF BigWaveformPainter::barRect(int k, const QSizeF &size) const
{
    // k must be a valid index. A peak of 0.5 in a height of 100 gives a bar 45 high, from 27.5 to
    // 72.5.
    const double v = std::clamp(_peaks.at(k), 0.0, 1.0);
    const double h = 0.9 * size.height() * v;
    return QRectF(shift(size.width()) + barPitch * k, size.height() / 2 - h / 2, barWidth, h);
}

bool BigWaveformPainter::samePicture(const BigWaveformPainter &other) const
{
    // Position counts only through the peak it selects. Duration also decides which bars are lit,
    // so it is compared directly when there is a highlight.
    return _peaks.constData() == other._peaks.constData() && _peaks.size() == other._peaks.size()
        && currentPeak() == other.currentPeak() && _highlight == other._highlight
        && (!_highlight || _durationMs == other._durationMs);
}

void BigWaveformPainter::paint(QPainter &painter, const QSizeF &size) const
{
    const qsizetype n = _peaks.size();
    if (n == 0)
        return;
    const double width = size.width();
    const double s = shift(width);
    // Only the bars that fall inside the width are drawn.
    const qsizetype first = std::clamp<qsizetype>(qsizetype(std::floor((-barWidth - s) / barPitch)), 0, n);
    // One past the last bar to draw. For a shift of -700, width 400 and 600 peaks the loop runs
    // from 232 to 367, with a spare bar at each side.
    const qsizetype last = std::clamp<qsizetype>(qsizetype(std::ceil((width - s) / barPitch)) + 1, 0, n);
    // Sorted by colour so that each brush needs a single drawRects call.
    QList<QRectF> bars;
    QList<QRectF> lit;
    bars.reserve(last - first);
    for (qsizetype k = first; k < last; ++k) {
        const QRectF bar = barRect(int(k), size);
        if (bar.height() > 0)
            (isHighlighted(int(k)) ? lit : bars).append(bar);
    }
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(barColor);
    painter.drawRects(bars.constData(), int(bars.size()));
    painter.setBrush(highlightColor);
    painter.drawRects(lit.constData(), int(lit.size()));
    // Drawn last, over the bars. Centred on the middle, it covers the left half of the current
    // bar.
    QPen pen(playheadColor, playheadWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(width / 2, 0), QPointF(width / 2, size.height()));
    painter.restore();
}

BigWaveformView::BigWaveformView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("zvBigWaveform"));
    setFocusPolicy(Qt::NoFocus);
}

void BigWaveformView::_take(const BigWaveformPainter &next)
{
    if (!next.shouldRepaint(_painter))
        return;
    // Compared before _painter is replaced. The new state is stored even without a repaint, since
    // the setters build the next painter from it.
    const bool same = next.samePicture(_painter);
    _painter = next;
    // A new position inside the same peak draws the same picture: no repaint for it.
    if (!same)
        update();
}

void BigWaveformView::setPeaks(const QList<double> &peaks)
{
    _take(BigWaveformPainter(peaks, _painter.positionMs(), _painter.durationMs(), _painter.highlight()));
}

void BigWaveformView::setPosition(qint64 positionMs)
{
    _take(BigWaveformPainter(_painter.peaks(), positionMs, _painter.durationMs(), _painter.highlight()));
}

void BigWaveformView::setDuration(qint64 durationMs)
{
    _take(BigWaveformPainter(_painter.peaks(), _painter.positionMs(), durationMs, _painter.highlight()));
}

void BigWaveformView::setHighlight(std::optional<BigWaveformPainter::Span> span)
{
    _take(BigWaveformPainter(_painter.peaks(), _painter.positionMs(), _painter.durationMs(), span));
}

void BigWaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    _painter.paint(painter, QSizeF(size()));
    ++_paintCount;
}
