#pragma once

#include "data/models/source_entity.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <utility>

// Turns a source and a logical path ("/"-rooted, "/"-separated inside the source) into a path
// on the source's server, a local folder, or the cache file of a remote file. Every screen
// derives cache locations here, so a file downloaded by one screen is found by all. (Talking
// to a source is its back end's business: data/sources.)

class SourceFileHelper {
public:
    // base "/share/books" + "/Kids/Story.pdf" -> "/share/books/Kids/Story.pdf"; a folder path
    // ("/" or "//") keeps the base's trailing "/". No other slashes are added or collapsed.
    static QString joinRemotePath(const QString &base, const QString &rel);

    static QCoro::Task<QString> resolveLocalRoot(QString uri);
    static QCoro::Task<QString> defaultLocalBase();
    static QCoro::Task<QString> cacheRootDir();
    // The cache file of a remote file; neither the file nor its folders are created.
    // Throws AppError("ArgumentError") for a path that would leave the cache root.
    static QCoro::Task<QString> localCacheFileForSource(SourceEntity source, QString path);

    // The same rules without suspension, for code that needs the answer at once (the local
    // scanner, worker threads).
    static QString localRootOf(const QString &uri);
    static QString defaultLocalBasePath();
    static QString cacheRootPath();
    static QString cacheFileFor(const SourceEntity &source, const QString &path);
    // root + platform separator + rest (no separator doubled after the root).
    static QString joinLocal(const QString &root, const QString &rest);
};
