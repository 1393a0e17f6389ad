/*
 * Brings a book's PDF to a local path, opens it, looks for its audio and sync file and reads the
 * sync table, reporting steps by signal. The work is done by free coroutines that hold the backend
 * by shared pointer and never touch the opener, so an opening can finish after its BookOpener is
 * gone. A PDF that cannot be fetched or opened ends the opening with an exception; an unreadable
 * sync file or an unreachable server only adds a notice. The local path and companion flags in
 * BookFile decide where the later steps look.
 */
#include "data/services/book_opener.h"

#include "data/services/source_reachability.h"
#include "data/services/thumbnail_helper.h"
#include "data/sources/local_source_backend.h"
#include "data/sources/source_backends.h"
#include "platform/pdf_renderer.h"
#include "platform/webdav_session.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/private_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace {

const QString kPrefix = QStringLiteral("Reader: ");

// The order is the preference: with both "a.mp3" and "a.m4a" present, the mp3 is taken.
QStringList audioNames(const QString &base)
{
    return {base + QStringLiteral(".mp3"), base + QStringLiteral(".m4a")};
}

// The specific name comes first, so "a.sync.json" wins over a plain "a.json" that may belong to
// something else.
QStringList syncNames(const QString &base)
{
    return {base + QStringLiteral(".sync.json"), base + QStringLiteral(".json")};
}

// The first candidate in a folder of this machine.
std::optional<SourceFile> firstInFolder(const QString &folder, const QString &path, const QStringList &names)
{
    for (const QString &name : names) {
        const QString candidate = QDir(folder).filePath(name);
        // The result keeps both the logical path inside the source and the local file; the local
        // file is what lets loadSyncWith and audioMedia skip the backend.
        if (QFileInfo(candidate).isFile())
            return SourceFile{siblingPath(path, name), QUrl::fromLocalFile(candidate), candidate};
    }
    return std::nullopt;
}

// A refused download of the book, in the reader's words.
[[noreturn]] void throwBookStatus(const HttpStatusError &e)
{
    // Uses the exception's shown form of the address, as this text is meant for the user.
    throw AppError(ErrorKind::http, QStringLiteral("HTTP %1 加载 PDF 失败: ").arg(e.status()) + e.shownUrl());
}

QCoro::Task<BookFile> bringBook(std::shared_ptr<SourceBackend> backend, SourceEntity source, QString path,
                                BookOpener::Progress progress)
{
    // Stays empty when the backend cannot resolve the path, which is told apart below from a
    // resolved file that is not there.
    std::optional<BookFile> book;
    try {
        if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
            // A full address names its own server: a fresh copy in the temporary cache.
            const QString target = BookOpener::pdfCacheFile(source, path);
            const QUrl url(path);
            co_await backend->fetchUrl(url, target, progress);
            // A user name and password in the address serve the download only and are stripped
            // from the location kept with the book. With both companion flags off,
            // findCompanionsWith returns without looking for audio or sync.
            book = BookFile{target, url.adjusted(QUrl::RemoveUserInfo), false, false};
        } else if (path.startsWith(QLatin1String("file://"))) {
            // A file URL is used where it lies; nothing is copied.
            const QUrl url(path);
            book = BookFile{url.toLocalFile(), url, true, false};
        } else {
            // Logical paths and absolute local paths both end up here, and the backend decides
            // what they mean.
            book = co_await backend->fetchBook(path, progress);
        }
    } catch (const HttpStatusError &e) {
        // Only HTTP status failures are reworded; other exceptions travel on unchanged.
        throwBookStatus(e);
    }
    Diagnostics::log(kPrefix, QStringLiteral("resolved PDF uri = ")
                                  + (book ? Diagnostics::redactUrl(book->location) : QStringLiteral("<none>")));
    if (!book) {
        Diagnostics::log(kPrefix, QStringLiteral("无法解析 PDF 路径: ") + path);
        throw AppError(ErrorKind::exception, QStringLiteral("无法解析 PDF 路径"));
    }
    // Checked even after a download, so that a missing file gets its own message instead of a
    // failure from the PDF renderer.
    if (!QFileInfo(book->localPath).isFile()) {
        Diagnostics::log(kPrefix, QStringLiteral("PDF 文件不存在: ") + book->localPath);
        throw AppError(ErrorKind::exception, QStringLiteral("PDF 文件不存在: ") + book->localPath);
    }
    co_return *book;
}

