#pragma once

#include <QList>
#include <QtGlobal>

// The waveform outline of a run of samples: at most (or, for the sync editor, exactly) 800
// peak values. One implementation serves the audio analysis and the sync editor; the variant
// names the editor's differences.
enum class PeakVariant {
    // Bucket maxima as they are (fewer than 800 values when the buckets do not fill 800);
    // 1 to 800 samples interpolated to 800 values as a weighted mean of the two neighbours.
    analysis,
    // Always 800 values: the bucket maxima interpolated to 800 as well; values that are not
    // finite never win a bucket; interpolation as a step from the lower neighbour.
    editor,
};

// Reduces samples that arrive in order, without keeping them: only the running maximum of the
// current bucket and the finished buckets are held, so hours of audio cost a few kilobytes.
class PeakReducer {
public:
    static constexpr int kPeakCount = 800;

    // `sampleCount` is the number of samples that will be added.
    PeakReducer(qint64 sampleCount, PeakVariant variant);

    void add(const double *samples, qsizetype count);
    void add(const QList<double> &samples) { add(samples.constData(), samples.size()); }
    // Signed 16-bit PCM samples, each taken as |s| / 32768 (what a WAV holds).
    void addPcm16(const qint16 *samples, qsizetype count);

    // The reduction once every sample was added (`_downsampleMaxSafe`).
    QList<double> finish() const;

    // The whole reduction of a list of samples.
    static QList<double> downsampleMaxSafe(const QList<double> &samples, PeakVariant variant);
    // 800 values linearly interpolated from `values` (one value gives 800 copies, none gives none).
    static QList<double> resampleLinearSafe(const QList<double> &values, PeakVariant variant);
    // Each value divided by the largest and limited to 0..1; all zeros when the largest is not
    // above 0.
    static QList<double> normalize(const QList<double> &values);

private:
    template <class Sample, class BucketMax, class ToShare>
    void _add(const Sample *samples, qsizetype count, BucketMax bucketMax, ToShare toShare);

    PeakVariant _variant;
    qint64 _sampleCount;
    qint64 _bucketSize;
    qint64 _added = 0;
    qint64 _leftInBucket = 0;
    double _bucketMax = 0;
    QList<double> _values; // the finished bucket maxima, or the samples themselves (at most 800)
};
