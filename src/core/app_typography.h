#pragma once

#include <QColor>
#include <QFont>
#include <QSizeF>

class QWidget;

// A text style: size in logical pixels, weight and colour (invalid colour = theme default).
struct TextStyle {
    qreal fontSize = 14;
    int weight = 400;
    QColor color;

    QFont font() const;
    // The colour to paint with, falling back to the theme's text colour.
    QColor resolvedColor() const;
};

// Text styles that grow with the screen they are used on.
class AppTypography {
public:
    static TextStyle title(const QWidget *context);
    static TextStyle subTitle(const QWidget *context);
    static TextStyle body(const QWidget *context);
    static TextStyle smallHint(const QWidget *context);
    static TextStyle tinyHint(const QWidget *context);
    static TextStyle bookTitle(const QWidget *context);
    static TextStyle bookMeta(const QWidget *context);
    static TextStyle sourceChip(const QWidget *context);
    static TextStyle dialogLabel(const QWidget *context);

    // The same styles for a given logical screen size.
    enum class Style { Title, SubTitle, Body, SmallHint, TinyHint, BookTitle, BookMeta, SourceChip, DialogLabel };
    static TextStyle style(Style style, const QSizeF &screenSize);

    // 1.6 from a shorter side of 1000, 1.3 from 600, else 1.0 (boundaries included).
    static qreal _scaleFor(const QSizeF &screenSize);
    static QSizeF screenSizeOf(const QWidget *context);

    static inline const QColor grey{0xFF9E9E9Eu};
};
