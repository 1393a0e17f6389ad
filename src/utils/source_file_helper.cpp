#include "utils/source_file_helper.h"

#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QAuthenticator>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <QCoroNetworkReply>

namespace {

constexpr int headTimeoutMs = 8000;

QString documentsDir()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// A component that would step out of its folder, whatever platform the path ends up on.
bool hasParentSegment(const QString &path)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (QStringView(path).mid(start, i - start) == QLatin1String(".."))
                return true;
            start = i + 1;
        }
    }
    return false;
}

int defaultPort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// Credentials of a source only ever travel to the server the source names.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return !a.host().isEmpty() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

} // namespace

QString SourceFileHelper::joinRemotePath(const QString &base, const QString &rel)
{
    QString b = base.isEmpty() ? QStringLiteral("/") : base;
    if (!b.startsWith(QLatin1Char('/')))
        b.prepend(QLatin1Char('/'));
    if (!b.endsWith(QLatin1Char('/')))
        b.append(QLatin1Char('/'));
    QString r = rel;
    if (!r.startsWith(QLatin1Char('/')))
        r.prepend(QLatin1Char('/'));
    if (r == QLatin1String("/") || r == QLatin1String("//"))
        return b;
    return b + r.mid(1);
}

QString SourceFileHelper::joinLocal(const QString &root, const QString &rest)
{
    if (root.isEmpty() || root.endsWith(QLatin1Char('/')) || root.endsWith(QDir::separator()))
        return root + rest;
    return root + QDir::separator() + rest;
}

QString SourceFileHelper::defaultLocalBasePath()
{
    return joinLocal(documentsDir(), QStringLiteral("Zorvia"));
}

QString SourceFileHelper::cacheRootPath()
{
    return joinLocal(documentsDir(), QStringLiteral("ZorviaCache"));
}

QString SourceFileHelper::localRootOf(const QString &uri)
{
    if (uri.startsWith(QLatin1String("file://")))
        return QDir::toNativeSeparators(QUrl(uri).toLocalFile());
    if (uri.startsWith(QLatin1String("local://"))) {
        const QString rel = uri.mid(8);
        const QString base = defaultLocalBasePath();
        return rel.isEmpty() ? base : joinLocal(base, rel);
    }
    return uri;
}

QString SourceFileHelper::cacheFileFor(const SourceEntity &source, const QString &path)
{
    // The logical path may hold names that came from a server; it must never address a file
    // outside the cache (no "..", no stray separators in the type).
    const bool badType = source.type.isEmpty() || source.type == QLatin1String(".")
        || hasParentSegment(source.type) || source.type.contains(QLatin1Char('/'))
        || source.type.contains(QLatin1Char('\\')) || source.type.contains(QChar(0));
    if (badType)
        throw AppError(QStringLiteral("ArgumentError"),
                       QStringLiteral("缓存路径无效，来源类型不能用作目录名: ") + source.type);
    if (hasParentSegment(path) || path.contains(QChar(0)))
        throw AppError(QStringLiteral("ArgumentError"),
                       QStringLiteral("缓存路径无效，逻辑路径不能包含 \"..\": ") + path);

    const QString root = cacheRootPath();
    const QString rest = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    QString file = joinLocal(joinLocal(root, source.type), QString::number(source.id));
    if (!rest.isEmpty())
        file = joinLocal(file, rest);

    const QString cleanRoot = QDir::cleanPath(QDir::fromNativeSeparators(root));
    const QString cleanFile = QDir::cleanPath(QDir::fromNativeSeparators(file));
    if (!cleanFile.startsWith(cleanRoot + QLatin1Char('/')))
        throw AppError(QStringLiteral("ArgumentError"),
                       QStringLiteral("缓存路径无效，逻辑路径离开了缓存目录: ") + path);
    return file;
}

QCoro::Task<QString> SourceFileHelper::resolveLocalRoot(QString uri)
{
    co_return localRootOf(uri);
}

