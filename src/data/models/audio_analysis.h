#pragma once

#include "utils/json_io.h"

#include <QByteArray>
#include <QList>

// The analysis files beside an audio file, as read back: "<name>.sentences.json" (speech
// segments in seconds) and "<name>.wave.json" (peaks between 0 and 1).

// One sentence: its position in the file's list and its bounds in whole milliseconds.
struct SentenceSegment {
    qint64 index = 0;
    qint64 start = 0; // ms
    qint64 end = 0;   // ms

    bool operator==(const SentenceSegment &other) const = default;

    // "index": absent or null gives 0, else a JSON integer; "start"/"end": absent or null give
    // 0, else a number of seconds turned into milliseconds rounded half away from zero;
    // "text": absent, null or a string (not kept). Anything else, or an entry that is not an
    // object, throws AppError("TypeError", ...).
    static SentenceSegment fromJson(const Json &entry);
};

struct SentencesData {
    QList<SentenceSegment> sentences;

    // "sentences" absent or null gives none; an array gives one segment per element; any other
    // value, or a root that is not an object, throws AppError("TypeError", ...).
    static SentencesData fromJson(const Json &root);
    // Decodes the file's text first: malformed JSON throws AppError("FormatException", ...).
    static SentencesData fromJsonText(const QByteArray &text);
};

struct WaveData {
    QList<double> peaks;

    bool isEmpty() const { return peaks.isEmpty(); }

    // Every number of a "peaks" array, integer or real, in order; anything else is skipped.
    // Never fails: no "peaks" array (or a root that is not an object) gives no peaks.
    static WaveData fromJson(const Json &root);
    // Decodes the file's text first: malformed JSON, or a root that is not an object, throws
    // AppError("FormatException", ...).
    static WaveData fromJsonText(const QByteArray &text);
};
