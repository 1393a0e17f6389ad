#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

// The application's one theme: dark, with a blue accent.
struct ThemeData {
    QColor primary;
    QColor secondary;
    QColor scaffoldBackground;
    QColor cardColor;
    qreal cardRadius = 0;
    QString fontFamily;
    QColor onSurface;
    QPalette palette;
    QString styleSheet;
};

class AppTheme {
public:
    static const ThemeData &darkTheme();
    // Applies the theme to the whole application: palette, default font, style sheet.
    static void apply(QApplication &app);
};
