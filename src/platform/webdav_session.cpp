#include "platform/webdav_session.h"

#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QAuthenticator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QXmlStreamReader>

#include <QCoroNetworkReply>
#include <QCoroTimer>

namespace {

const char *const watchdogProperty = "zvWatchdog";
const char *const answeredProperty = "zvAuthAnswered";

QString kindException() { return QStringLiteral("WebDavException"); }

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
               == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

// Errors that QNetworkReply reports for an HTTP answer that did arrive (4xx/5xx statuses).
bool isHttpLevel(QNetworkReply::NetworkError code)
{
    return code == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

bool isDav(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.namespaceUri() == QLatin1String("DAV:") && xml.name() == name;
}

int statusOfLine(const QString &line)
{
    // "HTTP/1.1 200 OK"
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

QString nameOfHref(const QString &href)
{
    QString h = href.trimmed();
    while (h.endsWith(QLatin1Char('/')))
        h.chop(1);
    const QString segment = h.mid(h.lastIndexOf(QLatin1Char('/')) + 1);
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

void readProps(QXmlStreamReader &xml, WebDavResource &into)
{
    while (xml.readNextStartElement()) {
        if (isDav(xml, QLatin1StringView("resourcetype"))) {
            while (xml.readNextStartElement()) {
                if (isDav(xml, QLatin1StringView("collection")))
                    into.isCollection = true;
                xml.skipCurrentElement();
            }
        } else if (isDav(xml, QLatin1StringView("displayname"))) {
            into.displayName = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (isDav(xml, QLatin1StringView("getcontentlength"))) {
            bool ok = false;
            const qint64 n = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toLongLong(&ok);
            if (ok)
                into.contentLength = n;
        } else if (isDav(xml, QLatin1StringView("getcontenttype"))) {
            into.contentType = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isDav(xml, QLatin1StringView("getetag"))) {
            into.etag = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isDav(xml, QLatin1StringView("getlastmodified"))) {
            into.lastModified = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else {
            xml.skipCurrentElement();
        }
    }
}

// One <response>; returns whether one of its property statuses was 200.
bool readResponse(QXmlStreamReader &xml, WebDavResource &res)
{
    bool has200 = false;
    while (xml.readNextStartElement()) {
        if (isDav(xml, QLatin1StringView("href"))) {
            res.href = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isDav(xml, QLatin1StringView("propstat"))) {
            WebDavResource props;
            int status = 0;
            while (xml.readNextStartElement()) {
                if (isDav(xml, QLatin1StringView("status")))
                    status = statusOfLine(xml.readElementText(QXmlStreamReader::IncludeChildElements));
                else if (isDav(xml, QLatin1StringView("prop")))
                    readProps(xml, props);
                else
                    xml.skipCurrentElement();
            }
            // A collection asked for getcontentlength also gets a 404 propstat: only the
            // properties the server has count.
            if (status == 200) {
                has200 = true;
                res.isCollection = res.isCollection || props.isCollection;
                if (!props.displayName.isEmpty())
                    res.displayName = props.displayName;
                if (props.contentLength)
                    res.contentLength = props.contentLength;
                if (!props.contentType.isEmpty())
                    res.contentType = props.contentType;
                if (!props.etag.isEmpty())
                    res.etag = props.etag;
                if (!props.lastModified.isEmpty())
                    res.lastModified = props.lastModified;
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    res.name = nameOfHref(res.href);
    return has200;
}

} // namespace

QByteArray HttpResult::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

WebDavSession::WebDavSession(const QUrl &baseUrl, const QString &userName, const QString &password,
                             QObject *parent)
    : QObject(parent), _manager(std::make_unique<QNetworkAccessManager>())
{
    // User information of the URL is a credential, not part of any request URL: that keeps it
    // out of every error text QtNetwork builds from the URL.
    _baseUrl = baseUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveFragment);
    if (!userName.isEmpty()) {
        _userName = userName;
        _password = password;
    } else {
        _userName = baseUrl.userName(QUrl::FullyDecoded);
        _password = baseUrl.password(QUrl::FullyDecoded);
    }
    _manager->setAutoDeleteReplies(false);
    // A redirect to another server must not take the session's credentials along.
    _manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    connect(_manager.get(), &QNetworkAccessManager::authenticationRequired, this,
            &WebDavSession::_onAuthenticationRequired);
}

WebDavSession::~WebDavSession() = default;

void WebDavSession::setDefaultHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &h : _defaultHeaders) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    _defaultHeaders.append({name, value});
}

QUrl WebDavSession::urlFor(const QString &remotePath) const
{
    QUrl url = _baseUrl;
    QString path = remotePath.isEmpty() ? QStringLiteral("/") : remotePath;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

void WebDavSession::_onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (auto *watchdog = qobject_cast<QTimer *>(reply->property(watchdogProperty).value<QObject *>()))
        watchdog->start();
    // One answer per request: a second challenge means the credentials were refused, and
    // leaving the authenticator empty ends the request with its 401.
    if (_userName.isEmpty() || reply->property(answeredProperty).toBool()
        || !sameOrigin(reply->url(), _baseUrl))
        return;
    reply->setProperty(answeredProperty, true);
    authenticator->setUser(_userName);
    authenticator->setPassword(_password);
}

bool WebDavSession::isSocketError(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

bool WebDavSession::isSocketError(const AppError &error)
{
    return error.kind() == QLatin1String("SocketException");
}

QByteArray WebDavSession::propfindBody()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<d:propfind xmlns:d=\"DAV:\"><d:prop>"
                             "<d:displayname/><d:resourcetype/><d:getcontentlength/>"
                             "<d:getcontenttype/><d:getetag/><d:getlastmodified/>"
                             "</d:prop></d:propfind>");
}

QCoro::Task<HttpResult> WebDavSession::_send(QByteArray verb, QUrl url, Headers headers,
                                             QByteArray bodyBytes, QIODevice *bodyDevice,
                                             QIODevice *sink, Progress progress)
{
    const QString where = QString::fromLatin1(verb) + QLatin1Char(' ') + Diagnostics::redactUrl(url);
    QNetworkRequest request(url);
    for (const auto &h : _defaultHeaders)
        request.setRawHeader(h.first, h.second);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);

    QNetworkReply *raw = nullptr;
    if (verb == "GET")
        raw = _manager->get(request);
    else if (verb == "HEAD")
        raw = _manager->head(request);
    else if (verb == "PUT")
        raw = bodyDevice ? _manager->put(request, bodyDevice) : _manager->put(request, bodyBytes);
    else if (bodyDevice)
        raw = _manager->sendCustomRequest(request, verb, bodyDevice);
    else
        raw = _manager->sendCustomRequest(request, verb, bodyBytes);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);

    HttpResult result;
    bool timedOut = false;
    bool oversize = false;
    bool sinkFailed = false;

    // Connect, send and receive each get the whole time-out: the clock restarts on any
    // progress, so a slow but moving transfer goes on while a silent server is given up.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setInterval(_timeoutMs);
    reply->setProperty(watchdogProperty, QVariant::fromValue<QObject *>(&watchdog));
    // Aborting from inside a slot would resume this coroutine there and destroy the timer
    // while it is still emitting; queue the abort instead.
    auto abortLater = [r = QPointer<QNetworkReply>(reply.get())] {
        if (r)
            QMetaObject::invokeMethod(r.data(), [r] { if (r) r->abort(); }, Qt::QueuedConnection);
    };
    connect(&watchdog, &QTimer::timeout, &watchdog, [&timedOut, abortLater] {
        timedOut = true;
        abortLater();
    });
    auto kick = [&watchdog] { watchdog.start(); };
    connect(reply.get(), &QNetworkReply::uploadProgress, &watchdog, kick);
    connect(reply.get(), &QNetworkReply::metaDataChanged, &watchdog, kick);
    connect(reply.get(), &QNetworkReply::downloadProgress, &watchdog,
            [&, kick](qint64 received, qint64 total) {
                kick();
                if (progress && sink
                    && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                    progress(received, total);
            });

    auto drain = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || oversize || sinkFailed)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (sink && status == 200) {
            if (sink->write(chunk) != chunk.size()) {
                sinkFailed = true;
                abortLater();
            }
        } else if (result.body.size() + chunk.size() > maxBodyBytes) {
            oversize = true;
            abortLater();
        } else {
            result.body += chunk;
        }
    };
    connect(reply.get(), &QNetworkReply::readyRead, &watchdog, [&, kick] {
        kick();
        drain();
    });

    watchdog.start();
    co_await reply.get();
    // We were resumed inside the reply's finished signal. Whoever awaits us may drop the session
    // (and with it the manager that owns the reply) as soon as we return, so go back to the
    // event loop once before finishing: the reply must not be deleted while it is emitting.
    watchdog.stop();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    drain();
    reply->setProperty(watchdogProperty, QVariant());

    if (timedOut)
        throw AppError(QStringLiteral("TimeoutException"),
                       QStringLiteral("%1 秒内没有回应: %2").arg(_timeoutMs / 1000.0).arg(where));
    if (oversize)
        throw AppError(kindException(), QStringLiteral("回复超过 %1 字节: %2").arg(maxBodyBytes).arg(where));
    if (sinkFailed)
        throw AppError(QStringLiteral("FileSystemException"),
                       QStringLiteral("无法写入本地文件: %1 (%2)").arg(sink->errorString(), where));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() || !isHttpLevel(error)) {
        // The server's own texts (e.g. a redirect target) may carry URLs: scrub them.
        const QString text = Diagnostics::scrub(reply->errorString());
        throw AppError(isSocketError(error) ? QStringLiteral("SocketException") : kindException(),
                       text + QStringLiteral(" (") + where + QLatin1Char(')'));
    }
    result.status = status.toInt();
    result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    result.headers = reply->rawHeaderPairs();
    co_return result;
}

