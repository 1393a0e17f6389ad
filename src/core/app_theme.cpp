/*
 * Builds the dark look once and puts it on the whole application. The colours are chosen first,
 * then fill both a palette and a style sheet, so the two agree where they share a colour. Text
 * sizes of single widgets are not decided here; apply sets just the default font that widgets
 * start with.
 */
#include "core/app_theme.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

static ThemeData buildDarkTheme()
{
    ThemeData t;
    // Colours are written as alpha, red, green, blue. This QColor constructor ignores the alpha
    // byte and makes them opaque.
    t.primary = QColor(0xFF3B82F6u);
    t.secondary = QColor(0xFF60A5FAu);
    t.scaffoldBackground = QColor(0xFF050816u);
    t.cardColor = QColor(0xFF0F172Au);
    t.cardRadius = 16;
    t.fontFamily = QStringLiteral("Roboto");
    t.onSurface = QColor(0xFFE6E6E6u);

    QPalette p;
    const QColor text(0xFFFFFFFFu);
    const QColor disabled(0xFF6B7280u);
    p.setColor(QPalette::Window, t.scaffoldBackground);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, t.cardColor);
    p.setColor(QPalette::AlternateBase, QColor(0xFF111C33u));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xFF9E9E9Eu));
    p.setColor(QPalette::Button, t.cardColor);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xFFFF5252u));
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, t.secondary);
    p.setColor(QPalette::ToolTipBase, t.cardColor);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(0xFF1E293Bu));
    p.setColor(QPalette::Midlight, QColor(0xFF172036u));
    p.setColor(QPalette::Mid, QColor(0xFF334155u));
    p.setColor(QPalette::Dark, QColor(0xFF020409u));
    p.setColor(QPalette::Shadow, QColor(0xFF000000u));
    // The calls above set a role for every colour group, the disabled one included, so the grey
    // for disabled text has to come after them or it would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    t.palette = p;

    // The rules name no font: a style sheet font would win over the fonts that widgets are given
    // one by one. %1 is the window background, %2 the card colour, %3 the card radius and %4 the
    // accent.
    t.styleSheet = QStringLiteral(
                       "QWidget#zvScaffold { background: %1; }"
                       "QFrame[card=\"true\"] { background: %2; border: none; border-radius: %3px; }"
                       "QDialog { background: %2; }"
                       "QMenu { background: %2; color: white; border: 1px solid #1E293B; }"
                       "QMenu::item:selected { background: %4; }"
                       "QComboBox { background: #111C33; color: white; border: 1px solid #334155; "
                       "border-radius: 6px; padding: 6px 8px; }"
                       "QComboBox:focus { border: 2px solid %4; background: #16264A; }"
                       "QComboBox QAbstractItemView { background: %2; color: white; "
                       "selection-background-color: %4; }"
                       "QLineEdit { background: #111C33; color: white; border: 1px solid #334155; "
                       "border-radius: 6px; padding: 6px 8px; selection-background-color: %4; }"
                       "QLineEdit:focus { border: 2px solid %4; }"
                       "QPushButton { background: #1E293B; color: white; border: none; "
                       "border-radius: 8px; padding: 8px 16px; }"
                       "QPushButton:focus { border: 2px solid %4; }"
                       "QScrollArea { background: transparent; border: none; }")
                       .arg(t.scaffoldBackground.name(), t.cardColor.name())
                       .arg(int(t.cardRadius))
                       .arg(t.primary.name());
    // The arg calls above depend on their order, as each fills the lowest numbers still open: the
    // two colours take %1 and %2, the radius turns %3px into 16px, and the accent takes each %4.
    return t;
}

const ThemeData &AppTheme::darkTheme()
{
    // Built on the first call and shared afterwards; the reference stays valid until the program
    // ends.
    static const ThemeData theme = buildDarkTheme();
    return theme;
}

QStringList AppTheme::fontFamilies()
{
    return {darkTheme().fontFamily, QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Symbola"), QStringLiteral("sans-serif")};
}

void AppTheme::apply(QApplication &app)
{
    const ThemeData &t = darkTheme();
    // The style goes in before the palette, so that the palette is laid over it. QApplication
    // takes ownership of the style; when it cannot be created, the present one stays.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setPalette(t.palette);
    QFont font(t.fontFamily);
    // Chinese texts and symbols fall back to faces that have them instead of boxes.
    font.setFamilies(fontFamilies());
    // In pixels, so the size does not follow the screen's DPI setting.
    font.setPixelSize(16);
    app.setFont(font);
    app.setStyleSheet(t.styleSheet);
}
