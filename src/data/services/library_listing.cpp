#include "data/services/library_listing.h"

#include <QHash>

#include <algorithm>

std::optional<QString> LibraryListing::typeGroup(const QString &extension)
{
    const QString ext = extension.toLower();
    if (ext == QLatin1String(".pdf"))
        return QStringLiteral("book");
    if (ext == QLatin1String(".mp3") || ext == QLatin1String(".m4a"))
        return QStringLiteral("audio");
    if (ext == QLatin1String(".mp4") || ext == QLatin1String(".mkv"))
        return QStringLiteral("video");
    return std::nullopt;
}

QString LibraryListing::extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

bool LibraryListing::isSyncFileName(const QString &name)
{
    return name.toLower().endsWith(QLatin1String(".sync.json"));
}

QString LibraryListing::baseNameForMatch(const QString &name)
{
    const QString probe = name.toLower().trimmed();
    if (probe.endsWith(QLatin1String(".sync.json")))
        return name.left(name.size() - 10).trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        return name.left(dot).trimmed();
    return name.trimmed();
}

QString LibraryListing::joinLogicalChild(const QString &parent, const QString &name)
{
    QString p = parent.isEmpty() ? QStringLiteral("/") : parent;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    if (p != QLatin1String("/") && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return QLatin1Char('/') + name;
    return p + QLatin1Char('/') + name;
}

bool LibraryListing::isUnsafeName(const QString &name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0));
}

QString LibraryListing::MergedFile::extra() const
{
    QString label;
    const QString audio = audioExt ? audioExt->toUpper() : QStringLiteral("AUDIO");
    if (isVideo)
        label = QStringLiteral("Video");
    else if (hasPdf && hasAudio)
        label = QStringLiteral("PDF + ") + audio;
    else if (hasPdf)
        label = QStringLiteral("PDF");
    else if (hasAudio)
        label = audio;
    if (hasSync)
        label = label.isEmpty() ? QStringLiteral("Sync") : label + QStringLiteral(" + Sync");
    return label;
}

QList<LibraryListing::MergedFile> LibraryListing::mergeBookAndAudio(const QList<FileItem> &files,
                                                                    const QSet<QString> &syncBases)
{
    QList<QString> order;
    QHash<QString, MergedFile> byKey;
    for (const FileItem &file : files) {
        const auto group = typeGroup(extensionOf(file.name));
        if (!group)
            continue;
        const QString base = baseNameForMatch(file.name);
        bool sync = syncBases.contains(base);
        const QString key = base + (*group == QLatin1String("video") ? QStringLiteral("#video")
                                                                      : QStringLiteral("#ba"));
        const bool isNew = !byKey.contains(key);
        MergedFile merged;
        if (isNew) {
            merged.title = base;
            merged.path = file.path;
            merged.fullPath = file.fullPath;
            merged.isVideo = *group == QLatin1String("video");
            if (*group == QLatin1String("book"))
                merged.hasPdf = true;
            if (*group == QLatin1String("audio")) {
                merged.hasAudio = true;
                merged.audioExt = extensionOf(file.name).mid(1).toUpper();
            }
            order.append(key);
        } else {
            merged = byKey.value(key);
            sync = sync || merged.hasSync;
            if (*group == QLatin1String("video")) {
                // The later video of the same base wins.
                merged.path = file.path;
                merged.fullPath = file.fullPath;
                merged.isVideo = true;
            } else if (*group == QLatin1String("book")) {
                // The book is the representative file whenever there is one.
                merged.path = file.path;
                merged.fullPath = file.fullPath;
                merged.hasPdf = true;
            } else {
                merged.hasAudio = true;
                merged.audioExt = extensionOf(file.name).mid(1).toUpper();
            }
        }
        merged.hasSync = sync;
        byKey.insert(key, merged);
    }
    QList<MergedFile> result;
    result.reserve(order.size());
    for (const QString &key : order)
        result.append(byKey.value(key));
    return result;
}

static void sortByLowerTitle(QList<LibraryEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const LibraryEntry &a, const LibraryEntry &b) {
        return a.title.toLower() < b.title.toLower();
    });
}

LibraryEntry LibraryListing::folderEntry(const QString &parentPath, const QString &name)
{
    LibraryEntry e;
    e.isDir = true;
    e.title = name;
    e.path = joinLogicalChild(parentPath, name);
    return e;
}

LibraryEntry LibraryListing::errorEntry(const QString &title, const QString &path)
{
    LibraryEntry e;
    e.isDir = false;
    e.title = title;
    e.path = path;
    e.extra = QStringLiteral("error");
    return e;
}

QList<LibraryEntry> LibraryListing::buildEntries(const QList<LibraryEntry> &folders,
                                                 const QList<FileItem> &files,
                                                 const QSet<QString> &syncBases,
                                                 const QString &bookKeyPrefix, bool withFullPath)
{
    QList<LibraryEntry> dirs = folders;
    sortByLowerTitle(dirs);
    QList<LibraryEntry> items;
    for (const MergedFile &m : mergeBookAndAudio(files, syncBases)) {
        LibraryEntry e;
        e.isDir = false;
        e.title = m.title;
        e.path = m.path;
        e.bookKey = bookKeyPrefix + m.path;
        const QString label = m.extra();
        if (!label.isEmpty())
            e.extra = label;
        if (withFullPath)
            e.fullPath = m.fullPath;
        items.append(e);
    }
    sortByLowerTitle(items);
    return dirs + items;
}
