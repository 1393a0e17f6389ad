/*
 * Serves the files of a WebDAV source through one session, opened on first use, and one sign-in
 * state shared with it. An operation turns the logical path into a server path below the path of
 * the source's URI, then asks the session itself or hands it to the transfer helpers. Listing and
 * existence checks turn failures into an answer, and a companion search passes over a candidate
 * that fails; elsewhere failures reach the caller. Audio is streamed with a sign-in header where
 * one is needed, while books are fetched to a local file first.
 */
#include "data/sources/webdav_source_backend.h"

#include "data/services/remote_transfer.h"
#include "data/services/source_file_helper.h"
#include "data/services/webdav_client.h"
#include "platform/http_auth.h"
#include "platform/webdav_session.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QFileInfo>

namespace {

const QString existsErrorPrefix = QStringLiteral("SourceFileHelper.checkRemoteFileExists error: ");
const QString existsStatusPrefix = QStringLiteral("SourceFileHelper.checkRemoteFileExists: ");

} // namespace

// The base is built first, so authFor reads the filled _source; the parameter has been moved from
// by then.
WebDavSourceBackend::WebDavSourceBackend(SourceEntity source)
    : SourceBackend(std::move(source)), _auth(WebDavClient::authFor(_source))
{
}

WebDavSourceBackend::~WebDavSourceBackend() = default;

WebDavSession &WebDavSourceBackend::_session()
{
    // If sessionFor throws, the pointer stays empty and the next call tries again. The session
    // gets the same _auth object that playerAddress reads, so what a challenge teaches one is
    // known to the other.
    if (!_sessionInstance)
        _sessionInstance = WebDavClient::sessionFor(_source, _auth);
    return *_sessionInstance;
}

QString WebDavSourceBackend::_root() const
{
    // Decoded, because names are joined to it as plain text and encoded only when a URL is built:
    // a URI path of "/my%20books" gives "/my books".
    return QUrl(_source.uri).path(QUrl::FullyDecoded);
}

QString WebDavSourceBackend::_remotePath(const QString &path) const
{
    return SourceFileHelper::joinRemotePath(_root(), path);
}

QUrl WebDavSourceBackend::urlFor(const QString &path) const
{
    QUrl url = QUrl(_source.uri).adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The session knows the names it listed in bytes that are not UTF-8.
    const std::optional<QByteArray> raw = _sessionInstance ? _sessionInstance->rawEncodedPath(_remotePath(path)) : std::nullopt;
    // The raw path is already percent-encoded, so TolerantMode keeps its escapes. A plain path
    // needs DecodedMode, where a "%" or "?" in a file name is an ordinary character: "50%20.pdf"
    // is not read as "50 .pdf".
    if (raw)
        url.setPath(QString::fromLatin1(*raw), QUrl::TolerantMode);
    else
        url.setPath(_remotePath(path), QUrl::DecodedMode);
    return url;
}

QCoro::Task<Listing> WebDavSourceBackend::list(QString path)
{
    WebDavSession *session = nullptr;
    try {
        // A session that cannot be opened becomes a failed listing here, so the caller sees it the
        // same way as a server that does not answer.
        session = &_session();
    } catch (...) {
        co_return WebDavClient::failed(path, std::current_exception());
    }
    co_return co_await WebDavClient::listWith(*session, _source, std::move(path));
}

