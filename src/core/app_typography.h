#pragma once

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>

#include <optional>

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
    // A factor chosen by the user for every style (a TV screen seen from afar); 0 or less gives
    // back the window's own. Every bound widget follows at once.
    static void setScaleOverride(qreal scale);
    static qreal scaleOverride();
    // The logical size of the window a widget's texts are sized for: its own top-level window,
    // or for a dialog, sheet or menu the window it opens over.
    static QSizeF screenSizeOf(const QWidget *context);

    // Changes to a style for one use: a size factor, a weight, a colour.
    struct Adjust {
        qreal factor = 1.0;
        int weight = -1;   // -1: the style's
        QColor color;      // invalid: the style's
    };
    // Gives the widget the style's font (and colour, through its palette) now and again
    // whenever its window changes size or the widget is shown, so the text follows the window.
    static void bind(QWidget *widget, Style style, Adjust adjust);
    static void bind(QWidget *widget, Style style) { bind(widget, style, Adjust{}); }
    // The same, made smaller (down to 9 px) until fitText fits fitWidth pixels.
    static void bindFitted(QWidget *widget, Style style, const QString &fitText, int fitWidth);
    // For widgets that read a style while painting or sizing: their size hint and picture are
    // refreshed on the same occasions.
    static void follow(QWidget *widget);
    // The style bound to widget, worked out for its window now (nullopt: none bound).
    static std::optional<TextStyle> boundStyle(const QWidget *widget);

    static inline const QColor grey{0xFF9E9E9Eu};
};
