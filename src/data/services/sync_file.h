#pragma once

#include "data/models/page_marker.h"
#include "utils/json_io.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The sync file that ties a book's pages to its companion audio ("<book>.sync.json" beside the
// book): the writer used by the sync editor and the two readers, the reader's strict one and
// the editor's lenient one that also takes the older layout.
class SyncFile {
public:
    // One entry the reader follows: a 1-based page number and its start in the audio.
    struct PageSync {
        int index = 0;
        qint64 startMs = 0;
        bool operator==(const PageSync &other) const = default;
    };

    // "a.b.PDF" -> "a.b.sync.json".
    static QString syncFileNameForBook(const QString &bookFileName);
    // The sync file's logical path beside a book's logical path ("/x/a.pdf" -> "/x/a.sync.json").
    static QString syncLogicalPathForBook(const QString &bookLogicalPath);

    // --- writing ---------------------------------------------------------------------------
    // The document for the markers (sorted by page on a copy; the caller's list keeps its
    // order). The last entry ends at the audio's end, or at its own start when the duration
    // is unknown (below 1 ms).
    static Json buildDocument(const QList<PageMarker> &markers, qint64 audioDurationMs);
    // Writes the document to localPath (parent folders created, previous content replaced,
    // atomically). Returns false, writing nothing, when there are no markers. Throws
    // AppError("Exception", "未确定 sync.json 路径") when the path is empty, and the file
    // system's failure otherwise. Uploading to a remote source is the caller's next step.
    static bool writeLocal(const QList<PageMarker> &markers, qint64 audioDurationMs,
                           const QString &localPath);

    // --- the reader's strict rules -----------------------------------------------------------
    // Entries of a file whose root is {"sync": {"pages": [...]}}, sorted by start time; only
    // objects whose "index", "startMs" and "endMs" are all JSON integers count. std::nullopt
    // when the file has another shape (the reader keeps its table and says nothing). Throws
    // AppError("FormatException", ...) when the text is not JSON.
    static std::optional<QList<PageSync>> readStrict(const QByteArray &text);
    // Page number -> entry; of two entries for one page the later in the list wins.
    static QHash<int, PageSync> indexByPage(const QList<PageSync> &pages);

    // --- the editor's lenient rules ----------------------------------------------------------
    // Markers of a file in the current or the older layout ("pages" in the root, "start" in
    // seconds), pages clamped into the book, starts clamped into the audio when its duration
    // is known, sorted by page. Empty when nothing usable is found. Throws
    // AppError("FormatException", ...) when the text is not JSON or not UTF-8.
    static QList<PageMarker> readLenient(const QByteArray &text, int pageCount,
                                         qint64 audioDurationMs);
    // The editor's markers for a local sync file: the file's markers, or the default ones when
    // the file is missing, empty, unusable or unreadable (the last two logged). Never fails.
    static QList<PageMarker> loadOrInitMarkers(const QString &localPath, int pageCount,
                                               qint64 audioDurationMs);
    // One marker per page, evenly spread over the audio, the first at 0.
    static QList<PageMarker> buildDefaultMarkers(int pageCount, qint64 audioDurationMs);
};
