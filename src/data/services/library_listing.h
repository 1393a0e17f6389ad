#pragma once

#include "data/models/library_entry.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The one merge procedure that every folder lister (local, SMB, WebDAV) feeds: files of a
// folder become merged entries (a book with its audio and sync file as one tile), folders
// and files are sorted, and each merged file is mapped to a library entry.
class LibraryListing {
public:
    // One kept file of a folder, in listing order.
    struct FileItem {
        QString name;
        QString path;     // logical path
        QString fullPath; // local sources only, else empty
    };

    struct MergedFile {
        QString title;
        QString path;
        QString fullPath;
        bool hasPdf = false;
        bool hasAudio = false;
        std::optional<QString> audioExt; // "MP3", "M4A"
        bool isVideo = false;
        bool hasSync = false;

        QString extra() const;
    };

    // "book", "audio", "video", or none for files that are left out.
    static std::optional<QString> typeGroup(const QString &extension);
    // Lower-cased text from the last "." to the end, "." included; empty without a ".".
    static QString extensionOf(const QString &name);
    static QString baseNameForMatch(const QString &name);
    static bool isSyncFileName(const QString &name);
    static QString joinLogicalChild(const QString &parent, const QString &name);

    // A name from a server that would change what a path means ("/", "\", "." or "..")
    // is never turned into an entry.
    static bool isUnsafeName(const QString &name);

    static QList<MergedFile> mergeBookAndAudio(const QList<FileItem> &files,
                                               const QSet<QString> &syncBases);

    // Folders sorted by lower-cased title, then the merged files sorted the same way.
    // bookKeyPrefix is e.g. "smb:7:"; withFullPath adds "fullPath" (local sources).
    static QList<LibraryEntry> buildEntries(const QList<LibraryEntry> &folders,
                                            const QList<FileItem> &files,
                                            const QSet<QString> &syncBases,
                                            const QString &bookKeyPrefix, bool withFullPath);

    // One child of a remote folder as its server listed it.
    struct RemoteChild {
        QString name;
        bool isFolder = false;
    };
    // The remote listers' shared walk over a folder's children: unsafe names skipped with a
    // console line (names in quietNames without one: a server's own "." and ".."), folders
    // kept, sync files collected with their console line, files of known types merged.
    static QList<LibraryEntry> entriesFromRemoteChildren(const QString &logPrefix, const QString &path,
                                                         const QList<RemoteChild> &children,
                                                         const QString &bookKeyPrefix,
                                                         const QSet<QString> &quietNames = {});

    static LibraryEntry folderEntry(const QString &parentPath, const QString &name);
    static LibraryEntry errorEntry(const QString &title, const QString &path);
};
