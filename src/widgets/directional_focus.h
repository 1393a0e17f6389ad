#pragma once

#include <QObject>
#include <QPointer>
#include <QList>
#include <QRect>

#include <functional>

class QKeyEvent;
class QScrollBar;
class QWidget;

// Arrow-key focus movement for remote-control use, written once for every screen: installed on
// a screen's root widget, it moves the focus to the nearest focusable, visible control in the
// arrow's direction anywhere in that window part. Up/Down reach the nearest control above or
// below, preferring one straight ahead; Left/Right stay within the row of the focused control. Controls that use an arrow themselves (text
// fields, lists, sliders...) keep it; any arrow they leave unused moves the focus.
//
// A control reached by a key move inside a QScrollArea is first scrolled fully into view: aligned
// with the leading edge when moving up/left, with the trailing edge when moving down/right.
class DirectionalFocus : public QObject {
    Q_OBJECT
public:
    enum class Direction { up, down, left, right };

    // Installs the handler for root and everything inside it; it lives as long as root does.
    static DirectionalFocus *install(QWidget *root);

    QWidget *root() const { return _root; }

    // Moves the focus from the current focus widget; returns the control that got it, or
    // nullptr when there is none in that direction (the focus then stays).
    QWidget *move(Direction direction);

    // The control a move from `from` would reach, without moving.
    static QWidget *findNeighbour(QWidget *root, QWidget *from, Direction direction);

    // Names the control a move from `from` in a direction reaches, instead of the nearest one
    // (a wide band whose main control below is not the one nearest its middle). The function
    // is asked at each move; a control it gives that cannot take the focus now is passed over
    // for the nearest one.
    void setNeighbour(QWidget *from, Direction direction, std::function<QWidget *()> to);

    // Scrolls the enclosing scroll areas so that target is fully visible, aligned as a key move
    // in that direction expects. Does nothing when it is already fully visible.
    static void ensureVisibleForMove(QWidget *target, Direction direction);
    // Sets a scroll bar at once, stopping a scroll animation still running on it.
    static void jumpScroll(QScrollBar *bar, int value);

    // A move in `direction` from anything inside `from` goes into `into` whenever `into` holds
    // a control that can take the focus, whatever lies nearer: Down from a row of buttons into
    // the grid below it, landing on its first row's control nearest across (the last row for
    // Up; the nearest row for Left and Right). Without such a control the area named on an
    // outer widget is tried next, and without any the move is the usual one.
    static void preferWhenMoving(QWidget *from, Direction direction, QWidget *into);

    // A widget with this dynamic property set to true keeps all arrow keys for itself.
    static constexpr const char *keepsArrowsProperty = "zvKeepsArrows";
    // ... keeps Left and Right (it adjusts something along a line, like a horizontal slider);
    // Up and Down still move the focus.
    static constexpr const char *keepsHorizontalArrowsProperty = "zvKeepsHorizontalArrows";

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit DirectionalFocus(QWidget *root);

    static bool _usesArrow(const QWidget *widget, int key);
    static bool _isCandidate(const QWidget *widget, const QWidget *root);

    QPointer<QWidget> _root;
    struct Neighbour {
        QPointer<QWidget> from;
        Direction direction;
        std::function<QWidget *()> to;
    };
    QList<Neighbour> _neighbours;
};
