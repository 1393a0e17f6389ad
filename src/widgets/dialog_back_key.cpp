/*
 * Turns Back into leaving a dialog, menu or pop-up, through one event filter on the application
 * object. A Back key is replaced by an Escape sent to the same widget, while the mouse's back
 * button closes the window directly. Outside such windows both pass through untouched.
 */
#include "widgets/dialog_back_key.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace {

// The dialog or pop-up a widget is in; nullptr for an ordinary window.
QWidget *leavableWindow(QWidget *widget)
{
    QWidget *window = widget ? widget->window() : nullptr;
    if (!window || !window->isVisible())
        return nullptr;
    if (qobject_cast<QDialog *>(window) || qobject_cast<QMenu *>(window) || window->windowType() == Qt::Popup)
        return window;
    return nullptr;
}

} // namespace

void DialogBackKey::install()
{
    // Becomes null when the application object deletes the filter, its child, so the check below
    // never meets a dangling pointer.
    static QPointer<DialogBackKey> filter;
    if (filter || !qApp)
        return;
    filter = new DialogBackKey(qApp);
    qApp->installEventFilter(filter);
}

bool DialogBackKey::isBackKey(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

bool DialogBackKey::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Back || !leavableWindow(widget))
            return false;
        // Key events propagate to the parents: only the first receiver passes it on.
        if (widget != QApplication::focusWidget() && widget != QApplication::activePopupWidget()
            && widget->window() != widget)
            return false;
        // The copy comes through this filter too, but its key is Escape, so it is not translated
        // again. The original is consumed whether or not the copy is accepted.
        QKeyEvent escape(event->type(), Qt::Key_Escape, key->modifiers(), QString(QChar(0x1b)),
                         key->isAutoRepeat(), ushort(key->count()));
        QApplication::sendEvent(widget, &escape);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        QWidget *window = mouse->button() == Qt::BackButton ? leavableWindow(widget) : nullptr;
        if (!window)
            return false;
        // A dialog ends with the rejected result; menus and other pop-ups are simply closed.
        if (auto *dialog = qobject_cast<QDialog *>(window))
            dialog->reject();
        else
            window->close();
        return true;
    }
    default:
        return false;
    }
}
