#pragma once

#include "utils/app_error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;
class HttpAuth;

// One entry of a PROPFIND reply.
struct WebDavResource {
    QString href;            // as the server wrote it
    QString name;            // last href segment, percent-decoded, without a trailing "/"; a
                             // name that is not UTF-8 is decoded as GB18030 where that is valid
    QByteArray rawName;      // the name's bytes when they are not UTF-8, else empty
    bool isCollection = false;
    QString displayName;
    std::optional<qint64> contentLength;
    QString contentType;
    QString etag;
    QString lastModified;    // as the server wrote it (RFC 1123 date)

    bool operator==(const WebDavResource &other) const = default;
};

// The answer of one HTTP request that reached the server.
struct HttpResult {
    int status = 0;
    QByteArray reason;
    // The body, unless it was streamed into a file; bounded by WebDavSession::maxBodyBytes.
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Where the answer came from (after the redirects followed), without user information.
    QUrl url;

    QByteArray header(const QByteArray &name) const;
    // Every value of a header that may come more than once (WWW-Authenticate).
    QList<QByteArray> headerValues(const QByteArray &name) const;
};

// An answer whose status the caller did not want; the caller words the failure.
class HttpStatusError : public AppError {
public:
    HttpStatusError(int status, const QUrl &url);
    int status() const { return _status; }
    // The address without user information.
    const QString &shownUrl() const { return _shownUrl; }

private:
    int _status;
    QString _shownUrl;
};

// A thin WebDAV/HTTP client over QtNetwork for one server.
//
// Every session owns its own QNetworkAccessManager, so two sources on the same host never share
// connections. Signing in is the HttpAuth's: a session made for a source shares that source's
// sign-in, so after the server's first challenge every request carries its answer in advance
// (the server chooses Basic or Digest); a refused answer ends in the 401 instead of a loop.
// A session with credentials follows redirects on its own server only, so they never travel
// elsewhere; one without credentials follows any redirect that does not leave https for http.
// A request that sees no progress for the time-out (connect, send or receive) is aborted and
// fails with "TimeoutException".
//
// Failures thrown by the request operations (all AppError):
//   "SocketException"  - the server could not be reached or dropped the connection
//                        (refused, host not found, reset, closed); see isSocketError().
//   "TimeoutException" - no progress within the time-out.
//   "WebDavException"  - anything else on the way (TLS, redirects, oversize, bad reply).
// An HTTP error status is not a failure of request()/head()/put()/download(): they return it.
// listDirectory() fails with "WebDavException" for any status but 207 and for replies it cannot
// read.
//
// URLs in failure texts never carry user information; the request URLs never do either (user
// information of the base URL is taken out and used as the credentials when no user is given).
class WebDavSession : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 8000;
    static constexpr qint64 maxBodyBytes = 64 * 1024 * 1024;

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Bytes received so far and the announced total (-1 when unknown).
    using Progress = std::function<void(qint64 received, qint64 total)>;

    static constexpr int maxRedirects = 10;

    // baseUrl: scheme and authority (and optionally a query kept on every request); its path
    // is ignored, remote paths are absolute. An empty user name falls back to the URL's.
    WebDavSession(const QUrl &baseUrl, const QString &userName, const QString &password,
                  QObject *parent = nullptr);
    // A session that signs in with auth (shared with other sessions of the same source), or
    // with nothing when auth is null.
    WebDavSession(const QUrl &baseUrl, std::shared_ptr<HttpAuth> auth, QObject *parent = nullptr);
    ~WebDavSession() override;

    void setTimeout(int ms) { _timeoutMs = ms; }
    int timeout() const { return _timeoutMs; }
    // Sent with every request (e.g. "accept-charset: utf-8").
    void setDefaultHeader(const QByteArray &name, const QByteArray &value);
    const Headers &defaultHeaders() const { return _defaultHeaders; }

    // The base URL without user information.
    QUrl baseUrl() const { return _baseUrl; }
    bool hasCredentials() const;
    // The request URL of a decoded remote path ("/dav/小猫 故事.pdf"); characters that mean
    // something in a URL ("%", "#", "?", blanks) are encoded. A name listed in bytes that are
    // not UTF-8 (GBK names from old archives) is sent in those bytes.
    QUrl urlFor(const QString &remotePath) const;
    // The percent-encoded path of urlFor() when it holds such a name, else nothing.
    std::optional<QByteArray> rawEncodedPath(const QString &remotePath) const;

    // PROPFIND Depth 1 of a folder: its children in the server's order (the folder itself is
    // not among them).
    QCoro::Task<QList<WebDavResource>> listDirectory(QString remotePath);

    // Any request with an in-memory body; the reply body is kept in memory.
    QCoro::Task<HttpResult> request(QByteArray verb, QString remotePath, QByteArray body = {},
                                    Headers headers = {});
    QCoro::Task<HttpResult> head(QString remotePath, Headers headers = {});
    QCoro::Task<HttpResult> get(QString remotePath, Headers headers = {});
    // PUT of a local file (read whole; at most maxBodyBytes).
    QCoro::Task<HttpResult> putFile(QString remotePath, QString localFile, Headers headers = {});
    // GET streamed into targetFile. Only a 200 answer writes the file, and only a complete
    // transfer replaces it (written under a temporary name and renamed at the end), so a failed
    // or refused download never leaves a partial file under the target's name.
    QCoro::Task<HttpResult> download(QString remotePath, QString targetFile, Headers headers = {},
                                     Progress progress = {});
    // The same for a full address (which may carry a query); the session's sign-in goes only to
    // its own server.
    QCoro::Task<HttpResult> downloadUrl(QUrl url, QString targetFile, Headers headers = {}, Progress progress = {});

    // Reads a PROPFIND multistatus. The first response with a 200 property status is the folder
    // itself and must be a collection; the others are returned. Throws "WebDavException".
    static QList<WebDavResource> parseMultiStatus(const QByteArray &xml);
    // "SocketException" failures: connection refused, host not found, reset, remote closed.
    static bool isSocketError(const AppError &error);
    static bool isSocketError(QNetworkReply::NetworkError code);

    // The body of the PROPFIND request.
    static QByteArray propfindBody();

