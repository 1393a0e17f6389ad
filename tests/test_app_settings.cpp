// The settings store: defaults, values kept across a new instance (a restart), values out of
// range brought to the offered choices, and a damaged store falling back to the defaults.

#include "data/services/app_settings.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

// Builds AppSettings over a fresh temporary folder per test, with settings.json inside it as the
// store, and reads the outcome through values(), the changed signal and the captured console. The
// constructor does the loading, so tests that plant a file or capture output do it first. A
// restart is imitated by a second instance on the same folder, which can know earlier values only
// from the file.
class TestAppSettings : public QObject {
    Q_OBJECT
private slots:
    void defaultsWithoutStore();
    void persistsAcrossInstances();
    void outOfRangeValuesSnapToChoices();
    void damagedStoreFallsBackToDefaults_data();
    void damagedStoreFallsBackToDefaults();
    void unwritableStoreKeepsValuesForTheRun();
};

void TestAppSettings::defaultsWithoutStore()
{
    QTemporaryDir dir;
    zvtest::ConsoleCapture console;
    AppSettings settings(dir.path());
    QCOMPARE(settings.values(), AppSettings::Values());
    QCOMPARE(settings.values().cacheLimitBytes, qint64(2) * 1024 * 1024 * 1024);
    // Reading the defaults must not create the file, and a missing file is no error, so nothing is
    // printed.
    QVERIFY(!QFile::exists(settings.filePath()));
    QVERIFY2(!console.contains(QStringLiteral("Settings: ")), qPrintable(console.text()));
}

void TestAppSettings::persistsAcrossInstances()
{
    QTemporaryDir dir;
    AppSettings::Values chosen;
    chosen.continuousPlay = true;
    chosen.sleepTimerDefault = AppSettings::SleepTimer::minutes30;
    chosen.speed = 0.75;
    chosen.sentenceRepeat = 3;
    chosen.shadowingPause = true;
    chosen.cacheLimitBytes = qint64(5) * 1024 * 1024 * 1024;
    chosen.textScale = 2.0;
    {
        AppSettings settings(dir.path());
        QSignalSpy changed(&settings, &AppSettings::changed);
        QVERIFY(settings.setValues(chosen));
        QCOMPARE(changed.count(), 1);
        // The same values again change nothing.
        QVERIFY(settings.setValues(chosen));
        // The count stays at 1 although the second call also returned true: the result reports a
        // successful call, the signal an actual change.
        QCOMPARE(changed.count(), 1);
    }
    AppSettings again(dir.path());
    QCOMPARE(again.values(), chosen);

    // Every sleep timer choice round-trips through the store.
    for (auto timer : {AppSettings::SleepTimer::off, AppSettings::SleepTimer::endOfBook,
                       AppSettings::SleepTimer::minutes15, AppSettings::SleepTimer::minutes60}) {
        // Each timer differs from the one before, starting from minutes30, so every pass stores a
        // real change. The temporary instance reads while again is still alive, so setValues()
        // must have written the file before returning.
        chosen.sleepTimerDefault = timer;
        QVERIFY(again.setValues(chosen));
        QCOMPARE(AppSettings(dir.path()).values().sleepTimerDefault, timer);
    }
}

void TestAppSettings::outOfRangeValuesSnapToChoices()
{
    QTemporaryDir dir;
    {
        // The inner block closes the file, so its bytes are on disk before AppSettings reads them.
        QFile file(dir.filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"speed": 7, "sentenceRepeat": 4, "textScale": 1.25, "cacheLimitBytes": 10,
                       "sleepTimerDefault": "45", "continuousPlay": "yes"})");
    }
    zvtest::ConsoleCapture console;
    AppSettings settings(dir.path());
    QCOMPARE(settings.values().speed, 1.5);
    // 4 lies equally far from 3 and 5, so either neighbour is accepted.
    QVERIFY(settings.values().sentenceRepeat == 3 || settings.values().sentenceRepeat == 5);
    QCOMPARE(settings.values().textScale, 1.3);
    QCOMPARE(settings.values().cacheLimitBytes, qint64(100) * 1024 * 1024);
    // "45" is no offered timer and "yes" is no JSON boolean; both end at off and false, while the
    // numbers above move to a choice, such as 10 bytes to 100 MiB.
    QCOMPARE(settings.values().sleepTimerDefault, AppSettings::SleepTimer::off);
    QCOMPARE(settings.values().continuousPlay, false);

    // Written values are brought to the choices too.
    AppSettings::Values v = settings.values();
    v.speed = 0.8;
    v.textScale = -1;
    QVERIFY(settings.setValues(v));
    QCOMPARE(settings.values().speed, 0.75);
    QCOMPARE(settings.values().textScale, 0.0);
}

void TestAppSettings::damagedStoreFallsBackToDefaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("truncated") << QByteArray(R"({"speed": 1.25, "continuousPl)");
    QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
    // The length is explicit because the text starts with a zero byte, where a plain C string
    // would end: 3 bytes plus the 8 of " garbage" make 11.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 11);
    QTest::newRow("empty") << QByteArray();
}

void TestAppSettings::damagedStoreFallsBackToDefaults()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    zvtest::ConsoleCapture console;
    AppSettings settings(dir.path());
    QCOMPARE(settings.values(), AppSettings::Values());
    QVERIFY2(console.contains(QStringLiteral("Settings: ❌")) && console.contains(QStringLiteral("using the defaults")),
             qPrintable(console.text()));
    QCOMPARE(console.lines().filter(QStringLiteral("Settings: ")).size(), 1);
    // The damaged file is left alone until a change replaces it with a sound one.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Loading must not rewrite the file, so its bytes are compared exactly.
        QCOMPARE(file.readAll(), content);
    }
    AppSettings::Values v;
    // 1.25 is an offered speed and comes back unchanged, though as a text scale it becomes 1.3.
    v.speed = 1.25;
    QVERIFY(settings.setValues(v));
    QCOMPARE(AppSettings(dir.path()).values().speed, 1.25);
}

void TestAppSettings::unwritableStoreKeepsValuesForTheRun()
{
    QTemporaryDir dir;
    // A folder where the file should be: it cannot be written.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("settings.json")));
    zvtest::ConsoleCapture console;
    AppSettings settings(dir.path());
    AppSettings::Values v;
    v.sentenceRepeat = 5;
    // False reports the failed write, yet the new value still holds in memory.
    QVERIFY(!settings.setValues(v));
    QCOMPARE(settings.values().sentenceRepeat, 5);
    QVERIFY2(console.contains(QStringLiteral("cannot be written")), qPrintable(console.text()));
}

ZV_TEST_MAIN(TestAppSettings)
#include "test_app_settings.moc"
