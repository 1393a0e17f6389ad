/*
 * Reads silences out of ffmpeg's text output and inverts them into stretches of speech. parse
 * collects the silences line by line, and speechBetween takes such a list with the total duration
 * and returns the gaps that are long enough. ffmpegTime stands apart and reads the position from a
 * progress line. Nothing is remembered between calls except the compiled expressions, and text
 * that does not fit is passed over or gives no value, not an exception.
 */
#include "data/services/silence_segments.h"

#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Gaps up to 50 ms between silences are no speech; shorter speech than 0.3 s is no sentence.
constexpr double kGapEpsilon = 0.05;
constexpr double kMinSentenceSeconds = 0.3;

} // namespace

std::optional<double> SilenceSegments::parseDecimal(const QString &text)
{
    // The pattern decides the syntax, because from_chars alone would also take "inf" and "nan" or
    // stop quietly at trailing text. "5." and ".5" both pass.
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    QByteArray ascii = text.toLatin1();
    // from_chars accepts a leading minus but no plus.
    if (ascii.startsWith('+'))
        ascii.remove(0, 1);
    double value = 0;
    const char *end = ascii.constData() + ascii.size();
    const auto [ptr, ec] = std::from_chars(ascii.constData(), end, value);
    // Out of range or not finite: no usable number (ffprobe never prints such a duration).
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QList<SilenceSeg> SilenceSegments::parse(const QString &output)
{
    // The digit class is loose: "1.2.3" is captured whole and then refused by parseDecimal, which
    // leaves the pending start as it was.
    static const QRegularExpression startPattern(QStringLiteral(R"(silence_start:\s*([0-9.]+))"));
    static const QRegularExpression endPattern(QStringLiteral(R"(silence_end:\s*([0-9.]+))"));
    QList<SilenceSeg> silences;
    std::optional<double> pendingStart;
    const auto handleLine = [&](QStringView line) {
        // Most lines are neither; skip the expressions for them.
        if (!line.contains(QLatin1String("silence_")))
            return;
        if (const auto m = startPattern.match(line); m.hasMatch())
            if (const std::optional<double> start = parseDecimal(m.captured(1)))
                pendingStart = start;
        if (const auto m = endPattern.match(line); m.hasMatch())
            if (const std::optional<double> end = parseDecimal(m.captured(1)); end && pendingStart) {
                silences.append(SilenceSeg{*pendingStart, *end});
                pendingStart.reset();
            }
    };
    // Lines end at "\n", "\r\n" or "\r".
    const QStringView text(output);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        handleLine(text.mid(lineStart, i - lineStart));
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        lineStart = i + 1;
    }
    // The last line may lack a line end. When the text does end with one, this is an empty view
    // and is skipped.
    handleLine(text.mid(lineStart));
    return silences;
}

QList<SentenceSeg> SilenceSegments::speechBetween(QList<SilenceSeg> silences, double durationSeconds)
{
    if (silences.isEmpty())
        return {SentenceSeg{0, durationSeconds}};
    std::stable_sort(silences.begin(), silences.end(),
                     [](const SilenceSeg &a, const SilenceSeg &b) { return a.start < b.start; });
    QList<SentenceSeg> segments;
    if (silences.first().start > kGapEpsilon)
        segments.append(SentenceSeg{0, silences.first().start});
    // With silences 1.0 to 2.0 and 5.0 to 5.5 in 5.7 s of audio, the gaps are 0 to 1.0, 2.0 to 5.0
    // and 5.5 to 5.7. The last is only 0.2 s long, so the filter below drops it.
    for (qsizetype i = 0; i + 1 < silences.size(); ++i) {
        const SilenceSeg &a = silences[i];
        const SilenceSeg &b = silences[i + 1];
        if (b.start > a.end + kGapEpsilon)
            segments.append(SentenceSeg{a.end, b.start});
    }
    if (durationSeconds > silences.last().end + kGapEpsilon)
        segments.append(SentenceSeg{silences.last().end, durationSeconds});
    QList<SentenceSeg> kept;
    for (const SentenceSeg &s : segments)
        if (s.end - s.start >= kMinSentenceSeconds)
            kept.append(s);
    return kept;
}

std::optional<double> SilenceSegments::ffmpegTime(const QString &line)
{
    // The sign is captured apart from the hours, since "-00" read as a number could not make the
    // minutes and seconds negative. "time=N/A" does not match and gives none.
    static const QRegularExpression time(QStringLiteral(R"(time=\s*(-?)([0-9]+):([0-9]{1,2}):([0-9]{1,2}(?:\.[0-9]+)?))"));
    if (!line.contains(QLatin1String("time=")))
        return std::nullopt;
    const auto m = time.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    // "00:01:23.45" gives 0 * 3600 + 1 * 60 + 23.45 = 83.45. The hours may have any number of
    // digits, hence the check for infinity.
    const double seconds = m.captured(2).toDouble() * 3600 + m.captured(3).toDouble() * 60 + m.captured(4).toDouble();
    if (!std::isfinite(seconds))
        return std::nullopt;
    return m.captured(1).isEmpty() ? seconds : -seconds;
}
