#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A spinning progress mark: an arc turning once a second over a faint ring, while shown.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    BusySpinner(int size, qreal lineWidth, QColor colour, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *_spin = nullptr;
    qreal _angle = 0;
    qreal _lineWidth;
    QColor _colour;
};
