// The analysis's own logic: sentences from silences, silencedetect lines, the peak reduction in
// both variants, the streaming WAV reader and the records read back from the analysis files.
#include "support/test_support.h"

#include "data/models/audio_analysis.h"
#include "data/services/audio_analysis_service.h"
#include "data/services/peak_reducer.h"
#include "data/services/wav_peak_reader.h"
#include "utils/app_error.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using Seg = AudioAnalysisService::SentenceSeg;
using Sil = AudioAnalysisService::SilenceSeg;
using Doubles = QList<double>;

// QVariant carries the values of a data row, so these types must be known to the meta type system
// before they can be columns.
Q_DECLARE_METATYPE(QList<AudioAnalysisService::SentenceSeg>)
Q_DECLARE_METATYPE(QList<AudioAnalysisService::SilenceSeg>)
Q_DECLARE_METATYPE(PeakVariant)

namespace {

// Exact comparison: QCOMPARE on doubles is fuzzy.
bool sameDoubles(const Doubles &a, const Doubles &b, QString *why = nullptr)
{
    if (a.size() != b.size()) {
        if (why)
            *why = QStringLiteral("size %1 != %2").arg(a.size()).arg(b.size());
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while two NaNs
        // with the same bits count as equal.
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
            // 17 significant digits tell any two different finite doubles apart, so the message
            // shows even a difference in the last bit.
            if (why)
                *why = QStringLiteral("[%1]: %2 != %3").arg(i).arg(a[i], 0, 'g', 17).arg(b[i], 0, 'g', 17);
            return false;
        }
    }
    return true;
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would run on. The do-while makes it one
// statement that takes a semicolon.
#define COMPARE_EXACT(actual, expected)                                                            \
    do {                                                                                           \
        QString why_;                                                                              \
        QVERIFY2(sameDoubles(actual, expected, &why_), qPrintable(why_));                         \
    } while (false)

QString describe(const QList<Seg> &segs)
{
    QStringList parts;
    // With 17 digits a boundary of 2.3 prints as 2.2999999999999998, which shows why a segment
    // falls just short of a limit.
    for (const Seg &s : segs)
        parts << QStringLiteral("(%1-%2)").arg(s.start, 0, 'g', 17).arg(s.end, 0, 'g', 17);
    return parts.join(QLatin1Char(' '));
}

// The interpolation of both variants, written out here from its definition.
Doubles interpolate(const Doubles &v, bool stepFromLower)
{
    // The list must hold at least one value: with n = 0 the last branch below would read index -1.
    // Callers pass lists that are not empty.
    const qsizetype n = v.size();
    if (n == 1)
        return Doubles(800, v[0]);
    Doubles out;
    for (int i = 0; i < 800; ++i) {
        // 800 points span the list from end to end in 799 steps. With n = 500, point 1 lies at 499
        // / 799, about 0.6245, between values 0 and 1, and point 799 at exactly 499. With n = 800,
        // x equals i and the values come out unchanged.
        const double x = double((n - 1) * i) / 799;
        const qsizetype b = qsizetype(std::floor(x));
        const double t = x - double(b);
        // Both forms describe the same line but round differently, and the results are compared
        // bit by bit, so they must not be merged. The last value has no right neighbour and is
        // taken as it is.
        if (b < n - 1)
            out << (stepFromLower ? v[b] + (v[b + 1] - v[b]) * t : v[b] * (1 - t) + v[b + 1] * t);
        else
            out << v[n - 1];
    }
    return out;
}

Doubles bucketMaxima(const Doubles &s, bool finiteOnly)
{
    const qsizetype n = s.size();
    // Rounded up, so there are at most 800 buckets: 801 samples give k = 2 and 401 buckets, 1601
    // give k = 3 and 534. For n = 0, k is 0, but the loop below does not start.
    const qsizetype k = (n + 799) / 800;
    Doubles out;
    for (qsizetype start = 0; start < n; start += k) {
        // Starting at 0 suits magnitudes, which are not negative. NaN fails the comparison in
        // either mode, so a bucket holding nothing else yields 0; finiteOnly matters for infinity.
        double m = 0;
        for (qsizetype i = start; i < std::min(start + k, n); ++i)
            if ((!finiteOnly || std::isfinite(s[i])) && s[i] > m)
                m = s[i];
        out << m;
    }
    return out;
}

Doubles randomSamples(qsizetype n, quint32 seed)
{
    // A fixed seed makes the same samples on every run, so a failure can be repeated. The values
    // lie in the range from 0 up to but not including 1.
    QRandomGenerator rng(seed);
    Doubles out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out << rng.generateDouble();
    return out;
}

QByteArray le16(qint16 v)
{
    QByteArray b(2, Qt::Uninitialized);
    // Going through quint16 makes the shift work on plain bits for negative samples: -16384 is
    // 0xC000 and gives the bytes 00 C0.
    b[0] = char(quint16(v) & 0xFF);
    b[1] = char(quint16(v) >> 8);
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b;
    // Lowest byte first, as RIFF wants it: 8000 is 0x1F40 and gives 40 1F 00 00.
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
    return b;
}

// A mono 16-bit 8000 Hz WAV: the canonical 44-byte header, or ffmpeg's with a LIST chunk.
QByteArray wavFile(const QList<qint16> &samples, bool withList)
{
    QByteArray data;
    for (qint16 s : samples)
        data += le16(s);
    // The fields in order: PCM, one channel, 8000 samples a second, 16000 bytes a second, 2 bytes
    // a frame, 16 bits a sample. The rate in bytes is 8000 times 2, so the numbers must change
    // together.
    QByteArray fmt = QByteArray("fmt ") + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    // The chunk's 26 bytes are INFO, ISFT and a length of 4 bytes each, plus 14 of text: 13
    // characters and the closing zero. With its own 8-byte head it moves the samples from offset
    // 44 to 78.
    QByteArray list;
    if (withList)
        list = QByteArray("LIST") + le32(26) + QByteArray("INFOISFT") + le32(14) + QByteArray("Lavf59.27.100", 14);
    QByteArray body = QByteArray("WAVE") + fmt + list + QByteArray("data") + le32(quint32(data.size())) + data;
    // The RIFF length counts what follows the length field itself, so it is 8 less than the file:
    // 36 for a canonical header without samples.
    return QByteArray("RIFF") + le32(quint32(body.size())) + body;
}

WavPeakReader::Result readWav(const QByteArray &bytes, PeakVariant variant = PeakVariant::analysis)
{
    QBuffer buffer;
    // The data must be set before opening, since QBuffer ignores setData while it is open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader is told the true length here; the test of a file that ends early calls it
    // directly with a larger one.
    return WavPeakReader::read(buffer, bytes.size(), variant);
}

} // namespace

