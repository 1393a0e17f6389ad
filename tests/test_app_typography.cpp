/*
 * Pins down the look of the application's text: size, weight and colour per style, the dark
 * theme's values and the fonts needed to draw them. Sizes are asked for in two ways, with an
 * explicit screen size and through a widget whose window supplies it. The font tests tie the
 * symbol list to the theme's families: a symbol must be in a face that is really installed, and
 * drawing it must give pixels unlike the missing-glyph box. Their result therefore depends on the
 * fonts the running machine offers.
 */
#include "support/test_support.h"

#include "core/app_theme.h"
#include "core/app_symbols.h"
#include "core/app_typography.h"
#include "data/services/smb_client.h"
#include "data/services/webdav_client.h"

#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <QLabel>

using Style = AppTypography::Style;

class TestAppTypography : public QObject {
    Q_OBJECT
private slots:
    void sizes_data()
    {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<int>("style");
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("weight");
        // The shorter sides 720, 2160 and 599 fall into three bands: Title comes out at 28.6, 35.2
        // and 22.0, which is 22 times 1.3, 1.6 and 1.0.
        const QSizeF hd(1280, 720), uhd(3840, 2160), small(800, 599);
        QTest::newRow("720p title") << hd << int(Style::Title) << 28.6 << 700;
        QTest::newRow("720p body") << hd << int(Style::Body) << 20.8 << 400;
        QTest::newRow("720p smallHint") << hd << int(Style::SmallHint) << 15.6 << 500;
        QTest::newRow("4k title") << uhd << int(Style::Title) << 35.2 << 700;
        QTest::newRow("4k bookMeta") << uhd << int(Style::BookMeta) << 16.0 << 400;
        QTest::newRow("800x599 title") << small << int(Style::Title) << 22.0 << 700;
        QTest::newRow("800x599 tinyHint") << small << int(Style::TinyHint) << 10.0 << 400;
        QTest::newRow("800x599 sourceChip") << small << int(Style::SourceChip) << 13.0 << 400;
        // Both limits belong to the band above them: 600 gives Body the same 20.8 as 720 does, and
        // 1000 gives 25.6, which is 16 times 1.6.
        QTest::newRow("shorter side exactly 600") << QSizeF(900, 600) << int(Style::Body) << 20.8 << 400;
        QTest::newRow("shorter side exactly 1000") << QSizeF(1000, 1400) << int(Style::Body) << 25.6 << 400;
        QTest::newRow("upright uses the width") << QSizeF(1080, 1920) << int(Style::DialogLabel) << 22.4 << 400;
        QTest::newRow("bookTitle medium") << hd << int(Style::BookTitle) << 15.6 << 500;
        QTest::newRow("subTitle") << hd << int(Style::SubTitle) << 18.2 << 400;
    }
    void sizes()
    {
        QFETCH(QSizeF, screen);
        QFETCH(int, style);
        QFETCH(double, size);
        QFETCH(int, weight);
        const TextStyle s = AppTypography::style(Style(style), screen);
        // Decimal sizes such as 28.6 have no exact double, so a tiny difference from the literal
        // is allowed.
        QVERIFY2(qAbs(s.fontSize - size) < 1e-9, qPrintable(QString::number(s.fontSize)));
        QCOMPARE(s.weight, weight);
    }

    void greysAndDefaults()
    {
        const QSizeF hd(1280, 720);
        QCOMPARE(AppTypography::style(Style::SubTitle, hd).color, QColor(0xFF9E9E9Eu));
        // The tolerance leaves room for alpha held in 8 bits, where one step is 1/255, about
        // 0.004.
        QVERIFY(qAbs(AppTypography::style(Style::TinyHint, hd).color.alphaF() - 0.7) < 0.01);
        QVERIFY(qAbs(AppTypography::style(Style::BookMeta, hd).color.alphaF() - 0.8) < 0.01);
        QVERIFY(!AppTypography::style(Style::Title, hd).color.isValid()); // theme default
    }

