/*
 * Turns the raw names of a folder into the entries the library shows, for local and remote sources
 * alike. Files are classified by extension, and files sharing a base name are merged, so that a
 * PDF, its audio and its sync file appear as one item. Remote children are filtered and sorted
 * into kinds here, while the local scanner does that step itself; both then meet in buildEntries.
 * Sync files never become items: their base names must all be collected before merging, because
 * they only add a mark to the matching items.
 */
#include "data/services/library_listing.h"

#include "utils/diagnostics.h"

#include <QHash>

#include <algorithm>
#include <utility>

// Expects the extension with its dot, in any case. No value means the file is not one the library
// lists, and callers skip it.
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
    // Only the last dot counts: "Take.Five.MP3" gives ".mp3". A name without a dot gives an empty
    // string, which belongs to no type group.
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
    // The double extension must be tested before the last dot is looked for: "Song.sync.json"
    // loses its last 10 characters and gives "Song", whereas a cut at the last dot would leave
    // "Song.sync" and match no PDF or audio. The result keeps its case, so "Song" and "song" do
    // not match.
    if (probe.endsWith(QLatin1String(".sync.json")))
        return name.left(name.size() - 10).trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        return name.left(dot).trimmed();
    return name.trimmed();
}

QString LibraryListing::joinLogicalChild(const QString &parent, const QString &name)
{
    // The result starts with one slash whatever form the parent has: "" and "a.pdf" give "/a.pdf",
    // while "Jazz/" and "a.pdf" give "/Jazz/a.pdf".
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
    // The fallback word serves an item with audio whose extension was not recorded.
    const QString audio = audioExt ? audioExt->toUpper() : QStringLiteral("AUDIO");
    if (isVideo)
        label = QStringLiteral("Video");
    else if (hasPdf && hasAudio)
        label = QStringLiteral("PDF + ") + audio;
    else if (hasPdf)
        label = QStringLiteral("PDF");
    else if (hasAudio)
        label = audio;
    // The sync mark is added last, to whatever label was chosen: a PDF with an MP3 and a sync file
    // reads "PDF + MP3 + Sync".
    if (hasSync)
        label = label.isEmpty() ? QStringLiteral("Sync") : label + QStringLiteral(" + Sync");
    return label;
}

QList<LibraryListing::MergedFile> LibraryListing::mergeBookAndAudio(const QList<FileItem> &files,
                                                                    const QSet<QString> &syncBases)
{
    // Merged files in the order their keys were first seen; the hash points into the list.
    QList<MergedFile> result;
    // Holds positions rather than pointers, because appending to the list may move its elements.
    QHash<QString, qsizetype> indexByKey;
    indexByKey.reserve(files.size());
    for (const FileItem &file : files) {
        const QString ext = extensionOf(file.name);
        const auto group = typeGroup(ext);
        if (!group)
            continue;
        const bool isVideo = *group == QLatin1String("video");
        const bool isBook = *group == QLatin1String("book");
        const QString base = baseNameForMatch(file.name);
        bool sync = syncBases.contains(base);
        // PDFs and audio share one key, videos have their own. Song.pdf, Song.mp3 and Song.mp4
        // thus give two items, both titled "Song": one under "Song#ba" and one under "Song#video".
        // A Song.sync.json marks both.
        const QString key = base + (isVideo ? QStringLiteral("#video") : QStringLiteral("#ba"));
        const auto found = indexByKey.constFind(key);
        if (found == indexByKey.constEnd()) {
            MergedFile merged;
            merged.title = base;
            merged.path = file.path;
            merged.fullPath = file.fullPath;
            merged.isVideo = isVideo;
            merged.hasPdf = isBook;
            if (!isVideo && !isBook) {
                merged.hasAudio = true;
                merged.audioExt = ext.mid(1).toUpper();
            }
            merged.hasSync = sync;
            // The size before the append is the position the new item is about to take, so the
            // insert has to come first.
            indexByKey.insert(key, result.size());
            result.append(std::move(merged));
            continue;
        }
        // This reference stays valid because nothing is appended to the list in the rest of this
        // pass.
        MergedFile &merged = result[*found];
        sync = sync || merged.hasSync;
        // With Song.mp3 seen first, Song.pdf takes over the path; with the PDF first, the audio
        // branch leaves the path alone. Either way the item points to the PDF.
        if (isVideo || isBook) {
            // A later video of the same base wins; a book is the representative file
            // whenever there is one.
            merged.path = file.path;
            merged.fullPath = file.fullPath;
            if (isBook)
                merged.hasPdf = true;
        } else {
            // An audio file never displaces the representative file, only its label.
            merged.hasAudio = true;
            merged.audioExt = ext.mid(1).toUpper();
        }
        merged.hasSync = sync;
    }
    return result;
}

