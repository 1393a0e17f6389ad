/*
 * Moves single files between a remote source and local disk over SMB, WebDAV or plain HTTP, as
 * coroutines. The SMB and WebDAV downloads first settle whether the local copy still matches the
 * server, fetch only when it doesn't, and fall back on that copy when the server can't be reached.
 * What ties the calls together is the origin record kept for a local file: a download writes it,
 * the next download compares against it, and a guarded upload uses it to detect that the server's
 * file has changed. That record may be written only for a complete file, so the length check comes
 * before it. TransferOptions decides whether a missing file or a failure is returned, worded
 * differently or thrown.
 */
#include "data/services/remote_transfer.h"

#include "data/services/cache_copy.h"
#include "data/services/library_listing.h"
#include "data/services/smb_client.h"
#include "data/services/source_file_helper.h"
#include "data/services/source_reachability.h"
#include "platform/smb_session.h"
#include "platform/webdav_session.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

namespace {

// 1048576 bytes, the most one SMB read or write step holds in memory. It also sets the pace of SMB
// progress: a 10 MiB file gives at least ten reports after the initial one.
constexpr qint64 chunkBytes = 1 << 20;

void makeParentFolder(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    // mkpath creates missing levels in between and also succeeds when the folder is already there,
    // so this can run before each transfer.
    if (!QDir().mkpath(folder))
        throw AppError(ErrorKind::fileSystem, QStringLiteral("无法创建文件夹: ") + folder);
}

// An "http(s)://host/..." URL; anything else fails before any network traffic.
QUrl httpUrlOf(const QString &text, const QString &what)
{
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        throw AppError(ErrorKind::format, what + Diagnostics::redactUrl(text));
    return url;
}

} // namespace

WebDavSession::Progress RemoteTransfer::httpProgress(const std::function<void(const TransferProgress &)> &report)
{
    // An empty function is returned rather than a wrapper around one, since calling an empty
    // std::function throws.
    if (!report)
        return {};
    struct State {
        TransferProgress progress;
        QElapsedTimer clock;
    };
    // The state is shared because std::function copies its closure: all copies then use one clock
    // and one progress record. The closure keeps it alive after this method returns.
    auto state = std::make_shared<State>();
    state->progress.loadingMessage = RemoteTransfer::httpLoadingMessage;
    // Time counts from here, not from the first byte, so waiting for the connection lowers the
    // reported average speed.
    state->clock.start();
    return [state, report](qint64 received, qint64 total) {
        TransferProgress &p = state->progress;
        p.downloadedBytes = received;
        // A negative total means the length is unknown.
        p.totalBytes = total >= 0 ? std::optional<qint64>(total) : std::nullopt;
        const qint64 ms = state->clock.elapsed();
        // In the first millisecond there is nothing to divide by, so the speed stays unset until a
        // later report.
        if (ms > 0)
            p.speed = double(received) / (double(ms) / 1000.0);
        // 1048576 of 4194304 bytes gives 0.25. A total of 0 is kept as a total but gives no
        // fraction, which avoids dividing by zero.
        p.progress = total >= 1 ? std::optional<double>(double(received) / double(total)) : std::nullopt;
        report(p);
    };
}

void RemoteTransfer::requireCompleteBody(const HttpResult &result, const QString &target, const QString &where)
{
    // A compressed body is announced by its encoded length, so only an unencoded one is checked.
    const QByteArray encoding = result.header(QByteArrayLiteral("content-encoding")).trimmed().toLower();
    // With gzip, for example, the announced length counts compressed bytes while the file may hold
    // unpacked ones, so the two can't be compared.
    if (!encoding.isEmpty() && encoding != "identity")
        return;
    bool ok = false;
    const qint64 announced = result.header(QByteArrayLiteral("content-length")).trimmed().toLongLong(&ok);
    const qint64 received = QFileInfo(target).size();
    // Without a readable Content-Length, as in a chunked reply, there is nothing to compare and
    // the body is accepted. With 5000 announced and 3000 on disk the code goes on to remove the
    // file and throw.
    if (!ok || received == announced)
        return;
    // Removed before throwing, because a later call would take a non-empty file under this name as
    // a finished download.
    QFile::remove(target);
    throw AppError(ErrorKind::socket,
                   QStringLiteral("连接在传输完成前中断: 收到 %1 / %2 字节 (%3)").arg(received).arg(announced).arg(where));
}

