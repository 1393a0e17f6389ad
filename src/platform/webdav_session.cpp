/*
 * Sends WebDAV and HTTP requests through a QNetworkAccessManager and awaits the replies as
 * coroutines. Calls that take a remote path build a URL from it, and _send repeats _sendOnce while
 * challenges are answered or redirects followed. A 404 or 409 then makes _relearned list parent
 * folders to find names whose bytes are not UTF-8; if that changes the URL, the request is sent
 * once more. Those bytes live in _rawNames, which listDirectory fills too and urlFor reads. HTTP
 * statuses come back as results, while transport failures, time-outs and oversize bodies are
 * thrown as AppError.
 */
#include "platform/webdav_session.h"

#include "platform/http_auth.h"
#include "platform/local_names.h"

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
#include <QStringDecoder>
#include <QTimer>
#include <QXmlStreamReader>

#include <QCoroNetworkReply>
#include <QCoroTimer>

namespace {

// Name of the dynamic property through which _sendOnce hangs its timer on the reply. The
// authenticationRequired handler gets just the reply and finds the timer this way.
const char *const watchdogProperty = "zvWatchdog";

// A local file to send, whole (the files a source stores are small: sync files).
QByteArray readBodyFile(const QString &path, const QString &where)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法读取本地文件: %1 (%2)").arg(path, file.errorString()));
    // Checked before reading, so an oversize file is not loaded into memory; a file of exactly
    // maxBodyBytes passes.
    if (file.size() > WebDavSession::maxBodyBytes)
        throw AppError(ErrorKind::webDav,
                       QStringLiteral("文件超过 %1 字节: %2 (%3)").arg(WebDavSession::maxBodyBytes).arg(path, where));
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so the error state is what tells a cut-off
    // read from a complete one.
    if (file.error() != QFileDevice::NoError)
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法读取本地文件: %1 (%2)").arg(path, file.errorString()));
    return bytes;
}

