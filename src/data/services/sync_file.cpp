/*
 * Turns page markers into the JSON sync document and back, converting between the markers' 0-based
 * pages and microsecond times and the file's 1-based "index" and whole milliseconds. Writing goes
 * through buildDocument, which derives each page's end from the next marker's start. Reading has
 * two paths that share integerOf: readStrict drops an entry that lacks one of its three integers
 * and orders by time, while readLenient repairs what it can and orders by page. loadOrInitMarkers
 * wraps the lenient path and falls back to evenly spread markers when it yields nothing. No state
 * is kept between calls.
 */
#include "data/services/sync_file.h"

#include "platform/local_names.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A JSON integer (written without a decimal point or exponent) that fits a signed 64-bit value.
// Anything else, a larger unsigned number included, is not an integer.
std::optional<qint64> integerOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // The unsigned test has to come first: is_number_integer is also true for unsigned values, so
    // a number above the signed maximum would otherwise reach the signed conversion and wrap.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(v);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    return std::nullopt;
}

// Truncates toward zero, so 1999 microseconds become 1 ms; part of a millisecond in a marker does
// not survive a save.
qint64 wholeMs(microseconds t)
{
    return duration_cast<milliseconds>(t).count();
}

// Rounds halves away from zero and keeps the result inside the range a marker can hold.
qint64 roundedMs(double ms)
{
    // Clamping before llround matters because rounding a double outside the 64-bit range gives an
    // unspecified result.
    constexpr double limit = 9.0e15; // far beyond any audio, well inside qint64 microseconds
    return std::llround(std::clamp(ms, -limit, limit));
}

} // namespace

QString SyncFile::syncFileNameForBook(const QString &bookFileName)
{
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = bookFileName.lastIndexOf(QLatin1Char('.'));
    // "notes" has no dot and ".notes" has it at position 0, so both keep their whole name:
    // "notes.sync.json" and ".notes.sync.json".
    const QString base = dot > 0 ? bookFileName.left(dot) : bookFileName;
    return base + QStringLiteral(".sync.json");
}

QString SyncFile::syncLogicalPathForBook(const QString &bookLogicalPath)
{
    // Only '/' separates the folder from the name here. A bare "a.pdf" becomes "./a.sync.json",
    // and "/a.pdf" stays in the root as "/a.sync.json".
    const qsizetype slash = bookLogicalPath.lastIndexOf(QLatin1Char('/'));
    const QString name = syncFileNameForBook(bookLogicalPath.mid(slash + 1));
    QString result;
    if (slash < 0)
        result = QStringLiteral("./") + name;
    else if (slash == 0)
        result = QLatin1Char('/') + name;
    else
        result = bookLogicalPath.left(slash) + QLatin1Char('/') + name;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

Json SyncFile::buildDocument(const QList<PageMarker> &markers, qint64 audioDurationMs)
{
    // Page order is needed because each entry's end is taken from its successor in the list.
    QList<PageMarker> sorted = markers;
    std::sort(sorted.begin(), sorted.end(),
              [](const PageMarker &a, const PageMarker &b) { return a.pageIndex < b.pageIndex; });

    Json pages = Json::array();
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        // With starts 0, 5000 and 9000 and a duration of 12000, the ends are 4999, 8999 and 12000.
        // If two pages both start at 5000, the first would end at 4999 and is raised to 5000.
        const qint64 startMs = wholeMs(sorted[i].startTime);
        qint64 endMs;
        if (i + 1 < sorted.size())
            endMs = wholeMs(sorted[i + 1].startTime) - 1;
        else
            endMs = audioDurationMs >= 1 ? audioDurationMs : startMs;
        // A page never ends before it starts (equal starts, or a marker past the audio's end).
        endMs = std::max(endMs, startMs);

        Json entry = Json::object();
        entry["index"] = sorted[i].pageIndex + 1;
        entry["startMs"] = startMs;
        entry["endMs"] = endMs;
        pages.push_back(std::move(entry));
    }
    Json sync = Json::object();
    sync["pages"] = std::move(pages);
    Json root = Json::object();
    root["sync"] = std::move(sync);
    return root;
}

bool SyncFile::writeLocal(const QList<PageMarker> &markers, qint64 audioDurationMs,
                          const QString &localPath)
{
    // Tested before the path, so a call without markers returns false even when the path is empty
    // too.
    if (markers.isEmpty())
        return false;
    if (localPath.isEmpty())
        throw AppError(QStringLiteral("未确定 sync.json 路径"));
    const Json document = buildDocument(markers, audioDurationMs);
    const QString folder = QFileInfo(localPath).absolutePath();
    if (!QDir().mkpath(folder))
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法创建文件夹 %1").arg(folder));
    LocalNames::writeWhole(localPath, JsonIo::encode(document));
    return true;
}

