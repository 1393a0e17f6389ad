#include "data/services/cache_copy.h"

#include "data/services/audio_analysis_service.h"
#include "data/services/source_file_helper.h"
#include "data/services/thumbnail_helper.h"
#include "platform/smb_session.h"
#include "utils/app_error.h"
#include "utils/json_io.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>

QString CacheCopy::originFileFor(const QString &copy)
{
    const QFileInfo info(copy);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".origin.json"));
}

std::optional<CacheOrigin> CacheCopy::readOrigin(const QString &copy)
{
    const QString file = originFileFor(copy);
    if (!QFileInfo(file).isFile())
        return std::nullopt;
    try {
        const Json root = JsonIo::readFile(file);
        if (!root.is_object() || !root.contains("size") || !root["size"].is_number_integer())
            return std::nullopt;
        CacheOrigin origin;
        origin.size = root["size"].get<qint64>();
        if (root.contains("modifiedMs") && root["modifiedMs"].is_number_integer())
            origin.modifiedMs = root["modifiedMs"].get<qint64>();
        if (root.contains("etag") && root["etag"].is_string())
            origin.etag = QString::fromStdString(root["etag"].get<std::string>());
        if (root.contains("lastModified") && root["lastModified"].is_string())
            origin.lastModified = QString::fromStdString(root["lastModified"].get<std::string>());
        return origin;
    } catch (...) {
        // An unreadable record is no record: the copy is checked like an old one.
        return std::nullopt;
    }
}

void CacheCopy::writeOrigin(const QString &copy, const CacheOrigin &origin)
{
    Json root = Json::object();
    root["size"] = origin.size;
    root["modifiedMs"] = origin.modifiedMs;
    root["etag"] = origin.etag.toStdString();
    root["lastModified"] = origin.lastModified.toStdString();
    try {
        JsonIo::writeFile(originFileFor(copy), root);
    } catch (...) {
        QFile::remove(originFileFor(copy));
    }
}

bool CacheCopy::holdsBytes(const QString &file)
{
    const QFileInfo info(file);
    return info.isFile() && info.size() >= 1;
}

