#include "widgets/screen_menu.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

ScreenMenu::ScreenMenu(QToolButton *button, Fill fill) : QObject(button), _button(button), _fill(std::move(fill))
{
    _menu = new QMenu(button);
    _menu->installEventFilter(this);
    button->setMenu(_menu);
    button->setPopupMode(QToolButton::InstantPopup);
    _hold.setSingleShot(true);
    _hold.setInterval(kLongPressMs);
    connect(&_hold, &QTimer::timeout, this, &ScreenMenu::_onLongPress);
    // Entries may follow the screen's state: they are made afresh each time the menu opens.
    connect(_menu, &QMenu::aboutToShow, this, &ScreenMenu::refill);
    refill();
}

bool ScreenMenu::isOpen() const
{
    return _menu->isVisible();
}

void ScreenMenu::refill()
{
    _menu->clear();
    // clear() leaves the submenus of the last fill behind as children; they go with it.
    for (QMenu *sub : _menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        delete sub;
    if (_fill)
        _fill(_menu);
}

void ScreenMenu::popUpFromKeys()
{
    if (_menu->isVisible() || !_button->isVisible())
        return;
    // Right-aligned under the button, like the mouse's pop-up, kept on the screen.
    const QSize size = _menu->sizeHint();
    QPoint at = _button->mapToGlobal(QPoint(_button->width() - size.width(), _button->height()));
    if (QWidget *window = _button->window()) {
        const QRect area = window->geometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    }
    _menu->popup(at);
    for (QAction *action : _menu->actions()) {
        if (action->isEnabled() && !action->isSeparator() && action->isVisible()) {
            _menu->setActiveAction(action);
            break;
        }
    }
    emit openedByKey();
}

bool ScreenMenu::isMenuKey(int key)
{
    return key == Qt::Key_Menu || key == Qt::Key_Info || key == Qt::Key_F1;
}

bool ScreenMenu::takeLongPress(QKeyEvent *event)
{
    if (!isMenuKey(event->key()))
        return false;
    const bool press = event->type() == QEvent::KeyPress;
    if (event->isAutoRepeat())
        return _heldOpen;
    if (press) {
        _heldOpen = false;
        _hold.start();
        return false;
    }
    // The release: before the time is up it was a short press.
    _hold.stop();
    const bool wasLong = _heldOpen;
    _heldOpen = false;
    return wasLong;
}

void ScreenMenu::watchMenuKeys(QWidget *screen)
{
    _screen = screen;
    screen->installEventFilter(this);
}

void ScreenMenu::_onLongPress()
{
    _heldOpen = true;
    popUpFromKeys();
}

bool ScreenMenu::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (watched == _menu) {
        // The Menu key that opened the menu is still held: its repeats and release stay here.
        if (isMenuKey(key->key())) {
            if (type == QEvent::KeyRelease && !key->isAutoRepeat())
                takeLongPress(key);
            event->accept();
            return true;
        }
        if (type != QEvent::KeyPress)
            return false;
        if (key->key() == Qt::Key_Select) {
            if (QAction *action = _menu->activeAction()) {
                _menu->close();
                action->trigger();
            }
            event->accept();
            return true;
        }
        return false;
    }
    if (watched == _screen && isMenuKey(key->key())) {
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        takeLongPress(key);
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
