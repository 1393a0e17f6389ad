#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <optional>

// The sign-in of one user at one HTTP server (its scheme, host and port), shared by every
// request that goes there.
//
// Until the server has challenged once, requests go out without credentials. After its first
// challenge every request carries its answer in advance, so the server is not asked twice:
// Basic on every request, Digest with the server's nonce and a counted nc until the server
// calls the nonce stale (then its new nonce is taken). A second challenge for a request that
// already carried an answer means the credentials were refused.
//
// Credentials go to that one server only. Safe to use from several threads.
class HttpAuth {
public:
    enum class Scheme { none, basic, digest };

    // server: where the credentials belong (only its scheme, host and port count). An empty
    // user name means there is nothing to sign in with.
    HttpAuth(const QUrl &server, QString user, QString password);

    bool hasCredentials() const { return !_user.isEmpty(); }
    // Same scheme, host and port as the server (default ports filled in).
    bool isOwnServer(const QUrl &url) const;
    static bool sameOrigin(const QUrl &a, const QUrl &b);

    // The "Authorization" value for a request of this method to url: none before the first
    // challenge, without credentials, and for any other server.
    std::optional<QByteArray> authorizationFor(const QByteArray &method, const QUrl &url);

    // A 401 answer from the server, with its WWW-Authenticate values (one per header line).
    // True when the request is worth sending again with the answer authorizationFor() now
    // gives: the server's first challenge, or a Digest nonce it calls stale. False when the
    // answer it carried was refused, or there is nothing to answer with.
    bool takeChallenge(const QList<QByteArray> &challenges, bool sentAuthorization);

    Scheme scheme() const;

    // One challenge as the server wrote it: its scheme (lower case) and parameters.
    struct Challenge {
        QByteArray scheme;
        QList<std::pair<QByteArray, QByteArray>> params; // names lower case, values unquoted

        QByteArray param(const QByteArray &name) const;
    };
    // Every challenge of the WWW-Authenticate values, in order.
    static QList<Challenge> parseChallenges(const QList<QByteArray> &values);

    // The request-target a request to url carries, as Qt writes it (what Digest signs).
    static QByteArray requestTarget(const QUrl &url);

private:
    struct Digest {
        QByteArray realm;
        QByteArray nonce;
        QByteArray opaque;
        QByteArray algorithm; // as the server wrote it; empty: MD5
        bool qopAuth = false;
        bool session = false;
        bool sha256 = false;
        quint32 nc = 0;
    };

    // Takes a Digest challenge we can answer; false for an algorithm we do not speak.
    static bool readDigest(const Challenge &challenge, Digest &into);
    QByteArray _digestAnswer(const QByteArray &method, const QUrl &url);

    const QUrl _server;
    const QString _user;
    const QString _password;

    mutable QMutex _mutex;
    Scheme _scheme = Scheme::none;
    Digest _digest;
};
