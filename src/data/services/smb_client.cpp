#include "data/services/smb_client.h"

#include "data/services/library_listing.h"
#include "data/services/source_file_helper.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QSet>
#include <QUrl>

namespace {
const QString logPrefix = QStringLiteral("SMB: ");
bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// People type share and folder names as the NAS shows them: "smb://nas/My Books/C# 绘本/100%".
// Every character a URI path may not hold literally (blanks, "#", non-ASCII letters, a "%" that
// starts no escape) is escaped, so only the host, port and user information are judged by the
// URI rules. A "%" with two hex digits stays an escape; "?" still starts the query, which is
// ignored and so left out.
QString withEscapedPath(const QString &uri)
{
    const qsizetype authority = uri.indexOf(QLatin1String("://"));
    if (authority < 0)
        return uri;
    qsizetype start = authority + 3;
    while (start < uri.size() && uri[start] != QLatin1Char('/') && uri[start] != QLatin1Char('?')
           && uri[start] != QLatin1Char('#'))
        ++start;
    if (start >= uri.size() || uri[start] != QLatin1Char('/'))
        return uri;
    qsizetype end = uri.indexOf(QLatin1Char('?'), start);
    if (end < 0)
        end = uri.size();

    static const QByteArray allowed = QByteArrayLiteral("!$&'()*+,;=:@/");
    QString escaped = uri.left(start);
    qsizetype literal = start;
    const auto flushLiteral = [&](qsizetype upTo) {
        escaped += QString::fromLatin1(QUrl::toPercentEncoding(uri.mid(literal, upTo - literal), allowed));
    };
    for (qsizetype i = start; i < end; ++i) {
        if (uri[i] == QLatin1Char('%') && i + 2 < end && isHexDigit(uri[i + 1]) && isHexDigit(uri[i + 2])) {
            flushLiteral(i);
            escaped += uri.mid(i, 3);
            i += 2;
            literal = i + 1;
        }
    }
    flushLiteral(end);
    return escaped;
}

} // namespace

SmbClient::UserName SmbClient::splitUserName(const QString &userName)
{
    for (const QChar separator : {QLatin1Char('\\'), QLatin1Char('/')}) {
        const qsizetype at = userName.indexOf(separator);
        if (at >= 0)
            return {userName.left(at), userName.mid(at + 1)};
    }
    const QStringList pieces = userName.split(QLatin1Char('@'));
    if (pieces.size() == 2)
        return {pieces[1], pieces[0]};
    return {QString(), userName};
}

SmbClient::Location SmbClient::parseSourceUri(const QString &uri, const QString &wrongScheme)
{
    const QUrl url(withEscapedPath(uri), QUrl::StrictMode);
    // The URI itself may hold user information: it never goes into the message.
    if (!url.isValid())
        throw AppError(ErrorKind::format, QStringLiteral("SMB 源地址无法解析"));
    if (url.scheme().toLower() != QLatin1String("smb"))
        throw AppError(ErrorKind::format, wrongScheme);
    if (url.host().isEmpty())
        throw AppError(ErrorKind::format, missingHostMessage);
    // Decoded, so "smb://nas/My%20Books" and "smb://nas/My Books" name the same share; the
    // session encodes every name again on its way to the library.
    return {url.host(), url.path(QUrl::FullyDecoded)};
}

SmbSession SmbClient::openSession(const SourceEntity &source, const Location &location)
{
    const QString userName = source.usernameOrEmpty();
    if (!source.credentialError.isEmpty() && !userName.isEmpty())
        throw AppError(ErrorKind::credentialStore, source.credentialError);
    const UserName split = splitUserName(userName);
    return SmbSession(location.host, SmbCredentials{split.domain, split.user, source.passwordOrEmpty()});
}

QList<LibraryEntry> SmbClient::entriesOf(const SourceEntity &source, const QString &path,
                                         const QList<SmbDirEntry> &children)
{
    QList<LibraryListing::RemoteChild> listed;
    listed.reserve(children.size());
    for (const SmbDirEntry &child : children)
        listed.append({child.name, child.isDirectory()});
    // The server's own entries for the folder and its parent come with every listing.
    static const QSet<QString> ownEntries = {QStringLiteral("."), QStringLiteral("..")};
    return LibraryListing::entriesFromRemoteChildren(
        logPrefix, path, listed, QStringLiteral("smb:") + QString::number(source.id) + QLatin1Char(':'), ownEntries);
}

QCoro::Task<Listing> SmbClient::listDirectory(SourceEntity source, QString path)
{
    std::exception_ptr failure;
    try {
        const Location location = parseSourceUri(source.uri);
        SmbSession session = openSession(source, location);
        const QString remote = SourceFileHelper::joinRemotePath(location.basePath, path);
        QList<SmbDirEntry> children;
        try {
            children = co_await session.listDirectory(remote);
        } catch (const SmbError &e) {
            if (e.category() != SmbError::Category::NotFound)
                throw;
            throw AppError(ErrorKind::fileSystem, missingFolderPrefix + remote);
        }
        session.close();
        co_return Listing{entriesOf(source, path, children), std::nullopt};
    } catch (...) {
        // The session (if any) has been closed by now: leaving the scope queued its shutdown.
        failure = std::current_exception();
    }

    ErrorKind kind = ErrorKind::exception;
    QString message;
    bool socketLevel = false;
    try {
        std::rethrow_exception(failure);
    } catch (const SmbError &e) {
        kind = e.kind();
        message = e.message();
        socketLevel = e.category() == SmbError::Category::Socket;
    } catch (const AppError &e) {
        kind = e.kind();
        message = e.message();
    } catch (...) {
    }
    // Nothing built above carries credentials; scrub anyway, notices skip the console's scrubber.
    const QString text = Diagnostics::scrub(describeError(failure));
    QString notice;
    if (socketLevel) {
        Diagnostics::log(QStringLiteral("❌ SMB 网络错误: "), text);
        notice = networkErrorNotice;
    } else if (kind == ErrorKind::fileSystem) {
        Diagnostics::log(QStringLiteral("❌ SMB 路径错误: "), text);
        notice = Diagnostics::scrub(message);
    } else if (kind == ErrorKind::format) {
        Diagnostics::log(QStringLiteral("❌ SMB 地址格式错误: "), text);
        notice = Diagnostics::scrub(message);
    } else {
        Diagnostics::logError(QStringLiteral("❌ SMB 未知异常: "), text, failure);
        notice = otherErrorNoticePrefix + text;
    }
    co_return Listing{{LibraryListing::errorEntry(errorTitle, path)}, notice};
}
