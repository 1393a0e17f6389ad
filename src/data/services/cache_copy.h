#pragma once

#include "data/models/source_entity.h"

#include <QString>

#include <exception>
#include <optional>

// What a cache copy was copied from, as the server described the file then.
struct CacheOrigin {
    qint64 size = -1;
    // SMB: the file's time of change, milliseconds since the epoch (0 when unknown).
    qint64 modifiedMs = 0;
    // WebDAV: the validators the server sent with the file (empty when it sent none).
    QString etag;
    QString lastModified;

    bool operator==(const CacheOrigin &) const = default;
};

// How a cache copy compares with its file on the server.
enum class CopyState {
    fresh,   // the same file: use the copy
    changed, // another file now: fetch it again
    gone,    // the server no longer holds it: never use the copy
    offline, // the server could not be asked: use the copy as it is
};

// The bookkeeping of the cache copies of remote files. Each copy keeps a small record of its
// origin beside it (".<name>.origin.json"), so the copy's own name, the key every screen finds
// it by, stays what it always was. Files made from a copy (its two analysis files, the
// editor's waveform cache, a book's thumbnail) lie beside it under its base name, or are named
// after the source and path, and go when the copy goes or changes.
class CacheCopy {
public:
    // "<folder>/a.mp3" -> "<folder>/.a.mp3.origin.json".
    static QString originFileFor(const QString &copy);
    // None when the copy has no record (a copy made by an older version) or it cannot be read.
    static std::optional<CacheOrigin> readOrigin(const QString &copy);
    // Replaces the record whole; a record that cannot be written only costs a later check.
    static void writeOrigin(const QString &copy, const CacheOrigin &origin);

    // A regular file with at least one byte: what a finished download leaves.
    static bool holdsBytes(const QString &file);

    // Whether a copy without a record may be taken for the server's file by its size alone
    // (not a sync file).
    static bool adoptsBySize(const QString &copy);
    // SMB: the copy against the server's size and time of change. A copy without a record is
    // the same file when its size matches (a re-recorded narration or a new scan practically
    // never keeps its byte count), so an upgrade does not fetch a whole library again.
    static CopyState compareSmb(const QString &copy, qint64 serverSize, qint64 serverModifiedMs);

    // Removes the files made from the copy (analysis files beside it; for a book, its
    // thumbnail). source and path name the remote file the copy is of.
    static void dropDerived(const QString &copy, const SourceEntity &source, const QString &path);
    // Removes the copy, its record and everything made from it.
    static void discard(const QString &copy, const SourceEntity &source, const QString &path);

    // The cache's size limit in bytes (0: none); the user's setting, 2 GB until it is set.
    static void setLimitBytes(qint64 bytes);
    static qint64 limitBytes();
    // Notes that the copy was just used (the time of its record), for the order of removal.
    static void touch(const QString &copy);
    // Removes the least recently used copies, each with its record and the files made from it,
    // until the cache holds no more than the limit. Never keep, nor a file this process has
    // open (a book being read, an audio being played, a download under way).
    static void enforceLimit(const QString &keep);

    // Removes the cache folder of a source (its copies and everything made from them).
    static void removeSourceCache(const SourceEntity &source);

    // Whether a failure means the server could not be reached or did not answer (a copy is
    // then used as it is).
    static bool isUnreachable(std::exception_ptr failure);
    // Whether the server took too long to answer (a stopped server fails at once instead).
    static bool isTimedOut(std::exception_ptr failure);
};
