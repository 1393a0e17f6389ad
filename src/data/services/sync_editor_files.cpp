/*
 * Brings a book, its audio, its wave data and its sync file onto the local disk for the sync
 * editor, and carries the edited markers back. openBook comes first and finds the PDF and the
 * audio; prepareCompanions then uses the audio's paths to get the waveform and the local sync
 * file. save and reloadFromSource work on that local file, which stands between the editor and a
 * remote source. Both put bytes they are about to replace into a backup first. The backend does
 * the transfers, and its kind decides at each step whether there is a remote side.
 */
#include "data/services/sync_editor_files.h"

#include "data/services/audio_analysis_service.h"
#include "data/services/remote_transfer.h"
#include "data/services/source_file_helper.h"
#include "data/services/sync_file.h"
#include "data/sources/local_source_backend.h"
#include "platform/local_names.h"
#include "platform/pdf_renderer.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/json_io.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Guards the remote steps. For a kind that is neither local nor one of these, resolveFileToLocal
// throws, while the other functions leave out the transfer.
bool holdsRemoteFiles(SourceKind kind)
{
    return kind == SourceKind::webdav || kind == SourceKind::smb;
}

QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 is part of the name, so ".notes" stays whole, and only the last
    // extension goes: "a.b.pdf" becomes "a.b".
    return dot > 0 ? name.left(dot) : name;
}

void makeParentFolder(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        throw AppError(ErrorKind::fileSystem, QStringLiteral("无法创建文件夹: ") + folder);
}

QStringList audioNames(const QString &bookPath)
{
    const QString name = withoutExtension(bookPath.section(QLatin1Char('/'), -1));
    QStringList names;
    for (const QString &extension : SyncEditorFiles::audioExtensions())
        names << name + extension;
    return names;
}

} // namespace

const QStringList &SyncEditorFiles::audioExtensions()
{
    // The order is a preference: detectAudioFile tries the names in this order, so an .mp3 beside
    // the book wins over a .flac.
    static const QStringList extensions{QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".m4b"),
                                        QStringLiteral(".aac"), QStringLiteral(".wav"), QStringLiteral(".flac")};
    return extensions;
}

QString SyncEditorFiles::siblingWithSuffix(const QString &path, const QString &suffix)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Only the last component loses its extension, so dots in folder names do no harm. With
    // ".wave.json", "/Kids/Story.mp3" becomes "/Kids/Story.wave.json" and a bare "Story.mp3"
    // becomes "./Story.wave.json".
    const QString name = withoutExtension(path.mid(slash + 1)) + suffix;
    QString result;
    if (slash < 0)
        result = QStringLiteral("./") + name;
    else if (slash == 0)
        result = QLatin1Char('/') + name;
    else
        result = path.left(slash) + QLatin1Char('/') + name;
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

// Tries the most direct reading of the path first: a file or web URL, then a path that exists on
// this machine, and only then the source. It returns a local path or throws, because without the
// PDF there is nothing to edit.
QCoro::Task<QString> SyncEditorFiles::resolveFileToLocal(std::shared_ptr<SourceBackend> backend, QString path)
{
    if (path.startsWith(QLatin1String("file://")))
        co_return QUrl(path).toLocalFile();
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
        const QUrl url(path);
        const QString target = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                   .filePath(RemoteTransfer::httpFileNameFor(url));
        // No temporaries inside an await (g++ 12 destroys them twice).
        const SourceBackend::Progress noProgress;
        co_await backend->fetchUrl(url, target, noProgress);
        co_return target;
    }
    // Comes before the look at the kind, so an existing absolute path is used as it is even when
    // the source is remote.
    if (QFileInfo::exists(path))
        co_return path;
    const SourceKind kind = backend->kind();
    if (isLocalKind(kind)) {
        const QString full = backend->localFileFor(path).value_or(path);
        if (QFileInfo::exists(full))
            co_return full;
        throw AppError(ErrorKind::fileSystem, QStringLiteral("本地文件不存在(pdf): ") + full);
    }
    if (!holdsRemoteFiles(kind))
        throw AppError(ErrorKind::unsupported, QStringLiteral("暂不支持的 source.type: ") + backend->source().type);
    const TransferOptions options = TransferOptions::syncEditor(false);
    const std::optional<QString> file = co_await backend->fetch(path, options);
    // The backend reports a missing file as an empty result. Here that is an error, unlike in
    // prepareSyncLocalFile.
    if (!file)
        throw AppError(ErrorKind::fileSystem, QStringLiteral("SMB 文件不存在(pdf): ") + path);
    co_return *file;
}