QCoro::Task<HttpResult> WebDavSession::request(QByteArray verb, QString remotePath, QByteArray body,
                                               Headers headers)
{
    co_return co_await _send(std::move(verb), urlFor(remotePath), std::move(headers), std::move(body),
                             nullptr, nullptr, {});
}

QCoro::Task<HttpResult> WebDavSession::head(QString remotePath, Headers headers)
{
    co_return co_await _send("HEAD", urlFor(remotePath), std::move(headers), {}, nullptr, nullptr, {});
}

QCoro::Task<HttpResult> WebDavSession::get(QString remotePath, Headers headers)
{
    co_return co_await _send("GET", urlFor(remotePath), std::move(headers), {}, nullptr, nullptr, {});
}

QCoro::Task<HttpResult> WebDavSession::putFile(QString remotePath, QString localFile, Headers headers)
{
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("FileSystemException"),
                       QStringLiteral("无法读取本地文件: %1 (%2)").arg(localFile, file.errorString()));
    co_return co_await _send("PUT", urlFor(remotePath), std::move(headers), {}, &file, nullptr, {});
}

QCoro::Task<HttpResult> WebDavSession::download(QString remotePath, QString targetFile, Headers headers,
                                                Progress progress)
{
    QDir().mkpath(QFileInfo(targetFile).absolutePath());
    QSaveFile target(targetFile);
    if (!target.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("FileSystemException"),
                       QStringLiteral("无法写入本地文件: %1 (%2)").arg(targetFile, target.errorString()));
    HttpResult result = co_await _send("GET", urlFor(remotePath), std::move(headers), {}, nullptr,
                                       &target, std::move(progress));
    if (result.status != 200) {
        target.cancelWriting();
        co_return result;
    }
    if (!target.commit())
        throw AppError(QStringLiteral("FileSystemException"),
                       QStringLiteral("无法写入本地文件: %1 (%2)").arg(targetFile, target.errorString()));
    co_return result;
}