namespace {

bool isSmbSocketFailure(std::exception_ptr failure)
{
    // Rethrowing is the way to learn the type held by an exception_ptr. The pointer must not be
    // null, as rethrowing a null one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const SmbError &e) {
        return e.category() == SmbError::Category::Socket;
    } catch (...) {
    }
    return false;
}

// Streams the remote file into target through a temporary file in the target's folder; the
// target is replaced only once every byte has arrived.
QCoro::Task<void> readSmbInto(SmbSession &session, QString remote, QString target,
                              std::function<void(const TransferProgress &)> report)
{
    // QSaveFile discards its temporary file when destroyed without commit(), so an exception at a
    // later step here leaves the old target as it was. The session is held by reference and must
    // outlive this coroutine.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法写入本地文件: %1 (%2)").arg(target, file.errorString()));
    TransferProgress progress;
    progress.loadingMessage = RemoteTransfer::smbLoadingMessage;
    QElapsedTimer clock;
    clock.start();
    // A first report with zero bytes lets the view show the loading message while the remote file
    // is still being opened.
    if (report)
        report(progress);

    SmbReader reader = co_await session.openRead(remote);
    for (;;) {
        const QByteArray chunk = co_await reader.read(chunkBytes);
        // An empty chunk marks the end of the remote file.
        if (chunk.isEmpty())
            break;
        if (file.write(chunk) != chunk.size())
            throw AppError(ErrorKind::fileSystem,
                           QStringLiteral("无法写入本地文件: %1 (%2)").arg(target, file.errorString()));
        progress.downloadedBytes += chunk.size();
        const qint64 ms = clock.elapsed();
        if (ms > 0)
            progress.speed = double(progress.downloadedBytes) / (double(ms) / 1000.0);
        if (report)
            report(progress);
    }
    // Closed before the commit, so a close that throws also keeps the old target in place.
    co_await reader.close();
    if (!file.commit())
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法写入本地文件: %1 (%2)").arg(target, file.errorString()));
}

const QString offlineCopyPrefix = QStringLiteral("⚠️ 服务器无法连接，使用离线副本: ");

// The server could not be asked (failure: why, none for a server error status): a copy that
// is there is used as it is. A server that timed out is left alone for a while.
bool useOfflineCopy(const SourceEntity &source, const QString &copy, const QString &remote,
                    std::exception_ptr failure)
{
    // Only a timeout starts the quiet period that the downloads check first. After another kind of
    // failure the next call tries the server again.
    if (failure && CacheCopy::isTimedOut(failure))
        SourceReachability::noteUnreachable(source.id);
    // With false the caller goes on to its own error handling, since there is no content to offer.
    if (!CacheCopy::holdsBytes(copy)) {
        SourceReachability::noteUnreached(source.id);
        return false;
    }
    SourceReachability::noteOfflineCopy(source.id);
    CacheCopy::touch(copy);
    Diagnostics::log(offlineCopyPrefix, remote);
    return true;
}

// What the server said of the file it just sent.
CacheOrigin originOf(const HttpResult &result, const QString &copy)
{
    CacheOrigin origin;
    // The size is that of the local file, not the header's, so it is right even when the body came
    // without a length.
    origin.size = QFileInfo(copy).size();
    // Latin-1 maps each byte to one character and back, so the tag can later be sent to the server
    // exactly as it was received.
    origin.etag = QString::fromLatin1(result.header(QByteArrayLiteral("etag")).trimmed());
    origin.lastModified = QString::fromLatin1(result.header(QByteArrayLiteral("last-modified")).trimmed());
    return origin;
}

