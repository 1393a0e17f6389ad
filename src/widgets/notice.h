#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

// A transient notice (snackbar) at the bottom of a screen's window.
class Notice {
public:
    static inline const QColor errorColor{0xD3, 0x2F, 0x2F};

    // Shows text on the window of context for durationMs, but only if the context is still
    // there and shown; otherwise does nothing.
    static void show(const QPointer<QWidget> &context, const QString &text,
                     const QColor &background = errorColor, int durationMs = 3000);
};
