#pragma once

#include "data/models/library_entry.h"
#include "data/models/source_entity.h"
#include "platform/webdav_session.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>

class HttpAuth;

// Lists one folder of a WebDAV source for the library. Never fails: any failure becomes a
// console line, a single error entry and the notice for the screen. A source's back end lists
// through the source's own session (sharing its sign-in); listDirectory builds a client for
// the one call, so nothing is shared.
class WebDavClient {
public:
    static inline const QString errorTitle = QStringLiteral("❗ 无法连接到 WebDAV 源，请检查配置");
    static inline const QString networkErrorNotice =
        QStringLiteral("无法连接到 WebDAV 服务器，请检查网络或地址配置");
    static inline const QString otherErrorNoticePrefix = QStringLiteral("访问 WebDAV 目录时出错：");

    static QCoro::Task<Listing> listDirectory(SourceEntity source, QString path);
    // Lists through a session for the source's server (see sessionFor).
    static QCoro::Task<Listing> listWith(WebDavSession &session, SourceEntity source, QString path);
    // The listing of a failure: its console line, the error entry and the notice.
    static Listing failed(const QString &path, std::exception_ptr failure);

    // A client for the source's server: base URL = scheme + "://" + authority of the URI,
    // signing in with auth (made from the source's credentials when null), "accept-charset:
    // utf-8", 8-second limits. Throws for a URI without an http(s) server and for credentials
    // that could not be read.
    static std::unique_ptr<WebDavSession> sessionFor(const SourceEntity &source, std::shared_ptr<HttpAuth> auth = {});
    // The sign-in of the source: its user name and password, or the user information of its URI.
    static std::shared_ptr<HttpAuth> authFor(const SourceEntity &source);

private:
    friend class TestWebDavClient;

    static std::unique_ptr<WebDavSession> _buildClient(const SourceEntity &source);
    static QString _joinRemotePath(const QString &base, const QString &rel);
    // The entries of a folder read at logical path `path` (children in the server's order).
    static QList<LibraryEntry> _entriesOf(const SourceEntity &source, const QString &path,
                                          const QList<WebDavResource> &children);
};
