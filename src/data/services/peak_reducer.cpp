#include "data/services/peak_reducer.h"

#include <algorithm>
#include <cmath>

PeakReducer::PeakReducer(qint64 sampleCount, PeakVariant variant)
    : _variant(variant), _sampleCount(std::max<qint64>(sampleCount, 0))
{
    // Up to 800 samples are kept and interpolated; beyond that each bucket of ⌈n / 800⌉
    // samples gives its maximum.
    _bucketSize = _sampleCount > kPeakCount ? (_sampleCount + kPeakCount - 1) / kPeakCount : 0;
    _values.reserve(int(std::min<qint64>(_sampleCount, kPeakCount)));
}

namespace {

// The largest of `m` and the samples; only a greater sample replaces the running maximum.
inline double bucketMaxAll(double m, const double *s, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (s[i] > m)
            m = s[i];
    return m;
}

inline double bucketMaxFinite(double m, const double *s, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (std::isfinite(s[i]) && s[i] > m)
            m = s[i];
    return m;
}

// |s| / 32768 is exact and grows with |s|, so the largest share is the share of the largest
// magnitude: the bucket is scanned in integers and divided once.
inline double bucketMaxPcm16(double m, const qint16 *s, qsizetype n)
{
    int largest = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const int magnitude = s[i] < 0 ? -int(s[i]) : int(s[i]);
        largest = magnitude > largest ? magnitude : largest;
    }
    const double share = double(largest) / 32768.0;
    return share > m ? share : m;
}

inline double pcm16Share(qint16 s)
{
    return std::fabs(double(s) / 32768.0);
}

} // namespace

template <class Sample, class BucketMax, class ToShare>
void PeakReducer::_add(const Sample *samples, qsizetype count, BucketMax bucketMax, ToShare toShare)
{
    // Samples beyond the announced count have no bucket.
    count = qsizetype(std::min<qint64>(count, _sampleCount - _added));
    if (count <= 0)
        return;
    if (_bucketSize == 0) {
        for (qsizetype i = 0; i < count; ++i)
            _values.append(toShare(samples[i]));
        _added += count;
        return;
    }
    while (count > 0) {
        if (_leftInBucket == 0) {
            _leftInBucket = _bucketSize;
            _bucketMax = 0;
        }
        const qsizetype take = qsizetype(std::min<qint64>(count, _leftInBucket));
        _bucketMax = bucketMax(_bucketMax, samples, take);
        samples += take;
        count -= take;
        _added += take;
        _leftInBucket -= take;
        // A bucket ends after k samples, or at the last sample (the last bucket may be shorter).
        if (_leftInBucket == 0 || _added == _sampleCount) {
            _values.append(_bucketMax);
            _leftInBucket = 0;
        }
    }
}

void PeakReducer::add(const double *samples, qsizetype count)
{
    const auto same = [](double s) { return s; };
    if (_variant == PeakVariant::editor)
        _add(samples, count, bucketMaxFinite, same);
    else
        _add(samples, count, bucketMaxAll, same);
}

void PeakReducer::addPcm16(const qint16 *samples, qsizetype count)
{
    // Shares of 16-bit samples are always finite: both variants take the same maximum.
    _add(samples, count, bucketMaxPcm16, pcm16Share);
}

QList<double> PeakReducer::finish() const
{
    if (_bucketSize == 0)
        return resampleLinearSafe(_values, _variant);
    if (_variant == PeakVariant::editor)
        return resampleLinearSafe(_values, _variant);
    return _values;
}

QList<double> PeakReducer::downsampleMaxSafe(const QList<double> &samples, PeakVariant variant)
{
    PeakReducer reducer(samples.size(), variant);
    reducer.add(samples);
    return reducer.finish();
}

QList<double> PeakReducer::resampleLinearSafe(const QList<double> &values, PeakVariant variant)
{
    const qsizetype n = values.size();
    if (n == 0)
        return {};
    if (n == 1)
        return QList<double>(kPeakCount, values.first());
    QList<double> out;
    out.reserve(kPeakCount);
    for (int i = 0; i < kPeakCount; ++i) {
        const double x = double(qint64(n - 1) * i) / double(kPeakCount - 1);
        const qsizetype b = qsizetype(std::floor(x));
        const double t = x - double(b);
        if (b < n - 1) {
            const double lo = values[b];
            const double hi = values[b + 1];
            out.append(variant == PeakVariant::editor ? lo + (hi - lo) * t : lo * (1 - t) + hi * t);
        } else {
            out.append(values[n - 1]);
        }
    }
    return out;
}

QList<double> PeakReducer::normalize(const QList<double> &values)
{
    if (values.isEmpty())
        return {};
    double m = values.first();
    for (double v : values)
        if (v > m)
            m = v;
    if (!(m > 0))
        return QList<double>(values.size(), 0.0);
    QList<double> out;
    out.reserve(values.size());
    for (double v : values)
        out.append(std::clamp(v / m, 0.0, 1.0));
    return out;
}