QCoro::Task<bool> WebDavSourceBackend::exists(QString path)
{
    const QString shownUrl = Diagnostics::redactUrl(urlFor(path));
    std::exception_ptr failure;
    try {
        WebDavSession &session = _session();
        const QString remote = _remotePath(path);
        const HttpResult result = co_await session.head(remote);
        // Only 200 counts as there. A refused sign-in (401) is logged with its status but looks to
        // the caller like a missing file.
        if (result.status == 200)
            co_return true;
        Diagnostics::log(existsStatusPrefix, QStringLiteral("status=%1, url=%2").arg(result.status).arg(shownUrl));
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    QString error = describeError(failure);
    if (errorKindOf(failure) == ErrorKind::timeout)
        error = QStringLiteral("no answer within %1 seconds").arg(WebDavSession::defaultTimeoutMs / 1000);
    Diagnostics::log(existsErrorPrefix, Diagnostics::scrub(error) + QStringLiteral(", url=") + shownUrl);
    co_return false;
}

std::optional<QString> WebDavSourceBackend::localFileFor(const QString &path) const
{
    return SourceFileHelper::cacheFileFor(_source, path);
}

QCoro::Task<std::optional<QString>> WebDavSourceBackend::fetch(QString path, TransferOptions options)
{
    std::exception_ptr failure;
    WebDavSession *session = nullptr;
    try {
        session = &_session();
    } catch (...) {
        failure = std::current_exception();
    }
    // The transfer helper has not run yet at this point, so the console line is written here,
    // under the same consoleLines switch, before the exception goes on to the caller.
    if (failure) {
        if (options.consoleLines)
            Diagnostics::logError(QStringLiteral("❌ WebDAV 下载异常: "), Diagnostics::scrub(describeError(failure)),
                                  failure);
        std::rethrow_exception(failure);
    }
    const QString root = _root();
    QCoro::Task<std::optional<QString>> download =
        RemoteTransfer::downloadWebDavFileToLocal(*session, root, std::move(path), _source, std::move(options));
    co_return co_await std::move(download);
}

QCoro::Task<void> WebDavSourceBackend::store(QString localFile, QString path, StoreMode mode)
{
    WebDavSession &session = _session();
    const QString root = _root();
    QCoro::Task<void> upload = RemoteTransfer::uploadWebDavFile(session, root, std::move(localFile), std::move(path),
                                                                mode == StoreMode::ifUnchanged);
    co_await std::move(upload);
}

QCoro::Task<std::optional<SourceFile>> WebDavSourceBackend::firstCompanion(QString path, QStringList names,
                                                                           CompanionSearch search)
{
    TransferOptions options = search.transfer;
    // A missing candidate is the usual case and must come back as an empty result; as an exception
    // it would be logged as a failed download.
    options.allowMissing = true;
    // Each turn calls exists or fetch on this object after an earlier wait, so the back end must
    // stay alive until the task ends.
    for (const QString &name : names) {
        const QString candidate = siblingPath(path, name);
        if (!search.needLocalFile) {
            // The player streams it and a small file is read from the server: being there is
            // enough.
            const bool there = co_await exists(candidate);
            if (there)
                co_return SourceFile{candidate, urlFor(candidate), std::nullopt};
            continue;
        }
        std::exception_ptr failure;
        try {
            const std::optional<QString> local = co_await fetch(candidate, options);
            // An empty file does not count as found, so it cannot end the search ahead of a usable
            // later name.
            if (local && QFileInfo(*local).isFile() && QFileInfo(*local).size() > 0)
                co_return SourceFile{candidate, QUrl::fromLocalFile(*local), *local};
        } catch (...) {
            // Kept only for the console line below; the loop then goes on with the next name.
            failure = std::current_exception();
        }
        if (failure)
            Diagnostics::log(QString(), QStringLiteral("WebDAV ") + search.what + QStringLiteral(" download failed: ")
                                            + Diagnostics::scrub(describeError(failure)));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AudioMedia>> WebDavSourceBackend::playerAddress(QString path)
{
    WebDavSession &session = _session();
    const QUrl url = urlFor(path);
    // With no credentials there is nothing to send, so the extra request below is spared.
    if (!_auth->hasCredentials())
        co_return AudioMedia::stream(url);
    // The player sends the sign-in in advance; until the server has challenged this source
    // once, one small request learns how it wants it.
    if (_auth->scheme() == HttpAuth::Scheme::none) {
        const QString remote = _remotePath(path);
        // The status is not looked at: even a refusal serves, since only the scheme left in _auth
        // matters. An exception from the request does reach the caller.
        co_await session.head(remote);
    }
    // A Digest answer is computed over the method and the address, so it must be made for GET and
    // for the very URL the player opens.
    const std::optional<QByteArray> authorization = _auth->authorizationFor(QByteArrayLiteral("GET"), url);
    if (!authorization)
        co_return AudioMedia::stream(url);
    AudioMedia::Headers headers;
    headers.append({QByteArrayLiteral("Authorization"), *authorization});
    // The answer belongs to this server: a redirect elsewhere must not take it along.
    co_return AudioMedia::stream(url, headers, false);
}

QCoro::Task<QByteArray> WebDavSourceBackend::read(QString path)
{
    WebDavSession &session = _session();
    const QString remote = _remotePath(path);
    const HttpResult result = co_await session.get(remote);
    if (result.status != 200)
        throw HttpStatusError(result.status, urlFor(path));
    co_return result.body;
}

QCoro::Task<std::optional<BookFile>> WebDavSourceBackend::fetchBook(QString path, Progress progress)
{
    const QUrl uri(_source.uri);
    // Runs ahead of the session, so a source with another scheme fails with this message and not
    // with the session's own.
    const QString scheme = uri.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw AppError(ErrorKind::exception, QStringLiteral("不支持的 PDF 来源：") + uri.scheme());
    // Into the source's cache, checked against the server at each opening (one conditional
    // GET), so a book stays readable while its server is away.
    TransferOptions options = TransferOptions::reader(false, std::move(progress));
    options.webDavFailureText = TransferWebDavFailureText::StatusError;
    const std::optional<QString> local = co_await fetch(path, std::move(options));
    if (!local || !QFileInfo::exists(*local))
        throw AppError(ErrorKind::exception, QStringLiteral("WebDAV PDF 下载失败：") + path);
    // The flags set companionsBeside to false and companionsOnServer to true: companions are asked
    // of the server, not looked for beside the cached PDF.
    co_return BookFile{*local, urlFor(path), false, true};
}

QCoro::Task<void> WebDavSourceBackend::fetchUrl(QUrl url, QString target, Progress progress)
{
    // This test keeps the sign-in with its own server: a URL elsewhere goes to the base class,
    // whose session has no credentials, and only a URL of this server uses the signed-in session.
    if (!_auth->isOwnServer(url)) {
        QCoro::Task<void> publicFetch = SourceBackend::fetchUrl(std::move(url), std::move(target), std::move(progress));
        co_await std::move(publicFetch);
        co_return;
    }
    WebDavSession &session = _session();
    const WebDavSession::Headers headers;
    const WebDavSession::Progress reports = RemoteTransfer::httpProgress(progress);
    QCoro::Task<HttpResult> download = session.downloadUrl(url, target, headers, reports);
    const HttpResult result = co_await std::move(download);
    if (result.status != 200)
        throw HttpStatusError(result.status, url);
    RemoteTransfer::requireCompleteBody(result, target, Diagnostics::redactUrl(url));
}
