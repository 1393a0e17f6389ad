/*
 * Turns named text styles into fonts and colours that suit the window's size, and keeps widgets up
 * to date as that size changes. A style is a base size times a scale, taken from the shorter side
 * of the window or from an override. Plain getters give the style for this moment; bind,
 * bindFitted and follow register the widget with one shared binder. The binder watches the
 * application's events and applies the bindings again on show, on window resize and on a new
 * override. Binding needs a running application object.
 */
#include "core/app_typography.h"

#include "core/app_theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QFont TextStyle::font() const
{
    QFont f(AppTheme::darkTheme().fontFamily);
    f.setFamilies(AppTheme::fontFamilies());
    // Rounded to whole pixels, 12 * 1.3 = 15.6 becoming 16, and held at 1 because Qt refuses a
    // pixel size of zero or less.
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
    // The shorter side decides, so turning the screen keeps the scale: 1920 x 1080 gives 1.6, 1280
    // x 800 gives 1.3 and 800 x 480 gives 1.0.
    const qreal shorter = qMin(screenSize.width(), screenSize.height());
    if (shorter >= 1000)
        return 1.6;
    if (shorter >= 600)
        return 1.3;
    return 1.0;
}

namespace {

// A window that has a size of its own: shown, or sized on purpose (a window never shown and
// never sized has the toolkit's default of 640 x 480, which says nothing about the screen).
bool hasOwnSize(const QWidget *window)
{
    return !window->size().isEmpty() && (window->isVisible() || window->testAttribute(Qt::WA_Resized));
}

// The application's main window: the largest visible window that is not a dialog or popup.
const QWidget *mainWindow()
{
    const QWidget *best = nullptr;
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || (w->windowType() != Qt::Window && w->windowType() != Qt::Widget))
            continue;
        // Compared by area. The result stays null while no suitable window is visible, as during
        // start-up.
        if (!best || w->width() * w->height() > best->width() * best->height())
            best = w;
    }
    return best;
}

} // namespace

QSizeF AppTypography::screenSizeOf(const QWidget *context)
{
    if (context) {
        // The loop below climbs through several layers: a menu over a dialog over the main window
        // ends at the main window. It stops at a dialog without a parent, which then counts by its
        // own size.
        const QWidget *window = context->window();
        // A dialog, sheet or menu is sized for the window it opens over.
        while (window && window->parentWidget()
               && (window->windowType() == Qt::Dialog || window->windowType() == Qt::Sheet
                   || window->windowType() == Qt::Popup || window->windowType() == Qt::Tool))
            window = window->parentWidget()->window();
        if (window && hasOwnSize(window))
            return window->size();
    }
    // Not yet in a window of its own size: size for the application's window.
    if (const QWidget *main = mainWindow(); main && main != context)
        return main->size();
    // Before any window is visible, the usable part of the screen (without panels) is the best
    // estimate.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry().size();
    // Without a screen, the shorter side of 600 gives the scale 1.3.
    return {800, 600};
}