QCoro::Task<QList<WebDavResource>> WebDavSession::listDirectory(QString remotePath)
{
    const QUrl url = urlFor(remotePath);
    Headers headers;
    headers.append({QByteArrayLiteral("Depth"), QByteArrayLiteral("1")});
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/xml; charset=utf-8")});
    const HttpResult result =
        co_await _send("PROPFIND", url, std::move(headers), propfindBody(), nullptr, nullptr, {});
    if (result.status != 207) {
        QString text = QStringLiteral("PROPFIND %1 返回 %2 %3")
                           .arg(Diagnostics::redactUrl(url))
                           .arg(result.status)
                           .arg(QString::fromLatin1(result.reason));
        if (result.status == 401)
            text += QStringLiteral("（用户名或密码被拒绝）");
        throw AppError(kindException(), text.trimmed());
    }
    co_return parseMultiStatus(result.body);
}

QList<WebDavResource> WebDavSession::parseMultiStatus(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    QList<WebDavResource> found;
    bool sawMultiStatus = false;
    if (xml.readNextStartElement()) {
        if (!isDav(xml, QLatin1StringView("multistatus")))
            throw AppError(kindException(), QStringLiteral("PROPFIND 回复不是 multistatus: <%1>")
                                                .arg(xml.qualifiedName().toString()));
        sawMultiStatus = true;
        while (xml.readNextStartElement()) {
            if (isDav(xml, QLatin1StringView("response"))) {
                WebDavResource res;
                if (readResponse(xml, res))
                    found.append(res);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    if (xml.hasError() || !sawMultiStatus)
        throw AppError(kindException(), QStringLiteral("无法解析 PROPFIND 回复 (第 %1 行): %2")
                                            .arg(xml.lineNumber())
                                            .arg(xml.hasError() ? xml.errorString()
                                                                : QStringLiteral("空回复")));
    if (found.isEmpty())
        throw AppError(kindException(), QStringLiteral("PROPFIND 回复里没有文件夹本身"));
    if (!found.first().isCollection)
        throw AppError(kindException(),
                       QStringLiteral("不是文件夹: %1").arg(Diagnostics::scrub(found.first().href)));
    found.removeFirst();
    return found;
}
