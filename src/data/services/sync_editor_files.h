#pragma once

#include "data/models/audio_analysis.h"
#include "data/models/page_marker.h"
#include "data/sources/source_backend.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class PdfRenderer;

// The files of the sync editor, on any kind of source: the book and its audio brought to this
// machine, the editor's own waveform cache, the local copy of the sync file, and saving it back.
// A service: it talks to the source only through its back end, never touches a screen, and
// returns values and failures (AppError with the editor's texts).
class SyncEditorFiles {
public:
    // The book, open, and its audio (none when no candidate was found).
    struct Book {
        QString localPdf;
        std::shared_ptr<PdfRenderer> document;
        int pageCount = 0;
        // path: the audio's logical path; localFile: where it is on this machine.
        std::optional<SourceFile> audio;
    };

    // What the editor needs once its audio plays: the waveform and the sync file's local copy.
    struct Companions {
        WaveData wave;
        QString syncLocalPath;
    };

    // The companion audio's extensions, in the order tried.
    static const QStringList &audioExtensions();
    // The sibling of a file with another extension: "/x/a.mp3" + ".wave.json" -> "/x/a.wave.json".
    static QString siblingWithSuffix(const QString &path, const QString &suffix);

    // The book's PDF on this machine: a "file://" URL's file as it stands, an "http(s)://" URL
    // fetched into the temporary folder, an existing file as it is, else the source's file (in
    // place in a local folder, fetched into the cache from a share or server).
    static QCoro::Task<QString> resolveFileToLocal(std::shared_ptr<SourceBackend> backend, QString path);
    // The first of the audio extensions lying beside the book: in the local PDF's folder for a
    // local source; on a share or server every candidate is fetched whole, an empty one is
    // passed over and a failing one logged before the next is tried.
    static QCoro::Task<std::optional<SourceFile>> detectAudioFile(std::shared_ptr<SourceBackend> backend,
                                                                  QString localPdf, QString bookPath);
    // Resolves, opens and counts the book's pages, then looks for its audio.
    static QCoro::Task<Book> openBook(std::shared_ptr<SourceBackend> backend, QString pdfPath);

    // Where the sync file is edited on this machine: beside the book in a local folder (not
    // created); otherwise its cache file, with the folder made and the server's copy fetched
    // into it when there is one.
    static QCoro::Task<QString> prepareSyncLocalFile(std::shared_ptr<SourceBackend> backend, QString syncLogicalPath);
    // The waveform from the editor's own cache file, computed and written when it is missing,
    // older than the audio or unreadable. Never fails: a failure gives no peaks.
    static QCoro::Task<WaveData> ensureWaveData(SourceEntity source, QString audioLocalPath, QString audioLogicalPath);

    // The waveform (first; it never fails), then the sync file's local copy.
    static QCoro::Task<Companions> prepareCompanions(std::shared_ptr<SourceBackend> backend, QString audioLocalPath,
                                                     QString audioLogicalPath, QString syncLogicalPath);

    // What a save does with a sync file on a share or server that was changed since the editor
    // read it.
    enum class SaveChoice {
        ifUnchanged, // nothing is stored: StoreConflictError
        overwrite,   // replaced, after the server's version is kept as NAME.sync.json.bak
    };
    // Writes the sync file from the markers and, for a file of a share or server, stores it
    // there. Nothing happens without markers. A sync file that could not be read is kept as
    // NAME.sync.json.bak (beside it, and on the source) before it is replaced.
    static QCoro::Task<void> save(std::shared_ptr<SourceBackend> backend, QList<PageMarker> markers,
                                  qint64 audioDurationMs, QString localPath, std::optional<QString> logicalPath,
                                  SaveChoice choice = SaveChoice::ifUnchanged);
    // The server's sync file instead of the editor's: the editor's version in localPath is
    // kept on the source as NAME.sync.json.bak, then the server's file is fetched into
    // localPath (which is removed when the server has none).
    static QCoro::Task<void> reloadFromSource(std::shared_ptr<SourceBackend> backend, QString localPath,
                                              QString logicalPath);
    // A sync file that is there but does not read as one.
    static bool isUnreadableSync(const QString &localPath);
    // "<sync file>.bak".
    static QString backupPathFor(const QString &path);
};
