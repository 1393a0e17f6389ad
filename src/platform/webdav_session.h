#pragma once

#include <QByteArray>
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
class AppError;

// One entry of a PROPFIND reply.
struct WebDavResource {
    QString href;            // as the server wrote it
    QString name;            // last href segment, percent-decoded, without a trailing "/"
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

    QByteArray header(const QByteArray &name) const;
};

// A thin WebDAV/HTTP client over QtNetwork for one source.
//
// Every session owns its own QNetworkAccessManager: the manager caches credentials and
// connections per host, and two sources on the same host must never share them. The server's
// challenge chooses Basic or Digest; each request answers one challenge, so a wrong password
// ends in a 401 instead of a loop. A request that sees no progress for the time-out (connect,
// send or receive) is aborted and fails with "TimeoutException".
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

    // baseUrl: scheme and authority (and optionally a query kept on every request); its path
    // is ignored, remote paths are absolute. An empty user name falls back to the URL's.
    WebDavSession(const QUrl &baseUrl, const QString &userName, const QString &password,
                  QObject *parent = nullptr);
    ~WebDavSession() override;

    void setTimeout(int ms) { _timeoutMs = ms; }
    int timeout() const { return _timeoutMs; }
    // Sent with every request (e.g. "accept-charset: utf-8").
    void setDefaultHeader(const QByteArray &name, const QByteArray &value);
    const Headers &defaultHeaders() const { return _defaultHeaders; }

    // The base URL without user information.
    QUrl baseUrl() const { return _baseUrl; }
    // The request URL of a decoded remote path ("/dav/小猫 故事.pdf"); characters that mean
    // something in a URL ("%", "#", "?", blanks) are encoded.
    QUrl urlFor(const QString &remotePath) const;

    // PROPFIND Depth 1 of a folder: its children in the server's order (the folder itself is
    // not among them).
    QCoro::Task<QList<WebDavResource>> listDirectory(QString remotePath);

    // Any request with an in-memory body; the reply body is kept in memory.
    QCoro::Task<HttpResult> request(QByteArray verb, QString remotePath, QByteArray body = {},
                                    Headers headers = {});
    QCoro::Task<HttpResult> head(QString remotePath, Headers headers = {});
    QCoro::Task<HttpResult> get(QString remotePath, Headers headers = {});
    // PUT of a local file, streamed from disk.
    QCoro::Task<HttpResult> putFile(QString remotePath, QString localFile, Headers headers = {});
    // GET streamed into targetFile. Only a 200 answer writes the file, and only a complete
    // transfer replaces it (written under a temporary name and renamed at the end), so a failed
    // or refused download never leaves a partial file under the target's name.
    QCoro::Task<HttpResult> download(QString remotePath, QString targetFile, Headers headers = {},
                                     Progress progress = {});

    // Reads a PROPFIND multistatus. The first response with a 200 property status is the folder
    // itself and must be a collection; the others are returned. Throws "WebDavException".
    static QList<WebDavResource> parseMultiStatus(const QByteArray &xml);
    // "SocketException" failures: connection refused, host not found, reset, remote closed.
    static bool isSocketError(const AppError &error);
    static bool isSocketError(QNetworkReply::NetworkError code);

    // The body of the PROPFIND request.
    static QByteArray propfindBody();

private:
    // bodyDevice, when set, is streamed instead of bodyBytes; a 200 answer is written into sink
    // when one is given, every other answer is kept in HttpResult::body.
    QCoro::Task<HttpResult> _send(QByteArray verb, QUrl url, Headers headers, QByteArray bodyBytes,
                                  QIODevice *bodyDevice, QIODevice *sink, Progress progress);
    void _onAuthenticationRequired(QNetworkReply *reply, class QAuthenticator *authenticator);

    std::unique_ptr<QNetworkAccessManager> _manager;
    QUrl _baseUrl;
    QString _userName;
    QString _password;
    Headers _defaultHeaders;
    int _timeoutMs = defaultTimeoutMs;
};
