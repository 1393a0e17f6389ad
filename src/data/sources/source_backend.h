#pragma once

#include "data/models/library_entry.h"
#include "data/models/source_entity.h"
#include "data/services/remote_transfer.h"
#include "platform/audio_player.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

// A file of a source as screens see it: its logical path, where it is (a file URL, or the
// server's URL without user information, fit for a console line) and, once it is on this
// machine, its local file.
struct SourceFile {
    QString path;
    QUrl location;
    std::optional<QString> localFile;

    bool operator==(const SourceFile &) const = default;
};

// The PDF of a book brought to this machine.
struct BookFile {
    QString localPath;
    // Where the book was found (a file URL, or the server's URL without user information).
    QUrl location;
    // Its companions may lie in the PDF's own folder (a local folder, the cache beside a
    // fetched book).
    bool companionsBeside = true;
    // The source itself is asked for companions that are not beside it.
    bool companionsOnServer = false;
};

// How store treats the file it replaces on a share or server.
enum class StoreMode {
    replace,     // whatever is there
    ifUnchanged, // only the file the local copy was read from (or none, when it was read as
                 // missing); a file changed since fails with StoreConflictError
};

// How firstCompanion looks.
struct CompanionSearch {
    // The file must end up on this machine (an editor or an analysis reads it); otherwise a
    // source that can serve it remotely only checks that it is there.
    bool needLocalFile = false;
    // The transfer preset of each candidate fetched (allowMissing is always set).
    TransferOptions transfer;
    // What is looked for, in the console line of a candidate that could not be fetched
    // ("companion audio" -> "SMB companion audio download failed: ...").
    QString what = QStringLiteral("companion");
};

// Everything a screen does with the files of one source, whatever kind of source it is. Screens
// get values back (entries, local files, media for the player, failures), never a network
// client, a header or a URL with credentials: those stay inside the back end, which also keeps
// the source's sign-in state for the whole session.
//
// Logical paths are "/"-rooted and "/"-separated inside the source. Failures are AppErrors
// unless said otherwise.
class SourceBackend {
public:
    explicit SourceBackend(SourceEntity source) : _source(std::move(source)) {}
    virtual ~SourceBackend();
    SourceBackend(const SourceBackend &) = delete;
    SourceBackend &operator=(const SourceBackend &) = delete;

    const SourceEntity &source() const { return _source; }
    SourceKind kind() const { return _source.kind(); }

    // The folder's entries. A local folder's failure reaches the caller; a remote lister never
    // fails: its failure comes back as the error entry and a notice (its console line is
    // written here).
    virtual QCoro::Task<Listing> list(QString path) = 0;

    // Whether the file is there (a remote check that fails says no, with a console line).
    virtual QCoro::Task<bool> exists(QString path) = 0;

    // Where the file is, or would be, on this machine: the file itself in a local folder, its
    // cache file for a remote source (nothing is fetched or created). None for a source that
    // holds no files.
    virtual std::optional<QString> localFileFor(const QString &path) const = 0;

    // The file on this machine: in place in a local folder, else fetched into its cache file
    // (or options.localOverride) unless a non-empty copy is there already. None: missing with
    // options.allowMissing (or any failure with options.failureMeansNoFile).
    virtual QCoro::Task<std::optional<QString>> fetch(QString path, TransferOptions options = {}) = 0;

    // Stores a local file at the path (an SMB share or WebDAV server: uploaded; the local
    // file's cache record then describes the server's new file).
    virtual QCoro::Task<void> store(QString localFile, QString path, StoreMode mode = StoreMode::replace) = 0;

    // The first of the candidate names that lies beside the file at path (in the same folder),
    // in the order given; none when no candidate is there. A candidate that cannot be fetched
    // is passed over with a console line.
    virtual QCoro::Task<std::optional<SourceFile>> firstCompanion(QString path, QStringList names,
                                                                  CompanionSearch search) = 0;

    // What the audio player opens for the audio file at path: the local file (fetched first
    // from a share the player cannot read), or the server's stream with this source's
    // sign-in. None for a source that holds no files, when no file is there.
    virtual QCoro::Task<std::optional<AudioMedia>> playerAddress(QString path) = 0;

    // The bytes of a small file, read from the source as it is now (never from the cache).
    // A server's refusal fails with HttpStatusError.
    virtual QCoro::Task<QByteArray> read(QString path) = 0;

    // --- the reader's book ---------------------------------------------------------------
    using Progress = std::function<void(const TransferProgress &)>;
    // The book's PDF on this machine: where it lies in a local folder, else fetched (with
    // progress) into the source's cache. None when the path leads nowhere.
    virtual QCoro::Task<std::optional<BookFile>> fetchBook(QString path, Progress progress) = 0;
    // A book given by its full http(s) URL, fetched into target with progress. Only this
    // source's own server gets its credentials.
    virtual QCoro::Task<void> fetchUrl(QUrl url, QString target, Progress progress);

protected:
    SourceEntity _source;
};

// The sibling of a file: "/x/a.pdf" + "a.mp3" -> "/x/a.mp3", "/a.pdf" or "a.pdf" -> "/a.mp3".
QString siblingPath(const QString &path, const QString &name);
// "Little Cat.pdf" -> "Little Cat", "a.b.pdf" -> "a.b" (the last segment without its extension).
QString baseNameOfPath(const QString &path);
