#pragma once

#include "data/models/audio_analysis.h"
#include "data/services/silence_segments.h"
#include "data/services/wav_peak_reader.h"
#include "utils/json_io.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Seeded random inputs for the readers of the audio analysis: ffmpeg's silencedetect output,
// the converted WAV and the two analysis files. Each run checks every input against a plain
// reference written here from the rules (or, for damaged JSON text, that it is refused with
// the program's own failure) and stops at the first disagreement. The tests run a few
// thousand inputs; bench/ runs millions.
namespace zvtest::fuzz {

struct Report {
    qint64 inputs = 0;
    qint64 accepted = 0; // inputs read without a failure
    QString failure;     // empty when every input behaved; else the seed, input and what went wrong
};

Report silenceParser(quint64 seed, qint64 count);
Report wavReader(quint64 seed, qint64 count);
Report sentencesReader(quint64 seed, qint64 count);
Report waveReader(quint64 seed, qint64 count);

// The plain references the runs compare with (libFuzzer targets use them too).
QList<SilenceSeg> expectedSilences(const QString &ffmpegOutput);
WavPeakReader::Result expectedWavPeaks(const QByteArray &wavFile, PeakVariant variant);
// None when the rules refuse the document.
std::optional<QList<SentenceSegment>> expectedSentences(const Json &root);
QList<double> expectedPeaks(const Json &root);

// The process's peak resident memory so far, in MB (VmHWM).
double peakRssMb();

} // namespace zvtest::fuzz