QCoro::Task<std::optional<SourceFile>> SyncEditorFiles::detectAudioFile(std::shared_ptr<SourceBackend> backend,
                                                                        QString localPdf, QString bookPath)
{
    // The names come from the book's logical path, not from the local PDF, whose file name may
    // differ, as for one fetched from a web address.
    const QStringList names = audioNames(bookPath);
    if (isLocalKind(backend->kind())) {
        // Beside the PDF as it was found, which may be an absolute path outside the root.
        const QDir folder = QFileInfo(localPdf).absoluteDir();
        for (const QString &name : names) {
            const QString candidate = folder.filePath(name);
            // isFile() passes over a folder that happens to have the audio's name.
            if (QFileInfo(candidate).isFile())
                co_return SourceFile{siblingPath(bookPath, name), QUrl::fromLocalFile(candidate), candidate};
        }
        co_return std::nullopt;
    }
    if (!holdsRemoteFiles(backend->kind()))
        co_return std::nullopt;
    CompanionSearch search;
    // The editor analyses the audio from disk, so a remote match has to arrive as a local file.
    search.needLocalFile = true;
    search.transfer = TransferOptions::syncEditor(true);
    search.what = QStringLiteral("companion audio");
    co_return co_await backend->firstCompanion(bookPath, names, search);
}

QCoro::Task<SyncEditorFiles::Book> SyncEditorFiles::openBook(std::shared_ptr<SourceBackend> backend, QString pdfPath)
{
    Book book;
    book.localPdf = co_await resolveFileToLocal(backend, pdfPath);
    book.document = co_await PdfRenderer::open(book.localPdf);
    book.pageCount = book.document->pageCount();
    if (book.pageCount < 1) {
        // The caller never receives the book when this throws, so the document is closed here.
        book.document->close();
        throw AppError(QStringLiteral("PDF 页数为 0，无法编辑同步文件"));
    }
    // Searched only once the PDF has proved usable. A book without audio still opens, with audio
    // left empty.
    book.audio = co_await detectAudioFile(backend, book.localPdf, pdfPath);
    co_return book;
}

QCoro::Task<QString> SyncEditorFiles::prepareSyncLocalFile(std::shared_ptr<SourceBackend> backend,
                                                           QString syncLogicalPath)
{
    // The local file is edited in place, and it need not exist yet.
    if (isLocalKind(backend->kind()))
        co_return backend->localFileFor(syncLogicalPath).value_or(syncLogicalPath);
    const QString cacheFile = SourceFileHelper::cacheFileFor(backend->source(), syncLogicalPath);
    // Done even when the fetch brings nothing, so that the returned path has a folder to be saved
    // into later.
    makeParentFolder(cacheFile);
    if (holdsRemoteFiles(backend->kind())) {
        // A missing file is no failure: the editor then starts from default markers.
        const TransferOptions options = TransferOptions::syncEditor(true, cacheFile);
        const std::optional<QString> fetched = co_await backend->fetch(syncLogicalPath, options);
        Q_UNUSED(fetched);
    }
    co_return cacheFile;
}

// A missing waveform must not stop the editor: whatever fails inside the try ends as a log line
// and an empty WaveData.
QCoro::Task<WaveData> SyncEditorFiles::ensureWaveData(SourceEntity source, QString audioLocalPath,
                                                      QString audioLogicalPath)
{
    std::exception_ptr failure;
    try {
        const QString waveLogical = siblingWithSuffix(audioLogicalPath, QStringLiteral(".wave.json"));
        // The editor's own file, in the cache also for a local book: not the analysis's file
        // beside the audio.
        const QString waveFile = SourceFileHelper::cacheFileFor(source, waveLogical);
        makeParentFolder(waveFile);
        // An equal time counts as fresh. An empty file does not, and is made again without a try
        // at reading it.
        const QFileInfo info(waveFile);
        // Made again when its audio changed since, or when it cannot be read.
        if (info.isFile() && info.size() > 0 && info.lastModified() >= QFileInfo(audioLocalPath).lastModified()) {
            try {
                const Json root = JsonIo::readFile(waveFile);
                // Valid JSON that is not an object falls through to the log line and the new
                // analysis, just as a read that throws does.
                if (root.is_object())
                    co_return WaveData::fromJson(root);
            } catch (...) {
            }
            Diagnostics::log(QString(), QStringLiteral("wave.json 无法读取，重新生成: ") + waveFile);
        }
        const QList<double> peaks = co_await AudioAnalysisService::_computeWavePeaks(audioLocalPath, PeakVariant::editor);
        // An empty result is not written, so the next opening analyses the audio again and does
        // not find a useless file.
        if (peaks.isEmpty()) {
            Diagnostics::log(QString(), QStringLiteral("波形分析结果为空"));
            co_return WaveData{};
        }
        const Json document = AudioAnalysisService::_waveDocument(peaks);
        JsonIo::writeFile(waveFile, document);
        // Built from the document just written, so this opening goes through the same conversion
        // as later ones that read the file.
        co_return WaveData::fromJson(document);
    } catch (...) {
        failure = std::current_exception();
    }
    Diagnostics::logError(QString(), QStringLiteral("加载/生成 wave.json 失败: ") + describeError(failure), failure);
    co_return WaveData{};
}

