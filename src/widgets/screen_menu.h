#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QKeyEvent;
class QMenu;
class QToolButton;
class QWidget;

// A screen's overflow menu ("⋮"). The button pops it up for the mouse; a long press of the
// remote's Menu key (held 0.6 s) pops it up with its first entry focused, OK chooses, Back
// closes it (DialogBackKey hands menus Back as Escape). Every screen's menu is made this way: a screen hands in one function that adds
// its entries, and either passes its Menu keys to takeLongPress (when a short press does
// something of its own) or lets watchMenuKeys catch them.
class ScreenMenu : public QObject {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 600;
    using Fill = std::function<void(QMenu *menu)>;

    // The menu belongs to the button; `fill` adds the entries now and at every refill().
    ScreenMenu(QToolButton *button, Fill fill);

    QMenu *menu() const { return _menu; }
    QToolButton *button() const { return _button; }
    bool isOpen() const;
    // Builds the entries again (for entries that follow the screen's state).
    void refill();
    // Pops the menu up under its button with the first enabled entry active.
    void popUpFromKeys();

    // Context Menu, Info and F1: the remote's Menu key.
    static bool isMenuKey(int key);

    // A Menu key event of the screen (press, repeat or release). A press starts the long-press
    // clock; when it runs out while the key is held the menu opens. True for the events of a
    // press that opened the menu (the caller does nothing else with them); false otherwise, so
    // the caller's own short-press action runs as before.
    bool takeLongPress(QKeyEvent *event);
    // For a screen whose Menu key does nothing else: catches the Menu keys that reach `screen`
    // from whichever of its controls has the focus.
    void watchMenuKeys(QWidget *screen);

signals:
    // The long press opened the menu.
    void openedByKey();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _onLongPress();

    QToolButton *_button = nullptr;
    QMenu *_menu = nullptr;
    Fill _fill;
    QTimer _hold;
    // The key is still down after its press opened the menu.
    bool _heldOpen = false;
    QPointer<QWidget> _screen;
};
