// The settings screen with the remote only: ⚙ in the home header opens it, Up / Down move
// between the rows, Left / Right and OK change a row, Back closes it; every change is stored
// at once and read back after a restart, and the text size applies to every bound text.

#include "support/home_window.h"
#include "support/test_support.h"

#include "app_services.h"
#include "core/app_typography.h"
#include "core/route_names.h"
#include "data/services/app_settings.h"
#include "pages/settings_page.h"
#include "widgets/navigator.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>

class TestSettingsPage : public QObject {
    Q_OBJECT
private slots:
    void gearOpensSettings()
    {
        zvtest::HomeWindow window(QSize(1280, 720));
        QVERIFY(window.exposed());
        QWidget *gear = nullptr;
        for (QWidget *b : window.home()->headerButtons())
            if (b->toolTip() == QStringLiteral("设置"))
                gear = b;
        QVERIFY(gear);
        gear->setFocus();
        QTRY_VERIFY(gear->hasFocus());
        zvtest::press(Qt::Key_Return);
        QTRY_COMPARE(window.navigator()->routes().size(), 2);
        QCOMPARE(window.navigator()->currentRoute()->name(), AppRoutes::settings);
    }

    void remoteChangesEveryRowAndTheyPersist()
    {
        // The application's own services: their settings store and the text size they apply.
        AppServices services(nullptr);
        AppSettings *settings = services.settings();
        QVERIFY(settings->setValues(AppSettings::Values()));
        QCOMPARE(AppTypography::scaleOverride(), 0.0);

        QStackedWidget stack;
        RouteObserver observer;
        Navigator navigator(&stack,
                            {{AppRoutes::home, [] { return new RoutePage; }},
                             {AppRoutes::settings, [settings] { return new SettingsPage(settings); }}},
                            &observer);
        QCoro::Task<QVariant> home = navigator.push(AppRoutes::home);
        stack.resize(1280, 720);
        stack.show();
        stack.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&stack));
        QCoro::Task<QVariant> opened = navigator.push(AppRoutes::settings);
        auto *page = qobject_cast<SettingsPage *>(navigator.currentRoute()->page());
        QVERIFY(page);
        QCOMPARE(page->rowCount(), 7);
        QTRY_COMPARE(page->focusedRow(), 0);
        auto *title = page->findChild<QLabel *>(QStringLiteral("zvSettingsTitle"));
        const qreal titleSizeBefore = title->font().pixelSize() > 0 ? title->font().pixelSize() : title->font().pointSizeF();

        using Key = Qt::Key;
        const QList<QList<Key>> keysPerRow{
            {Qt::Key_Right},                              // continuous play: on
            {Qt::Key_Right, Qt::Key_Right},               // sleep timer: 15 minutes
            {Qt::Key_Left},                               // speed: 0.9
            {Qt::Key_Return, Qt::Key_Return},             // repeat: ×3
            {Qt::Key_Return},                             // shadowing pause: on
            {Qt::Key_Right},                              // cache: 5 GB
            {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right} // text: 1.6×
        };
        for (int row = 0; row < keysPerRow.size(); ++row) {
            QCOMPARE(page->focusedRow(), row);
            for (Key k : keysPerRow[row])
                zvtest::press(k);
            zvtest::press(Qt::Key_Down);
        }
        // Down on the last row stays there; Left at the first choice stays there.
        QCOMPARE(page->focusedRow(), 6);
        AppSettings::Values expected;
        expected.continuousPlay = true;
        expected.sleepTimerDefault = AppSettings::SleepTimer::minutes15;
        expected.speed = 0.9;
        expected.sentenceRepeat = 3;
        expected.shadowingPause = true;
        expected.cacheLimitBytes = qint64(5) * 1024 * 1024 * 1024;
        expected.textScale = 1.6;
        QCOMPARE(settings->values(), expected);
        QCOMPARE(page->row(2)->valueText(), QStringLiteral("0.9×"));
        QCOMPARE(page->row(3)->valueText(), QStringLiteral("×3"));
        QCOMPARE(page->row(6)->valueText(), QStringLiteral("1.6×"));

        // The text size applies to every bound text at once: 22 × 1.6 for the title.
        QCOMPARE(AppTypography::scaleOverride(), 1.6);
        QCOMPARE(AppTypography::boundStyle(title)->fontSize, 22 * 1.6);
        QVERIFY(titleSizeBefore > 0);

        // OK goes round: the text size back to automatic after the last choice.
        zvtest::press(Qt::Key_Right);
        zvtest::press(Qt::Key_Right);
        zvtest::press(Qt::Key_Right); // stays at 2.4× (the end)
        QCOMPARE(settings->values().textScale, 2.4);
        zvtest::press(Qt::Key_Return);
        QCOMPARE(settings->values().textScale, 0.0);
        QCOMPARE(AppTypography::scaleOverride(), 0.0);
        QCOMPARE(AppTypography::boundStyle(title)->fontSize, 22 * 1.3); // 1280 × 720: automatic 1.3

        // Up goes back through the rows.
        for (int i = 0; i < 10; ++i)
            zvtest::press(Qt::Key_Up);
        QCOMPARE(page->focusedRow(), 0);
        zvtest::press(Qt::Key_Left);
        QCOMPARE(settings->values().continuousPlay, false);

        // A restart reads what was stored.
        AppSettings restarted(QFileInfo(settings->filePath()).absolutePath());
        expected.continuousPlay = false;
        expected.textScale = 0.0;
        QCOMPARE(restarted.values(), expected);

        // Back closes the screen.
        zvtest::press(Qt::Key_Escape);
        QTRY_COMPARE(navigator.routes().size(), 1);
    }
};

ZV_TEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
