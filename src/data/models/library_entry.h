#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

// One item of a folder listing: a folder, a merged book/audio/video file, or the single
// error entry of a lister that failed.
struct LibraryEntry {
    bool isDir = false;
    QString title;
    QString path;
    std::optional<QString> bookKey;
    std::optional<QString> coverPath;
    std::optional<QString> extra;
    // Local sources only: the file-system path of the representative file.
    std::optional<QString> fullPath;
    // Keys the listers never set but a record may carry ("modified", "mtime", "time", ...).
    QVariantMap more;

    bool isError() const { return extra == QLatin1String("error"); }
    // What opening the entry does, by its kind and its label (compared in lower case).
    enum class Opens { folder, nothing, video, sentencePlayer, reader };
    Opens opens() const;
    // The string-keyed record form ("isDir", "title", "path", "bookKey", ...).
    QVariantMap toMap() const;
    static LibraryEntry fromMap(const QVariantMap &map);

    bool operator==(const LibraryEntry &other) const = default;
};

Q_DECLARE_METATYPE(LibraryEntry)

// One folder as its lister gives it: the entries, and when the lister failed, the notice for
// the screen (the entries then hold the single error entry).
struct Listing {
    QList<LibraryEntry> entries;
    std::optional<QString> failureNotice;
};