// The conditions of a GET that only sends the file when it is no longer the copy's. A copy
// from an older version, which has no record, is first compared by size with what a HEAD
// announces, and adopted when it matches.
QCoro::Task<WebDavSession::Headers> validatorsFor(WebDavSession &session, QString remote, QString copy)
{
    std::optional<CacheOrigin> origin = CacheCopy::readOrigin(copy);
    if (!origin) {
        // Empty headers mean an unconditional GET, which fetches the file anew.
        if (!CacheCopy::adoptsBySize(copy))
            co_return WebDavSession::Headers{};
        const HttpResult head = co_await session.head(remote);
        bool ok = false;
        const qint64 announced = head.header(QByteArrayLiteral("content-length")).trimmed().toLongLong(&ok);
        // A copy of 5000 bytes is adopted when the HEAD answers 200 and announces 5000. Another
        // status, a missing length or another size leads to a full download.
        if (head.status != 200 || !ok || announced != QFileInfo(copy).size())
            co_return WebDavSession::Headers{};
        origin = originOf(head, copy);
        // Recorded before the GET, because a 304 answer to it writes no record.
        CacheCopy::writeOrigin(copy, *origin);
    }
    WebDavSession::Headers headers;
    // One condition is sent at most, the tag before the date, as a tag can tell apart two versions
    // saved within the same second. With neither on record the GET is unconditional.
    if (!origin->etag.isEmpty())
        headers.append({QByteArrayLiteral("If-None-Match"), origin->etag.toLatin1()});
    else if (!origin->lastModified.isEmpty())
        headers.append({QByteArrayLiteral("If-Modified-Since"), origin->lastModified.toLatin1()});
    co_return headers;
}

} // namespace

QString TransferProgress::formatBytes(qint64 bytes)
{
    // Each step divides by 1024 until the value drops below 1024: 1536 gives "1.5 KB", and 1572864
    // becomes 1536 KB, then "1.5 MB". GB is the last unit, so larger values just grow.
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    double x = double(bytes) / 1024.0;
    if (x < 1024)
        return QString::number(x, 'f', 1) + QStringLiteral(" KB");
    x /= 1024.0;
    if (x < 1024)
        return QString::number(x, 'f', 1) + QStringLiteral(" MB");
    return QString::number(x / 1024.0, 'f', 1) + QStringLiteral(" GB");
}

QString TransferProgress::formatSpeed(double bytesPerSecond)
{
    // The same steps as formatBytes, but with two decimals from MB up: 2621440 becomes 2560 KB/s,
    // then "2.50 MB/s".
    if (bytesPerSecond < 1024)
        return QString::number(bytesPerSecond, 'f', 0) + QStringLiteral(" B/s");
    double x = bytesPerSecond / 1024.0;
    if (x < 1024)
        return QString::number(x, 'f', 1) + QStringLiteral(" KB/s");
    x /= 1024.0;
    if (x < 1024)
        return QString::number(x, 'f', 2) + QStringLiteral(" MB/s");
    return QString::number(x / 1024.0, 'f', 2) + QStringLiteral(" GB/s");
}

QString TransferProgress::bytesLine() const
{
    if (downloadedBytes <= 0)
        return {};
    // A total of 0 is worded like an unknown one, which matches httpProgress giving no fraction
    // for it.
    if (!totalBytes || *totalBytes < 1)
        return QStringLiteral("已下载：") + formatBytes(downloadedBytes);
    return QString::number(progress.value_or(0.0) * 100.0, 'f', 1) + QStringLiteral("% （")
        + formatBytes(downloadedBytes) + QStringLiteral(" / ") + formatBytes(*totalBytes) + QStringLiteral("）");
}

QString TransferProgress::speedLine() const
{
    if (downloadedBytes <= 0 || !speed)
        return {};
    return QStringLiteral("速度：") + formatSpeed(*speed);
}

TransferOptions TransferOptions::reader(bool allowMissing, std::function<void(const TransferProgress &)> onProgress)
{
    TransferOptions o;
    o.allowMissing = allowMissing;
    o.onProgress = std::move(onProgress);
    o.consoleLines = true;
    // This takes effect only together with allowMissing, so a failed load of the book itself still
    // throws while a companion file quietly comes back as none.
    o.failureMeansNoFile = true;
    return o;
}

TransferOptions TransferOptions::syncEditor(bool allowMissing, std::optional<QString> localOverride)
{
    // Console lines stay off and failures are thrown, so the caller has to handle them.
    TransferOptions o;
    o.allowMissing = allowMissing;
    o.localOverride = std::move(localOverride);
    return o;
}

TransferOptions TransferOptions::sentencePlayer()
{
    TransferOptions o;
    o.consoleLines = true;
    o.webDavFailureText = TransferWebDavFailureText::StatusOnly;
    return o;
}

