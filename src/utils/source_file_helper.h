#pragma once

#include "data/models/source_entity.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <utility>

// Turns a source and a logical path ("/"-rooted, "/"-separated inside the source) into
// something a page can open: a path on the source's server, a local folder, the cache file of
// a remote file, the authentication headers of a WebDAV source, or a quick existence test.
// Every page derives cache locations here, so a file downloaded by one page is found by all.
class QNetworkAccessManager;

class SourceFileHelper {
public:
    // Request headers as name/value pairs, in the order they are to be sent.
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // base "/share/books" + "/Kids/Story.pdf" -> "/share/books/Kids/Story.pdf"; a folder path
    // ("/" or "//") keeps the base's trailing "/". No other slashes are added or collapsed.
    static QString joinRemotePath(const QString &base, const QString &rel);

    static QCoro::Task<QString> resolveLocalRoot(QString uri);
    static QCoro::Task<QString> defaultLocalBase();
    static QCoro::Task<QString> cacheRootDir();
    // The cache file of a remote file; neither the file nor its folders are created.
    // Throws AppError("ArgumentError") for a path that would leave the cache root.
    static QCoro::Task<QString> localCacheFileForSource(SourceEntity source, QString path);

    // "Authorization: Basic ..." for a WebDAV source with a user name, else none. Throws
    // AppError("CredentialStoreException") when the password is needed but could not be read.
    static std::optional<Headers> buildAuthHeadersForSource(const SourceEntity &source);

    // Whether url is on the source's own server (scheme, host and port): the only place its
    // credentials may go.
    static bool isSourceServer(const QUrl &url, const SourceEntity &source);
    // Lets every reply of the manager answer its server's first authentication challenge with
    // the source's user name and password, in the scheme the server asks for (Basic or
    // Digest). A second challenge of the same reply (a wrong password) stays unanswered, so the
    // reply ends with 401 instead of asking again and again.
    static void answerChallengesOnce(QNetworkAccessManager *manager, const SourceEntity &source);

    // HEAD request: true only for status 200. Never throws; gives up after 8 seconds. The
    // source's credentials go only to its own server, in answer to that server's challenge.
    static QCoro::Task<bool> checkRemoteFileExists(QString url, SourceEntity source);

    // The same rules without suspension, for code that needs the answer at once (the local
    // scanner, worker threads).
    static QString localRootOf(const QString &uri);
    static QString defaultLocalBasePath();
    static QString cacheRootPath();
    static QString cacheFileFor(const SourceEntity &source, const QString &path);
    // root + platform separator + rest (no separator doubled after the root).
    static QString joinLocal(const QString &root, const QString &rest);
};