QCoro::Task<SyncEditorFiles::Companions> SyncEditorFiles::prepareCompanions(std::shared_ptr<SourceBackend> backend,
                                                                          QString audioLocalPath,
                                                                          QString audioLogicalPath,
                                                                          QString syncLogicalPath)
{
    const SourceEntity source = backend->source();
    Companions ready;
    // The two steps run one after the other. A failed waveform comes back empty, but an exception
    // from preparing the sync file reaches the caller.
    ready.wave = co_await ensureWaveData(source, audioLocalPath, audioLogicalPath);
    ready.syncLocalPath = co_await prepareSyncLocalFile(backend, syncLogicalPath);
    co_return ready;
}

QString SyncEditorFiles::backupPathFor(const QString &path)
{
    return path + QStringLiteral(".bak");
}

bool SyncEditorFiles::isUnreadableSync(const QString &localPath)
{
    const QFileInfo info(localPath);
    // A missing or empty file holds nothing worth a backup, so it does not count as unreadable.
    if (!info.isFile() || info.size() == 0)
        return false;
    try {
        // Both ways of failing count: a strict read that returns nothing and one that throws.
        return !SyncFile::readStrict(readLocalFile(localPath));
    } catch (...) {
        return true;
    }
}

namespace {

// Keeps the bytes as the sync file's backup beside the local copy and, for a remote file, on
// the source.
QCoro::Task<void> keepBackup(std::shared_ptr<SourceBackend> backend, QByteArray bytes, QString localPath,
                             std::optional<QString> logicalPath)
{
    const QString localBackup = SyncEditorFiles::backupPathFor(localPath);
    // The suffix is cut out of backupPathFor's result, here ".bak", so the naming rule stays in
    // that one function.
    LocalNames::writeWhole(localPath, bytes, localBackup.mid(localPath.size()).toUtf8());
    // Uploads the file written just above, so the local backup has to come first. Should the
    // upload throw, save and reloadFromSource stop before they replace anything.
    if (logicalPath && holdsRemoteFiles(backend->kind()))
        co_await backend->store(localBackup, SyncEditorFiles::backupPathFor(*logicalPath));
}

} // namespace

QCoro::Task<void> SyncEditorFiles::save(std::shared_ptr<SourceBackend> backend, QList<PageMarker> markers,
                                        qint64 audioDurationMs, QString localPath, std::optional<QString> logicalPath,
                                        SaveChoice choice)
{
    // Without markers nothing is touched, so an existing sync file is not replaced by an empty
    // one.
    if (markers.isEmpty())
        co_return;
    const bool remote = logicalPath && holdsRemoteFiles(backend->kind());
    // Has to run before writeLocal, which puts the new markers at the same path. A readable file
    // gets no backup here.
    if (isUnreadableSync(localPath))
        co_await keepBackup(backend, readLocalFile(localPath), localPath, logicalPath);
    // Overwriting discards what the server holds now, perhaps someone else's edit, so those bytes
    // are read and backed up before the upload.
    if (remote && choice == SaveChoice::overwrite) {
        std::optional<QByteArray> theirs;
        try {
            theirs = co_await backend->read(*logicalPath);
        } catch (...) {
            // Nothing there (or nothing readable) to keep.
        }
        if (theirs)
            co_await keepBackup(backend, *theirs, localPath, logicalPath);
    }
    const bool written = SyncFile::writeLocal(markers, audioDurationMs, localPath);
    // For a local book the work ends with the local write. For a remote one, nothing is uploaded
    // unless that write succeeded, since store sends this very file.
    if (!written || !remote)
        co_return;
    // Only an explicit overwrite replaces the server's file whatever its state; the other choice
    // makes the upload conditional on the file being unchanged.
    co_await backend->store(localPath, *logicalPath,
                            choice == SaveChoice::overwrite ? StoreMode::replace : StoreMode::ifUnchanged);
}

QCoro::Task<void> SyncEditorFiles::reloadFromSource(std::shared_ptr<SourceBackend> backend, QString localPath,
                                                    QString logicalPath)
{
    // The local copy may hold edits that never reached the server, and the fetch below writes to
    // the same path. For a local book the backup is all that happens.
    if (QFileInfo(localPath).isFile())
        co_await keepBackup(backend, readLocalFile(localPath), localPath, logicalPath);
    if (!holdsRemoteFiles(backend->kind()))
        co_return;
    // The copy's record still describes the version the editor read: the server's newer file
    // replaces it (a file the server no longer holds takes the copy with it).
    const TransferOptions options = TransferOptions::syncEditor(true, localPath);
    const std::optional<QString> fetched = co_await backend->fetch(logicalPath, options);
    Q_UNUSED(fetched);
}