QCoro::Task<QString> SourceFileHelper::defaultLocalBase()
{
    co_return defaultLocalBasePath();
}

QCoro::Task<QString> SourceFileHelper::cacheRootDir()
{
    co_return cacheRootPath();
}

QCoro::Task<QString> SourceFileHelper::localCacheFileForSource(SourceEntity source, QString path)
{
    co_return cacheFileFor(source, path);
}

std::optional<SourceFileHelper::Headers> SourceFileHelper::buildAuthHeadersForSource(const SourceEntity &source)
{
    if (source.type != QLatin1String("webdav") || source.usernameOrEmpty().isEmpty())
        return std::nullopt;
    if (!source.credentialError.isEmpty())
        throw AppError(QStringLiteral("CredentialStoreException"), source.credentialError);
    const QByteArray pair = (source.usernameOrEmpty() + QLatin1Char(':') + source.passwordOrEmpty()).toUtf8();
    Headers headers;
    headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Basic ") + pair.toBase64()});
    return headers;
}

bool SourceFileHelper::isSourceServer(const QUrl &url, const SourceEntity &source)
{
    return sameOrigin(url, QUrl(source.uri));
}

void SourceFileHelper::answerChallengesOnce(QNetworkAccessManager *manager, const SourceEntity &source)
{
    const QString user = source.usernameOrEmpty();
    const QString password = source.passwordOrEmpty();
    QObject::connect(manager, &QNetworkAccessManager::authenticationRequired, manager,
                     [user, password](QNetworkReply *reply, QAuthenticator *authenticator) {
                         if (reply->property("zvChallengeAnswered").toBool())
                             return;
                         reply->setProperty("zvChallengeAnswered", true);
                         authenticator->setUser(user);
                         authenticator->setPassword(password);
                     });
}

QCoro::Task<bool> SourceFileHelper::checkRemoteFileExists(QString url, SourceEntity source)
{
    static const QString errorPrefix = QStringLiteral("SourceFileHelper.checkRemoteFileExists error: ");
    static const QString statusPrefix = QStringLiteral("SourceFileHelper.checkRemoteFileExists: ");
    const QString shownUrl = Diagnostics::redactUrl(url);

    const QUrl target(url);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        Diagnostics::log(errorPrefix, QStringLiteral("invalid HTTP URL, url=") + shownUrl);
        co_return false;
    }

    const bool sendCredentials = sameOrigin(target, QUrl(source.uri)) && !source.usernameOrEmpty().isEmpty();
    if (sendCredentials && !source.credentialError.isEmpty()) {
        Diagnostics::log(errorPrefix, QStringLiteral("CredentialStoreException: ") + source.credentialError
                                          + QStringLiteral(", url=") + shownUrl);
        co_return false;
    }

    // A manager of its own: no credentials or cookies cached from one source reach another.
    // Deleted later, never from inside the reply's own finished signal.
    auto *manager = new QNetworkAccessManager;
    const auto release = qScopeGuard([manager] { manager->deleteLater(); });

    QNetworkRequest request(target);
    request.setTransferTimeout(headTimeoutMs);
    // A redirect is not a 200, and following one could carry the credentials elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (sendCredentials)
        answerChallengesOnce(manager, source);

    QNetworkReply *reply = manager->head(request);
    co_await reply;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        if (status.toInt() == 200)
            co_return true;
        Diagnostics::log(statusPrefix, QStringLiteral("status=%1, url=%2").arg(status.toInt()).arg(shownUrl));
        co_return false;
    }
    // Nothing here aborts the reply, so a cancelled one is the transfer time-out.
    QString error = reply->error() == QNetworkReply::OperationCanceledError
        ? QStringLiteral("no answer within %1 seconds").arg(headTimeoutMs / 1000)
        : reply->errorString();
    error.replace(target.toString(), shownUrl);
    Diagnostics::log(errorPrefix, error + QStringLiteral(", url=") + shownUrl);
    co_return false;
}
