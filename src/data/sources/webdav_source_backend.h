#pragma once

#include "data/sources/source_backend.h"

#include <memory>

class HttpAuth;
class WebDavSession;

// A WebDAV server. All requests of the source go through one session that keeps the source's
// sign-in for the whole program run: after the server's first challenge each request carries
// its answer in advance (Basic, or Digest with a counted nc), so a server is asked at most once
// per source and run. Credentials go to the source's own server only. The audio player streams
// the server's files; other readers fetch them into the cache.
class WebDavSourceBackend : public SourceBackend {
public:
    explicit WebDavSourceBackend(SourceEntity source);
    ~WebDavSourceBackend() override;

    QCoro::Task<Listing> list(QString path) override;
    QCoro::Task<bool> exists(QString path) override;
    std::optional<QString> localFileFor(const QString &path) const override;
    QCoro::Task<std::optional<QString>> fetch(QString path, TransferOptions options = {}) override;
    QCoro::Task<void> store(QString localFile, QString path, StoreMode mode = StoreMode::replace) override;
    QCoro::Task<std::optional<SourceFile>> firstCompanion(QString path, QStringList names,
                                                          CompanionSearch search) override;
    QCoro::Task<std::optional<AudioMedia>> playerAddress(QString path) override;
    QCoro::Task<QByteArray> read(QString path) override;
    QCoro::Task<std::optional<BookFile>> fetchBook(QString path, Progress progress) override;
    QCoro::Task<void> fetchUrl(QUrl url, QString target, Progress progress) override;

    // The server's address of a logical path, without user information.
    QUrl urlFor(const QString &path) const;

private:
    // The source's session; throws for a URI without an http(s) server and for a password that
    // could not be read.
    WebDavSession &_session();
    QString _root() const;
    QString _remotePath(const QString &path) const;

    std::shared_ptr<HttpAuth> _auth;
    std::unique_ptr<WebDavSession> _sessionInstance;
};
