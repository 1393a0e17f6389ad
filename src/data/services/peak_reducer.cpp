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

} // namespace

void PeakReducer::add(const double *samples, qsizetype count)
{
    // Samples beyond the announced count have no bucket.
    count = qsizetype(std::min<qint64>(count, _sampleCount - _added));
    if (count <= 0)
        return;
    if (_bucketSize == 0) {
        _values.append(QList<double>(samples, samples + count));
        _added += count;
        return;
    }
    const bool finiteOnly = _variant == PeakVariant::editor;
    while (count > 0) {
        if (_leftInBucket == 0) {
            _leftInBucket = _bucketSize;
            _bucketMax = 0;
        }
        const qsizetype take = qsizetype(std::min<qint64>(count, _leftInBucket));
        _bucketMax = finiteOnly ? bucketMaxFinite(_bucketMax, samples, take) : bucketMaxAll(_bucketMax, samples, take);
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
