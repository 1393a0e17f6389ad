/*
 * Maps the pointer's x straight to a slider value instead of using QSlider's own mouse handling. A
 * left press starts a drag, and moves and releases outside such a drag go to the base class.
 * Values set by code through setValue do not raise valueChosen.
 */
#include "pages/reader/seek_slider.h"

#include <QMouseEvent>
#include <QStyle>

SeekSlider::SeekSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setRange(0, 1);
    // Track 2 px high, thumb radius 5; the halo shows while hovered.
    setStyleSheet(QStringLiteral(
        "QSlider { min-height: 24px; }"
        "QSlider::groove:horizontal { height: 2px; background: rgba(255,255,255,60); }"
        "QSlider::sub-page:horizontal { height: 2px; background: #4FC3F7; }"
        "QSlider::handle:horizontal { width: 10px; height: 10px; margin: -4px 0; border-radius: 5px;"
        " background: #4FC3F7; }"
        "QSlider::handle:horizontal:hover { border: 7px solid rgba(79,195,247,50); margin: -11px -7px;"
        " border-radius: 12px; }"));
}

void SeekSlider::_chooseAt(double x)
{
    const int span = std::max(1, width());
    // Positions past either end clamp to the minimum or maximum. With range 0 to 200 and width
    // 400, x = 100.7 is cut to 100 and gives 50.
    const int value = QStyle::sliderValueFromPosition(minimum(), maximum(), int(x), span);
    setValue(value);
    emit valueChosen(value);
}

void SeekSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    // Set before the value is reported, so a valueChosen slot already sees isBeingDragged() as
    // true.
    _dragging = true;
    _chooseAt(event->position().x());
    event->accept();
}

void SeekSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    _chooseAt(event->position().x());
    event->accept();
}

void SeekSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_dragging) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    _dragging = false;
    event->accept();
}
