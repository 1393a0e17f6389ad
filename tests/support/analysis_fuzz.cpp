/*
 * Generates random inputs from a seed, feeds them to the audio analysis readers and compares each
 * result with a slow, plain reference. A run owns one Rng and draws everything from it in
 * sequence, so the seed and the input's position identify a failing case. The generators mix
 * mostly well-formed input with odd values and damage, so that both the reading and the refusing
 * paths are reached. The silence and WAV runs have loops of their own, while the two JSON readers
 * share readerRun and differ in generator and check. Doubles are compared bit for bit, so the
 * references must round exactly as the readers do.
 */
#include "support/analysis_fuzz.h"

#include "data/models/audio_analysis.h"
#include "data/services/silence_segments.h"
#include "data/services/peak_reducer.h"
#include "data/services/wav_peak_reader.h"
#include "utils/app_error.h"
#include "utils/json_io.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace zvtest::fuzz {

namespace {

// SplitMix64: small, fast and the same on every machine.
struct Rng {
    // The whole generator is this one counter. The generators take Rng by reference because a copy
    // would repeat the same draws.
    quint64 state;
    // The odd increment takes the counter through all 2^64 values before it repeats. Only the copy
    // in z is mixed, and the mixed value never flows back into state.
    quint64 next()
    {
        quint64 z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n = 0 it returns 0 without dividing and without using up a draw.
    quint32 below(quint32 n) { return n ? quint32(next() % n) : 0; }
    bool chance(int percent) { return below(100) < quint32(percent); }
    // Keeps the top 53 bits, as many as a double holds exactly, so the result lies in [0, 1) and
    // never rounds up to 1.
    double unit() { return double(next() >> 11) / double(1ULL << 53); }
    template <class T>
    const T &pick(const std::initializer_list<T> &items)
    {
        // The reference points into the caller's braced list, which lives only until the end of
        // the full expression, so callers copy the item at once. An item listed twice is twice as
        // likely.
        return items.begin()[below(quint32(items.size()))];
    }
};

// Stricter than ==: 0.0 and -0.0 differ, while two NaNs with the same bits are equal.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameDoubles(const QList<double> &a, const QList<double> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i]))
            return false;
    return true;
}

QString shown(const QByteArray &input)
{
    // Only the first 400 bytes are printed, percent-encoded so that control and non-ASCII bytes
    // stay visible; the byte count is that of the whole input.
    const QByteArray head = input.left(400);
    return QString::fromLatin1(head.toPercentEncoding(" {}[]\":,.-_|=@")) + (input.size() > 400 ? QStringLiteral("…") : QString())
           + QStringLiteral(" (%1 bytes)").arg(input.size());
}

QString fail(quint64 seed, qint64 i, const QByteArray &input, const QString &what)
{
    // The last two texts go in through one arg call because the encoded input holds sequences such
    // as %1F, which a further arg call would take for a placeholder.
    return QStringLiteral("seed %1, input %2: %3\ninput: %4").arg(seed).arg(i).arg(what, shown(input));
}

// --- silencedetect output -------------------------------------------------------------------

QString randomNumber(Rng &r)
{
    // The result need not be a number: dots fall anywhere, so "1.2.3", "." and "-7" all occur.
    QString s;
    if (r.chance(5))
        s += QLatin1Char('-');
    // Two in a hundred run up to 400 characters, long enough to exceed the range of a double.
    const int length = r.chance(2) ? int(r.below(400)) + 1 : int(r.below(9)) + 1;
    for (int i = 0; i < length; ++i)
        s += r.chance(12) ? QLatin1Char('.') : QChar(u'0' + char16_t(r.below(10)));
    // The reference's pattern takes digits and dots only, so "12e5" counts as 12.
    if (r.chance(3))
        s += QStringLiteral("e5");
    return s;
}

QString randomSpace(Rng &r)
{
    // Without Unicode properties \s matches ASCII whitespace only, so the reference finds a number
    // behind a tab or vertical tab but not behind U+00A0 or U+3000.
    return r.pick<QString>({QString(), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("  "),
                            QStringLiteral("\t"), QStringLiteral("\u00a0"), QStringLiteral("\u3000"), QStringLiteral("\v")});
}

QString silenceText(Rng &r)
{
    QString out;
    const int lines = int(r.below(14));
    for (int l = 0; l < lines; ++l) {
        // Up to four parts share a line, so a start and an end can meet on one line in either
        // order, or the same marker can come twice.
        const int parts = int(r.below(4)) + 1;
        for (int p = 0; p < parts; ++p) {
            switch (r.below(9)) {
            case 0:
            case 1:
                out += QStringLiteral("silence_start:") + randomSpace(r) + randomNumber(r);
                break;
            case 2:
            case 3:
                out += QStringLiteral("silence_end:") + randomSpace(r) + randomNumber(r);
                if (r.chance(50))
                    out += QStringLiteral(" | silence_duration: ") + randomNumber(r);
                break;
            case 4:
                out += QStringLiteral("[silencedetect @ 0x55d0c1a2b3c0] ");
                break;
            case 5:
                out += QStringLiteral("size=N/A time=00:00:0%1.25 bitrate=N/A speed= 312x    ").arg(r.below(10));
                break;
            case 6:
                // Near misses of the markers. In the last one the start has no number after its
                // colon, yet the end is still read as 3.
                out += r.pick<QString>({QStringLiteral("silence_"), QStringLiteral("Silence_start: 1"),
                                        QStringLiteral("silence_start"), QStringLiteral("silence_end :2"),
                                        QStringLiteral("silence_start:silence_end: 3")});
                break;
            case 7:
                out += randomNumber(r);
                break;
            default: {
                const int n = int(r.below(12));
                // Staying below 0xD800 keeps surrogates out, so each unit is a whole character and
                // the text converts to UTF-8 without loss.
                for (int i = 0; i < n; ++i)
                    out += r.chance(80) ? QChar(char16_t(0x20 + r.below(95))) : QChar(char16_t(r.below(0xD800)));
            }
            }
        }
        // The empty separator joins two lines into one, while "\n\r" and "\r\r\n" each count as
        // two breaks and leave an empty line between.
        out += r.pick<QString>({QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\r\n"),
                                QStringLiteral("\n\r"), QString(), QStringLiteral("\r\r\n")});
    }
    return out;
}

std::optional<double> referenceNumber(const QString &text)
{
    // The pattern lets through text such as "1.2.3" or "."; these fail the conversion, and a value
    // beyond the range of a double is refused too.
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QList<SilenceSeg> referenceSilences(const QString &text)
{
    // The pair stands first in the alternation so that "\r\n" is one break. The patterns are
    // static, so they are compiled once and not for each input.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    static const QRegularExpression start(QStringLiteral(R"(silence_start:\s*([0-9.]+))"));
    static const QRegularExpression end(QStringLiteral(R"(silence_end:\s*([0-9.]+))"));
    QList<SilenceSeg> out;
    // At most one start is open at a time. A later readable start replaces it, and an end with
    // none open is ignored: starts 1 and 2 followed by ends 5 and 6 give the single silence 2 to
    // 5.
    bool pending = false;
    double pendingStart = 0;
    for (const QString &line : text.split(lineBreak)) {
        // The start is looked for before the end, wherever they stand in the line, so
        // "silence_end: 5 silence_start: 3" gives 3 to 5. Only the first match of each kind in a
        // line counts.
        if (const auto m = start.match(line); m.hasMatch()) {
            if (const auto v = referenceNumber(m.captured(1))) {
                pending = true;
                pendingStart = *v;
            }
        }
        if (const auto m = end.match(line); m.hasMatch() && pending) {
            // An end whose number cannot be read leaves the start open for a later end.
            if (const auto v = referenceNumber(m.captured(1))) {
                out.append({pendingStart, *v});
                pending = false;
            }
        }
    }
    return out;
}

// --- WAV ------------------------------------------------------------------------------------

void put16(QByteArray &b, quint16 v)
{
    // Low byte first, the order RIFF uses: 0x8000 becomes the bytes 00 80.
    b += char(v & 0xFF);
    b += char(v >> 8);
}

void put32(QByteArray &b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
}

QByteArray randomBytes(Rng &r, qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(r.next());
    return b;
}

qsizetype randomSampleCount(Rng &r)
{
    // Eighty percent stay below 1000 samples, on both sides of the 800 where reduction begins; 16%
    // draw from below 10000, 3.8% from below 100000 and 0.2% from below 600000, which keeps long
    // runs fast.
    const quint32 c = r.below(1000);
    if (c < 800)
        return r.below(1000);
    if (c < 960)
        return r.below(10000);
    if (c < 998)
        return r.below(100000);
    return r.below(600000);
}

QByteArray randomSamples(Rng &r, qsizetype n)
{
    QByteArray b;
    b.reserve(n * 2);
    // One pattern for the whole input: silence, full negative scale, rare spikes, a wrapping ramp,
    // or noise for the two remaining values.
    const quint32 pattern = r.below(6);
    for (qsizetype i = 0; i < n; ++i) {
        quint16 v = 0;
        switch (pattern) {
        case 0: v = 0; break;
        case 1: v = 0x8000; break;
        case 2: v = r.chance(1) ? quint16(r.next()) : 0; break;
        case 3: v = quint16(i * 37); break;
        default: v = quint16(r.next());
        }
        put16(b, v);
    }
    return b;
}

QByteArray wavInput(Rng &r)
{
    // Kinds 0 to 5 build a chunked file, 6 to 8 put 44 random bytes before the samples, and 9 is
    // nothing but up to 119 random bytes.
    const quint32 kind = r.below(10);
    if (kind == 9)
        return randomBytes(r, r.below(120));
    const QByteArray samples = randomSamples(r, randomSampleCount(r));
    QByteArray out;
    if (kind < 6) {
        QByteArray chunks;
        const int count = int(r.below(4));
        for (int c = 0; c < count; ++c) {
            // "dat" is padded with 'a' to "data", so a chunk with a random body can pose as the
            // sample data ahead of the real one.
            const QByteArray id = r.pick<QByteArray>({"fmt ", "LIST", "junk", "fact", "DATA", "dat"});
            QByteArray body = randomBytes(r, r.below(40));
            chunks += id.leftJustified(4, 'a');
            // One chunk in ten states a random size, which sends a walk over the chunks to an
            // arbitrary offset, often past the end.
            put32(chunks, r.chance(10) ? quint32(r.next()) : quint32(body.size()));
            chunks += body;
            // RIFF pads odd chunks to an even length. Leaving the pad out at times shifts all that
            // follows by one byte.
            if (body.size() % 2 && r.chance(70))
                chunks += '\0';
        }
        if (!r.chance(10)) {
            chunks += "data";
            // The stated length may be right, zero, the 32-bit maximum, up to 9 bytes too long, or
            // random.
            const quint32 length = r.pick<quint32>({quint32(samples.size()), 0u, 0xFFFFFFFFu,
                                                     quint32(r.below(quint32(samples.size()) + 10)), quint32(r.next())});
            put32(chunks, length);
        }
        out = "RIFF";
        // The RIFF size counts the four bytes of the form type, the chunks and the samples, but
        // not the eight bytes before them.
        put32(out, quint32(4 + chunks.size() + samples.size()));
        out += r.chance(95) ? QByteArray("WAVE") : randomBytes(r, 4);
        out += chunks;
    } else {
        out = randomBytes(r, 44);
        if (r.chance(50))
            out.replace(0, 4, "RIFF");
    }
    out += samples;
    // Cuts at any point from nothing to the full length, so the file can end inside the header, a
    // chunk or a sample.
    if (r.chance(10))
        out.truncate(r.below(quint32(out.size()) + 1));
    if (r.chance(10))
        out += char(r.next());
    return out;
}

// Stretches or shrinks v to 800 evenly spaced points. v must not be empty; referenceWav returns
// before calling it with no samples.
QList<double> interpolate(const std::vector<double> &v, bool stepFromLower)
{
    const qsizetype n = qsizetype(v.size());
    if (n == 1)
        return QList<double>(800, v[0]);
    QList<double> out;
    for (int i = 0; i < 800; ++i) {
        // The first and last points fall exactly on the ends of v. With n = 3, i = 400 gives x =
        // 800/799, so b = 1 and t is about 0.00125.
        const double x = double((n - 1) * i) / 799;
        const qsizetype b = qsizetype(std::floor(x));
        const double t = x - double(b);
        // The two formulas are equal in algebra but round differently, and the results are
        // compared by bits, so they must not be merged. At the last point there is no upper
        // neighbour to blend with.
        if (b < n - 1)
            out << (stepFromLower ? v[size_t(b)] + (v[size_t(b + 1)] - v[size_t(b)]) * t
                                  : v[size_t(b)] * (1 - t) + v[size_t(b + 1)] * t);
        else
            out << v[size_t(n - 1)];
    }
    return out;
}

// The whole file in memory, reduced as the rules say, one formula after the other.
WavPeakReader::Result referenceWav(const QByteArray &bytes, PeakVariant variant)
{
    WavPeakReader::Result r;
    // A file of exactly 44 bytes still counts as too short.
    if (bytes.size() <= 44) {
        r.status = WavPeakReader::Result::Status::tooShort;
        return r;
    }
    // The data chunk is looked for in the first 64 KiB only, though the size of the whole file is
    // passed along.
    const WavPeakReader::DataSpan data = WavPeakReader::locateData(bytes.left(64 * 1024), bytes.size());
    // Integer division drops an odd last byte. With no whole sample left, the result has no peaks
    // and keeps its initial status.
    const qsizetype n = qsizetype(data.bytes / 2);
    if (n == 0)
        return r;
    std::vector<double> samples(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const auto lo = quint8(bytes[qsizetype(data.offset) + 2 * i]);
        const auto hi = quint8(bytes[qsizetype(data.offset) + 2 * i + 1]);
        // Dividing by 32768 maps -32768 to exactly 1, whereas 32767 stays just below it. Taking
        // the absolute value as a double avoids overflow at -32768.
        samples[size_t(i)] = std::abs(double(qint16(quint16(lo | (hi << 8)))) / 32768.0);
    }
    const bool editor = variant == PeakVariant::editor;
    QList<double> reduced;
    if (n <= 800) {
        reduced = interpolate(samples, editor);
    } else {
        // The window is n / 800 rounded up, so there are never more than 800 maxima. For n = 1000
        // it is 2, giving 500 maxima: the analysis variant keeps those 500, and the editor variant
        // stretches them to 800. The last window may be shorter.
        const qsizetype k = (n + 799) / 800;
        std::vector<double> maxima;
        for (qsizetype start = 0; start < n; start += k) {
            double m = 0;
            for (qsizetype i = start; i < std::min(start + k, n); ++i)
                if (samples[size_t(i)] > m)
                    m = samples[size_t(i)];
            maxima.push_back(m);
        }
        reduced = editor ? interpolate(maxima, true) : QList<double>(maxima.begin(), maxima.end());
    }
    // Scales the loudest value to 1. Pure silence has a maximum of 0 and yields zeros instead of a
    // division by zero.
    const double m = *std::max_element(reduced.begin(), reduced.end());
    for (double v : reduced)
        r.peaks << (m > 0 ? std::min(1.0, std::max(0.0, v / m)) : 0.0);
    return r;
}

// --- the analysis files ---------------------------------------------------------------------

Json randomScalar(Rng &r)
{
    switch (r.below(12)) {
    case 0: return Json(std::int64_t(r.below(100)) - 10);
    // 9223372036854775 is the largest whole number of seconds whose milliseconds still fit in 64
    // signed bits; the value one higher must be refused.
    case 1: return Json(r.pick<std::int64_t>({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                              9223372036854775LL, -9223372036854775LL, 9223372036854776LL}));
    // These values exceed the signed 64-bit range, so a reader that converts them without a check
    // would get a negative number.
    case 2: return Json(std::uint64_t(std::numeric_limits<std::uint64_t>::max() - r.below(3)));
    case 3: return Json(double(std::int64_t(r.below(200000)) - 100000) / 16.0); // exact halves of ms
    case 4: return Json(r.unit() * 10000.0 - 100.0);
    case 5: return Json(r.pick<double>({1e300, -1e300, 9.2233720368547758e15, 9.3e15, 5e-324, -0.0, 0.0005, -0.0005, 0.0625}));
    case 6: return Json(std::string(r.pick<const char *>({"", "1.5", "你好", "text"})));
    case 7: return Json(r.chance(50));
    case 8: return Json(nullptr);
    case 9: return Json::array({1, 2});
    case 10: return Json::object();
    default: return Json(double(r.below(100)));
    }
}

Json randomSentencesDocument(Rng &r)
{
    // The root may then be of any kind, an empty object included, so not each of these documents
    // is refused.
    if (r.chance(8))
        return randomScalar(r);
    Json root = Json::object();
    if (r.chance(5))
        root["other"] = 1;
    if (!r.chance(8)) {
        if (r.chance(90)) {
            Json list = Json::array();
            const int n = int(r.below(12));
            for (int i = 0; i < n; ++i) {
                if (r.chance(3)) {
                    list.push_back(randomScalar(r));
                    continue;
                }
                Json entry = Json::object();
                // Each key is left out at times to reach the defaults, and "extra" is one the
                // reference never looks at.
                for (const char *key : {"index", "start", "end", "text", "extra"}) {
                    if (r.chance(15))
                        continue;
                    // Mostly the right kinds, so that whole files get through.
                    if (r.chance(80)) {
                        if (std::strcmp(key, "index") == 0)
                            entry[key] = std::int64_t(i);
                        else if (std::strcmp(key, "text") == 0)
                            entry[key] = "句子";
                        else
                            entry[key] = r.chance(50) ? Json(double(std::int64_t(r.below(400000))) / 1000.0 + 0.0005)
                                                      : Json(std::int64_t(r.below(1000)));
                    } else {
                        entry[key] = randomScalar(r);
                    }
                }
                list.push_back(std::move(entry));
            }
            root["sentences"] = std::move(list);
        } else {
            root["sentences"] = randomScalar(r);
        }
    }
    return root;
}

// Half away from zero, worked out without std::round.
std::optional<qint64> referenceMs(const Json &v)
{
    // Unsigned values must be tested first: is_number_integer is true for them as well, and
    // reading a large one as signed would wrap.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    if (v.is_number_integer()) {
        const qint64 s = v.get<qint64>();
        // The range is tested before multiplying, since signed overflow is undefined.
        if (s > std::numeric_limits<qint64>::max() / 1000 || s < std::numeric_limits<qint64>::min() / 1000)
            return std::nullopt;
        return s * 1000;
    }
    if (!v.is_number_float())
        return std::nullopt;
    const double x = v.get<double>() * 1000.0;
    // For 0.0625 s, x is 62.5, whole is 62 and the rest of 0.5 moves it to 63; for -0.0625 s the
    // result is -63.
    double whole = std::trunc(x);
    if (std::fabs(x - whole) >= 0.5)
        whole += x < 0 ? -1 : 1;
    // The limit is 2^63 as a double, the first value too large for qint64. Written as a negated
    // comparison it refuses NaN too, and it must come before the cast, which is undefined out of
    // range.
    if (!(std::fabs(whole) < 9.2233720368547758e18))
        return std::nullopt;
    return qint64(whole);
}

// The sentences the rules read from a document, or none when they refuse it.
std::optional<QList<SentenceSegment>> referenceSentences(const Json &root)
{
    if (!root.is_object())
        return std::nullopt;
    QList<SentenceSegment> out;
    // A missing or null list is an empty result, not a refusal. Any other kind than an array is
    // refused.
    if (!root.contains("sentences") || root["sentences"].is_null())
        return out;
    const Json &list = root["sentences"];
    if (!list.is_array())
        return std::nullopt;
    // One bad entry refuses the whole document; no entry is skipped.
    for (const Json &e : list) {
        if (!e.is_object())
            return std::nullopt;
        SentenceSegment s;
        // Null counts as absent, so the field keeps the default of SentenceSegment.
        const auto present = [&](const char *key) { return e.contains(key) && !e[key].is_null(); };
        if (present("index")) {
            const Json &i = e["index"];
            // A float is refused even when whole, so 1.0 is no index.
            if (!i.is_number_integer()
                || (i.is_number_unsigned() && i.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
                return std::nullopt;
            s.index = i.get<qint64>();
        }
        for (const char *key : {"start", "end"}) {
            if (!present(key))
                continue;
            const std::optional<qint64> ms = referenceMs(e[key]);
            if (!ms)
                return std::nullopt;
            (std::strcmp(key, "start") == 0 ? s.start : s.end) = *ms;
        }
        // Text is checked for its kind only and not copied into s.
        if (present("text") && !e["text"].is_string())
            return std::nullopt;
        out.append(s);
    }
    return out;
}

Json randomWaveDocument(Rng &r)
{
    if (r.chance(5))
        return randomScalar(r);
    Json root = Json::object();
    if (r.chance(90)) {
        Json list = Json::array();
        // One document in twenty may hold up to 899 entries, the others at most 19.
        const int n = int(r.below(r.chance(5) ? 900 : 20));
        for (int i = 0; i < n; ++i)
            list.push_back(r.chance(85) ? Json(r.unit()) : randomScalar(r));
        root["peaks"] = std::move(list);
    } else if (r.chance(50)) {
        root["peaks"] = randomScalar(r);
    }
    return root;
}

QList<double> referencePeaks(const Json &root)
{
    // Unlike the sentences, nothing is refused here: a wrong root or list gives no peaks, and
    // entries that are no numbers are passed over, so [0.5, "x", 1] gives 0.5 and 1.
    QList<double> out;
    if (!root.is_object() || !root.contains("peaks") || !root["peaks"].is_array())
        return out;
    for (const Json &v : root["peaks"]) {
        if (v.is_number_float())
            out << v.get<double>();
        else if (v.is_number_unsigned())
            out << double(v.get<std::uint64_t>());
        else if (v.is_number_integer())
            out << double(v.get<std::int64_t>());
    }
    return out;
}

// JSON text of a document, sometimes damaged: cut, bytes changed, inserted or removed, deep
// nesting, stray UTF-8.
QByteArray textOf(Rng &r, const Json &doc, bool *damaged)
{
    // Half the texts use the program's own encoder. The rest use dump with an indent of -1, 0 or
    // 1: compact, line breaks only, or one space.
    QByteArray text = r.chance(50) ? JsonIo::encode(doc) : QByteArray::fromStdString(doc.dump(int(r.below(3)) - 1));
    *damaged = r.chance(30);
    if (!*damaged)
        return text;
    const int edits = int(r.below(4)) + 1;
    for (int e = 0; e < edits; ++e) {
        // Drawn anew for each edit because the length changes. An empty text gives 0, which
        // insert, remove and truncate accept.
        const qsizetype at = text.isEmpty() ? 0 : qsizetype(r.below(quint32(text.size())));
        switch (r.below(6)) {
        case 0: text.truncate(at); break;
        case 1:
            if (!text.isEmpty())
                text[at] = char(r.next());
            break;
        case 2: text.insert(at, r.pick<QByteArray>({"[", "]", "{", "}", ",", ":", "\"", "-", "1e999", "\xff", "\xe4\xbd", "null", "\\u0000"})); break;
        case 3: text.remove(at, qsizetype(r.below(8))); break;
        // Up to 19999 open brackets, to see that deep nesting ends in an ordinary refusal and not
        // in an exhausted stack.
        case 4: text.insert(at, QByteArray(qsizetype(r.below(20000)), '[')); break;
        default: text.insert(at, randomBytes(r, r.below(16)));
        }
    }
    return text;
}

} // namespace

Report silenceParser(quint64 seed, qint64 count)
{
    Report report;
    Rng r{seed};
    for (qint64 i = 0; i < count; ++i) {
        const QString text = silenceText(r);
        ++report.inputs;
        const QList<SilenceSeg> got = SilenceSegments::parse(text);
        const QList<SilenceSeg> expected = referenceSilences(text);
        // The sizes are compared first, which keeps the index into expected within range.
        bool same = got.size() == expected.size();
        for (qsizetype k = 0; same && k < got.size(); ++k)
            same = sameBits(got[k].start, expected[k].start) && sameBits(got[k].end, expected[k].end);
        if (!same) {
            report.failure = fail(seed, i, text.toUtf8(),
                                  QStringLiteral("%1 silences, the rules give %2").arg(got.size()).arg(expected.size()));
            return report;
        }
        // The sentences made from them: in range and long enough.
        const double duration = r.unit() * 20;
        const auto sentences = SilenceSegments::speechBetween(got, duration);
        for (const auto &s : sentences)
            if (!got.isEmpty() && !(s.end - s.start >= 0.3)) {
                report.failure = fail(seed, i, text.toUtf8(), QStringLiteral("a sentence shorter than 0.3 s"));
                return report;
            }
        // Here accepted counts texts with at least one silence, which shows whether the generator
        // reaches the parser's real work.
        if (!got.isEmpty())
            ++report.accepted;
    }
    return report;
}

Report wavReader(quint64 seed, qint64 count)
{
    Report report;
    Rng r{seed};
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray bytes = wavInput(r);
        const PeakVariant variant = r.chance(50) ? PeakVariant::analysis : PeakVariant::editor;
        ++report.inputs;
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const WavPeakReader::Result got = WavPeakReader::read(buffer, bytes.size(), variant);
        const WavPeakReader::Result expected = referenceWav(bytes, variant);
        if (got.status != expected.status || !sameDoubles(got.peaks, expected.peaks)) {
            report.failure = fail(seed, i, bytes,
                                  QStringLiteral("status %1 with %2 peaks, the rules give status %3 with %4")
                                      .arg(int(got.status)).arg(got.peaks.size())
                                      .arg(int(expected.status)).arg(expected.peaks.size()));
            return report;
        }
        // These bounds hold without the reference: at most 800 peaks, each from 0 to 1, the
        // loudest exactly 1 unless all are 0, and for the editor either none or 800.
        const bool anyLoud = std::any_of(got.peaks.begin(), got.peaks.end(), [](double p) { return p > 0; });
        const bool bounded = got.peaks.size() <= 800
                             && std::all_of(got.peaks.begin(), got.peaks.end(), [](double p) { return p >= 0 && p <= 1; })
                             && (!anyLoud || got.peaks.contains(1.0))
                             && (variant != PeakVariant::editor || got.peaks.isEmpty() || got.peaks.size() == 800);
        if (!bounded) {
            report.failure = fail(seed, i, bytes, QStringLiteral("peaks out of their bounds"));
            return report;
        }
        if (!got.peaks.isEmpty())
            ++report.accepted;
    }
    return report;
}

namespace {

// Runs one reader on damaged or whole text: whole text must give exactly the reference's
// outcome; damaged text may fail, but only with the program's own failure.
template <class Read, class Check>
Report readerRun(quint64 seed, qint64 count, Json (*generate)(Rng &), Read read, Check check)
{
    // The check receives the original document and a pointer to the value read, or null when the
    // reader refused, and answers with an empty text when that outcome is right.
    Report report;
    Rng r{seed};
    for (qint64 i = 0; i < count; ++i) {
        const Json doc = generate(r);
        bool damaged = false;
        const QByteArray text = textOf(r, doc, &damaged);
        ++report.inputs;
        QString problem;
        try {
            const auto value = read(text);
            ++report.accepted;
            // Damaged text may still parse, but into some other document, so there is nothing to
            // compare it with.
            if (!damaged)
                problem = check(doc, &value);
        } catch (const AppError &e) {
            if (!damaged)
                problem = check(doc, nullptr);
            // The kind of failure matters for whole and damaged text alike; a problem already
            // found by the check is not overwritten.
            if (problem.isEmpty() && e.kind() != ErrorKind::format && e.kind() != ErrorKind::type)
                problem = QStringLiteral("refused as ") + e.toString();
        } catch (const std::exception &e) {
            problem = QStringLiteral("escaped failure: ") + QString::fromUtf8(e.what());
        }
        if (!problem.isEmpty()) {
            report.failure = fail(seed, i, text, problem);
            return report;
        }
    }
    return report;
}

} // namespace

Report sentencesReader(quint64 seed, qint64 count)
{
    return readerRun(
        seed, count, randomSentencesDocument, [](const QByteArray &text) { return SentencesData::fromJsonText(text); },
        [](const Json &doc, const SentencesData *got) -> QString {
            const auto expected = referenceSentences(doc);
            // With a root that is no object, refusal is the only right outcome. Below this point
            // the reader and the reference must agree both on refusing and on the values.
            if (!doc.is_object())
                return got ? QStringLiteral("a root that is no object was read") : QString();
            if (!got)
                return expected ? QStringLiteral("refused, the rules read it") : QString();
            if (!expected)
                return QStringLiteral("read, the rules refuse it");
            return got->sentences == *expected ? QString() : QStringLiteral("read differently from the rules");
        });
}

Report waveReader(quint64 seed, qint64 count)
{
    return readerRun(
        seed, count, randomWaveDocument, [](const QByteArray &text) { return WaveData::fromJsonText(text); },
        [](const Json &doc, const WaveData *got) -> QString {
            if (!doc.is_object())
                return got ? QStringLiteral("a root that is no object was read") : QString();
            // Once the root is an object, no content justifies a refusal, because unusable peaks
            // are simply left out.
            if (!got)
                return QStringLiteral("refused a whole file");
            return sameDoubles(got->peaks, referencePeaks(doc)) ? QString() : QStringLiteral("read differently from the rules");
        });
}

// This and the next three functions give other source files access to the references, which have
// internal linkage in the unnamed namespace.
QList<SilenceSeg> expectedSilences(const QString &ffmpegOutput)
{
    return referenceSilences(ffmpegOutput);
}

WavPeakReader::Result expectedWavPeaks(const QByteArray &wavFile, PeakVariant variant)
{
    return referenceWav(wavFile, variant);
}

std::optional<QList<SentenceSegment>> expectedSentences(const Json &root)
{
    return referenceSentences(root);
}

QList<double> expectedPeaks(const Json &root)
{
    return referencePeaks(root);
}

double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Linux reports the value in kB: "VmHWM:  20480 kB" loses its six-character label, is trimmed
    // and cut at the space, and gives 20. The result is -1 where the file cannot be opened or
    // lacks the line.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

} // namespace zvtest::fuzz