private:
    // What a request sends: bytes, or a local file (read anew for every try, as a challenge or
    // a redirect sends the request again).
    struct Body {
        QByteArray bytes;
        QString file;
    };
    // Sends the request, answers the server's challenge and follows the redirects it may
    // follow. A 200 answer is written into sink when one is given; every other answer is kept
    // in HttpResult::body.
    QCoro::Task<HttpResult> _send(QByteArray verb, QUrl url, Headers headers, Body body, QIODevice *sink,
                                  Progress progress);
    QCoro::Task<HttpResult> _sendOnce(QByteArray verb, QUrl url, Headers headers, Body body, QIODevice *sink,
                                      Progress progress, std::optional<QByteArray> authorization);
    bool _mayFollow(const QUrl &from, const QUrl &to) const;
    // _send to a remote path. A path that is not found may hold names the session has not
    // listed yet in bytes that are not UTF-8 (a book opened from the recent list): its folders
    // are listed once to learn them, and the request is sent again when that changes its URL.
    QCoro::Task<HttpResult> _sendTo(QByteArray verb, QString remotePath, Headers headers, Body body, QIODevice *sink,
                                    Progress progress);
    QCoro::Task<HttpResult> _propfind(QString remotePath);
    // Whether, after a status that may mean "not under that name", listing the path's folders
    // changed its URL.
    QCoro::Task<bool> _relearned(int status, QString remotePath);
    void _remember(const QString &folder, const QList<WebDavResource> &children);

    // Per listed folder (decoded path), the names among its children that are not UTF-8, with
    // their bytes. A folder listed once is here even when it holds no such name.
    QHash<QString, QHash<QString, QByteArray>> _rawNames;

    std::unique_ptr<QNetworkAccessManager> _manager;
    QUrl _baseUrl;
    std::shared_ptr<HttpAuth> _auth;
    Headers _defaultHeaders;
    int _timeoutMs = defaultTimeoutMs;
};