// An empty list and std::nullopt differ: the first means the layout was right but no entry
// counted, the second that the layout itself did not match.
std::optional<QList<SyncFile::PageSync>> SyncFile::readStrict(const QByteArray &text)
{
    const Json root = JsonIo::decode(text);
    if (!root.is_object())
        return std::nullopt;
    const auto sync = root.find("sync");
    if (sync == root.end() || !sync->is_object())
        return std::nullopt;
    const auto pages = sync->find("pages");
    if (pages == sync->end() || !pages->is_array())
        return std::nullopt;

    QList<PageSync> entries;
    for (const Json &element : *pages) {
        if (!element.is_object())
            continue;
        // "endMs" must be present as an integer for the entry to count, but its value is not
        // carried into PageSync.
        const auto index = integerOf(element, "index");
        const auto startMs = integerOf(element, "startMs");
        const auto endMs = integerOf(element, "endMs");
        if (!index || !startMs || !endMs)
            continue;
        // A page number beyond int cannot name a page of any book.
        if (*index < std::numeric_limits<int>::min() || *index > std::numeric_limits<int>::max())
            continue;
        entries.append(PageSync{int(*index), *startMs});
    }
    // Stable, so entries with equal starts keep their file order, which decides the winner when
    // indexByPage meets the same page twice.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PageSync &a, const PageSync &b) { return a.startMs < b.startMs; });
    return entries;
}

QHash<int, SyncFile::PageSync> SyncFile::indexByPage(const QList<PageSync> &pages)
{
    // insert replaces an existing key. On a list from readStrict, page 3 listed at 1000 and at
    // 8000 therefore maps to 8000.
    QHash<int, PageSync> byPage;
    for (const PageSync &entry : pages)
        byPage.insert(entry.index, entry);
    return byPage;
}

QList<PageMarker> SyncFile::readLenient(const QByteArray &text, int pageCount,
                                        qint64 audioDurationMs)
{
    const Json root = JsonIo::decode(text);
    // Points into root, so root must stay alive and unmodified until the loop below is done.
    const Json *pages = nullptr;
    if (root.is_object()) {
        const auto sync = root.find("sync");
        if (sync != root.end() && sync->is_object()) {
            const auto inner = sync->find("pages");
            if (inner != sync->end() && inner->is_array())
                pages = &*inner;
        }
        // The older layout is consulted only if "sync" holds no "pages" array; an empty array
        // there still counts as found and gives no markers.
        if (!pages) {
            const auto legacy = root.find("pages");
            if (legacy != root.end() && legacy->is_array())
                pages = &*legacy;
        }
    }
    if (!pages)
        return {};

    // Held as qint64 so that a huge page number is limited before it is narrowed to int; a page
    // count below 1 is treated as 1.
    const qint64 lastPage = std::max(pageCount, 1);
    QList<PageMarker> markers;
    for (const Json &element : *pages) {
        if (!element.is_object())
            continue;
        const auto number = integerOf(element, "index");
        if (!number)
            continue;
        qint64 startMs;
        // An integer "startMs" wins over "start". Without one, a "start" of 12.3456 seconds
        // becomes 12345.6 and rounds to 12346 ms.
        if (const auto ms = integerOf(element, "startMs")) {
            startMs = *ms;
        } else {
            const auto start = element.find("start");
            if (start == element.end() || !start->is_number())
                continue;
            startMs = roundedMs(start->get<double>() * 1000.0);
        }
        // Keeps a marker on the timeline even for a start written before the audio begins.
        startMs = std::clamp<qint64>(startMs, 0, qint64(9.0e15));
        // Keeps the start strictly before the end: in audio of 60000 ms, a start of 60000 or more
        // becomes 59999.
        if (audioDurationMs >= 1 && startMs >= audioDurationMs)
            startMs = audioDurationMs - 1;
        // In a 10-page book, numbers 0 and 1 both give index 0, and 25 gives index 9. Several
        // entries may thus land on one page; all are kept, in file order.
        const int pageIndex = *number <= 0 ? 0 : int(std::min(*number, lastPage) - 1);
        markers.append(PageMarker{pageIndex, milliseconds(startMs)});
    }
    std::stable_sort(markers.begin(), markers.end(), [](const PageMarker &a, const PageMarker &b) {
        return a.pageIndex < b.pageIndex;
    });
    return markers;
}

QList<PageMarker> SyncFile::loadOrInitMarkers(const QString &localPath, int pageCount,
                                              qint64 audioDurationMs)
{
    const QFileInfo info(localPath);
    // A missing or zero-length file is an ordinary start, so it gets the defaults without the
    // parser being run or anything logged.
    if (localPath.isEmpty() || !info.isFile() || info.size() == 0)
        return buildDefaultMarkers(pageCount, audioDurationMs);
    try {
        QFile file(localPath);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(ErrorKind::fileSystem,
                           QStringLiteral("无法读取文件 %1: %2").arg(localPath, file.errorString()));
        // An empty result falls through to the defaults at the end, so the caller receives at
        // least one marker either way.
        const QList<PageMarker> markers = readLenient(file.readAll(), pageCount, audioDurationMs);
        if (!markers.isEmpty())
            return markers;
    } catch (const std::exception &e) {
        Diagnostics::log(QString(),
                         QStringLiteral("解析 sync.json 失败，使用默认标记: ") + describeError(e));
    }
    return buildDefaultMarkers(pageCount, audioDurationMs);
}

QList<PageMarker> SyncFile::buildDefaultMarkers(int pageCount, qint64 audioDurationMs)
{
    // At least one marker is made, even for a page count of 0. Three pages over 10000 ms start at
    // 0, 3333 and 6667; with a duration below 1 ms they all start at 0.
    const int n = std::max(pageCount, 1);
    const double d = audioDurationMs >= 1 ? double(audioDurationMs) : 0.0;
    QList<PageMarker> markers;
    markers.reserve(n);
    for (int i = 0; i < n; ++i)
        markers.append(PageMarker{i, milliseconds(std::llround(d * (double(i) / n)))});
    return markers;
}
