/*
 * Holds the path helpers for logical paths and the default way to download a file by its full URL.
 * The download refuses an address that is not http(s) with a host, opens a session without sign-in
 * for this one request, and accepts the result only after the status check and then the body
 * check.
 */
#include "data/sources/source_backend.h"

#include "platform/webdav_session.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QDir>
#include <QFileInfo>

SourceBackend::~SourceBackend() = default;

QString siblingPath(const QString &path, const QString &name)
{
    // A slash at index 0 and no slash at all (-1) both give an empty parent, so the sibling lands
    // in the root.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash > 0 ? path.left(slash) : QString();
    return parent.isEmpty() ? QLatin1Char('/') + name : parent + QLatin1Char('/') + name;
}

QString baseNameOfPath(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    // A dot at index 0 belongs to the name: ".notes" stays whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QCoro::Task<void> SourceBackend::fetchUrl(QUrl url, QString target, Progress progress)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw AppError(ErrorKind::format, QStringLiteral("HTTP 下载地址无效: ") + Diagnostics::redactUrl(url));
    // Another server than a source's own gets no credentials, and follows its redirects.
    WebDavSession session(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment), nullptr);
    const WebDavSession::Headers headers;
    const WebDavSession::Progress reports = RemoteTransfer::httpProgress(progress);
    QCoro::Task<HttpResult> download = session.downloadUrl(url, target, headers, reports);
    const HttpResult result = co_await std::move(download);
    if (result.status != 200)
        throw HttpStatusError(result.status, url);
    // Comes after the status check, so an error answer is reported by its status and not as an
    // incomplete body.
    RemoteTransfer::requireCompleteBody(result, target, Diagnostics::redactUrl(url));
}
