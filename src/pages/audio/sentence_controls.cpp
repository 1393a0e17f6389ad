/*
 * Paints the player's controls by hand and turns keys, focus and clicks into callbacks and
 * signals. RemoteFocusControl is the base: it offers each key to a handler, fades a highlight in
 * and out with the focus and reports focus changes. The area, the round button and the
 * sentence-mode switch build on it, and the latter two add mouse clicks. The switch only asks for
 * a new state and shows it once setChecked is called. The menu icon and the loading ring stand
 * outside the remote's focus.
 */
#include "pages/audio/sentence_controls.h"

#include "core/app_theme.h"
#include "core/app_typography.h"
#include "widgets/directional_focus.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

// --- focus control -----------------------------------------------------------------------------

RemoteFocusControl::RemoteFocusControl(QWidget *parent) : QWidget(parent)
{
    // Reached by keys; a click acts without moving the focus.
    setFocusPolicy(Qt::TabFocus);
    // Arrows come here first; those the key table leaves go on to the arrow navigation.
    setProperty(DirectionalFocus::keepsArrowsProperty, true);
    // One animation is reused for both directions. It writes _highlight, which paintHighlight
    // reads as the strength of the background.
    _animation = new QVariantAnimation(this);
    _animation->setDuration(highlightMs);
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _highlight = value.toDouble();
        update();
    });
}

// Starts from the current strength, so a focus change in the middle of a fade does not jump. The
// time shrinks with the distance left: from 0.25 to 1 it takes three quarters of highlightMs.
void RemoteFocusControl::_animateTo(double target)
{
    _animation->stop();
    _animation->setStartValue(_highlight);
    _animation->setEndValue(target);
    _animation->setDuration(int(std::lround(highlightMs * std::abs(target - _highlight))));
    // Nothing is left to fade, so the target is set directly instead of starting an animation of
    // no length.
    if (_animation->duration() <= 0) {
        _highlight = target;
        update();
        return;
    }
    _animation->start();
}

void RemoteFocusControl::keyPressEvent(QKeyEvent *event)
{
    // The handler also learns whether the key is auto-repeating, so it can treat a held key
    // differently. Returning false, or having no handler, leaves the key unhandled.
    if (_keyHandler && _keyHandler(event->key(), event->isAutoRepeat())) {
        event->accept();
        return;
    }
    // Left to the screen (and its arrow navigation).
    event->ignore();
}

// Fires for every focus reason, so returning to the window also fades the highlight in and emits
// the signal.
void RemoteFocusControl::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    _animateTo(1);
    emit focusChangedTo(true);
}

void RemoteFocusControl::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    _animateTo(0);
    emit focusChangedTo(false);
}

void RemoteFocusControl::paintHighlight(QPainter &painter) const
{
    if (_highlight <= 0)
        return;
    QColor colour = focusedBackground;
    // The fade scales the colour's own alpha: at _highlight 0.5 the background has half its full
    // opacity.
    colour.setAlphaF(float(focusedBackground.alphaF() * _highlight));
    const QRectF box = QRectF(rect());
    // Half the height as radius gives a pill, or a circle when the control is square.
    const double radius = box.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(box, radius, radius);
    painter.restore();
}

// --- areas -------------------------------------------------------------------------------------

FocusArea::FocusArea(QWidget *parent) : RemoteFocusControl(parent)
{
    // Qt no longer clears the background for this widget, so paintEvent must fill the whole
    // exposed area itself before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void FocusArea::setContent(QWidget *content, int height)
{
    _content = content;
    _contentHeight = height;
    content->setParent(this);
    // setParent hides a widget, so the content has to be shown again.
    content->show();
    // Places the content at once, since no resize event need follow. It passes null, so
    // resizeEvent must not use its event.
    resizeEvent(nullptr);
}

void FocusArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), hasFocus() ? focusedColor : QColor(Qt::black));
    if (!hasFocus())
        return;
    // The grey alone hardly shows from the sofa: a ring in the focus colour marks the area.
    const qreal ring = std::max(3.0, height() / 90.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppTheme::darkTheme().primary, ring));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half its width is added: with a ring of 3 the inset is 5.5
    // and the stroke covers 4 to 7 from the edge.
    const qreal inset = 4 + ring / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
}

void FocusArea::resizeEvent(QResizeEvent *)
{
    if (!_content)
        return;
    // Content taller than the area is cut to its height. Smaller content is centred: 100 high in
    // an area of 200 starts at y 50.
    const int h = std::min(_contentHeight, height());
    _content->setGeometry(0, (height() - h) / 2, width(), h);
}

// --- round buttons -----------------------------------------------------------------------------

RoundIconButton::RoundIconButton(Icon icon, int iconSize, QWidget *parent)
    : RemoteFocusControl(parent), _icon(icon), _iconSize(iconSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A virtual call inside a constructor reaches this class's own sizeHint, not one from a
    // subclass.
    setFixedSize(sizeHint());
}