QCoro::Task<BookCompanions> findCompanionsWith(std::shared_ptr<SourceBackend> backend, QString path, BookFile book)
{
    const QString base = baseNameOfPath(path);
    BookCompanions found;
    if (book.companionsBeside) {
        // Looks beside the local PDF, while the names come from the book's logical path: a cached
        // PDF may be called something else.
        const QString folder = QFileInfo(book.localPath).absolutePath();
        found.audio = firstInFolder(folder, path, audioNames(base));
        found.sync = firstInFolder(folder, path, syncNames(base));
    }
    // Copies beside a cached book are the server's files: the server says whether they are
    // still its own (an unreachable server leaves them as they are).
    if (!book.companionsOnServer)
        co_return found;
    // Starting from nothing means that a companion deleted on the server does not live on through
    // its local copy.
    found = {};

    CompanionSearch search;
    // One search object serves both lookups; just its label changes between them.
    search.transfer = TransferOptions::reader(true);
    search.what = BookOpener::audioCompanion;
    const QStringList audioCandidates = audioNames(base);
    const std::optional<SourceFile> audio = co_await backend->firstCompanion(path, audioCandidates, search);
    if (audio) {
        found.audio = audio;
        // Logged for a companion without a local file, where the address is all there is to follow
        // it by.
        if (!audio->localFile)
            Diagnostics::log(kPrefix, QStringLiteral("found webdav audio = ") + Diagnostics::redactUrl(audio->location));
    }
    search.what = BookOpener::syncCompanion;
    const QStringList syncCandidates = syncNames(base);
    const std::optional<SourceFile> sync = co_await backend->firstCompanion(path, syncCandidates, search);
    if (sync) {
        found.sync = sync;
        if (!sync->localFile)
            Diagnostics::log(kPrefix, QStringLiteral("found webdav sync = ") + Diagnostics::redactUrl(sync->location));
    }
    co_return found;
}

QCoro::Task<std::optional<QList<SyncFile::PageSync>>> loadSyncWith(std::shared_ptr<SourceBackend> backend,
                                                                  SourceFile sync)
{
    std::exception_ptr failure;
    try {
        QByteArray text;
        if (sync.localFile) {
            // Throws when the file cannot be read, which the outer handler turns into no table.
            text = readLocalFile(*sync.localFile);
        } else {
            // Read as the server has it now: the sync editor may just have stored it.
            try {
                text = co_await backend->read(sync.path);
            } catch (const HttpStatusError &e) {
                // A status answer from the server is logged with its code and redacted address,
                // apart from the general failure below. Either way the caller gets no table.
                Diagnostics::log(kPrefix, QStringLiteral("load sync http error=%1, url=").arg(e.status())
                                              + Diagnostics::redactUrl(sync.location));
                co_return std::nullopt;
            }
        }
        co_return SyncFile::readStrict(text);
    } catch (...) {
        // Catches everything, because a book must stay readable without its sync table; open turns
        // the missing table into a notice.
        failure = std::current_exception();
    }
    Diagnostics::logError(kPrefix, QStringLiteral("load sync failed: ") + describeError(failure), failure);
    co_return std::nullopt;
}

} // namespace

BookOpener::BookOpener(std::shared_ptr<SourceBackends> backends, QObject *parent)
    : QObject(parent), _backends(std::move(backends))
{
}

BookOpener::~BookOpener() = default;

QString BookOpener::pdfCacheFile(const SourceEntity &source, const QString &path)
{
    // In the user's private cache folder: in a shared temporary folder another local user could
    // read the book, or plant a link under its predictable name that the download writes through.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // With an empty location the relative folder name below would end up in the working directory
    // of the process.
    if (cache.isEmpty())
        throw AppError(ErrorKind::fileSystem, QStringLiteral("no cache folder for the books"));
    QDir().mkpath(cache);
    const QString folder = PrivateFolder::ensure(QDir(cache).filePath(QStringLiteral("pdf_cache")));
    // The name depends on source and path alone, so opening the same address again writes to the
    // same file instead of adding another.
    return QDir(folder).filePath(QStringLiteral("pdf_") + ThumbnailHelper::buildThumbKey(source, path)
                                 + QStringLiteral(".pdf"));
}

