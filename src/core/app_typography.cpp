#include "core/app_typography.h"

#include "core/app_theme.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QFont TextStyle::font() const
{
    QFont f(AppTheme::darkTheme().fontFamily);
    f.setFamilies({AppTheme::darkTheme().fontFamily, QStringLiteral("WenQuanYi Micro Hei"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    f.setPixelSize(qMax(1, qRound(fontSize)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

QColor TextStyle::resolvedColor() const
{
    return color.isValid() ? color : QColor(Qt::white);
}

qreal AppTypography::_scaleFor(const QSizeF &screenSize)
{
    const qreal shorter = qMin(screenSize.width(), screenSize.height());
    if (shorter >= 1000)
        return 1.6;
    if (shorter >= 600)
        return 1.3;
    return 1.0;
}

QSizeF AppTypography::screenSizeOf(const QWidget *context)
{
    // The logical size of the window the widget is shown in, like the screen a page sees.
    if (context) {
        const QWidget *window = context->window();
        if (window && !window->size().isEmpty())
            return window->size();
    }
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry().size();
    return {800, 600};
}

TextStyle AppTypography::style(Style style, const QSizeF &screenSize)
{
    const qreal scale = _scaleFor(screenSize);
    auto make = [scale](qreal base, int weight, QColor color) { return TextStyle{base * scale, weight, color}; };
    QColor grey70 = grey;
    grey70.setAlphaF(0.7f);
    QColor grey80 = grey;
    grey80.setAlphaF(0.8f);
    switch (style) {
    case Style::Title: return make(22, 700, {});
    case Style::SubTitle: return make(14, 400, grey);
    case Style::Body: return make(16, 400, {});
    case Style::SmallHint: return make(12, 500, grey);
    case Style::TinyHint: return make(10, 400, grey70);
    case Style::BookTitle: return make(12, 500, {});
    case Style::BookMeta: return make(10, 400, grey80);
    case Style::SourceChip: return make(13, 400, {});
    case Style::DialogLabel: return make(14, 400, {});
    }
    return make(14, 400, {});
}

TextStyle AppTypography::title(const QWidget *c) { return style(Style::Title, screenSizeOf(c)); }
TextStyle AppTypography::subTitle(const QWidget *c) { return style(Style::SubTitle, screenSizeOf(c)); }
TextStyle AppTypography::body(const QWidget *c) { return style(Style::Body, screenSizeOf(c)); }
TextStyle AppTypography::smallHint(const QWidget *c) { return style(Style::SmallHint, screenSizeOf(c)); }
TextStyle AppTypography::tinyHint(const QWidget *c) { return style(Style::TinyHint, screenSizeOf(c)); }
TextStyle AppTypography::bookTitle(const QWidget *c) { return style(Style::BookTitle, screenSizeOf(c)); }
TextStyle AppTypography::bookMeta(const QWidget *c) { return style(Style::BookMeta, screenSizeOf(c)); }
TextStyle AppTypography::sourceChip(const QWidget *c) { return style(Style::SourceChip, screenSizeOf(c)); }
TextStyle AppTypography::dialogLabel(const QWidget *c) { return style(Style::DialogLabel, screenSizeOf(c)); }
