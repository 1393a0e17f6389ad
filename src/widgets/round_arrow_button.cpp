/*
 * Draws a fixed-size arrow button by hand and turns OK keys into clicks, with the key test and the
 * background taken from FocusScaleWrapper.
 */
#include "widgets/round_arrow_button.h"

#include "widgets/focus_scale_wrapper.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

RoundArrowButton::RoundArrowButton(Pointing pointing, int side, QColor idleColour, QWidget *parent)
    : QToolButton(parent), _pointing(pointing), _idleColour(std::move(idleColour))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setFixedSize(side, side);
}

void RoundArrowButton::keyPressEvent(QKeyEvent *event)
{
    if (FocusScaleWrapper::isOkKey(event)) {
        event->accept();
        // A held key clicks once: its repeats are accepted too, but end here without reaching the
        // base class.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

void RoundArrowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF box = FocusScaleWrapper::paintRoundButtonBackground(p, this, 2);

    // An upward arrow (a stem and a chevron head) around the origin, turned for "left".
    const qreal s = box.width() * 0.26;
    const auto at = [this, c = box.center()](qreal x, qreal y) {
        // The left case is a quarter turn, (x, y) to (y, -x): the tip (0, -s) lands on (-s, 0),
        // left of the centre.
        return _pointing == Pointing::up ? QPointF(c.x() + x, c.y() + y) : QPointF(c.x() + y, c.y() - x);
    };
    QPainterPath arrow;
    arrow.moveTo(at(0, s));
    arrow.lineTo(at(0, -s));
    arrow.moveTo(at(-s * 0.8, -s * 0.2));
    arrow.lineTo(at(0, -s));
    arrow.lineTo(at(s * 0.8, -s * 0.2));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(hasFocus() ? QColor(Qt::white) : _idleColour, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arrow);
}
