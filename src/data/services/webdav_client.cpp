/*
 * Lists a WebDAV folder as library entries and turns failures into a listing that can be shown.
 * listDirectory builds a session and passes it to listWith, which asks the server for the children
 * and has _entriesOf convert them. Exceptions from either step end in failed, which logs them and
 * picks the notice. sessionFor and authFor do the checking and signing in for sessions, including
 * ones kept by a caller.
 */
#include "data/services/webdav_client.h"

#include "data/services/library_listing.h"
#include "data/services/source_file_helper.h"
#include "platform/http_auth.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QSet>
#include <QUrl>

namespace {
const QString logPrefix = QStringLiteral("WEBDAV: ");
}

// The sign-in is tied to scheme, host and port alone, so the folder in the URI plays no part in
// it. User information from the URI is decoded first: "%40" in a password is sent as "@".
std::shared_ptr<HttpAuth> WebDavClient::authFor(const SourceEntity &source)
{
    const QUrl uri(source.uri);
    const QUrl server = uri.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Without a user name of its own, the URI's user information signs in.
    if (!source.usernameOrEmpty().isEmpty())
        return std::make_shared<HttpAuth>(server, source.usernameOrEmpty(), source.passwordOrEmpty());
    return std::make_shared<HttpAuth>(server, uri.userName(QUrl::FullyDecoded), uri.password(QUrl::FullyDecoded));
}

std::unique_ptr<WebDavSession> WebDavClient::sessionFor(const SourceEntity &source, std::shared_ptr<HttpAuth> auth)
{
    const QUrl uri(source.uri);
    const QString scheme = uri.scheme().toLower();
    // The built-in "webdav://" source has no server: fail before any network traffic.
    if (!uri.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || uri.host().isEmpty())
        throw AppError(ErrorKind::format,
                       QStringLiteral("WebDAV 源地址必须是带服务器的 http:// 或 https:// 地址: ")
                           + Diagnostics::redactUrl(source.uri));
    // A stored credential that could not be read matters only if the source has its own user name;
    // otherwise authFor takes the URI's user information and the error is ignored.
    if (!source.credentialError.isEmpty() && !source.usernameOrEmpty().isEmpty())
        throw AppError(ErrorKind::credentialStore, source.credentialError);

    // Only scheme and authority make the base; the URI's path is the root of every remote path
    // and its query and fragment are not used.
    auto client = std::make_unique<WebDavSession>(uri.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment),
                                                  auth ? std::move(auth) : authFor(source));
    client->setDefaultHeader(QByteArrayLiteral("accept-charset"), QByteArrayLiteral("utf-8"));
    client->setTimeout(8000);
    return client;
}

std::unique_ptr<WebDavSession> WebDavClient::_buildClient(const SourceEntity &source)
{
    return sessionFor(source);
}

QString WebDavClient::_joinRemotePath(const QString &base, const QString &rel)
{
    return SourceFileHelper::joinRemotePath(base, rel);
}

// The key prefix holds the source id, such as "webdav:7:" for source 7, which keeps equal paths in
// two sources apart.
QList<LibraryEntry> WebDavClient::_entriesOf(const SourceEntity &source, const QString &path,
                                             const QList<WebDavResource> &children)
{
    QList<LibraryListing::RemoteChild> listed;
    listed.reserve(children.size());
    for (const WebDavResource &child : children)
        listed.append({child.name, child.isCollection});
    return LibraryListing::entriesFromRemoteChildren(
        logPrefix, path, listed, QStringLiteral("webdav:") + QString::number(source.id) + QLatin1Char(':'));
}

QCoro::Task<Listing> WebDavClient::listDirectory(SourceEntity source, QString path)
{
    std::unique_ptr<WebDavSession> client;
    try {
        // Building may throw for a bad address or unreadable credentials. The path is moved only
        // after this has succeeded, so the error listing still has it.
        client = _buildClient(source);
    } catch (...) {
        co_return failed(path, std::current_exception());
    }
    // The session lives in this coroutine's frame, so wait here until the listing is done;
    // listWith holds only a reference.
    co_return co_await listWith(*client, std::move(source), std::move(path));
}

// The caller must keep the session alive until the task has finished. Source and path are taken by
// value because they are needed again after the wait.
QCoro::Task<Listing> WebDavClient::listWith(WebDavSession &session, SourceEntity source, QString path)
{
    std::exception_ptr failure;
    try {
        // The URI's path is decoded before joining, so "/my%20books" becomes "/my books" and
        // matches the plain text of the logical path.
        const QString remote = _joinRemotePath(QUrl(source.uri).path(QUrl::FullyDecoded), path);
        const QList<WebDavResource> children = co_await session.listDirectory(remote);
        co_return Listing{_entriesOf(source, path, children), std::nullopt};
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failed(path, failure);
}

// The exception is rethrown only to look at its type, so failure must not be null. What is not an
// AppError counts as a non-network error.
Listing WebDavClient::failed(const QString &path, std::exception_ptr failure)
{
    bool socketLevel = false;
    try {
        std::rethrow_exception(failure);
    } catch (const AppError &e) {
        socketLevel = WebDavSession::isSocketError(e);
    } catch (...) {
    }
    // Texts built here carry URLs without user information already; scrub anyway, the notice
    // does not pass through the console's scrubber.
    const QString text = Diagnostics::scrub(describeError(failure));
    QString notice;
    // A network error shows a fixed notice and leaves the details to the console; other errors
    // show their text on the screen too.
    if (socketLevel) {
        Diagnostics::log(QStringLiteral("❌ WebDAV 网络错误: "), text);
        notice = networkErrorNotice;
    } else {
        Diagnostics::logError(QStringLiteral("❌ WebDAV 异常: "), text, failure);
        notice = otherErrorNoticePrefix + text;
    }
    return Listing{{LibraryListing::errorEntry(errorTitle, path)}, notice};
}
