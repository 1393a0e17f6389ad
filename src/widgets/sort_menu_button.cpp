/*
 * Draws a pill-shaped button that names the current order and, on a click or OK, pops up a
 * checkable menu of the two orders. The stored sort type drives the label, the preferred width and
 * the checked entry. Choosing an entry only calls the callback: the button keeps its old order
 * until setSortType is called. One menu at most is open at a time, held through a guarded pointer
 * that clears itself once the menu is deleted.
 */
#include "widgets/sort_menu_button.h"

#include "core/app_theme.h"
#include "core/app_typography.h"
#include "widgets/focus_scale_wrapper.h"

#include <QActionGroup>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int sortIconSize = 18;
constexpr int hPadding = 12;
constexpr int gap = 6;

// Three bars of falling length: the usual picture of "sort".
void drawSortIcon(QPainter &p, const QRectF &box, const QColor &color)
{
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // In the 18 px box the step is 4.5, so the bars lie 4.5, 9 and 13.5 px below the top and are
    // 18, 12.6 and 7.2 px long.
    const qreal step = box.height() / 4;
    for (int i = 0; i < 3; ++i) {
        const qreal y = box.top() + step * (i + 1);
        const qreal length = box.width() * (1.0 - 0.3 * i);
        p.drawLine(QPointF(box.left(), y), QPointF(box.left() + length, y));
    }
}

} // namespace

SortMenuButton::SortMenuButton(SortType current, std::function<void(SortType)> onChanged, QWidget *parent)
    : QAbstractButton(parent), _sortType(current), _onChanged(std::move(onChanged))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setText(faceText());
    // The face's size comes from a style that follows the window.
    AppTypography::follow(this);
    connect(this, &QAbstractButton::clicked, this, &SortMenuButton::openMenu);
}

QString SortMenuButton::labelFor(int index)
{
    return index == 0 ? QStringLiteral("名称") : QStringLiteral("时间");
}

// Does not call the callback, so it can be used from inside that callback without a loop. The
// label feeds sizeHint, hence the geometry update beside the repaint.
void SortMenuButton::setSortType(SortType sortType)
{
    _sortType = sortType;
    setText(faceText());
    updateGeometry();
    update();
}

QMenu *SortMenuButton::openedMenu() const
{
    // A closed menu exists until its deferred deletion runs, so a non-null pointer alone does not
    // mean it is open.
    return _menu && _menu->isVisible() ? _menu.data() : nullptr;
}

void SortMenuButton::openMenu()
{
    if (openedMenu())
        return;
    // A fresh menu each time, so its items always match the current order.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("zvSortMenu"));
    const TextStyle style = AppTypography::smallHint(this);
    menu->setFont(style.font());
    menu->setStyleSheet(QStringLiteral("QMenu { color: %1; } QMenu::item:selected { color: white; }")
                            .arg(style.resolvedColor().name()));
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    QAction *current = nullptr;
    const std::pair<QString, SortType> items[] = {{QStringLiteral("按名称"), SortType::name},
                                                  {QStringLiteral("按时间"), SortType::time}};
    for (const auto &[text, value] : items) {
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(value == _sortType);
        action->setData(QVariant::fromValue(value));
        group->addAction(action);
        if (value == _sortType)
            current = action;
        const SortType chosen = value;
        // Picking the entry that is already checked triggers as well, so the callback can receive
        // an unchanged order.
        connect(action, &QAction::triggered, this, [this, chosen] {
            if (_onChanged) {
                const auto onChanged = _onChanged; // the screen may rebuild this button
                onChanged(chosen);
            }
        });
    }
    // Focus comes back to the button once the menu is gone, however it was closed.
    connect(menu, &QMenu::aboutToHide, this, [this] { setFocus(Qt::PopupFocusReason); });
    _menu = menu;
    menu->popup(mapToGlobal(QPoint(0, height())));
    if (current)
        menu->setActiveAction(current);
}

void SortMenuButton::keyPressEvent(QKeyEvent *event)
{
    // OK is consumed here, repeats included, so a held key opens one menu and the base class does
    // not see the press.
    if (FocusScaleWrapper::isOkKey(event)) {
        event->accept();
        if (!event->isAutoRepeat())
            openMenu();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize SortMenuButton::sizeHint() const
{
    const QFontMetrics fm(AppTypography::smallHint(this).font());
    // A label 40 px wide gives 24 + 18 + 6 + 40 = 88.
    const int width = hPadding * 2 + sortIconSize + gap + fm.horizontalAdvance(faceText());
    const int height = qMax(40, fm.height() + 16);
    return {width, height};
}

void SortMenuButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the 2 px focus outline inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = box.height() / 2;
    if (hasFocus()) {
        p.setBrush(QColor(0xFF1E293Bu));
        p.setPen(QPen(AppTheme::darkTheme().primary, 2));
    } else {
        p.setBrush(underMouse() ? QColor(0xFF1E293Bu) : QColor(0xFF0F172Au));
        p.setPen(Qt::NoPen);
    }
    p.drawRoundedRect(box, radius, radius);

    const TextStyle style = AppTypography::smallHint(this);
    const QColor color = hasFocus() ? QColor(Qt::white) : style.resolvedColor();
    const QRectF icon(hPadding, (height() - sortIconSize) / 2.0, sortIconSize, sortIconSize);
    drawSortIcon(p, icon, color);
    p.setFont(style.font());
    p.setPen(color);
    // At a width of 88 the text starts at x = 36 and gets 44 px, 4 more than the 40 measured by
    // sizeHint.
    p.drawText(QRectF(icon.right() + gap, 0, width() - icon.right() - gap - hPadding + 4, height()),
               Qt::AlignLeft | Qt::AlignVCenter, faceText());
}
