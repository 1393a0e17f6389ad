// A million seeded random inputs (or the count given) for each reader of the audio analysis:
// ffmpeg's silencedetect output, the converted WAV and the two analysis files, each checked
// against a plain reference written from the rules (see tests/support/analysis_fuzz.cpp). No
// input may crash, hang, grow the memory without bound, or be read differently from the rules.
// The peer of the rate is the reference reading the same inputs.
//
// Usage: bench_analysis_fuzz [count] [seed]

#include "support/analysis_fuzz.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1000000;
    const quint64 seed = argc > 2 ? QString::fromLocal8Bit(argv[2]).toULongLong() : 20261215;
    struct Target {
        const char *name;
        zvtest::fuzz::Report (*run)(quint64, qint64);
    };
    const Target targets[] = {{"silencedetect_lines", zvtest::fuzz::silenceParser},
                              {"wav", zvtest::fuzz::wavReader},
                              {"sentences_file", zvtest::fuzz::sentencesReader},
                              {"wave_file", zvtest::fuzz::waveReader}};
    int failures = 0;
    for (const Target &t : targets) {
        QElapsedTimer timer;
        timer.start();
        const zvtest::fuzz::Report report = t.run(seed, count);
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("RESULT fuzz_%s: inputs=%lld accepted=%lld failures=%d seconds=%.1f peak_rss_mb=%.1f\n", t.name,
                    static_cast<long long>(report.inputs), static_cast<long long>(report.accepted),
                    report.failure.isEmpty() ? 0 : 1, seconds, zvtest::fuzz::peakRssMb());
        if (!report.failure.isEmpty()) {
            std::fprintf(stderr, "fuzz_%s: %s\n", t.name, qPrintable(report.failure));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