    void followsTheWindowSize()
    {
        QWidget window;
        // The label is never sized itself. Its style has to come from the enclosing window and be
        // worked out on each call, since the same label gives 22.0 first and 28.6 after the
        // resize.
        auto *label = new QLabel(&window);
        window.resize(800, 599);
        QCOMPARE(AppTypography::title(label).fontSize, 22.0);
        window.resize(1280, 720);
        QVERIFY(qAbs(AppTypography::title(label).fontSize - 28.6) < 1e-9);
    }

    void darkTheme()
    {
        const ThemeData &t = AppTheme::darkTheme();
        QCOMPARE(t.primary, QColor(0xFF3B82F6u));
        QCOMPARE(t.secondary, QColor(0xFF60A5FAu));
        QCOMPARE(t.scaffoldBackground, QColor(0xFF050816u));
        QCOMPARE(t.cardColor, QColor(0xFF0F172Au));
        QCOMPARE(t.cardRadius, 16.0);
        QCOMPARE(t.fontFamily, QStringLiteral("Roboto"));
        // The palette repeats scaffoldBackground, so a change of that colour has to reach both.
        QCOMPARE(t.palette.color(QPalette::Window), QColor(0xFF050816u));
    }

    void fontsInstalled()
    {
        // Chinese texts need a CJK face and the theme needs Roboto, or they render as boxes.
        const QFont roboto(QStringLiteral("Roboto"));
        // QFont keeps the name it was asked for; QFontInfo tells which family was really matched.
        QCOMPARE(QFontInfo(roboto).family(), QStringLiteral("Roboto"));
        QFont cjk(QStringLiteral("WenQuanYi Micro Hei"));
        QFontMetrics cjkMetrics(cjk);
        QVERIFY(cjkMetrics.inFontUcs4(QChar(0x4E66).unicode()));
    }

    // Every symbol the screens show as text has a face among those the application draws
    // with, and comes out as that glyph, not as the empty box of a missing one.
    void symbolsAreCoveredByALoadedFace_data()
    {
        QTest::addColumn<QString>("symbol");
        QStringList symbols = AppSymbols::all();
        // The marks at the head of the error tiles' titles.
        symbols << SmbClient::errorTitle.left(1) << WebDavClient::errorTitle.left(1);
        // Rows are named after the first code point, padded to four hex digits. Reading it through
        // toUcs4 keeps a surrogate pair together as one symbol.
        for (const QString &symbol : symbols)
            QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(symbol.toUcs4().value(0), 4, 16, QLatin1Char('0'))))
                << symbol;
    }
    void symbolsAreCoveredByALoadedFace()
    {
        QFETCH(QString, symbol);
        const char32_t code = symbol.toUcs4().value(0);
        QString covering;
        for (const QString &family : AppTheme::fontFamilies()) {
            QFont font(family);
            font.setPixelSize(48);
            if (QFontInfo(font).family() != family)
                continue; // not installed: a family the system stands in for covers nothing
            // QRawFont looks at one physical face. Font metrics or a painter could fall back to
            // another family and hide that this one lacks the glyph.
            if (QRawFont::fromFont(font).supportsCharacter(uint(code))) {
                covering = family;
                break;
            }
        }
        QVERIFY2(!covering.isEmpty(), qPrintable(QStringLiteral("no face of %1 has the symbol")
                                                     .arg(AppTheme::fontFamilies().join(QStringLiteral(", ")))));

        // Drawn with a text style, it differs from a character no face has (the empty box).
        auto draw = [](const QString &text) {
            QImage image(64, 64, QImage::Format_ARGB32);
            image.fill(Qt::black);
            QPainter p(&image);
            TextStyle style = AppTypography::style(Style::Title, QSizeF(3840, 2160));
            p.setFont(style.font());
            p.setPen(Qt::white);
            p.drawText(image.rect(), Qt::AlignCenter, text);
            return image;
        };
        const QImage drawn = draw(symbol);
        QVERIFY(drawn != draw(QString(QChar(0xE777)))); // private use: a box everywhere
        // An empty picture would also differ from the box, so a symbol that leaves no pixels has
        // to be caught separately.
        QVERIFY(drawn != draw(QString()));
    }
};

ZV_TEST_MAIN(TestAppTypography)
#include "test_app_typography.moc"