QCoro::Task<OpenedBook> BookOpener::open(SourceEntity source, QString path, Progress progress)
{
    // A closed screen does not wait for its opening, which may then outlive this opener: from
    // here on only the guarded pointer reaches back.
    QPointer<BookOpener> self(this);
    // Fetched before the first co_await, while this opener surely still exists; after that the
    // shared pointer keeps the backend alive.
    const std::shared_ptr<SourceBackend> backend = _backends->backendFor(source);
    const auto step = [self](Step s) {
        if (self)
            emit self->stepStarted(s);
    };

    OpenedBook opened;
    // Taken before any transfer: comparing with the marks afterwards shows whether this source was
    // unreachable or served offline copies during the opening.
    const SourceReachability::Marks before = SourceReachability::marks(source.id);
    std::exception_ptr failure;
    try {
        step(Step::book);
        opened.book = co_await bringBook(backend, source, path, progress);
        const QString pdf = opened.book.localPath;
        // Opened before the companions are searched, so a broken PDF fails without further
        // requests to the server.
        opened.document = co_await PdfRenderer::open(pdf);

        step(Step::companions);
        opened.companions = co_await findCompanionsWith(backend, path, opened.book);

        // Without a sync file this step is neither announced nor run, so listeners cannot count on
        // seeing Step::sync.
        if (opened.companions.sync) {
            step(Step::sync);
            const SourceFile sync = *opened.companions.sync;
            opened.companions.syncPages = co_await loadSyncWith(backend, sync);
        }
        QStringList notices;
        const SourceReachability::Marks after = SourceReachability::marks(source.id);
        // The two server notices exclude each other, and the unreached one wins because companions
        // may be missing altogether.
        if (after.unreached != before.unreached)
            notices << unreachedNotice;
        else if (after.offlineCopies != before.offlineCopies)
            notices << offlineNotice;
        // A file that was found but gave no table; a book without a sync file gets no such notice.
        // Together with an offline copy both texts appear, joined by "；".
        if (opened.companions.sync && !opened.companions.syncPages)
            notices << unreadableSyncNotice;
        opened.notice = notices.join(QStringLiteral("；"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Sent for success and failure alike, before the exception goes on, so that a listener waiting
    // for the end is not left hanging.
    if (self)
        emit self->openingEnded(!failure);
    if (failure)
        std::rethrow_exception(failure);
    co_return opened;
}

QCoro::Task<BookCompanions> BookOpener::findCompanions(SourceEntity source, QString path, BookFile book)
{
    const std::shared_ptr<SourceBackend> backend = _backends->backendFor(source);
    // Nothing of this opener is used once the search is running; the backend pointer held here is
    // enough.
    co_return co_await findCompanionsWith(backend, std::move(path), std::move(book));
}

QCoro::Task<std::optional<QList<SyncFile::PageSync>>> BookOpener::loadSync(SourceEntity source, SourceFile sync)
{
    // Same arrangement as in findCompanions: the backend is looked up first, then the work goes on
    // without this opener.
    const std::shared_ptr<SourceBackend> backend = _backends->backendFor(source);
    co_return co_await loadSyncWith(backend, std::move(sync));
}

QCoro::Task<AudioMedia> BookOpener::audioMedia(SourceEntity source, SourceFile audio)
{
    // Sent even when the audio is a local file and nothing has to be awaited. The opener's members
    // are not used after the co_await below.
    emit stepStarted(Step::audio);
    if (audio.localFile)
        co_return AudioMedia::file(*audio.localFile);
    const std::shared_ptr<SourceBackend> backend = _backends->backendFor(source);
    const std::optional<AudioMedia> media = co_await backend->playerAddress(audio.path);
    // A backend without an address for this path becomes an exception here, so the caller always
    // receives something playable or a failure.
    if (!media)
        throw AppError(ErrorKind::fileSystem, QStringLiteral("音频文件不存在: ") + audio.path);
    co_return *media;
}
