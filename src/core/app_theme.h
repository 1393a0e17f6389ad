#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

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
    // The faces every text is drawn with, in order: the theme's font, a CJK face for Chinese,
    // a symbol face for the marks and arrows, then the system's sans-serif.
    static QStringList fontFamilies();
    // Applies the theme to the whole application: palette, default font, style sheet.
    static void apply(QApplication &app);
};
