#include "support/test_support.h"

#include "core/app_theme.h"
#include "core/app_typography.h"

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
        const QSizeF hd(1280, 720), uhd(3840, 2160), small(800, 599);
        QTest::newRow("720p title") << hd << int(Style::Title) << 28.6 << 700;
        QTest::newRow("720p body") << hd << int(Style::Body) << 20.8 << 400;
        QTest::newRow("720p smallHint") << hd << int(Style::SmallHint) << 15.6 << 500;
        QTest::newRow("4k title") << uhd << int(Style::Title) << 35.2 << 700;
        QTest::newRow("4k bookMeta") << uhd << int(Style::BookMeta) << 16.0 << 400;
        QTest::newRow("800x599 title") << small << int(Style::Title) << 22.0 << 700;
        QTest::newRow("800x599 tinyHint") << small << int(Style::TinyHint) << 10.0 << 400;
        QTest::newRow("800x599 sourceChip") << small << int(Style::SourceChip) << 13.0 << 400;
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
        QVERIFY2(qAbs(s.fontSize - size) < 1e-9, qPrintable(QString::number(s.fontSize)));
        QCOMPARE(s.weight, weight);
    }

    void greysAndDefaults()
    {
        const QSizeF hd(1280, 720);
        QCOMPARE(AppTypography::style(Style::SubTitle, hd).color, QColor(0xFF9E9E9Eu));
        QVERIFY(qAbs(AppTypography::style(Style::TinyHint, hd).color.alphaF() - 0.7) < 0.01);
        QVERIFY(qAbs(AppTypography::style(Style::BookMeta, hd).color.alphaF() - 0.8) < 0.01);
        QVERIFY(!AppTypography::style(Style::Title, hd).color.isValid()); // theme default
    }

    void followsTheWindowSize()
    {
        QWidget window;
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
        QCOMPARE(t.palette.color(QPalette::Window), QColor(0xFF050816u));
    }

    void fontsInstalled()
    {
        // Chinese texts need a CJK face and the theme needs Roboto, or they render as boxes.
        const QFont roboto(QStringLiteral("Roboto"));
        QCOMPARE(QFontInfo(roboto).family(), QStringLiteral("Roboto"));
        QFont cjk(QStringLiteral("WenQuanYi Micro Hei"));
        QFontMetrics cjkMetrics(cjk);
        QVERIFY(cjkMetrics.inFontUcs4(QChar(0x4E66).unicode()));
    }
};

ZV_TEST_MAIN(TestAppTypography)
#include "test_app_typography.moc"
