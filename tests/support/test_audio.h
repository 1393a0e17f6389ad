#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Audio for the analysis tests and benchmarks, made with espeak-ng, sox and ffmpeg. Each helper
// gives the empty string when it worked, else what went wrong.
namespace zvtest {

// Runs a tool to its end; its standard output goes to `output` when given.
QString runTool(const QString &program, const QStringList &arguments, QString *output = nullptr);

// The duration of an audio file as ffprobe reports it; 0 when it cannot.
double probeSeconds(const QString &file);

struct Span {
    double start = 0;
    double end = 0;
};

// Spoken phrases (espeak-ng) each followed by `pauseSeconds` of digital silence, the last one
// without; `spans` receives where each phrase's recording lies in the result. The file's
// format follows its extension (wav through sox; mp3/m4a encoded by ffmpeg afterwards).
QString makeSpeechWithPauses(const QString &file, const QStringList &phrases, double pauseSeconds,
                             QList<Span> *spans = nullptr);
// The same with a pause of its own after each phrase but the last (gapsSeconds[i] after phrase
// i), each phrase cut to its speech first, so `spans` mark where the voice starts and stops.
QString makeSpeechWithGaps(const QString &file, const QStringList &phrases, const QList<double> &gapsSeconds,
                           QList<Span> *spans = nullptr);

// `seconds` of digital silence, or of `seconds` pieces alternating silence and a full-scale
// sine (starting with silence), at `rate` Hz mono (format by the extension).
QString makeSilence(const QString &file, double seconds, int rate = 8000);
QString makeSilenceToneSilence(const QString &file, double pieceSeconds, int rate = 8000);

// The same audio repeated `times` times end to end, without re-encoding.
QString repeatAudio(const QString &piece, const QString &file, int times);

} // namespace zvtest