QString RemoteTransfer::httpFileNameFor(const QUrl &url)
{
    // Split before decoding: an encoded "/" belongs to the segment.
    const QString encoded = url.path(QUrl::FullyEncoded);
    // "/books/a%20b.pdf" gives "a b.pdf", while "/books/x%2Fy.pdf" gives "x/y.pdf", which the
    // check below has to catch. Without a slash lastIndexOf returns -1, and mid(0) takes the whole
    // path.
    const QString name = QUrl::fromPercentEncoding(encoded.mid(encoded.lastIndexOf(QLatin1Char('/')) + 1).toLatin1());
    // A decoded "%2F" or ".." would put the file outside the temporary folder.
    if (LibraryListing::isUnsafeName(name))
        return QStringLiteral("tmp_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    return name;
}

QCoro::Task<std::optional<QString>> RemoteTransfer::downloadSmbFileToLocal(QString path, SourceEntity source,
                                                                           Options options,
                                                                           std::shared_ptr<SmbSession> kept)
{
    // Checked before any connection; allowMissing never softens them.
    const SmbClient::Location location = SmbClient::parseSourceUri(source.uri, smbDownloadWrongScheme);

    // Stays null until a session is chosen below, so release does nothing when the attempt ends
    // before that.
    std::shared_ptr<SmbSession> session;
    // A connection of our own is closed on every path; a kept one only when it failed us.
    const auto release = [&session, own = !kept](bool unreachable) {
        if (session && (own || unreachable))
            session->close();
    };
    std::exception_ptr failure;
    try {
        const QString remote = SourceFileHelper::joinRemotePath(location.basePath, path);
        const QString target = options.localOverride ? *options.localOverride
                                                     : SourceFileHelper::cacheFileFor(source, path);
        std::optional<SmbStat> stat;
        std::exception_ptr unreachable;
        try {
            // Thrown inside the try so that the catch below judges it like a real failed
            // connection, and a local copy can be used without waiting for the server.
            if (SourceReachability::recentlyUnreachable(source.id))
                throw AppError(ErrorKind::timeout, RemoteTransfer::quietServerText);
            session = kept ? kept : std::make_shared<SmbSession>(SmbClient::openSession(source, location));
            stat = co_await session->stat(remote);
        } catch (...) {
            // Other errors, such as a refused request, go to the outer catch: the server did
            // answer, so an offline copy is no substitute.
            if (!CacheCopy::isUnreachable(std::current_exception()))
                throw;
            unreachable = std::current_exception();
        }
        if (unreachable) {
            // Closes a kept session too, because the connection behind it has failed.
            release(true);
            if (useOfflineCopy(source, target, remote, unreachable))
                co_return target;
            std::rethrow_exception(unreachable);
        }
        // Reached once stat has returned, even when it found no file: the server is answering
        // again.
        SourceReachability::noteAnswer(source.id);
        // A folder under this name is handled like a missing file.
        if (stat && !stat->isDirectory) {
            makeParentFolder(target);
            bool fetchNeeded = !CacheCopy::holdsBytes(target);
            // The comparison runs only for a copy with content. Only the result "changed" causes a
            // new fetch; other results keep the copy.
            if (!fetchNeeded && CacheCopy::compareSmb(target, qint64(stat->size), stat->modifiedMs) == CopyState::changed) {
                CacheCopy::dropDerived(target, source, path);
                fetchNeeded = true;
            }
            if (fetchNeeded)
                co_await readSmbInto(*session, remote, target, options.onProgress);
            // Also adopts the copy of an older version whose size matched.
            CacheOrigin origin;
            // These values come from the stat made before the transfer, so a change on the server
            // while it runs still differs from the record.
            origin.size = qint64(stat->size);
            origin.modifiedMs = stat->modifiedMs;
            // An absent record compares unequal to a present one, so it is written as well. An
            // identical record is left alone.
            if (fetchNeeded || CacheCopy::readOrigin(target) != origin)
                CacheCopy::writeOrigin(target, origin);
            release(false);
            CacheCopy::touch(target);
            // Reusing a copy adds no bytes to the cache, so the limit is applied only after a
            // fetch.
            if (fetchNeeded)
                CacheCopy::enforceLimit(target);
            co_return target;
        }
        // The server no longer holds it: its copy must not be used again.
        if (QFileInfo::exists(target))
            CacheCopy::discard(target, source, path);
        // Thrown inside the outer try, so the error is logged and the session released at the end
        // like other failures.
        if (!options.allowMissing)
            throw AppError(ErrorKind::fileSystem, smbMissingPrefix + remote);
        release(false);
        if (options.consoleLines)
            Diagnostics::log(smbMissingPrefix, remote);
        // With an override its path is returned although nothing was written there, so the caller
        // must check that the file exists.
        co_return options.localOverride;
    } catch (...) {
        failure = std::current_exception();
    }

    // A kept session survives an error such as a missing file and is closed only when the server
    // was out of reach.
    release(CacheCopy::isUnreachable(failure));
    if (options.consoleLines) {
        const QString text = Diagnostics::scrub(describeError(failure));
        if (isSmbSocketFailure(failure))
            Diagnostics::log(QStringLiteral("❌ SMB 下载网络错误: "), text);
        else
            Diagnostics::logError(QStringLiteral("❌ SMB 下载异常: "), text, failure);
    }
    if (options.allowMissing && options.failureMeansNoFile)
        co_return std::nullopt;
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QString>> RemoteTransfer::downloadWebDavFileToLocal(WebDavSession &session, QString root,
                                                                              QString path, SourceEntity source,
                                                                              Options options)
{
    std::exception_ptr failure;
    try {
        const QString remote = SourceFileHelper::joinRemotePath(root, path);
        const QString target = options.localOverride ? *options.localOverride
                                                     : SourceFileHelper::cacheFileFor(source, path);
        makeParentFolder(target);
        // Read before the transfer, because afterwards the target holds the new bytes and a
        // replaced copy could not be told from a first download.
        const bool hadCopy = CacheCopy::holdsBytes(target);
        std::optional<HttpResult> answer;
        std::exception_ptr unreachable;
        try {
            if (SourceReachability::recentlyUnreachable(source.id))
                throw AppError(ErrorKind::timeout, quietServerText);
            // One conditional GET: "not modified" keeps the copy, a changed file arrives in
            // the same answer.
            WebDavSession::Headers headers;
            // Without a copy no condition may be sent: a 304 answer would leave no file to return.
            if (hadCopy)
                headers = co_await validatorsFor(session, remote, target);
            const WebDavSession::Progress reports = httpProgress(options.onProgress);
            QCoro::Task<HttpResult> download = session.download(remote, target, headers, reports);
            answer = co_await std::move(download);
        } catch (...) {
            if (!CacheCopy::isUnreachable(std::current_exception()))
                throw;
            unreachable = std::current_exception();
        }
        // A server that is there but cannot serve (5xx) leaves the copy as usable as no server.
        if (unreachable || (hadCopy && answer->status >= 500)) {
            if (useOfflineCopy(source, target, remote, unreachable))
                co_return target;
            // A 5xx answer whose copy turned out unusable has no exception to rethrow and
            // continues to the status handling below.
            if (unreachable)
                std::rethrow_exception(unreachable);
        }
        SourceReachability::noteAnswer(source.id);
        const HttpResult &result = *answer;
        if (result.status == 304 && hadCopy) {
            CacheCopy::touch(target);
            co_return target;
        }
        if (result.status == 200) {
            // Must come before the record is written. Otherwise a cut-off file would be stored
            // with the new tag, and the next conditional GET would confirm it with a 304.
            requireCompleteBody(result, target, remote);
            if (hadCopy)
                CacheCopy::dropDerived(target, source, path);
            CacheCopy::writeOrigin(target, originOf(result, target));
            CacheCopy::enforceLimit(target);
            co_return target;
        }
        if ((result.status == 404 || result.status == 410) && QFileInfo::exists(target))
            CacheCopy::discard(target, source, path);
        // Only 404 is softened by allowMissing. A 410 also discards the copy but still ends in an
        // error.
        if (result.status == 404 && options.allowMissing)
            co_return options.localOverride;
        if (options.webDavFailureText == WebDavFailureText::StatusError)
            throw HttpStatusError(result.status, session.urlFor(remote));
        const QString status = QString::number(result.status);
        throw AppError(ErrorKind::http,
                       options.webDavFailureText == WebDavFailureText::StatusOnly
                           ? QStringLiteral("WebDAV 下载失败: status=") + status
                           : QStringLiteral("WebDAV 下载失败: ") + remote + QStringLiteral(" (") + status
                               + QLatin1Char(')'));
    } catch (...) {
        failure = std::current_exception();
    }
    if (options.consoleLines)
        Diagnostics::logError(QStringLiteral("❌ WebDAV 下载异常: "), Diagnostics::scrub(describeError(failure)),
                              failure);
    // Unlike the SMB download, this one doesn't consult failureMeansNoFile: a failure reaches the
    // caller even with allowMissing.
    std::rethrow_exception(failure);
}

QCoro::Task<QString> RemoteTransfer::downloadHttpToLocal(QString url, Options options)
{
    const QUrl parsed = httpUrlOf(url, QStringLiteral("HTTP 下载地址无效: "));
    const QString target =
        options.localOverride
            ? *options.localOverride
            : QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(httpFileNameFor(parsed));
    makeParentFolder(target);
    // No extra headers: user information of the URL, if any, answers a challenge only.
    WebDavSession session(parsed.adjusted(QUrl::RemovePath | QUrl::RemoveFragment), QString(), QString());
    const WebDavSession::Headers headers;
    // The path is passed separately from the session's base URL, from which only path and fragment
    // were removed, so a query stays in that base.
    const QString remote = parsed.path(QUrl::FullyDecoded);
    const WebDavSession::Progress reports = httpProgress(options.onProgress);
    QCoro::Task<HttpResult> download = session.download(remote, target, headers, reports);
    const HttpResult result = co_await std::move(download);
    // The length is checked only for 200, as the body of another status is not the requested file.
    // A 404 throws here even with allowMissing.
    if (result.status == 200)
        requireCompleteBody(result, target, Diagnostics::redactUrl(parsed));
    if (result.status != 200)
        throw AppError(ErrorKind::http, QStringLiteral("HTTP 下载失败: ") + Diagnostics::redactUrl(parsed)
                                          + QStringLiteral(" (") + QString::number(result.status) + QLatin1Char(')'));
    co_return target;
}

QCoro::Task<void> RemoteTransfer::uploadSmbFile(QString localFile, QString path, SourceEntity source, bool ifUnchanged)
{
    const SmbClient::Location location = SmbClient::parseSourceUri(source.uri, smbUploadWrongScheme);

    // Optional because opening can fail. The cleanup at the end then closes only a session that
    // exists.
    std::optional<SmbSession> session;
    std::exception_ptr failure;
    try {
        session.emplace(SmbClient::openSession(source, location));
        const QString remote = SourceFileHelper::joinRemotePath(location.basePath, path);
        const qsizetype lastSlash = remote.lastIndexOf(QLatin1Char('/'));
        // For "a/b/x.json" the last slash is at 3 and the folder is "a/b". For "/x.json" it is at
        // 0, and there is no folder to create.
        if (lastSlash > 0) {
            // Only the one folder level right above the file.
            const QString folder = remote.left(lastSlash);
            std::exception_ptr folderFailure;
            try {
                co_await session->makeDirectory(folder);
            } catch (...) {
                folderFailure = std::current_exception();
            }
            // Not fatal, since the folder usually exists already. If it really is missing, opening
            // the remote file for writing is what fails.
            if (folderFailure)
                Diagnostics::log(QStringLiteral("SMB 创建目录失败（可能已存在）: "),
                                 folder + QStringLiteral(", ") + Diagnostics::scrub(describeError(folderFailure)));
        }

        if (ifUnchanged) {
            // Just before replacing: the file the copy was read from, or none when it was read
            // as missing.
            const std::optional<SmbStat> now = co_await session->stat(remote);
            const std::optional<CacheOrigin> read = CacheCopy::readOrigin(localFile);
            // A file deleted since is no change to lose, and a folder in its place makes the
            // write fail on its own.
            const bool same = !now || now->isDirectory
                || (read && qint64(now->size) == read->size && now->modifiedMs == read->modifiedMs);
            // With 500 bytes and time 1000 on record, a server file of 500 bytes and time 2000 is
            // a conflict. So is a server file when there is no record at all.
            if (!same)
                throw StoreConflictError(remote);
        }

        // Opened before the remote file, so an unreadable local file fails while the server's
        // version is still untouched.
        QFile input(localFile);
        if (!input.open(QIODevice::ReadOnly))
            throw AppError(ErrorKind::fileSystem,
                           QStringLiteral("无法读取本地文件: %1 (%2)").arg(localFile, input.errorString()));
        SmbWriter writer = co_await session->openWrite(remote);
        std::exception_ptr writeFailure;
        try {
            for (;;) {
                const QByteArray chunk = input.read(chunkBytes);
                if (chunk.isEmpty()) {
                    // QFile::read returns an empty array both at the end and on an error. Without
                    // this test a read error would pass as a complete upload of a shortened file.
                    if (input.error() != QFileDevice::NoError)
                        throw AppError(ErrorKind::fileSystem, QStringLiteral("无法读取本地文件: %1 (%2)")
                                                                .arg(localFile, input.errorString()));
                    break;
                }
                co_await writer.write(chunk);
            }
        } catch (...) {
            // Kept for later because C++ doesn't allow co_await inside a catch block, and the
            // writer still has to be closed.
            writeFailure = std::current_exception();
        }
        if (writeFailure) {
            try {
                // A second failure while closing is dropped so that the caller sees the first one,
                // which is the cause.
                co_await writer.close();
            } catch (...) {
            }
            std::rethrow_exception(writeFailure);
        }
        // A failed close here counts as a failed upload: it skips the success line and leaves the
        // record unchanged.
        co_await writer.close();
        Diagnostics::log(QStringLiteral("✅ SMB 上传完成: "), remote);
        // The file is saved: a failure to read back its new state does not undo that (the
        // next save then asks about a conflict, as the record is still the old one).
        try {
            const std::optional<SmbStat> written = co_await session->stat(remote);
            if (written) {
                CacheOrigin origin;
                origin.size = qint64(written->size);
                origin.modifiedMs = written->modifiedMs;
                CacheCopy::writeOrigin(localFile, origin);
            }
        } catch (...) {
            Diagnostics::log(QStringLiteral("SMB 上传后无法读取文件状态: "), remote);
        }
        session->close();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (session)
        session->close();
    std::rethrow_exception(failure);
}

QCoro::Task<void> RemoteTransfer::uploadWebDavFile(WebDavSession &session, QString root, QString localFile,
                                                   QString path, bool ifUnchanged)
{
    const QString remote = SourceFileHelper::joinRemotePath(root, path);
    WebDavSession::Headers headers;
    // Must stay the first header, since the retry below cuts the list down to one entry.
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
    if (ifUnchanged) {
        // The server itself refuses (412) a PUT over a file changed since the copy was read.
        const std::optional<CacheOrigin> read = CacheCopy::readOrigin(localFile);
        // A weak tag (a file changed within the last second) never passes If-Match: the time
        // of change stands in for it.
        if (!read)
            headers.append({QByteArrayLiteral("If-None-Match"), QByteArrayLiteral("*")});
        else if (!read->etag.isEmpty() && !read->etag.startsWith(QLatin1String("W/")))
            headers.append({QByteArrayLiteral("If-Match"), read->etag.toLatin1()});
        else if (!read->lastModified.isEmpty())
            headers.append({QByteArrayLiteral("If-Unmodified-Since"), read->lastModified.toLatin1()});
    }
    // The parent folder is not created: a missing one shows as the server's status (409).
    HttpResult result = co_await session.putFile(remote, localFile, headers);
    // A 412 can mean that the file was changed or that it is gone, as If-Match also fails on a
    // missing file. The HEAD tells the two apart.
    if (ifUnchanged && result.status == 412) {
        // A file deleted since is no change to lose: it is written again.
        const HttpResult now = co_await session.head(remote);
        if (now.status != 404)
            throw StoreConflictError(remote);
        // Drops the condition and keeps Content-Type. With the condition still in place the server
        // would refuse the second PUT as well.
        headers.resize(1);
        result = co_await session.putFile(remote, localFile, headers);
    }
    // The range takes in 201 for a new file and 204 for a replaced one. The retried PUT is judged
    // by the same test.
    if (result.status < 200 || result.status > 299)
        throw AppError(ErrorKind::http, QStringLiteral("WebDAV 上传失败(") + QString::number(result.status)
                                            + QLatin1Char(')'));
    // The file is saved: a failure to read back its new state does not undo that.
    try {
        const HttpResult head = co_await session.head(remote);
        // The tag and date from this HEAD are what the next guarded upload sends as its condition.
        // Another status leaves the old record in place.
        if (head.status == 200)
            CacheCopy::writeOrigin(localFile, originOf(head, localFile));
    } catch (...) {
        Diagnostics::log(QStringLiteral("WebDAV 上传后无法读取文件状态: "), Diagnostics::redactUrl(session.urlFor(remote)));
    }
}
