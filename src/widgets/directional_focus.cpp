#include "widgets/directional_focus.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>
#include <QVariantAnimation>
#include <QWidget>

#include <limits>
#include <optional>

namespace {

using Direction = DirectionalFocus::Direction;

// Sideways offsets weigh more than distance along the direction: a control straight ahead wins
// over a nearer one off to the side, unless that one is only slightly off.
constexpr qreal sidewaysWeight = 3.0;

std::optional<Direction> directionOf(int key)
{
    switch (key) {
    case Qt::Key_Up: return Direction::up;
    case Qt::Key_Down: return Direction::down;
    case Qt::Key_Left: return Direction::left;
    case Qt::Key_Right: return Direction::right;
    default: return std::nullopt;
    }
}

QRect windowRect(const QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

bool isInside(const QWidget *widget, const QWidget *root)
{
    return widget && root && (widget == root || root->isAncestorOf(widget));
}

// Gap between the intervals [a1, a2) and [b1, b2); 0 when they overlap.
int intervalGap(int a1, int a2, int b1, int b2)
{
    if (b2 <= a1)
        return a1 - b2;
    if (b1 >= a2)
        return b1 - a2;
    return 0;
}

bool overlaps(int a1, int a2, int b1, int b2)
{
    return qMax(a1, b1) < qMin(a2, b2);
}

void revealOnAxis(QScrollBar *bar, int start, int extent, int viewport, bool preferLeading)
{
    if (!bar || bar->maximum() <= bar->minimum())
        return;
    const int p = bar->value();
    const bool beforeStart = start < p;
    const bool pastEnd = start + extent > p + viewport;
    if (!beforeStart && !pastEnd)
        return;
    int target = p;
    if (preferLeading)
        target = beforeStart ? start : start + extent - viewport;
    else
        target = pastEnd ? start + extent - viewport : start;
    // A box taller than the viewport shows its leading edge.
    if (extent > viewport)
        target = start;
    DirectionalFocus::jumpScroll(bar, target);
}

const char *preferenceProperty(Direction direction)
{
    switch (direction) {
    case Direction::up: return "zvFocusPreferUp";
    case Direction::down: return "zvFocusPreferDown";
    case Direction::left: return "zvFocusPreferLeft";
    case Direction::right: return "zvFocusPreferRight";
    }
    return "";
}

// The preferred areas of a move from `from`, nearest first: those given on `from` and its
// ancestors. An inner area that holds nothing that way gives way to the next outer one.
QList<QWidget *> preferredAreas(QWidget *from, const QWidget *root, Direction direction)
{
    QList<QWidget *> areas;
    for (QWidget *w = from; w && w != root->parentWidget(); w = w->parentWidget()) {
        const QVariant value = w->property(preferenceProperty(direction));
        if (value.isValid())
            if (QWidget *into = value.value<QPointer<QWidget>>(); into && into->isVisible())
                areas << into;
        if (w == root)
            break;
    }
    return areas;
}

// Among the candidates inside a preferred area: the row (or column) met first in the
// direction, then the control nearest across to where the move started.
QWidget *pickInArea(const QList<QWidget *> &candidates, const QRect &from, Direction direction)
{
    if (candidates.isEmpty())
        return nullptr;
    // Distance along the move to the control's row; rows are told apart by half a control.
    auto rowKey = [&](const QRect &r) -> qreal {
        switch (direction) {
        case Direction::down: return r.top();
        case Direction::up: return -r.bottom();
        case Direction::left:
        case Direction::right: return std::abs(QRectF(r).center().y() - QRectF(from).center().y());
        }
        return 0;
    };
    qreal bestRow = std::numeric_limits<qreal>::max();
    for (QWidget *w : candidates)
        bestRow = qMin(bestRow, rowKey(windowRect(w)));
    QWidget *best = nullptr;
    qreal bestAcross = std::numeric_limits<qreal>::max();
    for (QWidget *w : candidates) {
        const QRect r = windowRect(w);
        if (rowKey(r) > bestRow + r.height() / 2.0)
            continue;
        const qreal across = std::abs(QRectF(r).center().x() - QRectF(from).center().x());
        if (across < bestAcross) {
            best = w;
            bestAcross = across;
        }
    }
    return best;
}

} // namespace

void DirectionalFocus::jumpScroll(QScrollBar *bar, int value)
{
    // The focus wrapper's margin animation must not pull the bar back from this jump.
    if (auto *anim = bar->findChild<QVariantAnimation *>(QStringLiteral("zvScrollAnimation"),
                                                         Qt::FindDirectChildrenOnly))
        anim->stop();
    bar->setValue(qBound(bar->minimum(), value, bar->maximum()));
}

void DirectionalFocus::preferWhenMoving(QWidget *from, Direction direction, QWidget *into)
{
    if (from)
        from->setProperty(preferenceProperty(direction), QVariant::fromValue(QPointer<QWidget>(into)));
}

DirectionalFocus::DirectionalFocus(QWidget *root) : QObject(root), _root(root)
{
    // Application-wide, so the arrow is seen before the focused control's own default use of it
    // (buttons, for one, would move along the tab chain).
    qApp->installEventFilter(this);
}

DirectionalFocus *DirectionalFocus::install(QWidget *root)
{
    if (auto *existing = root->findChild<DirectionalFocus *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new DirectionalFocus(root);
}

bool DirectionalFocus::_usesArrow(const QWidget *widget, int key)
{
    if (widget->property(keepsArrowsProperty).toBool())
        return true;
    const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
    if (horizontal && widget->property(keepsHorizontalArrowsProperty).toBool())
        return true;
    if (auto *edit = qobject_cast<const QLineEdit *>(widget)) {
        // The cursor moves while it can; at the text's end the arrow moves the focus on.
        if (!horizontal)
            return false;
        if (edit->hasSelectedText())
            return true;
        return key == Qt::Key_Left ? edit->cursorPosition() > 0 : edit->cursorPosition() < edit->text().size();
    }
    if (qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
        || qobject_cast<const QAbstractItemView *>(widget) || qobject_cast<const QMenu *>(widget)
        || qobject_cast<const QMenuBar *>(widget))
        return true;
    if (qobject_cast<const QAbstractSpinBox *>(widget))
        return !horizontal;
    if (auto *slider = qobject_cast<const QAbstractSlider *>(widget))
        return (slider->orientation() == Qt::Horizontal) == horizontal;
    if (qobject_cast<const QTabBar *>(widget))
        return horizontal;
    return false;
}

bool DirectionalFocus::_isCandidate(const QWidget *widget, const QWidget *root)
{
    return isInside(widget, root) && widget->window() == root->window() && widget->isVisible()
        && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()
        && !widget->size().isEmpty();
}

bool DirectionalFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !_root || !watched->isWidgetType())
        return false;
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    const auto direction = directionOf(keyEvent->key());
    if (!direction)
        return false;
    if (keyEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    auto *receiver = static_cast<QWidget *>(watched);
    QWidget *focus = QApplication::focusWidget();
    if (!isInside(focus, _root) || !isInside(receiver, _root))
        return false;
    if (receiver != focus && !receiver->isAncestorOf(focus))
        return false;
    // The focused control gets first go at arrows it uses; one it leaves propagates to its
    // parent, where it arrives here again and moves the focus.
    if (receiver == focus && _usesArrow(focus, keyEvent->key()))
        return false;
    move(*direction);
    // Consumed even when nothing lies that way: the focus stays put, as a remote user expects.
    keyEvent->accept();
    return true;
}

void DirectionalFocus::setNeighbour(QWidget *from, Direction direction, std::function<QWidget *()> to)
{
    _neighbours.removeIf([&](const Neighbour &n) { return !n.from || (n.from == from && n.direction == direction); });
    _neighbours.append(Neighbour{from, direction, std::move(to)});
}

QWidget *DirectionalFocus::move(Direction direction)
{
    if (!_root)
        return nullptr;
    QWidget *from = QApplication::focusWidget();
    QWidget *next = nullptr;
    for (const Neighbour &n : std::as_const(_neighbours)) {
        if (n.from && n.from == from && n.direction == direction && n.to) {
            QWidget *named = n.to();
            if (named && named != from && _isCandidate(named, _root))
                next = named;
            break;
        }
    }
    if (!next)
        next = findNeighbour(_root, from, direction);
    if (!next)
        return nullptr;
    next->setFocus(Qt::OtherFocusReason);
    ensureVisibleForMove(next, direction);
    return next;
}

QWidget *DirectionalFocus::findNeighbour(QWidget *root, QWidget *from, Direction direction)
{
    if (!root)
        return nullptr;
    const QList<QWidget *> all = root->findChildren<QWidget *>();
    QList<QWidget *> candidates;
    for (QWidget *w : all) {
        // With the screen itself focused (a route just pushed), every control inside it is one.
        const bool related = from && from != root && (w->isAncestorOf(from) || from->isAncestorOf(w));
        if (_isCandidate(w, root) && w != from && !related)
            candidates << w;
    }
    if (candidates.isEmpty())
        return nullptr;

    if (!isInside(from, root) || from == root) {
        // Nothing focused yet: start at the top-left control.
        QWidget *best = nullptr;
        QPoint bestPos;
        for (QWidget *w : candidates) {
            const QPoint pos = windowRect(w).topLeft();
            if (!best || pos.y() < bestPos.y() || (pos.y() == bestPos.y() && pos.x() < bestPos.x())) {
                best = w;
                bestPos = pos;
            }
        }
        return best;
    }

    const QRect c = windowRect(from);
    const QPointF cc = QRectF(c).center();
    for (QWidget *area : preferredAreas(from, root, direction)) {
        // From inside the area itself only what lies that way counts: Down from a tile goes to
        // the next row of the grid, however short, before anything below the grid.
        const bool within = area->isAncestorOf(from);
        QList<QWidget *> inside;
        for (QWidget *w : candidates) {
            if (!area->isAncestorOf(w))
                continue;
            const QRectF r = windowRect(w);
            if (within) {
                const bool ahead = direction == Direction::down  ? r.center().y() > c.bottom()
                                 : direction == Direction::up    ? r.center().y() < c.top()
                                 : direction == Direction::left  ? r.center().x() < c.left()
                                                                 : r.center().x() > c.right();
                if (!ahead)
                    continue;
            }
            inside << w;
        }
        if (QWidget *picked = pickInArea(inside, c, direction))
            return picked;
    }
    QWidget *best = nullptr;
    qreal bestScore = std::numeric_limits<qreal>::max();
    qreal bestTie = std::numeric_limits<qreal>::max();
    for (QWidget *w : candidates) {
        const QRect r = windowRect(w);
        const QPointF rc = QRectF(r).center();
        qreal along = 0;   // gap between the facing edges, along the direction
        qreal sideways = 0; // gap between the extents across the direction
        qreal centreOffset = 0;
        switch (direction) {
        case Direction::up:
            if (rc.y() > c.top())
                continue;
            along = c.top() - (r.top() + r.height());
            sideways = intervalGap(c.left(), c.left() + c.width(), r.left(), r.left() + r.width());
            centreOffset = std::abs(rc.x() - cc.x());
            break;
        case Direction::down:
            if (rc.y() < c.top() + c.height())
                continue;
            along = r.top() - (c.top() + c.height());
            sideways = intervalGap(c.left(), c.left() + c.width(), r.left(), r.left() + r.width());
            centreOffset = std::abs(rc.x() - cc.x());
            break;
        case Direction::left:
            // Sideways moves stay within the row: a control off the row is never reached by
            // Left/Right, as on a TV (Up/Down may still reach controls off to the side).
            if (rc.x() > c.left() || !overlaps(c.top(), c.top() + c.height(), r.top(), r.top() + r.height()))
                continue;
            along = c.left() - (r.left() + r.width());
            sideways = intervalGap(c.top(), c.top() + c.height(), r.top(), r.top() + r.height());
            centreOffset = std::abs(rc.y() - cc.y());
            break;
        case Direction::right:
            if (rc.x() < c.left() + c.width()
                || !overlaps(c.top(), c.top() + c.height(), r.top(), r.top() + r.height()))
                continue;
            along = r.left() - (c.left() + c.width());
            sideways = intervalGap(c.top(), c.top() + c.height(), r.top(), r.top() + r.height());
            centreOffset = std::abs(rc.y() - cc.y());
            break;
        }
        const qreal score = qMax<qreal>(0, along) + sidewaysWeight * sideways;
        if (score < bestScore || (score == bestScore && centreOffset < bestTie)) {
            best = w;
            bestScore = score;
            bestTie = centreOffset;
        }
    }
    return best;
}

void DirectionalFocus::ensureVisibleForMove(QWidget *target, Direction direction)
{
    if (!target)
        return;
    const bool leading = direction == Direction::up || direction == Direction::left;
    for (QWidget *w = target->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(target))
            continue;
        const QPoint pos = target->mapTo(area->widget(), QPoint(0, 0));
        const QSize viewport = area->viewport()->size();
        revealOnAxis(area->verticalScrollBar(), pos.y(), target->height(), viewport.height(), leading);
        revealOnAxis(area->horizontalScrollBar(), pos.x(), target->width(), viewport.width(), leading);
    }
}
