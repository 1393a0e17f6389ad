#pragma once

#include "data/models/library_entry.h"
#include "data/models/source_entity.h"
#include "platform/webdav_session.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <memory>

// Lists one folder of a WebDAV source for the library. Never fails: any failure becomes a
// notice on the calling screen (when one was passed and is still shown) and a single error
// entry. Each call builds its own client, so nothing (credentials, connections) is shared
// between sources or calls.
class WebDavClient {
public:
    static inline const QString errorTitle = QStringLiteral("❗ 无法连接到 WebDAV 源，请检查配置");
    static inline const QString networkErrorNotice =
        QStringLiteral("无法连接到 WebDAV 服务器，请检查网络或地址配置");
    static inline const QString otherErrorNoticePrefix = QStringLiteral("访问 WebDAV 目录时出错：");

    QCoro::Task<QList<LibraryEntry>> listDirectory(SourceEntity source, QString path,
                                                   QPointer<QWidget> context = {});

private:
    friend class TestWebDavClient;

    // A client for the source's server: base URL = scheme + "://" + authority of the URI,
    // the source's credentials, "accept-charset: utf-8", 8-second limits. Throws for a URI
    // without an http(s) server and for credentials that could not be read.
    static std::unique_ptr<WebDavSession> _buildClient(const SourceEntity &source);
    static QString _joinRemotePath(const QString &base, const QString &rel);
    // The entries of a folder read at logical path `path` (children in the server's order).
    static QList<LibraryEntry> _entriesOf(const SourceEntity &source, const QString &path,
                                          const QList<WebDavResource> &children);
    static void _showError(const QPointer<QWidget> &context, const QString &message);
};