QSize RoundIconButton::sizeHint() const
{
    // The icon with 8 of room on every side.
    return {_iconSize + 16, _iconSize + 16};
}

void RoundIconButton::setIcon(Icon icon)
{
    if (icon == _icon)
        return;
    _icon = icon;
    update();
}

QColor RoundIconButton::iconColor() const
{
    // The icon changes colour at once with the focus, while the background behind it fades.
    return hasFocus() ? amber : QColor(Qt::white);
}

void RoundIconButton::paintIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color)
{
    // The shapes are drawn on a 24 x 24 grid.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(box.topLeft());
    // Scaling covers line widths too: in a box of 48 the factor is 2, and a stroke of 2 comes out
    // 4 wide.
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPainterPath path;
    switch (icon) {
    case Icon::previous:
        path.addRect(QRectF(6, 6, 2, 12));
        path.moveTo(9.5, 12);
        path.lineTo(18, 6);
        path.lineTo(18, 18);
        path.closeSubpath();
        break;
    case Icon::next:
        path.moveTo(6, 6);
        path.lineTo(14.5, 12);
        path.lineTo(6, 18);
        path.closeSubpath();
        path.addRect(QRectF(16, 6, 2, 12));
        break;
    case Icon::play:
    case Icon::pause: {
        // The ring is stroked; the shape inside is filled.
        QPen ring(color, 2);
        // The ring is drawn directly because the shared path at the end is only filled. The pen is
        // then switched off again so that the inner shape gets no outline.
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        if (icon == Icon::play) {
            path.moveTo(10, 16.5);
            path.lineTo(16, 12);
            path.lineTo(10, 7.5);
            path.closeSubpath();
        } else {
            path.addRect(QRectF(9, 8, 2, 8));
            path.addRect(QRectF(13, 8, 2, 8));
        }
        break;
    }
    case Icon::back: {
        QPainterPath arrow;
        arrow.moveTo(20, 12);
        arrow.lineTo(5, 12);
        arrow.moveTo(12, 5);
        arrow.lineTo(5, 12);
        arrow.lineTo(12, 19);
        // The arrow consists of open lines, which have no area to fill. The stroker turns them
        // into an outline that the common fill below can paint.
        QPainterPathStroker stroker;
        stroker.setWidth(2);
        stroker.setCapStyle(Qt::SquareCap);
        stroker.setJoinStyle(Qt::MiterJoin);
        path = stroker.createStroke(arrow);
        break;
    }
    case Icon::replay: {
        // A ring open at the top left, its arrow pointing back at the start.
        QPainterPath arc;
        arc.arcMoveTo(QRectF(5, 6, 14, 14), 90);
        // Angles run counter-clockwise from three o'clock, so 90 is the top and -300 sweeps
        // clockwise to 150 degrees, leaving a gap of 60.
        arc.arcTo(QRectF(5, 6, 14, 14), 90, -300);
        QPainterPathStroker stroker;
        stroker.setWidth(2);
        stroker.setCapStyle(Qt::FlatCap);
        path = stroker.createStroke(arc);
        // Added after the stroked arc, because that assignment replaces the whole path. The head
        // is centred on y 6, the top of the ring.
        path.moveTo(12, 2);
        path.lineTo(7, 6);
        path.lineTo(12, 10);
        path.closeSubpath();
        break;
    }
    }
    // Overlapping parts, such as the two strokes meeting at the tip of the back arrow, would show
    // holes under the default odd-even rule.
    path.setFillRule(Qt::WindingFill);
    painter.drawPath(path);
    painter.restore();
}

void RoundIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintHighlight(painter);
    const QRectF box((width() - _iconSize) / 2.0, (height() - _iconSize) / 2.0, _iconSize, _iconSize);
    paintIcon(painter, _icon, box, iconColor());
}

void RoundIconButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The press is only remembered; the click happens on release, so dragging off the button
        // before letting go cancels it.
        _pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RoundIconButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && _pressed) {
        // Cleared before the signal goes out, so a slot already finds the press finished.
        _pressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint()))
            emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// --- sentence-mode switch ----------------------------------------------------------------------

SentenceModeSwitch::SentenceModeSwitch(QWidget *parent) : RemoteFocusControl(parent)
{
    // The font follows the window; its changes also refresh the size hint and the picture.
    AppTypography::bind(this, AppTypography::Style::Body);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Follows the body font size but does not go below 18: a size of 15.4 gives 18, and 26.6 gives 27.
int SentenceModeSwitch::_boxSide() const
{
    return std::max(18, int(std::lround(AppTypography::body(this).fontSize)));
}

// Half the box, at least 12: a box of 18 gets 12 and a box of 30 gets 15.
int SentenceModeSwitch::_padding() const
{
    return std::max(12, _boxSide() / 2);
}

QSize SentenceModeSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int box = _boxSide();
    const int pad = _padding();
    const int h = std::max(48, std::max(box, metrics.height()) + pad);
    // From left to right: padding, box, half padding, label, padding. With a box of 18 that is 48
    // plus the label's width. paintEvent and checkBoxRect use the same layout, so the three must
    // change together.
    return {pad + box + pad / 2 + metrics.horizontalAdvance(label) + pad, h};
}

