/*
 * Makes files on an SMB share usable by bringing them to this machine. Fetching a book, a
 * companion or a sound goes through fetch, which downloads over a session kept in _session and
 * reused while it stays open. exists and read open a session of their own and close it when they
 * are done, and store leaves the upload to RemoteTransfer. Paths are logical; where this class
 * talks to the share itself, it first joins them to the base path from the source's URI.
 */
#include "data/sources/smb_source_backend.h"

#include "data/services/remote_transfer.h"
#include "data/services/smb_client.h"
#include "data/services/source_file_helper.h"
#include "platform/smb_session.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QFileInfo>

SmbSourceBackend::SmbSourceBackend(SourceEntity source) : SourceBackend(std::move(source)) {}

QCoro::Task<Listing> SmbSourceBackend::list(QString path)
{
    co_return co_await SmbClient::listDirectory(_source, std::move(path));
}

QCoro::Task<bool> SmbSourceBackend::exists(QString path)
{
    // Declared outside the try so that the code after it can close a session left open by a
    // failure. It stays empty if the address was bad or opening failed.
    std::optional<SmbSession> session;
    std::exception_ptr failure;
    try {
        const SmbClient::Location location = SmbClient::parseSourceUri(_source.uri);
        session.emplace(SmbClient::openSession(_source, location));
        const QString remote = SourceFileHelper::joinRemotePath(location.basePath, path);
        const std::optional<SmbStat> stat = co_await session->stat(remote);
        session->close();
        co_return stat && !stat->isDirectory;
    } catch (...) {
        failure = std::current_exception();
    }
    if (session)
        session->close();
    Diagnostics::log(QStringLiteral("SMB: "), QStringLiteral("❌ 无法确认文件是否存在: ")
                                                  + Diagnostics::scrub(describeError(failure)));
    // False therefore also means "could not find out", for instance when the server can't be
    // reached; it does not prove that the file is absent.
    co_return false;
}

// Names the place in the cache, whether or not the file has been downloaded yet.
std::optional<QString> SmbSourceBackend::localFileFor(const QString &path) const
{
    return SourceFileHelper::cacheFileFor(_source, path);
}

QCoro::Task<std::optional<QString>> SmbSourceBackend::fetch(QString path, TransferOptions options)
{
    co_return co_await RemoteTransfer::downloadSmbFileToLocal(std::move(path), _source, std::move(options),
                                                              keptSession());
}

// Returns the open session or tries to make a new one; the result may be null. Sharing ownership
// keeps a session alive for a transfer that still holds it, even after _session has been replaced.
std::shared_ptr<SmbSession> SmbSourceBackend::keptSession()
{
    if (_session && _session->isOpen())
        return _session;
    // Cleared first, so that a failed opening leaves null and not the closed session.
    _session.reset();
    try {
        _session = std::make_shared<SmbSession>(
            SmbClient::openSession(_source, SmbClient::parseSourceUri(_source.uri, RemoteTransfer::smbDownloadWrongScheme)));
    } catch (...) {
        // The transfer itself reports why (a bad address, an unreadable password).
    }
    return _session;
}

QCoro::Task<void> SmbSourceBackend::store(QString localFile, QString path, StoreMode mode)
{
    co_await RemoteTransfer::uploadSmbFile(std::move(localFile), std::move(path), _source,
                                           mode == StoreMode::ifUnchanged);
}

QCoro::Task<std::optional<SourceFile>> SmbSourceBackend::firstCompanion(QString path, QStringList names,
                                                                        CompanionSearch search)
{
    // A share's files are only of use on this machine: every candidate is fetched.
    TransferOptions options = search.transfer;
    // A companion that isn't there is the normal case, so it should come back as a result and not
    // as an exception.
    options.allowMissing = true;
    for (const QString &name : names) {
        const QString candidate = siblingPath(path, name);
        // Kept per candidate: a failed download is logged below and the next name is still tried.
        std::exception_ptr failure;
        try {
            const std::optional<QString> local = co_await fetch(candidate, options);
            // Whoever reads the file itself (an editor) has no use for an empty one.
            if (local && QFileInfo(*local).isFile() && (!search.needLocalFile || QFileInfo(*local).size() > 0))
                co_return SourceFile{candidate, QUrl::fromLocalFile(*local), *local};
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            Diagnostics::log(QString(), QStringLiteral("SMB ") + search.what + QStringLiteral(" download failed: ")
                                            + Diagnostics::scrub(describeError(failure)));
    }
    co_return std::nullopt;
}

// The whole sound file is downloaded before an address is given; the player gets a local file,
// never a share address.
QCoro::Task<std::optional<AudioMedia>> SmbSourceBackend::playerAddress(QString path)
{
    const TransferOptions options = TransferOptions::sentencePlayer();
    const std::optional<QString> local = co_await fetch(path, options);
    if (!local || !QFileInfo(*local).isFile())
        co_return std::nullopt;
    co_return AudioMedia::file(*local);
}

QCoro::Task<QByteArray> SmbSourceBackend::read(QString path)
{
    const SmbClient::Location location = SmbClient::parseSourceUri(_source.uri, RemoteTransfer::smbDownloadWrongScheme);
    SmbSession session = SmbClient::openSession(_source, location);
    const QString remote = SourceFileHelper::joinRemotePath(location.basePath, path);
    const std::optional<SmbStat> stat = co_await session.stat(remote);
    if (!stat || stat->isDirectory)
        throw AppError(ErrorKind::fileSystem, RemoteTransfer::smbMissingPrefix + remote);
    // Refuses by the announced size before a single byte is transferred.
    if (qint64(stat->size) > maxReadBytes)
        throw AppError(ErrorKind::fileSystem, QStringLiteral("文件太大，无法读取: ") + remote);
    SmbReader reader = co_await session.openRead(remote);
    QByteArray bytes;
    // An empty chunk marks the end of the file.
    for (;;) {
        const QByteArray chunk = co_await reader.read();
        if (chunk.isEmpty())
            break;
        bytes += chunk;
        // Checked again while reading, since the file may have grown after its size was asked for.
        if (bytes.size() > maxReadBytes)
            throw AppError(ErrorKind::fileSystem, QStringLiteral("文件太大，无法读取: ") + remote);
    }
    // The reader works over the session, so it is closed first.
    co_await reader.close();
    session.close();
    co_return bytes;
}

QCoro::Task<std::optional<BookFile>> SmbSourceBackend::fetchBook(QString path, Progress progress)
{
    // Into the source's cache, where the next opening finds it and its companions.
    const TransferOptions options = TransferOptions::reader(false, std::move(progress));
    const std::optional<QString> local = co_await fetch(path, options);
    // fetch may return a path with no file behind it, so check here; a missing book is an
    // exception, not an empty result.
    if (!local || !QFileInfo::exists(*local))
        throw AppError(ErrorKind::exception, QStringLiteral("SMB PDF 下载失败：") + path);
    co_return BookFile{*local, QUrl::fromLocalFile(*local), true, true};
}
