#pragma once

#include <QObject>

// The remote's Back leaves every dialog, sheet and pop-up menu as Escape does. Dialogs only
// know Escape by themselves; this application-wide filter hands them Back (Qt::Key_Back, the
// browser-back key) and the mouse's back button as Escape, so each dialog closes in its own
// way (a message box through its escape button, a form as cancelled, a menu without a choice).
class DialogBackKey : public QObject {
public:
    // Installs the one filter of the application; later calls do nothing.
    static void install();
    // True for the keys a remote or keyboard sends as Back.
    static bool isBackKey(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