// Slots ending in _data fill a table, and the slot of the same name without that ending runs once
// for each row. Peak results are compared bit by bit with the helpers above, which work on whole
// lists, so a change in the order of the arithmetic shows up even where the values look alike.
class TestAudioAnalysis : public QObject {
    Q_OBJECT

private slots:
    // --- sentences from silences --------------------------------------------------------------

    void speechSegmentsLieBetweenSilences_data()
    {
        QTest::addColumn<QList<Sil>>("silences");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QList<Seg>>("expected");
        // Sentences are the gaps that remain: 1.2 to 3.0, 3.2 to 5.0, and from the last silence's
        // end to the duration, 5.1 to 6.0. Nothing precedes the silence at 0.
        const QList<Sil> three{{0.0, 1.2}, {3.0, 3.2}, {5.0, 5.1}};
        const QList<Seg> threeSentences{{1.2, 3.0}, {3.2, 5.0}, {5.1, 6.0}};
        QTest::newRow("silence at 0: no sentence from 0") << three << 6.0 << threeSentences;
        QTest::newRow("reported out of order") << QList<Sil>{{5.0, 5.1}, {0.0, 1.2}, {3.0, 3.2}} << 6.0
                                               << threeSentences;
        QTest::newRow("speech before the first silence")
            << QList<Sil>{{1.0, 2.0}} << 3.0 << QList<Seg>{{0.0, 1.0}, {2.0, 3.0}};
        // Without silences the whole audio is one sentence, and the minimum length of 0.3 s met by
        // the rows below does not apply.
        QTest::newRow("no silences: the whole audio, however short") << QList<Sil>{} << 0.1 << QList<Seg>{{0.0, 0.1}};
        QTest::newRow("gap of exactly 0.05 s is no speech")
            << QList<Sil>{{0.0, 1.0}, {1.05, 2.0}} << 2.0 << QList<Seg>{};
        QTest::newRow("first silence at exactly 0.05 s") << QList<Sil>{{0.05, 1.0}} << 1.0 << QList<Seg>{};
        QTest::newRow("end exactly 0.05 s before the duration") << QList<Sil>{{0.0, 1.0}} << 1.05 << QList<Seg>{};
        // A gap must reach 0.3 s to become a sentence: 0.5 s does, the 0.25 s of the next row does
        // not.
        QTest::newRow("2.0-2.5 survives") << QList<Sil>{{0.0, 2.0}, {2.5, 3.0}} << 3.0 << QList<Seg>{{2.0, 2.5}};
        QTest::newRow("2.0-2.25 is dropped") << QList<Sil>{{0.0, 2.0}, {2.25, 3.0}} << 3.0 << QList<Seg>{};
        // 2.3 - 2.0 is 0.29999999999999982 in doubles, 1.3 - 1.0 is 0.30000000000000004.
        QTest::newRow("2.0-2.3 is just short of 0.3") << QList<Sil>{{0.0, 2.0}, {2.3, 3.0}} << 3.0 << QList<Seg>{};
        QTest::newRow("1.0-1.3 is just 0.3") << QList<Sil>{{0.0, 1.0}, {1.3, 3.0}} << 3.0 << QList<Seg>{{1.0, 1.3}};
        // The gaps of 0.2, 0.1 and about 0.05 s are all dropped, and the result stays empty: the
        // whole-audio answer is for input without silences only.
        QTest::newRow("only short gaps: no sentences")
            << QList<Sil>{{0.0, 1.0}, {1.2, 2.0}, {2.1, 2.95}} << 3.0 << QList<Seg>{};
        // The second silence begins at 0.4, before the first one ends at 0.5, so no speech lies
        // between them. The tail runs from 3.0 to 4.0.
        QTest::newRow("tail after the last silence is measured from its end")
            << QList<Sil>{{0.0, 0.5}, {0.4, 3.0}} << 4.0 << QList<Seg>{{3.0, 4.0}};
    }
    void speechSegmentsLieBetweenSilences()
    {
        QFETCH(QList<Sil>, silences);
        QFETCH(double, duration);
        QFETCH(QList<Seg>, expected);
        const QList<Seg> got = AudioAnalysisService::_buildSpeechSegments(silences, duration);
        // Both lists go into the message, because a bare failed comparison would not tell which
        // boundary moved.
        QVERIFY2(got == expected, qPrintable(describe(got) + QStringLiteral(" != ") + describe(expected)));
    }