bool CacheCopy::adoptsBySize(const QString &copy)
{
    // An edited sync file often keeps its size (only digits change), and it is small enough to
    // fetch again at no cost.
    return !copy.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

CopyState CacheCopy::compareSmb(const QString &copy, qint64 serverSize, qint64 serverModifiedMs)
{
    const std::optional<CacheOrigin> origin = readOrigin(copy);
    if (!origin)
        return adoptsBySize(copy) && QFileInfo(copy).size() == serverSize ? CopyState::fresh : CopyState::changed;
    return origin->size == serverSize && origin->modifiedMs == serverModifiedMs ? CopyState::fresh
                                                                                : CopyState::changed;
}

void CacheCopy::dropDerived(const QString &copy, const SourceEntity &source, const QString &path)
{
    // The analysis files, which are also the editor's waveform cache of a remote audio. They
    // are named after the audio without its extension, as the book and its sync file are: only
    // a changed audio takes them along.
    const bool isBook = copy.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    if (!isBook && !copy.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
        AudioAnalysisService::discardAnalysis(copy);
    if (isBook) {
        try {
            QFile::remove(ThumbnailHelper::getBookThumbPath(source, path));
        } catch (...) {
            // No thumbnail folder: no thumbnail to drop.
        }
    }
}

void CacheCopy::discard(const QString &copy, const SourceEntity &source, const QString &path)
{
    QFile::remove(copy);
    QFile::remove(originFileFor(copy));
    dropDerived(copy, source, path);
}

namespace {

qint64 &limitSetting()
{
    static qint64 limit = qint64(2) * 1024 * 1024 * 1024;
    return limit;
}

const QString originSuffix = QStringLiteral(".origin.json");
const QStringList derivedSuffixes = {QStringLiteral(".sentences.json"), QStringLiteral(".wave.json")};

// The files this process has open, by their real paths.
QSet<QString> openFiles()
{
    QSet<QString> files;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (!target.isEmpty())
            files.insert(target);
    }
    return files;
}

// A copy with its record and the files made from it, removed together.
struct CacheUnit {
    QStringList files;
    qint64 bytes = 0;
    QDateTime lastUse;
};

} // namespace

void CacheCopy::setLimitBytes(qint64 bytes)
{
    limitSetting() = std::max<qint64>(bytes, 0);
}

qint64 CacheCopy::limitBytes()
{
    return limitSetting();
}

void CacheCopy::touch(const QString &copy)
{
    QFile record(originFileFor(copy));
    if (record.open(QIODevice::ReadWrite))
        record.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
}

void CacheCopy::enforceLimit(const QString &keep)
{
    const qint64 limit = limitBytes();
    const QString root = SourceFileHelper::cacheRootPath();
    if (limit <= 0 || !QFileInfo(root).isDir())
        return;

    // Every file under the cache, grouped: a copy, its record, and (for an audio) its
    // analysis files; a file that fits nowhere is a unit of its own.
    QHash<QString, CacheUnit> units;
    QStringList records;
    QStringList derived;
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info = it.fileInfo();
        total += info.size();
        const QString name = info.fileName();
        if (name.startsWith(QLatin1Char('.')) && name.endsWith(originSuffix)) {
            records << file;
        } else if (std::any_of(derivedSuffixes.cbegin(), derivedSuffixes.cend(),
                               [&name](const QString &s) { return name.endsWith(s); })) {
            derived << file;
        } else {
            CacheUnit &unit = units[file];
            unit.files << file;
            unit.bytes += info.size();
            unit.lastUse = info.lastModified();
        }
    }
    if (total <= limit)
        return;
    for (const QString &record : std::as_const(records)) {
        const QFileInfo info(record);
        const QString copy = info.dir().filePath(info.fileName().mid(1).chopped(originSuffix.size()));
        const auto unit = units.find(copy);
        if (unit == units.end()) {
            units[record] = CacheUnit{{record}, info.size(), info.lastModified()};
            continue;
        }
        unit->files << record;
        unit->bytes += info.size();
        // A record is touched at every use of its copy.
        unit->lastUse = std::max(unit->lastUse, info.lastModified());
    }
    for (const QString &file : std::as_const(derived)) {
        const QFileInfo info(file);
        QString owner;
        for (const QString &suffix : derivedSuffixes) {
            if (!info.fileName().endsWith(suffix))
                continue;
            const QString base = info.fileName().chopped(suffix.size());
            // The audio the analysis was made from (not a book or a sync file of that name).
            for (const QString &candidate : info.dir().entryList({base + QStringLiteral(".*")}, QDir::Files)) {
                const QString path = info.dir().filePath(candidate);
                if (units.contains(path) && AudioAnalysisService::baseNameWithoutExtension(candidate) == base
                    && !candidate.endsWith(QStringLiteral(".json")) && !candidate.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
                    owner = path;
            }
        }
        CacheUnit &unit = owner.isEmpty() ? units[file] : units[owner];
        unit.files << file;
        unit.bytes += info.size();
        if (owner.isEmpty())
            unit.lastUse = info.lastModified();
    }

    QList<CacheUnit> order = units.values();
    std::sort(order.begin(), order.end(), [](const CacheUnit &a, const CacheUnit &b) { return a.lastUse < b.lastUse; });
    const QSet<QString> inUse = openFiles();
    const QString kept = QFileInfo(keep).absoluteFilePath();
    // The files of the book the kept copy belongs to (its PDF, audio and sync file beside it):
    // an opening fetches them one after the other and needs them all.
    const auto bookOf = [](const QString &file) {
        const QFileInfo info(file);
        QString name = info.fileName();
        if (name.endsWith(QStringLiteral(".sync.json"), Qt::CaseInsensitive))
            name.chop(int(qstrlen(".sync.json")));
        else if (const qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot > 0)
            name.truncate(dot);
        return info.absolutePath() + QLatin1Char('/') + name;
    };
    const QString keptBook = bookOf(kept);
    for (const CacheUnit &unit : std::as_const(order)) {
        if (total <= limit)
            break;
        const bool busy = std::any_of(unit.files.cbegin(), unit.files.cend(), [&](const QString &f) {
            const QString absolute = QFileInfo(f).absoluteFilePath();
            return absolute == kept || bookOf(absolute) == keptBook || inUse.contains(QFileInfo(f).canonicalFilePath());
        });
        if (busy)
            continue;
        for (const QString &f : unit.files)
            QFile::remove(f);
        total -= unit.bytes;
    }
}

void CacheCopy::removeSourceCache(const SourceEntity &source)
{
    if (sourceTypeName(source.kind()).isEmpty())
        return;
    const QString folder = SourceFileHelper::cacheFileFor(source, QString());
    QDir(folder).removeRecursively();
}

bool CacheCopy::isTimedOut(std::exception_ptr failure)
{
    if (errorKindOf(failure) == ErrorKind::timeout)
        return true;
    try {
        std::rethrow_exception(failure);
    } catch (const SmbError &e) {
        return e.errorNumber() == ETIMEDOUT;
    } catch (...) {
    }
    return false;
}

bool CacheCopy::isUnreachable(std::exception_ptr failure)
{
    const ErrorKind kind = errorKindOf(failure);
    return kind == ErrorKind::socket || kind == ErrorKind::timeout;
}