TextStyle AppTypography::style(Style style, const QSizeF &screenSize)
{
    // An override above zero replaces the scale for each size of window. At 1.6 a title is 22 *
    // 1.6 = 35.2, drawn at 35 px.
    const qreal scale = scaleOverride() > 0 ? scaleOverride() : _scaleFor(screenSize);
    auto make = [scale](qreal base, int weight, QColor color) { return TextStyle{base * scale, weight, color}; };
    QColor grey70 = grey;
    grey70.setAlphaF(0.7f);
    QColor grey80 = grey;
    grey80.setAlphaF(0.8f);
    switch (style) {
    // An empty colour means the style has none of its own: resolvedColor gives white, while a
    // bound widget keeps its palette.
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
    // Reached just for a value outside the enum.
    return make(14, 400, {});
}

// This getter and those below are snapshots that do not follow a later resize. A null widget is
// measured by the application's main window.
TextStyle AppTypography::title(const QWidget *c) { return style(Style::Title, screenSizeOf(c)); }
TextStyle AppTypography::subTitle(const QWidget *c) { return style(Style::SubTitle, screenSizeOf(c)); }
TextStyle AppTypography::body(const QWidget *c) { return style(Style::Body, screenSizeOf(c)); }
TextStyle AppTypography::smallHint(const QWidget *c) { return style(Style::SmallHint, screenSizeOf(c)); }
TextStyle AppTypography::tinyHint(const QWidget *c) { return style(Style::TinyHint, screenSizeOf(c)); }
TextStyle AppTypography::bookTitle(const QWidget *c) { return style(Style::BookTitle, screenSizeOf(c)); }
TextStyle AppTypography::bookMeta(const QWidget *c) { return style(Style::BookMeta, screenSizeOf(c)); }
TextStyle AppTypography::sourceChip(const QWidget *c) { return style(Style::SourceChip, screenSizeOf(c)); }
TextStyle AppTypography::dialogLabel(const QWidget *c) { return style(Style::DialogLabel, screenSizeOf(c)); }

// ---------------------------------------------------------------------------------------------
// Styles bound to widgets

namespace {

// What to apply to one widget. The style itself is not stored, because it is worked out again from
// the window's size at each use.
struct Binding {
    std::optional<AppTypography::Style> style; // none: a widget that only follows
    // Changes on top of the style: the factor multiplies the size, and a negative weight or an
    // invalid colour leaves the style's own.
    AppTypography::Adjust adjust;
    // fitWidth > 0: shrunk until fitText fits.
    QString fitText;
    int fitWidth = 0;
};

// One application-wide watcher: screens are built before they have their window, so a style
// read in a constructor is for the wrong size; the watcher applies it again once the window is
// known and after every resize.
class TypographyBinder : public QObject {
public:
    static TypographyBinder &instance()
    {
        static TypographyBinder *binder = [] {
            auto *b = new TypographyBinder;
            // Parented to the application so it goes with it.
            b->setParent(QCoreApplication::instance());
            // A filter on the application object sees the events of the widgets before they do, so
            // no widget needs a filter of its own.
            QCoreApplication::instance()->installEventFilter(b);
            return b;
        }();
        return *binder;
    }

    void bind(QWidget *widget, Binding binding)
    {
        // Connected at the first binding alone; binding again just replaces the entry. The lambda
        // uses the pointer as a key and never follows it, as the widget is already half destroyed
        // by then.
        if (!_bindings.contains(widget))
            connect(widget, &QObject::destroyed, this, [this, widget] { _bindings.remove(widget); });
        _bindings.insert(widget, binding);
        apply(widget, binding);
    }

    std::optional<Binding> bindingOf(const QWidget *widget) const
    {
        // The cast is for the key type; the widget is not changed.
        const auto it = _bindings.constFind(const_cast<QWidget *>(widget));
        if (it == _bindings.constEnd())
            return std::nullopt;
        return *it;
    }

    static std::optional<TextStyle> styleFor(const QWidget *widget, const Binding &binding)
    {
        if (!binding.style)
            return std::nullopt;
        TextStyle style = AppTypography::style(*binding.style, AppTypography::screenSizeOf(widget));
        // The factor comes before the fitting, so the fitted size is the final one.
        style.fontSize *= binding.adjust.factor;
        if (binding.adjust.weight >= 0)
            style.weight = binding.adjust.weight;
        if (binding.adjust.color.isValid())
            style.color = binding.adjust.color;
        if (binding.fitWidth > 0) {
            // Whole pixels, as the font is made; never below 9 px even if the text still overflows.
            style.fontSize = std::max(9, qRound(style.fontSize));
            // Goes down one pixel at a time. A 14 px style at scale 1.3 starts at 18; if the text
            // first fits at 15, three steps are taken. fitWidth is in plain pixels and is not
            // scaled.
            while (style.fontSize > 9
                   && QFontMetrics(style.font()).horizontalAdvance(binding.fitText) > binding.fitWidth)
                style.fontSize -= 1;
        }
        return style;
    }

    static void apply(QWidget *widget, const Binding &binding)
    {
        const std::optional<TextStyle> style = styleFor(widget, binding);
        if (!style) {
            // A widget that just follows works out its own sizes, so it is asked for a new layout
            // and a repaint.
            widget->updateGeometry();
            widget->update();
            return;
        }
        const QFont font = style->font();
        // Set on a real difference alone: a new font can change the layout, and a window resized
        // by that would lead back here through applyAll.
        if (widget->font() != font)
            widget->setFont(font);
        if (style->color.isValid()) {
            QPalette palette = widget->palette();
            const QColor color = style->resolvedColor();
            if (palette.color(QPalette::WindowText) != color) {
                // Labels, buttons and input fields take their text colour from different roles, so
                // the three are set together.
                for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
                    palette.setColor(role, color);
                widget->setPalette(palette);
            }
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show: {
            if (!watched->isWidgetType())
                break;
            auto *widget = static_cast<QWidget *>(watched);
            const auto it = _bindings.constFind(widget);
            // When a widget is shown its window is known, which it may not have been when it was
            // bound.
            if (it != _bindings.constEnd())
                apply(widget, *it);
            break;
        }
        case QEvent::Resize:
            // Resizing a child does not change the scale, so just windows count; one resize
            // refreshes the bindings of all windows.
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
                applyAll();
            break;
        default:
            break;
        }
        // The filter just watches; returning true would keep the event from the widget.
        return false;
    }

public:
    void applyAll()
    {
        // Applying a style can run other code that binds or destroys widgets, so the loop walks a
        // copy, which QHash shares until one side changes. The check below skips widgets that have
        // gone since.
        const auto snapshot = _bindings;
        for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it)
            if (_bindings.contains(it.key()))
                apply(it.key(), it.value());
    }

private:
    QHash<QWidget *, Binding> _bindings;
};

// Zero means no override.
qreal gScaleOverride = 0;

} // namespace

qreal AppTypography::scaleOverride()
{
    return gScaleOverride;
}

void AppTypography::setScaleOverride(qreal scale)
{
    scale = scale > 0 ? scale : 0;
    // qFuzzyCompare is unreliable when one value is zero, the usual state here, so both are moved
    // up by 1.
    if (qFuzzyCompare(scale + 1, gScaleOverride + 1))
        return;
    gScaleOverride = scale;
    // Before the application exists the value is just kept; styles read later pick it up.
    if (QCoreApplication::instance())
        TypographyBinder::instance().applyAll();
}

void AppTypography::bind(QWidget *widget, Style style, Adjust adjust)
{
    // The fit width of 0 switches the shrinking off.
    if (widget)
        TypographyBinder::instance().bind(widget, Binding{style, adjust, {}, 0});
}

void AppTypography::bindFitted(QWidget *widget, Style style, const QString &fitText, int fitWidth)
{
    if (widget)
        TypographyBinder::instance().bind(widget, Binding{style, {}, fitText, fitWidth});
}

void AppTypography::follow(QWidget *widget)
{
    if (widget)
        TypographyBinder::instance().bind(widget, Binding{std::nullopt, {}, {}, 0});
}

std::optional<TextStyle> AppTypography::boundStyle(const QWidget *widget)
{
    // Worked out for the window's present size, so it can differ from an earlier answer. Empty for
    // a widget that is not bound or just follows.
    const std::optional<Binding> binding = TypographyBinder::instance().bindingOf(widget);
    return binding ? TypographyBinder::styleFor(widget, *binding) : std::nullopt;
}
