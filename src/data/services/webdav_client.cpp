#include "data/services/webdav_client.h"

#include "data/services/library_listing.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "utils/notice.h"
#include "utils/source_file_helper.h"

#include <QSet>
#include <QUrl>

namespace {
const QString logPrefix = QStringLiteral("WEBDAV: ");
}

std::unique_ptr<WebDavSession> WebDavClient::_buildClient(const SourceEntity &source)
{
    const QUrl uri(source.uri);
    const QString scheme = uri.scheme().toLower();
    // The built-in "webdav://" source has no server: fail before any network traffic.
    if (!uri.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || uri.host().isEmpty())
        throw AppError(QStringLiteral("FormatException"),
                       QStringLiteral("WebDAV 源地址必须是带服务器的 http:// 或 https:// 地址: ")
                           + Diagnostics::redactUrl(source.uri));
    if (!source.credentialError.isEmpty() && !source.usernameOrEmpty().isEmpty())
        throw AppError(QStringLiteral("CredentialStoreException"), source.credentialError);

    // Only scheme and authority make the base; the URI's path is the root of every remote path
    // and its query and fragment are not used.
    auto client = std::make_unique<WebDavSession>(uri.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment),
                                                  source.usernameOrEmpty(), source.passwordOrEmpty());
    client->setDefaultHeader(QByteArrayLiteral("accept-charset"), QByteArrayLiteral("utf-8"));
    client->setTimeout(8000);
    return client;
}

QString WebDavClient::_joinRemotePath(const QString &base, const QString &rel)
{
    return SourceFileHelper::joinRemotePath(base, rel);
}

void WebDavClient::_showError(const QPointer<QWidget> &context, const QString &message)
{
    Notice::show(context, message);
}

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

QCoro::Task<QList<LibraryEntry>> WebDavClient::listDirectory(SourceEntity source, QString path,
                                                             QPointer<QWidget> context)
{
    std::exception_ptr failure;
    try {
        const std::unique_ptr<WebDavSession> client = _buildClient(source);
        const QString remote = _joinRemotePath(QUrl(source.uri).path(QUrl::FullyDecoded), path);
        const QList<WebDavResource> children = co_await client->listDirectory(remote);
        co_return _entriesOf(source, path, children);
    } catch (...) {
        failure = std::current_exception();
    }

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
    if (socketLevel) {
        Diagnostics::log(QStringLiteral("❌ WebDAV 网络错误: "), text);
        _showError(context, networkErrorNotice);
    } else {
        Diagnostics::logError(QStringLiteral("❌ WebDAV 异常: "), text, failure);
        _showError(context, otherErrorNoticePrefix + text);
    }
    QList<LibraryEntry> result;
    result.append(LibraryListing::errorEntry(errorTitle, path));
    co_return result;
}
