/*
 * Draws the playback time row and turns pointer input on it into picked times. Positions and
 * durations come in as milliseconds through showPosition, which fills the two texts and hands the
 * slider its values in seconds. Sentence starts take a separate path, through setSentences into an
 * overlay that paints ticks above the slider. User picks leave only through the slider's moved
 * signal; nothing here seeks by itself. The setters compare with the stored state first, so
 * frequent position updates cause few repaints.
 */
#include "pages/audio/sentence_timeline.h"

#include "core/app_typography.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

// Cuts to whole seconds instead of rounding: 59999 ms gives "0:59", 3725000 ms gives "62:05".
// Negative input shows as "0:00".
QString formatSentenceDuration(qint64 durationMs)
{
    const qint64 seconds = std::max<qint64>(durationMs, 0) / 1000;
    return QString::number(seconds / 60) + QLatin1Char(':')
        + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// --- track -------------------------------------------------------------------------------------

QRectF FullWidthTrackShape::getPreferredRect(const QSizeF &sliderBox, std::optional<double> themeTrackHeight,
                                             const QPointF &offset)
{
    const double height = themeTrackHeight.value_or(2.0);
    // A 48 high box with a 2 high track puts the top at 23 below the offset.
    const double top = offset.y() + (sliderBox.height() - height) / 2;
    return QRectF(QPointF(offset.x(), top), QSizeF(sliderBox.width(), height));
}

// --- ticks -------------------------------------------------------------------------------------

TimelineTickPainter::TimelineTickPainter(QList<SentenceSegment> sentences, qint64 durationMs)
    : _sentences(std::move(sentences)), _durationMs(durationMs)
{
}

bool TimelineTickPainter::shouldRepaint(const TimelineTickPainter &old) const
{
    // Comparing buffer addresses avoids walking the list. It is enough because QList is
    // copy-on-write: the copy held here forces anyone who edits a sharing list onto a new buffer.
    // Equal sentences in a separately built list count as a change.
    return _sentences.constData() != old._sentences.constData() || _sentences.size() != old._sentences.size()
        || _durationMs != old._durationMs;
}

QList<double> TimelineTickPainter::tickXs(double width) const
{
    QList<double> xs;
    // At least 1, so an unknown duration of 0 does not divide by zero. A start of 30000 in 120000
    // ms on a width of 400 gives x = 100; starts outside the duration land on the nearest edge.
    const double d = double(std::max<qint64>(_durationMs, 1));
    xs.reserve(_sentences.size());
    for (const SentenceSegment &s : _sentences)
        xs.append(std::clamp(double(s.start), 0.0, d) * width / d);
    return xs;
}

void TimelineTickPainter::paint(QPainter &painter, const QSizeF &size) const
{
    if (_sentences.isEmpty())
        return;
    painter.save();
    QPen pen(tickColor, 1);
    // Qt's default square cap would lengthen each tick by half the pen width at both ends.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const double top = 0.25 * size.height();
    const double bottom = 0.75 * size.height();
    for (double x : tickXs(size.width()))
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    painter.restore();
}

TimelineTicks::TimelineTicks(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("zvTimelineTicks"));
    // This widget lies on top of the slider and would otherwise take its presses.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);
}

void TimelineTicks::setTicks(const TimelineTickPainter &painter)
{
    if (!painter.shouldRepaint(_painter))
        return;
    _painter = painter;
    update();
}

void TimelineTicks::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    _painter.paint(painter, QSizeF(size()));
}

// --- slider ------------------------------------------------------------------------------------

TimelineSlider::TimelineSlider(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("zvTimelineSlider"));
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    setAttribute(Qt::WA_Hover, true);
}

QRectF TimelineSlider::trackRect() const
{
    // A widget 408 wide gets a track of 388, from x = 10 to 398. Below 20 the track width is 0,
    // which _pick has to allow for.
    const QSizeF box(std::max(0, width() - 2 * overhang), height());
    return FullWidthTrackShape::getPreferredRect(box, trackHeight, QPointF(overhang, 0));
}

double TimelineSlider::thumbX() const
{
    const QRectF track = trackRect();
    const double share = _maximum > 0 ? std::clamp(_value / _maximum, 0.0, 1.0) : 0.0;
    return track.left() + share * track.width();
}

// Takes the value as a parameter so that setValue and _pick can compare the old and new places
// before storing.
int TimelineSlider::_thumbPixel(double value) const
{
    const QRectF track = trackRect();
    const double share = _maximum > 0 ? std::clamp(value / _maximum, 0.0, 1.0) : 0.0;
    // Quarter pixels: the antialiased thumb shows moves finer than a whole pixel.
    return int(std::lround((track.left() + share * track.width()) * 4));
}

void TimelineSlider::setMaximum(double maximum)
{
    // Keeps _maximum above 0, so the clamps to 0.0.._maximum always have ordered bounds.
    maximum = maximum > 0 ? maximum : 1.0;
    if (maximum == _maximum)
        return;
    _maximum = maximum;
    // A shorter maximum can pull the value down; moved is not emitted for that.
    _value = std::clamp(_value, 0.0, _maximum);
    update();
}

void TimelineSlider::setValue(double value)
{
    value = std::clamp(value, 0.0, _maximum);
    if (value == _value)
        return;
    // Must be worked out before _value is overwritten. The value is stored even when no repaint
    // follows, so value() stays exact and small steps add up. Unlike _pick, this emits nothing, so
    // playback updates are not mistaken for user picks.
    const bool moves = _thumbPixel(value) != _thumbPixel(_value);
    _value = value;
    if (moves)
        update();
}

void TimelineSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track = trackRect();
    const double x = thumbX();
    // The grey and white parts meet at the thumb's centre, and the thumb drawn later covers the
    // joint.
    painter.fillRect(QRectF(QPointF(x, track.top()), track.bottomRight()), inactiveTrackColor);
    painter.fillRect(QRectF(track.topLeft(), QPointF(x, track.bottom())), Qt::white);
    const QPointF centre(x, track.center().y());
    painter.setPen(Qt::NoPen);
    // Drawn before the thumb so the thumb stays on top. Its radius equals overhang, so it is not
    // cut off at either end of the track.
    if (_dragging || _hovered) {
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
        painter.drawEllipse(centre, overlayRadius, overlayRadius);
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, thumbRadius, thumbRadius);
    ++_paintCount;
}

void TimelineSlider::_pick(double x)
{
    // The reverse of thumbX: on a 408 wide widget with a maximum of 120, x = 107 gives (107 - 10)
    // / 388 = 0.25, so 30 seconds. Points beyond the track pick its ends.
    const QRectF track = trackRect();
    const double share = track.width() > 0 ? std::clamp((x - track.left()) / track.width(), 0.0, 1.0) : 0.0;
    const double value = share * _maximum;
    const bool moves = _thumbPixel(value) != _thumbPixel(_value);
    _value = value;
    if (moves)
        update();
    // Sent for every press and drag move, even if the value is unchanged, and last, so a receiver
    // reading value() gets the new one.
    emit moved(value);
}

void TimelineSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Set before _pick emits moved: a receiver that calls showPosition in response then leaves the
    // thumb alone.
    _dragging = true;
    // The halo may have to appear even when the press does not move the thumb.
    update();
    _pick(event->position().x());
    event->accept();
}

void TimelineSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    _pick(event->position().x());
    event->accept();
}

void TimelineSlider::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing another button during a drag does not end it.
    if (!_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // No final moved is sent, as the last press or move has already reported the value. From here
    // showPosition drives the thumb again.
    _dragging = false;
    update();
    event->accept();
}

void TimelineSlider::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void TimelineSlider::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// --- row ---------------------------------------------------------------------------------------

namespace {

QLabel *timeLabel(QWidget *parent, Qt::Alignment alignment, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    // As large as the screen's body text, but small enough that a time of two-digit minutes
    // ("62:05") fits the 56 wide box.
    AppTypography::bindFitted(label, AppTypography::Style::Body, QStringLiteral("00:00"), TimelineRow::timeWidth - 2);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    return label;
}

} // namespace

TimelineRow::TimelineRow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("zvTimelineRow"));
    _position = timeLabel(this, Qt::AlignRight, QStringLiteral("zvPositionText"));
    _duration = timeLabel(this, Qt::AlignLeft, QStringLiteral("zvDurationText"));
    _slider = new TimelineSlider(this);
    _ticks = new TimelineTicks(this);
    _ticks->raise();
    // Needs both labels and the slider, so it comes after they are created.
    showPosition(0, 0);
}

double TimelineRow::sliderMaximum(qint64 durationMs)
{
    return durationMs > 0 ? double(durationMs) / 1000.0 : 1.0;
}

double TimelineRow::sliderValue(qint64 positionMs, qint64 durationMs)
{
    // A position past the end stays at the end: 130000 of 120000 ms gives 120.0.
    return std::clamp(double(positionMs) / 1000.0, 0.0, sliderMaximum(durationMs));
}

void TimelineRow::showPosition(qint64 positionMs, qint64 durationMs)
{
    // The text changes once a second at normal speed, so most calls leave the label alone.
    const QString positionText = formatSentenceDuration(positionMs);
    if (_position->text() != positionText)
        _position->setText(positionText);
    const QString durationText = formatSentenceDuration(durationMs);
    if (_duration->text() != durationText)
        _duration->setText(durationText);
    // The maximum has to go first, because setValue clamps to the current one: with the initial
    // 1.0 still in place, a position of 90 seconds would be cut to 1.
    _slider->setMaximum(sliderMaximum(durationMs));
    // A value the user is dragging stays where the pointer put it.
    if (!_slider->isDragging())
        _slider->setValue(sliderValue(positionMs, durationMs));
}

void TimelineRow::setSentences(const QList<SentenceSegment> &sentences, qint64 durationMs)
{
    // The ticks scale by this duration and the slider by the one given to showPosition; they line
    // up only when both are the same.
    _ticks->setTicks(TimelineTickPainter(sentences, durationMs));
}

QSize TimelineRow::sizeHint() const
{
    return QSize(4 * timeWidth, 48);
}

void TimelineRow::resizeEvent(QResizeEvent *)
{
    const int h = height();
    // For a row 500 wide the middle is 388. The slider then runs from 46 to 454, which puts its
    // track at 56 to 444, exactly where the ticks lie. Below 112 the middle is 0.
    const int middle = std::max(0, width() - 2 * timeWidth);
    _position->setGeometry(0, 0, timeWidth, h);
    _duration->setGeometry(width() - timeWidth, 0, timeWidth, h);
    // The slider reaches over the texts by the halo's radius so its thumb is whole at the
    // ends; its track and the ticks span exactly the middle.
    _slider->setGeometry(timeWidth - TimelineSlider::overhang, 0, middle + 2 * TimelineSlider::overhang, h);
    _ticks->setGeometry(timeWidth, 0, middle, h);
}
