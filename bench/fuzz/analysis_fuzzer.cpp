// libFuzzer targets for the readers of the audio analysis, one per ZV_FUZZ_TARGET value:
//   1 ffmpeg's silencedetect output, 2 the converted WAV, 3 the sentences file, 4 the wave file.
// Every input is compared with the plain references of tests/support/analysis_fuzz.cpp; a
// disagreement, a failure other than the program's own, or a sanitizer report ends the run.
// Built and run by bench/fuzz.sh (clang-14, AddressSanitizer and UndefinedBehaviorSanitizer).

#include "support/analysis_fuzz.h"
#include "utils/app_error.h"

#include <QBuffer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void disagree(const char *what)
{
    std::fprintf(stderr, "analysis_fuzzer: %s\n", what);
    std::abort();
}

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

// The program's own reading of a file's text: its value, or that it refused it (and how).
template <class T, class Read>
bool readOrRefuse(const QByteArray &text, Read read, T *value)
{
    try {
        *value = read(text);
        return true;
    } catch (const AppError &e) {
        if (e.kind() != ErrorKind::format && e.kind() != ErrorKind::type)
            disagree("refused with a failure of another kind");
        return false;
    }
}

std::optional<Json> parsed(const QByteArray &text)
{
    try {
        return Json::parse(text.constBegin(), text.constEnd());
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
#if ZV_FUZZ_TARGET == 1
    const QString text = QString::fromUtf8(bytes);
    const QList<SilenceSeg> got = SilenceSegments::parse(text);
    const QList<SilenceSeg> expected = zvtest::fuzz::expectedSilences(text);
    if (got.size() != expected.size())
        disagree("silences differ in number");
    for (qsizetype i = 0; i < got.size(); ++i)
        if (!sameBits(got[i].start, expected[i].start) || !sameBits(got[i].end, expected[i].end))
            disagree("a silence differs");
    for (const SentenceSeg &s : SilenceSegments::speechBetween(got, 10.0))
        if (!got.isEmpty() && !(s.end - s.start >= 0.3))
            disagree("a sentence shorter than 0.3 s");
#elif ZV_FUZZ_TARGET == 2
    const PeakVariant variant = size % 2 ? PeakVariant::editor : PeakVariant::analysis;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const WavPeakReader::Result got = WavPeakReader::read(buffer, bytes.size(), variant);
    const WavPeakReader::Result expected = zvtest::fuzz::expectedWavPeaks(bytes, variant);
    if (got.status != expected.status || !sameDoubles(got.peaks, expected.peaks))
        disagree("peaks differ from the rules");
    if (got.peaks.size() > 800)
        disagree("more than 800 peaks");
    for (double p : got.peaks)
        if (!(p >= 0 && p <= 1))
            disagree("a peak outside 0..1");
#elif ZV_FUZZ_TARGET == 3
    SentencesData got;
    const bool read = readOrRefuse(bytes, [](const QByteArray &t) { return SentencesData::fromJsonText(t); }, &got);
    const std::optional<Json> doc = parsed(bytes);
    if (!doc || !doc->is_object()) {
        if (read)
            disagree("read a file that is no JSON object");
    } else {
        const auto expected = zvtest::fuzz::expectedSentences(*doc);
        if (expected.has_value() != read || (read && got.sentences != *expected))
            disagree("sentences read differently from the rules");
    }
#elif ZV_FUZZ_TARGET == 4
    WaveData got;
    const bool read = readOrRefuse(bytes, [](const QByteArray &t) { return WaveData::fromJsonText(t); }, &got);
    const std::optional<Json> doc = parsed(bytes);
    if (!doc || !doc->is_object()) {
        if (read)
            disagree("read a file that is no JSON object");
    } else if (!read || !sameDoubles(got.peaks, zvtest::fuzz::expectedPeaks(*doc))) {
        disagree("peaks read differently from the rules");
    }
#else
#error "ZV_FUZZ_TARGET must be 1 to 4"
#endif
    return 0;
}