// Lower-cased title, plain code-unit order. The keys are computed once: folders of
// thousands of files would otherwise lower-case every title at every comparison.
static void sortByLowerTitle(QList<LibraryEntry> &entries)
{
    QList<std::pair<QString, qsizetype>> keys;
    keys.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        keys.append({entries[i].title.toLower(), i});
    // Being stable, the sort keeps equal titles in their incoming order, such as a book and a
    // video both named "Song".
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<LibraryEntry> sorted;
    sorted.reserve(entries.size());
    // Each position occurs exactly once in keys, so no entry is moved from twice.
    for (const auto &k : keys)
        sorted.append(std::move(entries[k.second]));
    entries = std::move(sorted);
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
    // This text in extra is what tells the entry from an ordinary file, as isDir is false for
    // both.
    e.extra = QStringLiteral("error");
    return e;
}

QList<LibraryEntry> LibraryListing::buildEntries(const QList<LibraryEntry> &folders,
                                                 const QList<FileItem> &files,
                                                 const QSet<QString> &syncBases,
                                                 const QString &bookKeyPrefix, bool withFullPath)
{
    // Folders and files are sorted separately and joined at the end, so folders come first
    // whatever their titles.
    QList<LibraryEntry> dirs = folders;
    sortByLowerTitle(dirs);
    QList<LibraryEntry> items;
    for (const MergedFile &m : mergeBookAndAudio(files, syncBases)) {
        LibraryEntry e;
        e.isDir = false;
        e.title = m.title;
        e.path = m.path;
        // The key follows the representative path. When a PDF is added beside a lone audio file,
        // the item's key changes from the audio's path to the PDF's.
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

QList<LibraryEntry> LibraryListing::entriesFromRemoteChildren(const QString &logPrefix, const QString &path,
                                                              const QList<RemoteChild> &children,
                                                              const QString &bookKeyPrefix,
                                                              const QSet<QString> &quietNames)
{
    QList<LibraryEntry> folders;
    QList<FileItem> files;
    QSet<QString> syncBases;
    for (const RemoteChild &child : children) {
        const QString &name = child.name;
        // Names in quietNames are compared exactly, including case, and are dropped without a log
        // line, unlike the unsafe names below.
        if (name.isEmpty() || quietNames.contains(name))
            continue;
        // A name holding "/" or "\" (or "." / "..") would point somewhere else once joined to
        // a logical, remote or cache path.
        if (isUnsafeName(name)) {
            Diagnostics::log(logPrefix, QStringLiteral("skipped unsafe name, name=") + name);
            continue;
        }
        if (child.isFolder) {
            folders.append(folderEntry(path, name));
            continue;
        }
        // Has to come before the type check, which knows no group for ".json" and would drop the
        // sync file unnoticed.
        if (isSyncFileName(name)) {
            const QString base = baseNameForMatch(name);
            syncBases.insert(base);
            Diagnostics::log(logPrefix, QStringLiteral("found sync file, name=") + name + QStringLiteral(", base=") + base);
            continue;
        }
        if (!typeGroup(extensionOf(name)))
            continue;
        // Remote files have no disk path here, so fullPath stays empty, and the false passed to
        // buildEntries leaves it out of the entry.
        files.append({name, joinLogicalChild(path, name), QString()});
    }
    return buildEntries(folders, files, syncBases, bookKeyPrefix, false);
}