QRect SentenceModeSwitch::checkBoxRect() const
{
    const int box = _boxSide();
    // The box and the room around it up to the label take clicks.
    return QRect(0, 0, _padding() + box + _padding() / 2, height());
}

// Emits nothing, so it can be called in answer to toggleRequested without setting off another
// request.
void SentenceModeSwitch::setChecked(bool checked)
{
    if (checked == _checked)
        return;
    _checked = checked;
    update();
}

QColor SentenceModeSwitch::labelColor() const
{
    return hasFocus() ? amber : QColor(Qt::white);
}

void SentenceModeSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintHighlight(painter);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int side = _boxSide();
    const QRectF box(_padding(), (height() - side) / 2.0, side, side);
    // The line grows with the box, one ninth of its side but at least 2: a side of 18 gives 2, and
    // 27 gives 3.
    const double stroke = std::max(2.0, side / 9.0);
    if (_checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::darkTheme().primary);
        painter.drawRoundedRect(box, side / 9.0, side / 9.0);
        QPen tick(Qt::white, stroke);
        tick.setCapStyle(Qt::SquareCap);
        tick.setJoinStyle(Qt::MiterJoin);
        painter.setPen(tick);
        painter.setBrush(Qt::NoBrush);
        QPainterPath mark;
        // The tick's points are fractions of the side, so it keeps its shape at any font size.
        mark.moveTo(box.left() + side * 0.22, box.top() + side * 0.52);
        mark.lineTo(box.left() + side * 0.42, box.top() + side * 0.72);
        mark.lineTo(box.left() + side * 0.80, box.top() + side * 0.30);
        painter.drawPath(mark);
    } else {
        painter.setPen(QPen(Qt::white, stroke));
        painter.setBrush(Qt::NoBrush);
        // Moving the outline in by half its stroke makes its outer edge match the filled box, so
        // the box does not seem to change size when toggled.
        const double inset = stroke / 2;
        painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), side / 9.0, side / 9.0);
    }
    painter.setPen(labelColor());
    painter.setFont(font());
    const QRectF text(box.right() + _padding() / 2.0, 0, width() - box.right(), height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label);
}

void SentenceModeSwitch::mousePressEvent(QMouseEvent *event)
{
    // A press on the label is passed to the base class and does not toggle.
    if (event->button() == Qt::LeftButton && checkBoxRect().contains(event->position().toPoint())) {
        _pressed = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SentenceModeSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && _pressed) {
        _pressed = false;
        event->accept();
        // Sends the wanted state and leaves _checked alone; the picture changes only when
        // setChecked is called.
        if (checkBoxRect().contains(event->position().toPoint()))
            emit toggleRequested(!_checked);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// --- top bar and loading -----------------------------------------------------------------------

MoreIcon::MoreIcon(QWidget *parent) : QToolButton(parent)
{
    // The remote opens the menu with a long press of Menu; the button is for the mouse.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void MoreIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // The faint disc behind the dots shows that the mouse is over the button or holding it down.
    if (underMouse() || isDown()) {
        painter.setBrush(QColor(255, 255, 255, 40));
        painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    painter.setBrush(Qt::white);
    const QPointF centre = QRectF(rect()).center();
    // Dots of radius 2 at -6, 0 and 6 from the centre leave gaps of 2 between them.
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(centre + QPointF(0, i * 6), 2, 2);
}

CircularProgress::CircularProgress(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

void CircularProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer runs only while the ring is visible. An id of 0 means none is running, which keeps
    // a further show event from starting a second one.
    if (!_timer)
        _timer = startTimer(16);
}

void CircularProgress::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (_timer) {
        killTimer(_timer);
        // Back to 0, so that the next show starts the timer again.
        _timer = 0;
    }
}

void CircularProgress::timerEvent(QTimerEvent *)
{
    // Six degrees every 16 ms make a full turn in 60 ticks, a little under a second.
    _angle = (_angle + 6) % 360;
    update();
}

void CircularProgress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(AppTheme::darkTheme().primary, 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The inset leaves room for the pen, which reaches 2 beyond the path.
    const QRectF ring = QRectF(rect()).adjusted(6, 6, -6, -6);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
    // therefore turns the ring clockwise, and the span of 270 degrees leaves a quarter open.
    painter.drawArc(ring, -_angle * 16, 270 * 16);
}
