// A test-sized run of the seeded random inputs for the analysis's readers (bench/ runs millions).
#include "support/analysis_fuzz.h"
#include "support/test_support.h"

// Each data row names a reader by index and a number of inputs. The check runs that reader's
// function once per seed and judges the returned report: no failure text, all inputs used, enough
// of them accepted.
class TestAudioAnalysisFuzz : public QObject {
    Q_OBJECT

private slots:
    void readersAgreeWithTheRules_data()
    {
        QTest::addColumn<int>("target");
        // Inputs per seed, so 5000 means 10000 in all, with more than 250 accepted for each seed.
        QTest::addColumn<qint64>("count");
        QTest::newRow("silencedetect lines") << 0 << qint64(5000);
        QTest::newRow("WAV") << 1 << qint64(2000);
        QTest::newRow("sentences file") << 2 << qint64(5000);
        QTest::newRow("wave file") << 3 << qint64(5000);
    }
    void readersAgreeWithTheRules()
    {
        QFETCH(int, target);
        QFETCH(qint64, count);
        using Run = zvtest::fuzz::Report (*)(quint64, qint64);
        // Indexed by the "target" column: the order here must stay that of the rows, 0 to 3.
        const Run runs[] = {zvtest::fuzz::silenceParser, zvtest::fuzz::wavReader, zvtest::fuzz::sentencesReader,
                            zvtest::fuzz::waveReader};
        for (quint64 seed : {quint64(1), quint64(20261215)}) {
            const zvtest::fuzz::Report report = runs[target](seed, count);
            QVERIFY2(report.failure.isEmpty(), qPrintable(report.failure));
            QCOMPARE(report.inputs, count);
            // The generators reach the readers' success paths, not only their refusals.
            QVERIFY(report.accepted > count / 20);
        }
        QVERIFY2(zvtest::fuzz::peakRssMb() < 400, qPrintable(QString::number(zvtest::fuzz::peakRssMb())));
    }
};

ZV_TEST_MAIN(TestAudioAnalysisFuzz)
#include "test_audio_analysis_fuzz.moc"
