#pragma once

#include <QSlider>

// The audio bar's thin slider: a click jumps to the clicked time and a drag follows the
// pointer; each value the user picks is reported once through valueChosen.
class SeekSlider : public QSlider {
    Q_OBJECT
public:
    explicit SeekSlider(QWidget *parent = nullptr);

    bool isBeingDragged() const { return _dragging; }

signals:
    void valueChosen(int value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _chooseAt(double x);

    bool _dragging = false;
};
