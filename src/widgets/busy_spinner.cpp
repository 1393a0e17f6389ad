/*
 * Paints an arc circling over a faint ring, driven by an endless animation that stores each angle
 * and asks for a repaint, and that runs only between show and hide.
 */
#include "widgets/busy_spinner.h"

#include <QPainter>
#include <QVariantAnimation>

BusySpinner::BusySpinner(int size, qreal lineWidth, QColor colour, QWidget *parent)
    : QWidget(parent), _lineWidth(lineWidth), _colour(std::move(colour))
{
    setObjectName(QStringLiteral("zvBusySpinner"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(size, size);
    _spin = new QVariantAnimation(this);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(1000);
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _angle = v.toReal();
        update();
    });
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _spin->start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    _spin->stop();
    QWidget::hideEvent(event);
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half its width falls outside the box: a width of 4
    // gives an inset of 3, one pixel to spare.
    const qreal inset = _lineWidth / 2 + 1;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QColor ring = _colour;
    ring.setAlphaF(0.18);
    p.setPen(QPen(ring, _lineWidth));
    p.drawEllipse(box);
    p.setPen(QPen(_colour, _lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise; the minus sign makes the
    // 100-degree arc turn clockwise.
    p.drawArc(box, int(-_angle * 16), 100 * 16);
}
