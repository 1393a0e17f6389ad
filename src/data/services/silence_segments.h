#pragma once

#include <QList>
#include <QString>

#include <optional>

// What ffmpeg's silencedetect filter prints, turned into silences and the speech between them.
// Seconds from the start of the audio.
struct SilenceSeg {
    double start = 0;
    double end = 0;
    bool operator==(const SilenceSeg &) const = default;
};
struct SentenceSeg {
    double start = 0;
    double end = 0;
    bool operator==(const SentenceSeg &) const = default;
};

class SilenceSegments {
public:
    // The silences in ffmpeg's output (lines end at "\n", "\r\n" or "\r"): a line matching
    // "silence_start:\s*([0-9.]+)" holds a pending start (a later one replaces it); a line
    // matching "silence_end:\s*([0-9.]+)" closes it into a silence. An end without a pending
    // start, a start that no end follows, and a number that does not read as one count for
    // nothing.
    static QList<SilenceSeg> parse(const QString &output);

    // The speech between the silences, sorted by start: before the first silence, between
    // neighbours, after the last, each only where the gap is more than 0.05 s, and only the
    // segments of 0.3 s or more. No silences: the whole audio, however short.
    static QList<SentenceSeg> speechBetween(QList<SilenceSeg> silences, double durationSeconds);

    // A decimal number as the whole text (sign, digits, point, exponent); none for anything
    // else, including values that are not finite.
    static std::optional<double> parseDecimal(const QString &text);

    // The position in seconds of one of ffmpeg's running statistics lines ("... time=00:01:23.45
    // ..."); none for other lines.
    static std::optional<double> ffmpegTime(const QString &line);
};
