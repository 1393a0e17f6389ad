#pragma once

#include <QColor>
#include <QToolButton>

// A round icon button with an arrow (the library's go-up, the editor's back). OK keys press it
// on key-down, like every remote control of the app; the focus shows as a ring in the primary
// colour.
class RoundArrowButton : public QToolButton {
public:
    enum class Pointing { up, left };

    // idleColour: the arrow's colour while the button has no focus (white with it).
    RoundArrowButton(Pointing pointing, int side, QColor idleColour, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Pointing _pointing;
    QColor _idleColour;
};