    void silenceLinesOpenAndClosePauses_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QList<Sil>>("expected");
        // The parser has to find its keyword behind this prefix, whose address differs from run to
        // run.
        const QString start = QStringLiteral("[silencedetect @ 0x55d0c1] silence_start: ");
        const QString end = QStringLiteral("[silencedetect @ 0x55d0c1] silence_end: ");
        QTest::newRow("ffmpeg's lines")
            << start + "1.5\n" + end + "2.75 | silence_duration: 1.25\n" + start + "4\n" + end + "4.5 | silence_duration: 0.5"
            << QList<Sil>{{1.5, 2.75}, {4.0, 4.5}};
        // ffmpeg ends its progress lines with a bare carriage return, so \r has to separate lines
        // just as \n does.
        QTest::newRow("statistics lines in between, ended by \\r")
            << "size=N/A time=00:00:00.25 bitrate=N/A    \r" + start + "0\r\nsize=N/A time=00:00:02.00 bitrate=N/A    \r"
                   + end + "2 | silence_duration: 2\r"
            << QList<Sil>{{0.0, 2.0}};
        // An end counts only while a start is pending: the 2.0 is ignored, and 3.0 with 4.0 makes
        // the one pause.
        QTest::newRow("end without start") << end + "2.0\n" + start + "3.0\n" + end + "4.0"
                                           << QList<Sil>{{3.0, 4.0}};
        QTest::newRow("two starts keep the second") << start + "1.0\n" + start + "2.0\n" + end + "3.0"
                                                    << QList<Sil>{{2.0, 3.0}};
        // The negative start is not read as 0.01 or 0, so the end at 0.5 finds nothing to close.
        QTest::newRow("a minus sign does not match")
            << start + "-0.01\n" + end + "0.5\n" << QList<Sil>{};
        // A start that cannot be read changes nothing: 1.0 is still pending when the end at 1.5
        // arrives.
        QTest::newRow("a minus sign leaves the pending start")
            << start + "1.0\n" + start + "-0.01\n" + end + "1.5" << QList<Sil>{{1.0, 1.5}};
        QTest::newRow("start without end is dropped") << end + "1\n" + start + "5.0\n" << QList<Sil>{};
        // Within one line the start is taken before the end, otherwise this end would come too
        // early and be lost.
        QTest::newRow("start and end on one line") << QStringLiteral("silence_start: 1 silence_end: 2")
                                                   << QList<Sil>{{1.0, 2.0}};
        QTest::newRow("no space, many spaces") << QStringLiteral("silence_start:1.25\nsilence_end:   \t2.5")
                                               << QList<Sil>{{1.25, 2.5}};
        // The number is refused as a whole. Cut to 1.2 it would open a pause, and the end would
        // close it as 1.2 to 4.
        QTest::newRow("not a number: two points") << start + "1.2.3\n" + end + "4" << QList<Sil>{};
        QTest::newRow("not a number: only a point") << start + ".\n" + end + "4" << QList<Sil>{};
        QTest::newRow("leading and trailing points") << start + ".5\n" + end + "4." << QList<Sil>{{0.5, 4.0}};
        QTest::newRow("case matters") << QStringLiteral("Silence_Start: 1\nSILENCE_END: 2") << QList<Sil>{};
        // Parsing keeps the order of the lines; putting silences in order of time is left to
        // _buildSpeechSegments, which has its own row for that.
        QTest::newRow("reported out of order stay in line order")
            << start + "5\n" + end + "6\n" + start + "1\n" + end + "2" << QList<Sil>{{5.0, 6.0}, {1.0, 2.0}};
        QTest::newRow("nothing") << QString() << QList<Sil>{};
    }
    void silenceLinesOpenAndClosePauses()
    {
        QFETCH(QString, output);
        QFETCH(QList<Sil>, expected);
        QCOMPARE(AudioAnalysisService::_parseSilences(output), expected);
    }

    void ffmpegStatisticsGiveItsPosition_data()
    {
        QTest::addColumn<QString>("line");
        // The marker is compared exactly below, so no row may expect a real position of -1 second.
        QTest::addColumn<double>("seconds"); // -1: none
        // Hours, minutes and seconds are added up: 1 times 60 plus 23.45 is 83.45.
        QTest::newRow("null output") << "size=N/A time=00:01:23.45 bitrate=N/A speed= 102x    " << 83.45;
        QTest::newRow("wav output") << "size=     256kB time=01:00:00.00 bitrate= 128.0kbits/s" << 3600.0;
        // The sign covers the whole time, so this is a small negative position and not a missing
        // one.
        QTest::newRow("before the start") << "size=N/A time=-00:00:00.02 bitrate=N/A" << -0.02;
        QTest::newRow("not known yet") << "size=N/A time=N/A bitrate=N/A speed=N/A" << -1.0;
        QTest::newRow("silence line") << "[silencedetect @ 0x1] silence_start: 1.5" << -1.0;
    }
    void ffmpegStatisticsGiveItsPosition()
    {
        QFETCH(QString, line);
        QFETCH(double, seconds);
        const std::optional<double> t = SilenceSegments::ffmpegTime(line);
        if (seconds == -1.0) {
            QVERIFY(!t);
        } else {
            // A failed check returns from the test here, so the value is not read from an empty
            // optional.
            QVERIFY(t);
            QCOMPARE(*t, seconds);
        }
    }

    void durationTextIsADecimalNumber_data()
    {
        QTest::addColumn<QString>("text");
        // A text without a usable number and a text of zero would look the same in this table, as
        // value_or(0.0) merges them.
        QTest::addColumn<double>("value"); // 0: none
        QTest::newRow("ffprobe") << "7.892789" << 7.892789;
        QTest::newRow("integer") << "12" << 12.0;
        QTest::newRow("exponent") << "1e3" << 1000.0;
        QTest::newRow("N/A") << "N/A" << 0.0;
        // The whole text must be one number; the first of two is not picked out.
        QTest::newRow("two numbers") << "1.0\n2.0" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        // Infinity and NaN are words that number parsers often accept, and 1e999 overflows a
        // double. As a duration none of them is of use, so all three give no value.
        QTest::newRow("infinity") << "Infinity" << 0.0;
        QTest::newRow("nan") << "NaN" << 0.0;
        QTest::newRow("too large") << "1e999" << 0.0;
    }
    void durationTextIsADecimalNumber()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(SilenceSegments::parseDecimal(text).value_or(0.0), value);
    }

    // --- peaks --------------------------------------------------------------------------------

    void peakReductionOfBothVariants_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<PeakVariant>("variant");
        QTest::addColumn<int>("expectedSize");
        // Both variants get the same counts, so their rows differ only in the expected size: above
        // 800 samples the editor's result is stretched to 800, while the analysis keeps one value
        // per bucket.
        for (auto [variant, name] : {std::pair{PeakVariant::analysis, "analysis"}, std::pair{PeakVariant::editor, "editor"}}) {
            const bool editor = variant == PeakVariant::editor;
            QTest::addRow("%s: none", name) << 0 << variant << 0;
            QTest::addRow("%s: one sample, 800 copies", name) << 1 << variant << 800;
            QTest::addRow("%s: 500 interpolated to 800", name) << 500 << variant << 800;
            QTest::addRow("%s: 800 stay 800", name) << 800 << variant << 800;
            QTest::addRow("%s: 801 in buckets of 2", name) << 801 << variant << (editor ? 800 : 401);
            QTest::addRow("%s: 1601 in buckets of 3", name) << 1601 << variant << (editor ? 800 : 534);
            // At 8000 samples a second a minute is 480000 samples, and 480000 / 600 gives exactly
            // 800 buckets.
            QTest::addRow("%s: a minute, buckets of 600", name) << 480000 << variant << 800;
            QTest::addRow("%s: 1000 in buckets of 2", name) << 1000 << variant << (editor ? 800 : 500);
        }
    }
    void peakReductionOfBothVariants()
    {
        QFETCH(int, count);
        QFETCH(PeakVariant, variant);
        QFETCH(int, expectedSize);
        const bool editor = variant == PeakVariant::editor;
        // The seed follows from the count, so both variants of one count reduce the same samples.
        const Doubles samples = randomSamples(count, quint32(count) * 7 + 1);
        Doubles expected;
        // Up to 800 samples both variants interpolate, each in its own form. Above that, both take
        // bucket maxima, and the editor's are then interpolated as well. For a count of 0 the
        // expected list stays empty.
        if (count > 800)
            expected = editor ? interpolate(bucketMaxima(samples, true), true) : bucketMaxima(samples, false);
        else if (count > 0)
            expected = interpolate(samples, editor);
        const Doubles got = AudioAnalysisService::_downsampleMaxSafe(samples, variant);
        QCOMPARE(got.size(), expectedSize);
        COMPARE_EXACT(got, expected);
        // The first and last points fall exactly on the first and last sample, so interpolation
        // must hand them over unchanged.
        if (count > 0 && count <= 800) {
            QCOMPARE(got.first(), samples.first());
            QCOMPARE(got.last(), samples.last());
        }
        // Fed in uneven pieces, the stream gives the same.
        PeakReducer reducer(count, variant);
        // Pieces of 1, 4, 13, 40 and so on begin at 0, 1, 5 and 18, so they end in the middle of
        // buckets and the reducer has to carry a maximum from one call to the next. The total goes
        // to the constructor because the bucket width depends on it; mid() shortens the last
        // piece.
        for (qsizetype at = 0, step = 1; at < count; at += step, step = step * 3 + 1)
            reducer.add(samples.mid(at, step));
        COMPARE_EXACT(reducer.finish(), expected);
    }

    void interpolationFormsDiffer()
    {
        // The same line written two ways rounds differently somewhere: each variant keeps its own.
        const Doubles values = randomSamples(500, 99);
        const Doubles weighted = PeakReducer::resampleLinearSafe(values, PeakVariant::analysis);
        const Doubles stepped = PeakReducer::resampleLinearSafe(values, PeakVariant::editor);
        COMPARE_EXACT(weighted, interpolate(values, false));
        COMPARE_EXACT(stepped, interpolate(values, true));
        // If the two forms agreed on these values, a mix-up of the variants would pass the exact
        // comparisons unnoticed.
        QVERIFY(!sameDoubles(weighted, stepped));
        // An empty list has no last value to repeat, so it has to give an empty result.
        QVERIFY(PeakReducer::resampleLinearSafe({}, PeakVariant::analysis).isEmpty());
    }

    void editorIgnoresValuesThatAreNotFinite()
    {
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // 1600 samples make 800 buckets of 2, and interpolating 800 values to 800 changes nothing.
        // The results below are therefore the plain bucket maxima for the editor too.
        Doubles samples(1600, 0.25);
        // The first bucket holds infinity and 0.5, the second two NaNs, and the third two ordinary
        // values as a control.
        samples[0] = inf;
        samples[1] = 0.5;
        samples[2] = nan;
        samples[3] = nan;
        const Doubles editor = PeakReducer::downsampleMaxSafe(samples, PeakVariant::editor);
        QCOMPARE(editor.size(), 800);
        QCOMPARE(editor[0], 0.5);  // the infinity does not win
        QCOMPARE(editor[1], 0.0);  // nothing replaces the start value
        QCOMPARE(editor[2], 0.25);
        const Doubles analysis = PeakReducer::downsampleMaxSafe(samples, PeakVariant::analysis);
        QCOMPARE(analysis.size(), 800);
        // The analysis does not filter, so infinity wins its bucket here.
        QCOMPARE(analysis[0], inf);
        QCOMPARE(analysis[1], 0.0); // NaN is never greater
        QCOMPARE(analysis[2], 0.25);
    }

    void normalisationMakesTheLoudestOne_data()
    {
        QTest::addColumn<Doubles>("values");
        QTest::addColumn<Doubles>("expected");
        // The expected values are written as divisions because multiplying by 1 / 0.3 could round
        // differently and fail the exact comparison.
        QTest::newRow("loudest becomes exactly 1") << Doubles{0.1, 0.3, 0.2} << Doubles{0.1 / 0.3, 1.0, 0.2 / 0.3};
        // The loudest value is 0 here, and dividing by it would turn silence into NaN.
        QTest::newRow("silence stays zero") << Doubles{0.0, 0.0} << Doubles{0.0, 0.0};
        QTest::newRow("none") << Doubles{} << Doubles{};
    }
    void normalisationMakesTheLoudestOne()
    {
        QFETCH(Doubles, values);
        QFETCH(Doubles, expected);
        COMPARE_EXACT(PeakReducer::normalize(values), expected);
    }

    // --- the WAV ------------------------------------------------------------------------------

    void wavOfFewBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<Doubles>("peaks");
        const QByteArray header = wavFile({}, false);
        // The row names below and the offset patched in a later test rest on this header length.
        QCOMPARE(header.size(), 44);
        QTest::newRow("empty") << QByteArray() << int(WavPeakReader::Result::Status::tooShort) << Doubles{};
        QTest::newRow("44 bytes") << header << int(WavPeakReader::Result::Status::tooShort) << Doubles{};
        // One byte more than a header is enough to be read, but it is no whole 16-bit sample: the
        // status is ok and there are no peaks.
        QTest::newRow("45 bytes") << header + 'x' << int(WavPeakReader::Result::Status::ok) << Doubles{};
        // The magnitude is 16384 / 32768 = 0.5; being the loudest, it is normalised to 1.0 and
        // then fills all 800 points.
        QTest::newRow("one sample") << wavFile({-16384}, false) << int(WavPeakReader::Result::Status::ok)
                                    << Doubles(800, 1.0);
        QTest::newRow("one silent sample") << wavFile({0}, false) << int(WavPeakReader::Result::Status::ok)
                                           << Doubles(800, 0.0);
        // With its 78 bytes this file is not too short, so it counts as read although it holds no
        // sound.
        QTest::newRow("ffmpeg's header without samples")
            << wavFile({}, true) << int(WavPeakReader::Result::Status::ok) << Doubles{};
        // Without a RIFF mark the samples are taken from offset 44. They are 0.25 and 0.5, so the
        // normalised peaks rise from 0.5 to 1.0.
        QTest::newRow("no RIFF: 44 bytes skipped") << QByteArray(44, 'x') + le16(8192) + le16(-16384)
                                                   << int(WavPeakReader::Result::Status::ok)
                                                   << PeakReducer::normalize(interpolate({0.25, 0.5}, false));
    }
    void wavOfFewBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(Doubles, peaks);
        const WavPeakReader::Result r = readWav(bytes);
        QCOMPARE(int(r.status), status);
        COMPARE_EXACT(r.peaks, peaks);
    }

    void wavSamplesBeginAtTheDataChunk()
    {
        // Full scale both ways, a quarter, silence; ffmpeg's LIST chunk is no sound.
        const QList<qint16> samples{-32768, 32767, 8192, 0};
        // Samples are divided by 32768, so only -32768 reaches 1.0. Its magnitude does not fit in
        // 16 bits, so it has to be taken in a wider type.
        const Doubles reduced = interpolate({1.0, 32767.0 / 32768.0, 0.25, 0.0}, false);
        // Skipping a fixed 44 bytes would read the 34 bytes of the LIST chunk as 17 loud samples
        // at the front.
        for (bool withList : {false, true}) {
            const WavPeakReader::Result r = readWav(wavFile(samples, withList));
            QCOMPARE(int(r.status), int(WavPeakReader::Result::Status::ok));
            COMPARE_EXACT(r.peaks, PeakReducer::normalize(reduced));
        }
        // Silence with ffmpeg's header is silence.
        const WavPeakReader::Result silent = readWav(wavFile(QList<qint16>(2000, 0), true));
        // 2000 samples give buckets of 3: 666 full ones and one of the last 2 samples, 667 in all.
        COMPARE_EXACT(silent.peaks, Doubles(667, 0.0));
        // An odd last byte is ignored; a data length beyond the file's end reads to the end.
        QByteArray odd = wavFile({16384, 8192}, false) + char(0x7F);
        COMPARE_EXACT(readWav(odd).peaks, PeakReducer::normalize(interpolate({0.5, 0.25}, false)));
        QByteArray longer = wavFile({16384, 8192}, false);
        // Offset 40 holds the data chunk's length in the canonical header. It now claims 1000
        // bytes where 4 follow, yet both samples must still be read.
        longer.replace(40, 4, le32(1000));
        COMPARE_EXACT(readWav(longer).peaks, PeakReducer::normalize(interpolate({0.5, 0.25}, false)));
    }

    void wavIsReducedAsAStream()
    {
        // Long enough for several read blocks and buckets that straddle them.
        for (const qsizetype n : {qsizetype(65537), qsizetype(480000), qsizetype(100003)}) {
            QRandomGenerator rng{quint32(n)};
            QList<qint16> samples;
            Doubles asShares;
            for (qsizetype i = 0; i < n; ++i) {
                // 0 to 65535 less 32768 covers the full 16-bit range, with -32768 included.
                const auto s = qint16(int(rng.bounded(65536u)) - 32768);
                samples << s;
                asShares << std::fabs(double(s) / 32768.0);
            }
            for (PeakVariant variant : {PeakVariant::analysis, PeakVariant::editor}) {
                const WavPeakReader::Result r = readWav(wavFile(samples, true), variant);
                QCOMPARE(int(r.status), int(WavPeakReader::Result::Status::ok));
                // Normalising comes last. Interpolated points can miss the highest bucket, so
                // scaling before that step could leave a curve whose top is below 1.
                const Doubles expected = PeakReducer::normalize(
                    variant == PeakVariant::editor ? interpolate(bucketMaxima(asShares, true), true)
                                                   : bucketMaxima(asShares, false));
                COMPARE_EXACT(r.peaks, expected);
                QVERIFY(std::count(r.peaks.begin(), r.peaks.end(), 1.0) >= 1);
            }
        }
    }

    void wavThatEndsEarlyIsAReadError()
    {
        // The device holds less than the length it was announced with.
        const QByteArray bytes = wavFile(QList<qint16>(100, 5), false);
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // The device holds 244 bytes but 344 are announced. Unlike a data chunk length that is too
        // large, which reads to the end, this is reported as an error.
        const WavPeakReader::Result r = WavPeakReader::read(buffer, bytes.size() + 100, PeakVariant::analysis);
        QCOMPARE(int(r.status), int(WavPeakReader::Result::Status::readError));
        // What was read before the end is not handed out as if it were the whole recording.
        QVERIFY(r.peaks.isEmpty());
    }

    // --- the records --------------------------------------------------------------------------

    void sentenceEntriesAreRead_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<bool>("fails");
        // Seconds in the file become whole milliseconds in the record.
        QTest::newRow("written form") << QByteArray(R"({"index": 2, "start": 1.2, "end": 3.0})") << 2LL << 1200LL << 3000LL << false;
        // 0.0625 s is exactly 62.5 ms in binary, so this tests the rounding rule itself and no
        // representation error.
        QTest::newRow("half rounds away from zero") << QByteArray(R"({"start": 0.0625, "end": -0.0625})") << 0LL << 63LL << -63LL << false;
        QTest::newRow("1.2344 s") << QByteArray(R"({"start": 1.2344})") << 0LL << 1234LL << 0LL << false;
        // The second value is 9007199254741000 ms, just above 2 to the power of 53, and must still
        // come out exactly.
        QTest::newRow("integer seconds") << QByteArray(R"({"start": 2, "end": 9007199254741})") << 0LL << 2000LL << 9007199254741000LL << false;
        QTest::newRow("absent and null give 0") << QByteArray(R"({"index": null, "end": null})") << 0LL << 0LL << 0LL << false;
        QTest::newRow("text is read, not kept") << QByteArray(R"({"index": 1, "text": "你好"})") << 1LL << 0LL << 0LL << false;
        QTest::newRow("text null") << QByteArray(R"({"text": null})") << 0LL << 0LL << 0LL << false;
        // The index has to be written as an integer: 1.0 is refused though its value is whole,
        // while start and end take either form.
        QTest::newRow("index real") << QByteArray(R"({"index": 1.0})") << 0LL << 0LL << 0LL << true;
        QTest::newRow("index text") << QByteArray(R"({"index": "1"})") << 0LL << 0LL << 0LL << true;
        // This is the largest unsigned 64-bit number; it must fail and not wrap round to -1.
        QTest::newRow("index beyond 64 bits") << QByteArray(R"({"index": 18446744073709551615})") << 0LL << 0LL << 0LL << true;
        QTest::newRow("start text") << QByteArray(R"({"start": "1.5"})") << 0LL << 0LL << 0LL << true;
        QTest::newRow("end bool") << QByteArray(R"({"end": true})") << 0LL << 0LL << 0LL << true;
        QTest::newRow("start out of range") << QByteArray(R"({"start": 1e300})") << 0LL << 0LL << 0LL << true;
        // The number fits 64 bits as seconds, but times 1000 it does not, so the range has to be
        // checked for milliseconds.
        QTest::newRow("integer start out of range") << QByteArray(R"({"start": 9223372036854775807})") << 0LL << 0LL << 0LL << true;
        // The text is checked although it is not kept: a string or null passes, anything else
        // fails the entry.
        QTest::newRow("text number") << QByteArray(R"({"text": 5})") << 0LL << 0LL << 0LL << true;
        QTest::newRow("not an object") << QByteArray(R"([1, 2])") << 0LL << 0LL << 0LL << true;
    }
    void sentenceEntriesAreRead()
    {
        QFETCH(QByteArray, entry);
        QFETCH(qint64, index);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(bool, fails);
        const QByteArray file = "{\"sentences\": [" + entry + "]}";
        try {
            const SentencesData data = SentencesData::fromJsonText(file);
            // Rows marked as failing must not get this far; their zeros are fillers and are not
            // compared.
            QVERIFY2(!fails, "read without failure");
            QCOMPARE(data.sentences.size(), 1);
            QCOMPARE(data.sentences[0], (SentenceSegment{index, start, end}));
        } catch (const AppError &e) {
            // A failure in a row that should be readable ends here and prints the error's own
            // text.
            QVERIFY2(fails, qPrintable(e.toString()));
            QCOMPARE(e.kindName(), QStringLiteral("TypeError"));
        }
    }

    void sentencesFileIsRead_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count"); // -1: fails
        QTest::addColumn<QString>("kind");
        QTest::newRow("as written") << QByteArray("{\n  \"sentences\": [\n    {\n      \"index\": 0,\n      \"start\": 0.0,\n"
                                                  "      \"end\": 1.5\n    }\n  ]\n}")
                                    << 1 << QString();
        // An empty list, a missing key and null all mean no sentences and are no failure.
        QTest::newRow("empty list") << QByteArray(R"({"sentences": []})") << 0 << QString();
        QTest::newRow("absent") << QByteArray(R"({"other": 1})") << 0 << QString();
        QTest::newRow("null") << QByteArray(R"({"sentences": null})") << 0 << QString();
        QTest::newRow("an object") << QByteArray(R"({"sentences": {}})") << -1 << QStringLiteral("TypeError");
        // One bad element fails the whole file, although the empty object before it would be read
        // as a sentence of zeros.
        QTest::newRow("element not an object") << QByteArray(R"({"sentences": [{}, 3]})") << -1 << QStringLiteral("TypeError");
        // A root that is not an object is reported like broken JSON, as FormatException; TypeError
        // is for wrong types inside the object.
        QTest::newRow("root an array") << QByteArray(R"([])") << -1 << QStringLiteral("FormatException");
        QTest::newRow("not JSON") << QByteArray(R"({"sentences": [)") << -1 << QStringLiteral("FormatException");
    }
    void sentencesFileIsRead()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(QString, kind);
        try {
            const SentencesData data = SentencesData::fromJsonText(file);
            // This also catches a bad file that is read without an error, since no list has a size
            // of -1.
            QCOMPARE(data.sentences.size(), count);
        } catch (const AppError &e) {
            QVERIFY2(count == -1, qPrintable(e.toString()));
            QCOMPARE(e.kindName(), kind);
        }
    }

    void waveFileIsRead_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Doubles>("peaks");
        QTest::newRow("as written") << QByteArray("{\n  \"peaks\": [\n    0.0,\n    1.0,\n    0.5\n  ]\n}")
                                    << Doubles{0.0, 1.0, 0.5};
        // Elements that are not numbers are left out without a gap, so later peaks move forward:
        // 0.25 ends up second and 2 third. Sentences are stricter and fail on a wrong element.
        QTest::newRow("integers are numbers, the rest is skipped")
            << QByteArray(R"({"peaks": [1, "0.5", null, 0.25, true, [0.1], {"a": 1}, 2]})") << Doubles{1.0, 0.25, 2.0};
        QTest::newRow("empty") << QByteArray(R"({"peaks": []})") << Doubles{};
        QTest::newRow("absent") << QByteArray(R"({})") << Doubles{};
        QTest::newRow("not an array") << QByteArray(R"({"peaks": {"0": 1}})") << Doubles{};
    }
    void waveFileIsRead()
    {
        QFETCH(QByteArray, file);
        QFETCH(Doubles, peaks);
        // There is no try block here because in these rows even a value of the wrong type just
        // gives no peaks.
        const WaveData data = WaveData::fromJsonText(file);
        COMPARE_EXACT(data.peaks, peaks);
        QCOMPARE(data.isEmpty(), peaks.isEmpty());
        // The decoded form never fails, whatever the root.
        QVERIFY(WaveData::fromJson(Json::array({1, 2})).isEmpty());
        QVERIFY(WaveData::fromJson(Json("peaks")).isEmpty());
    }

    void analysisFilesLieBesideTheAudio_data()
    {
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("sentences");
        QTest::addColumn<QString>("wave");
        QTest::newRow("mp3") << "/books/Little Cat.mp3" << "/books/Little Cat.sentences.json" << "/books/Little Cat.wave.json";
        // Only the last extension is replaced. Two recordings in one folder that differ in nothing
        // but the extension therefore share their analysis files.
        QTest::newRow("last extension only") << "/a/b.c.m4a" << "/a/b.c.sentences.json" << "/a/b.c.wave.json";
        QTest::newRow("no extension") << "/a/story" << "/a/story.sentences.json" << "/a/story.wave.json";
        // A leading dot begins a hidden file's name and is no extension, otherwise nothing would
        // be left of the name.
        QTest::newRow("dot file") << "/a/.hidden" << "/a/.hidden.sentences.json" << "/a/.hidden.wave.json";
        QTest::newRow("chinese") << "/音频/第一课.mp3" << "/音频/第一课.sentences.json" << "/音频/第一课.wave.json";
    }
    void analysisFilesLieBesideTheAudio()
    {
        QFETCH(QString, audio);
        QFETCH(QString, sentences);
        QFETCH(QString, wave);
        QCOMPARE(AudioAnalysisService::sentencesFilePath(audio), sentences);
        QCOMPARE(AudioAnalysisService::waveFilePath(audio), wave);
    }
};

// The moc include must stay at the end of this .cpp file: the class with Q_OBJECT is declared here
// and not in a header, so its meta-object code is compiled along with it.
ZV_TEST_MAIN(TestAudioAnalysis)
#include "test_audio_analysis.moc"