bool isRedirect(int status)
{
    // Other 3xx statuses, such as 304, are not followed and reach the caller as ordinary results.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Lets a unique_ptr own the reply, so it is released on each way out of _sendOnce, exceptions
// included. Deletion waits for the event loop because the reply may still be emitting a signal.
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
    // The numbers are Qt's enum values, not HTTP statuses: a 404 answer is ContentNotFoundError,
    // 203, and a 500 answer is InternalServerError, 401. Connection, proxy and protocol errors lie
    // outside both ranges.
    return code == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

bool isDav(const QXmlStreamReader &xml, QLatin1StringView name)
{
    // Compares the namespace itself, so the prefix a server chooses ("D:", "d:" or none) makes no
    // difference.
    return xml.namespaceUri() == QLatin1String("DAV:") && xml.name() == name;
}

int statusOfLine(const QString &line)
{
    // "HTTP/1.1 200 OK"
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    // The example splits into three parts and gives 200. A line without a second word, or with one
    // that is not a number, gives 0, which readResponse does not count as success.
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// The last segment of an href: its shown name, and its bytes when they are not UTF-8.
std::pair<QString, QByteArray> nameOfHref(const QString &href)
{
    // "/dav/Kids%20A/" loses its end slash, leaves the segment "Kids%20A" and becomes "Kids A".
    // Decoding comes after the split, so an encoded slash (%2F) inside a name does not cut it in
    // two.
    QString h = href.trimmed();
    while (h.endsWith(QLatin1Char('/')))
        h.chop(1);
    const QString segment = h.mid(h.lastIndexOf(QLatin1Char('/')) + 1);
    const QByteArray bytes = QByteArray::fromPercentEncoding(segment.toUtf8());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    // Empty bytes mean that the shown name leads back to the same UTF-8 and needs no entry in
    // _rawNames. Otherwise, as with "B%FC", the original bytes go along, because they are what a
    // request for this name has to send.
    if (!utf8.hasError())
        return {text, {}};
    return {LocalNames::decode(bytes), bytes};
}

// A decoded remote path as a folder key: "/" or "/a/b", without a trailing "/".
QString folderKey(const QString &remotePath)
{
    // "a/b/" becomes "/a/b" and an empty path becomes "/".
    QString path = QDir::cleanPath(QLatin1Char('/') + remotePath);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QString childOf(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    return true;
}

void readProps(QXmlStreamReader &xml, WebDavResource &into)
{
    // The reader must stand at the end of a child before the next readNextStartElement, or the
    // loop would descend into that child. So each branch either reads its element to the end or
    // skips it.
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
            // Text that is not a number leaves contentLength as it was, so a bad value is not
            // mistaken for an empty file.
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
            // The status may come after the properties it applies to, so they are collected aside
            // and merged into res once the whole propstat has been read.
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
                // Several propstats with status 200 add up: the collection flag stays set once
                // found, and an empty value does not wipe out an earlier one.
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
    // Done after the loop because href may stand anywhere among the children. Without any href the
    // name is empty.
    std::tie(res.name, res.rawName) = nameOfHref(res.href);
    return has200;
}

} // namespace

QByteArray HttpResult::header(const QByteArray &name) const
{
    // The first match wins, whatever its letter case. An absent header and one with an empty value
    // both give an empty result.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QList<QByteArray> HttpResult::headerValues(const QByteArray &name) const
{
    // Collects repeated headers in their order; _send needs this because a server may offer
    // several authentication schemes at once.
    QList<QByteArray> values;
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            values.append(h.second);
    return values;
}

// An empty userName takes both name and password from the URL and ignores the password argument,
// so the two sources are not mixed.
WebDavSession::WebDavSession(const QUrl &baseUrl, const QString &userName, const QString &password,
                             QObject *parent)
    : WebDavSession(baseUrl,
                    std::make_shared<HttpAuth>(baseUrl, userName.isEmpty() ? baseUrl.userName(QUrl::FullyDecoded) : userName,
                                               userName.isEmpty() ? baseUrl.password(QUrl::FullyDecoded) : password),
                    parent)
{
}

WebDavSession::WebDavSession(const QUrl &baseUrl, std::shared_ptr<HttpAuth> auth, QObject *parent)
    : QObject(parent), _manager(std::make_unique<QNetworkAccessManager>()), _auth(std::move(auth))
{
    // User information of the URL is a credential, not part of any request URL: that keeps it
    // out of every error text QtNetwork builds from the URL.
    _baseUrl = baseUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveFragment);
    // _sendOnce owns the reply and still reads its status and headers after it has finished, so
    // the manager must not delete it on its own.
    _manager->setAutoDeleteReplies(false);
    // Redirects and challenges are answered here, request by request (see _send).
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // A challenge is left unanswered by the manager: the reply ends with its 401 and _send
    // decides. It still counts as progress for the time-out.
    connect(_manager.get(), &QNetworkAccessManager::authenticationRequired, this,
            [](QNetworkReply *reply, QAuthenticator *) {
                // Once _sendOnce has cleared the property the cast gives null and nothing is
                // restarted.
                if (auto *watchdog = qobject_cast<QTimer *>(reply->property(watchdogProperty).value<QObject *>()))
                    watchdog->start();
            });
}

WebDavSession::~WebDavSession() = default;

void WebDavSession::setDefaultHeader(const QByteArray &name, const QByteArray &value)
{
    // Replaces a header of the same name in any letter case, so each name set here is held once.
    // Requests copy the list when they are built, so a change applies from the next attempt on.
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
    // _baseUrl has lost its path, so remote paths count from the server's root: with a base path
    // of "/dav", the remote path "/a" gives "/a" and not "/dav/a".
    QUrl url = _baseUrl;
    QString path = remotePath.isEmpty() ? QStringLiteral("/") : remotePath;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // A path with raw names is already percent-encoded and is set as such. Any other path is plain
    // text, where DecodedMode takes a "%" as part of the name and encodes it.
    if (const std::optional<QByteArray> encoded = rawEncodedPath(path))
        url.setPath(QString::fromLatin1(*encoded), QUrl::TolerantMode);
    else
        url.setPath(path, QUrl::DecodedMode);
    return url;
}

std::optional<QByteArray> WebDavSession::rawEncodedPath(const QString &remotePath) const
{
    if (_rawNames.isEmpty())
        return std::nullopt;
    QByteArray encoded;
    QString folder = QStringLiteral("/");
    bool usesRawName = false;
    for (const QString &part : remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Raw bytes are looked up under the parent folder, since the same shown name may be stored
        // differently elsewhere. If "/" lists "Bü" as the bytes 42 FC, "/Bü/a.pdf" becomes
        // "/B%FC/a.pdf"; without an entry the part goes out as UTF-8.
        const QByteArray raw = _rawNames.value(folder).value(part);
        usesRawName = usesRawName || !raw.isEmpty();
        encoded += '/' + (raw.isEmpty() ? part.toUtf8() : raw).toPercentEncoding();
        folder = childOf(folder, part);
    }
    if (!usesRawName)
        return std::nullopt;
    // The split dropped an end slash; it is put back so that a folder's address keeps its form.
    if (remotePath.endsWith(QLatin1Char('/')))
        encoded += '/';
    return encoded;
}

bool WebDavSession::hasCredentials() const
{
    return _auth && _auth->hasCredentials();
}

bool WebDavSession::isSocketError(QNetworkReply::NetworkError code)
{
    // Codes not listed here, such as a failed TLS handshake or a proxy error, give false, and
    // _sendOnce then throws the webDav kind instead of the socket kind.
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
    return error.kind() == ErrorKind::socket;
}

QByteArray WebDavSession::propfindBody()
{
    // These six properties are the ones readProps understands; a new one has to be added in both
    // places.
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<d:propfind xmlns:d=\"DAV:\"><d:prop>"
                             "<d:displayname/><d:resourcetype/><d:getcontentlength/>"
                             "<d:getcontenttype/><d:getetag/><d:getlastmodified/>"
                             "</d:prop></d:propfind>");
}

bool WebDavSession::_mayFollow(const QUrl &from, const QUrl &to) const
{
    // The host check also refuses targets that name no server. With credentials the HttpAuth
    // object decides; without them another host is allowed, but not a step down from https to
    // http.
    const QString scheme = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    // A request that may carry credentials stays on the server they belong to.
    if (hasCredentials())
        return _auth->isOwnServer(to);
    return !(from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
             && scheme == QLatin1String("http"));
}

QCoro::Task<HttpResult> WebDavSession::_send(QByteArray verb, QUrl url, Headers headers, Body body, QIODevice *sink,
                                             Progress progress)
{
    // Both counters span the whole call, so a redirect does not bring back answers already used.
    int redirects = 0;
    int answers = 0;
    for (;;) {
        // Worked out anew in each round: a Digest answer covers the verb and the address, and a
        // redirect can change both.
        std::optional<QByteArray> authorization;
        if (_auth)
            authorization = _auth->authorizationFor(verb, url);
        QCoro::Task<HttpResult> attempt = _sendOnce(verb, url, headers, body, sink, progress, authorization);
        HttpResult result = co_await std::move(attempt);
        result.url = url;
        // The server's first challenge, or a Digest nonce gone stale: send again with the
        // answer. At most twice, so a refused password never loops.
        if (result.status == 401 && _auth && _auth->isOwnServer(url) && answers < 2
            && _auth->takeChallenge(result.headerValues("WWW-Authenticate"), authorization.has_value())) {
            ++answers;
            continue;
        }
        if (isRedirect(result.status) && redirects < maxRedirects) {
            // Location may be relative, so it is resolved against the current address: "c" seen
            // from "/a/b" gives "/a/c".
            const QUrl target = url.resolved(QUrl::fromEncoded(result.header("Location")));
            if (_mayFollow(url, target)) {
                ++redirects;
                url = target;
                // A 303 asks for the result to be fetched with GET, so the body is dropped; HEAD
                // stays, as GET would bring a body nobody asked for. The other redirects keep verb
                // and body, so a moved PROPFIND is still a PROPFIND.
                if (result.status == 303 && verb != "HEAD") {
                    verb = "GET";
                    body = Body{};
                }
                continue;
            }
        }
        // An answer that cannot be taken further comes back as it is: a 401 after the last
        // attempt, or a redirect that is refused or over the limit.
        co_return result;
    }
}

QCoro::Task<HttpResult> WebDavSession::_sendOnce(QByteArray verb, QUrl url, Headers headers, Body body,
                                                 QIODevice *sink, Progress progress,
                                                 std::optional<QByteArray> authorization)
{
    const QString where = QString::fromLatin1(verb) + QLatin1Char(' ') + Diagnostics::redactUrl(url);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Nothing the manager may have cached answers for us.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // setRawHeader replaces an earlier value of the same name, so the order sets the rank: headers
    // of the call override the defaults, and a computed Authorization overrides both.
    for (const auto &h : _defaultHeaders)
        request.setRawHeader(h.first, h.second);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    if (authorization)
        request.setRawHeader(QByteArrayLiteral("Authorization"), *authorization);

    // The body is handed over as bytes the reply keeps: a device could be read by the network
    // thread after an early answer (a challenge) had already ended the request.
    const QByteArray bodyBytes = body.file.isEmpty() ? body.bytes : readBodyFile(body.file, where);

    QNetworkReply *raw = nullptr;
    if (verb == "GET")
        raw = _manager->get(request);
    else if (verb == "HEAD")
        raw = _manager->head(request);
    else if (verb == "PUT")
        raw = _manager->put(request, bodyBytes);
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
        // Set before the abort, because the aborted reply carries an error of its own; the flag
        // lets the checks after the wait name the real cause.
        timedOut = true;
        abortLater();
    });
    auto kick = [&watchdog] { watchdog.start(); };
    connect(reply.get(), &QNetworkReply::uploadProgress, &watchdog, kick);
    connect(reply.get(), &QNetworkReply::metaDataChanged, &watchdog, kick);
    connect(reply.get(), &QNetworkReply::downloadProgress, &watchdog, kick);

    // Progress is told after every chunk written (the toolkit's own progress signal is
    // throttled and may hold back the last chunks of a stalled transfer).
    qint64 received = 0;
    const auto total = [&reply]() -> qint64 {
        // A compressed body is announced by its encoded length: no total then.
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // -1 stands for an unknown total, which a missing Content-Length gives as well.
        return (encoding.isEmpty() || encoding == "identity") && length.isValid() ? length.toLongLong() : -1;
    };

    // Moves the buffered bytes to their place. Only a 200 goes to the sink, so the text of an
    // error page lands in result.body and not in the file being downloaded.
    auto drain = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        // The chunk has already been taken from the reply here: after a failure, data that still
        // arrives is thrown away until the queued abort runs.
        if (chunk.isEmpty() || oversize || sinkFailed)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (sink && status == 200) {
            if (sink->write(chunk) != chunk.size()) {
                sinkFailed = true;
                abortLater();
                return;
            }
            received += chunk.size();
            if (progress)
                progress(received, total());
        } else if (result.body.size() + chunk.size() > maxBodyBytes) {
            // Tested before appending, so the body in memory does not grow past maxBodyBytes.
            // Bytes written to a sink are not counted against this limit.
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

    // Started by hand because connecting gives no progress signal yet; otherwise a server that
    // does not answer at all would not be timed.
    watchdog.start();
    co_await reply.get();
    // We were resumed inside the reply's finished signal. Whoever awaits us may drop the session
    // (and with it the manager that owns the reply) as soon as we return, so go back to the
    // event loop once before finishing: the reply must not be deleted while it is emitting.
    watchdog.stop();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Takes bytes still buffered when the reply finished. It must run before the checks below,
    // since this last pass can set oversize or sinkFailed too.
    drain();
    // The timer ends with this coroutine while the reply lives on until its deferred deletion, so
    // the pointer to the timer must not stay behind.
    reply->setProperty(watchdogProperty, QVariant());

    // The flags come before reply->error(), which after an abort would report just a cancelled
    // operation.
    if (timedOut)
        throw AppError(ErrorKind::timeout,
                       QStringLiteral("%1 秒内没有回应: %2").arg(_timeoutMs / 1000.0).arg(where));
    if (oversize)
        throw AppError(ErrorKind::webDav, QStringLiteral("回复超过 %1 字节: %2").arg(maxBodyBytes).arg(where));
    if (sinkFailed)
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法写入本地文件: %1 (%2)").arg(sink->errorString(), where));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // A valid status is not enough: when the connection breaks in the middle of a body, status 200
    // is there together with a transport error. Throwing keeps a cut-off body from passing as
    // complete.
    if (!status.isValid() || !isHttpLevel(error)) {
        // The server's own texts (e.g. a redirect target) may carry URLs: scrub them.
        const QString text = Diagnostics::scrub(reply->errorString());
        throw AppError(isSocketError(error) ? ErrorKind::socket : ErrorKind::webDav,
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
    Body sent;
    sent.bytes = std::move(body);
    QCoro::Task<HttpResult> task = _sendTo(std::move(verb), std::move(remotePath), std::move(headers), sent, nullptr, {});
    co_return co_await std::move(task);
}

QCoro::Task<HttpResult> WebDavSession::head(QString remotePath, Headers headers)
{
    QCoro::Task<HttpResult> task = _sendTo("HEAD", std::move(remotePath), std::move(headers), Body(), nullptr, {});
    co_return co_await std::move(task);
}

QCoro::Task<HttpResult> WebDavSession::get(QString remotePath, Headers headers)
{
    QCoro::Task<HttpResult> task = _sendTo("GET", std::move(remotePath), std::move(headers), Body(), nullptr, {});
    co_return co_await std::move(task);
}

QCoro::Task<HttpResult> WebDavSession::putFile(QString remotePath, QString localFile, Headers headers)
{
    Body sent;
    // Just the path is handed on. _sendOnce reads the file for each attempt, so a repeat after a
    // challenge sends the whole body again.
    sent.file = std::move(localFile);
    QCoro::Task<HttpResult> task = _sendTo("PUT", std::move(remotePath), std::move(headers), sent, nullptr, {});
    co_return co_await std::move(task);
}

HttpStatusError::HttpStatusError(int status, const QUrl &url)
    : AppError(ErrorKind::http, QStringLiteral("HTTP %1: %2").arg(status).arg(Diagnostics::redactUrl(url))),
      _status(status), _shownUrl(Diagnostics::redactUrl(url))
{
}

QCoro::Task<HttpResult> WebDavSession::download(QString remotePath, QString targetFile, Headers headers,
                                                Progress progress)
{
    // The arguments are copied here because a second attempt may need them. A first attempt that
    // ends in 404 or 409 leaves an existing target file untouched.
    QCoro::Task<HttpResult> task = downloadUrl(urlFor(remotePath), targetFile, headers, progress);
    HttpResult result = co_await std::move(task);
    QCoro::Task<bool> learn = _relearned(result.status, remotePath);
    if (co_await std::move(learn)) {
        QCoro::Task<HttpResult> again = downloadUrl(urlFor(remotePath), std::move(targetFile), std::move(headers), std::move(progress));
        result = co_await std::move(again);
    }
    co_return result;
}

QCoro::Task<HttpResult> WebDavSession::downloadUrl(QUrl url, QString targetFile, Headers headers, Progress progress)
{
    QDir().mkpath(QFileInfo(targetFile).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target on commit. If _send throws, the
    // object is destroyed without a commit and the old file stays.
    QSaveFile target(targetFile);
    if (!target.open(QIODevice::WriteOnly))
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法写入本地文件: %1 (%2)").arg(targetFile, target.errorString()));
    QCoro::Task<HttpResult> task = _send("GET", url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment),
                                         std::move(headers), Body(), &target, std::move(progress));
    HttpResult result = co_await std::move(task);
    // Any other status, 206 included, discards the temporary file and is returned, not thrown, so
    // the caller has to look at the status before using the file.
    if (result.status != 200) {
        target.cancelWriting();
        co_return result;
    }
    // Write errors can surface as late as here, for example on a full disk.
    if (!target.commit())
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法写入本地文件: %1 (%2)").arg(targetFile, target.errorString()));
    co_return result;
}

QCoro::Task<HttpResult> WebDavSession::_propfind(QString remotePath)
{
    Headers headers;
    // Depth 1 asks for the folder itself and its direct children; parseMultiStatus counts on the
    // folder being in the answer.
    headers.append({QByteArrayLiteral("Depth"), QByteArrayLiteral("1")});
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/xml; charset=utf-8")});
    Body sent;
    sent.bytes = propfindBody();
    // Goes through _send and not _sendTo: _relearned calls this method, and a repeat inside it
    // would lead back into _relearned.
    QCoro::Task<HttpResult> propfind = _send("PROPFIND", urlFor(remotePath), std::move(headers), sent, nullptr, {});
    co_return co_await std::move(propfind);
}

QCoro::Task<QList<WebDavResource>> WebDavSession::listDirectory(QString remotePath)
{
    QCoro::Task<HttpResult> propfind = _propfind(remotePath);
    HttpResult result = co_await std::move(propfind);
    QCoro::Task<bool> learn = _relearned(result.status, remotePath);
    if (co_await std::move(learn)) {
        QCoro::Task<HttpResult> again = _propfind(remotePath);
        result = co_await std::move(again);
    }
    // 207 is the status of a successful PROPFIND, so even a plain 200 counts as a failure here.
    if (result.status != 207) {
        QString text = QStringLiteral("PROPFIND %1 返回 %2 %3")
                           .arg(Diagnostics::redactUrl(urlFor(remotePath)))
                           .arg(result.status)
                           .arg(QString::fromLatin1(result.reason));
        if (result.status == 401)
            text += QStringLiteral("（用户名或密码被拒绝）");
        throw AppError(ErrorKind::webDav, text.trimmed());
    }
    QList<WebDavResource> children = parseMultiStatus(result.body);
    // From now on urlFor can address these children by their shown names, whatever bytes the
    // server uses for them.
    _remember(remotePath, children);
    co_return children;
}

void WebDavSession::_remember(const QString &folder, const QList<WebDavResource> &children)
{
    QHash<QString, QByteArray> raw;
    for (const WebDavResource &child : children)
        if (!child.rawName.isEmpty())
            raw.insert(child.name, child.rawName);
    // Stored even when empty: the entry itself tells _relearned that this folder has been listed.
    // It replaces the earlier map, so names that are gone do not linger.
    _rawNames.insert(folderKey(folder), raw);
}

QCoro::Task<HttpResult> WebDavSession::_sendTo(QByteArray verb, QString remotePath, Headers headers, Body body,
                                               QIODevice *sink, Progress progress)
{
    // Copies go into the first attempt so that the second can still move the originals. The sink
    // can be reused, since a 404 or 409 wrote nothing to it.
    QCoro::Task<HttpResult> first = _send(verb, urlFor(remotePath), headers, body, sink, progress);
    HttpResult result = co_await std::move(first);
    QCoro::Task<bool> learn = _relearned(result.status, remotePath);
    if (co_await std::move(learn)) {
        QCoro::Task<HttpResult> again = _send(std::move(verb), urlFor(remotePath), std::move(headers), std::move(body),
                                              sink, std::move(progress));
        result = co_await std::move(again);
    }
    co_return result;
}

QCoro::Task<bool> WebDavSession::_relearned(int status, QString remotePath)
{
    // 404 for a missing file, 409 for a file put into a missing folder.
    if (status != 404 && status != 409)
        co_return false;
    const QUrl before = urlFor(remotePath);
    QString folder = QStringLiteral("/");
    // Goes from the top down, because the address of a deeper folder depends on raw names found
    // above it. For "/Bücher/Märchen/a.pdf" it lists "/" and then "/Bücher"; "a.pdf" is ASCII and
    // needs no listing of its folder.
    for (const QString &part : remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Only a name with characters beyond ASCII can have been listed in other bytes, and each
        // folder is asked once per session.
        if (!isAscii(part) && !_rawNames.contains(folder)) {
            QCoro::Task<HttpResult> propfind = _propfind(folder);
            std::optional<HttpResult> listed;
            try {
                listed = co_await std::move(propfind);
            } catch (const AppError &) {
                // Unreachable now: the request's own answer stands.
            }
            // Without this folder's names the deeper ones cannot be addressed, so the walk ends.
            // Names learned higher up still count in the comparison at the end.
            if (!listed || listed->status != 207)
                break;
            try {
                _remember(folder, parseMultiStatus(listed->body));
            } catch (const AppError &) {
                break;
            }
        }
        folder = childOf(folder, part);
    }
    // A repeat makes sense only if the address has changed; otherwise the server would get the
    // same request and the caller keeps the first answer.
    co_return urlFor(remotePath) != before;
}

QList<WebDavResource> WebDavSession::parseMultiStatus(const QByteArray &bytes)
{
    QXmlStreamReader xml(bytes);
    QList<WebDavResource> found;
    bool sawMultiStatus = false;
    if (xml.readNextStartElement()) {
        if (!isDav(xml, QLatin1StringView("multistatus")))
            throw AppError(ErrorKind::webDav, QStringLiteral("PROPFIND 回复不是 multistatus: <%1>")
                                                .arg(xml.qualifiedName().toString()));
        sawMultiStatus = true;
        while (xml.readNextStartElement()) {
            if (isDav(xml, QLatin1StringView("response"))) {
                WebDavResource res;
                // An entry without a 200 propstat is dropped, since none of its properties could
                // be read.
                if (readResponse(xml, res))
                    found.append(res);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    // Checked after the loops because they also end quietly on broken XML; without this a cut-off
    // answer would pass as a shorter folder listing.
    if (xml.hasError() || !sawMultiStatus)
        throw AppError(ErrorKind::webDav, QStringLiteral("无法解析 PROPFIND 回复 (第 %1 行): %2")
                                            .arg(xml.lineNumber())
                                            .arg(xml.hasError() ? xml.errorString()
                                                                : QStringLiteral("空回复")));
    if (found.isEmpty())
        throw AppError(ErrorKind::webDav, QStringLiteral("PROPFIND 回复里没有文件夹本身"));
    // The first entry stands for the folder that was asked for. If it is not a collection, the
    // path named a file.
    if (!found.first().isCollection)
        throw AppError(ErrorKind::webDav,
                       QStringLiteral("不是文件夹: %1").arg(Diagnostics::scrub(found.first().href)));
    // Leaves just the children: "/a/", "/a/x" and "/a/y" give x and y, and an empty folder gives
    // an empty list.
    found.removeFirst();
    return found;
}
