/*
 * Turns decoded JSON of sentence and peak files into SentencesData and WaveData. The fromJsonText
 * functions decode the text and insist on an object, then hand the root to the matching fromJson.
 * Sentences are read strictly, one SentenceSegment per array element, and a value of the wrong
 * type throws through wrongType. Peaks are read leniently, so unusable values are passed over.
 */
#include "data/models/audio_analysis.h"

#include "utils/app_error.h"

#include <cmath>
#include <limits>

namespace {

QString typeName(const Json &value)
{
    // Split by hand because type_name() answers "number" for both integers and reals.
    if (value.is_number_float())
        return QStringLiteral("real number");
    if (value.is_number_integer())
        return QStringLiteral("integer");
    return QString::fromLatin1(value.type_name());
}

[[noreturn]] void wrongType(const char *key, const char *wanted, const Json &value)
{
    throw AppError(ErrorKind::type,
                   QStringLiteral("\"%1\" 应为%2，实际为 %3").arg(QLatin1String(key), QString::fromUtf8(wanted), typeName(value)));
}

const Json *member(const Json &object, const char *key)
{
    // Null counts as absent, so callers keep the field's default for both. The pointer refers into
    // object and is valid only while that lives.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Seconds -> whole milliseconds, halves away from zero.
qint64 secondsToMs(const char *key, const Json &value)
{
    if (value.is_number_integer()) {
        // Integers are exact: no detour through a double.
        qint64 ms = 0;
        // Must come before get<qint64>(), which would turn an unsigned value above the signed
        // maximum into a negative one.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            wrongType(key, "毫秒范围内的秒数", value);
        // The largest whole number of seconds that fits is 9223372036854775; one more overflows
        // once multiplied by 1000 and is refused.
        if (__builtin_mul_overflow(value.get<qint64>(), qint64(1000), &ms))
            wrongType(key, "毫秒范围内的秒数", value);
        return ms;
    }
    if (!value.is_number_float())
        wrongType(key, "数字", value);
    // For example 0.0625 s gives 62.5 and becomes 63 ms, while -0.0625 s becomes -63 ms.
    const double ms = std::round(value.get<double>() * 1000.0);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(ms) || ms >= 9223372036854775808.0 || ms < -9223372036854775808.0)
        wrongType(key, "毫秒范围内的秒数", value);
    return qint64(ms);
}

Json decodeObject(const QByteArray &text)
{
    Json root = JsonIo::decode(text);
    if (!root.is_object())
        throw AppError(ErrorKind::format, QStringLiteral("分析文件的内容不是 JSON 对象"));
    return root;
}

} // namespace

SentenceSegment SentenceSegment::fromJson(const Json &entry)
{
    if (!entry.is_object())
        wrongType("sentences[]", "对象", entry);
    SentenceSegment s;
    if (const Json *index = member(entry, "index")) {
        if (!index->is_number_integer()
            || (index->is_number_unsigned() && index->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
            wrongType("index", "整数", *index);
        s.index = index->get<qint64>();
    }
    if (const Json *start = member(entry, "start"))
        s.start = secondsToMs("start", *start);
    if (const Json *end = member(entry, "end"))
        s.end = secondsToMs("end", *end);
    // The text is checked although it is dropped, so a malformed entry is still refused.
    if (const Json *text = member(entry, "text"); text && !text->is_string())
        wrongType("text", "字符串", *text);
    return s;
}

SentencesData SentencesData::fromJson(const Json &root)
{
    if (!root.is_object())
        wrongType("sentences 文件", "对象", root);
    SentencesData data;
    const Json *sentences = member(root, "sentences");
    if (!sentences)
        return data;
    if (!sentences->is_array())
        wrongType("sentences", "数组", *sentences);
    data.sentences.reserve(qsizetype(sentences->size()));
    // One bad entry throws out of the loop, so no partial list is returned.
    for (const Json &entry : *sentences)
        data.sentences.append(SentenceSegment::fromJson(entry));
    return data;
}

SentencesData SentencesData::fromJsonText(const QByteArray &text)
{
    return fromJson(decodeObject(text));
}

WaveData WaveData::fromJson(const Json &root)
{
    WaveData data;
    if (!root.is_object())
        return data;
    const auto peaks = root.find("peaks");
    if (peaks == root.end() || !peaks->is_array())
        return data;
    data.peaks.reserve(qsizetype(peaks->size()));
    // Skipped values leave no gap: [0.1, null, 0.3] gives two peaks, and the later one moves up a
    // place.
    for (const Json &value : *peaks)
        if (value.is_number())
            data.peaks.append(value.get<double>());
    return data;
}

WaveData WaveData::fromJsonText(const QByteArray &text)
{
    return fromJson(decodeObject(text));
}
