#pragma once

#include "data/models/library_entry.h"
#include "data/models/source_entity.h"
#include "platform/smb_session.h"

#include <QList>
#include <QString>

#include <QCoroTask>

// Lists one folder of an SMB share for the library. Never fails: any failure becomes a console
// line, a single error entry and the notice for the screen. Each call opens its own connection
// and closes it before it returns.
class SmbClient {
public:
    static inline const QString errorTitle = QStringLiteral("❗ SMB 源不可用，请检查配置或凭据");
    static inline const QString networkErrorNotice =
        QStringLiteral("无法连接到 SMB 服务器，请检查网络或地址配置");
    static inline const QString otherErrorNoticePrefix = QStringLiteral("访问 SMB 源时出错：");
    static inline const QString wrongSchemeMessage = QStringLiteral("SMB 源地址必须以 smb:// 开头");
    static inline const QString missingHostMessage = QStringLiteral("SMB 源缺少主机名");
    static inline const QString missingFolderPrefix = QStringLiteral("SMB 目录不存在或不可访问: ");

    struct UserName {
        QString domain;
        QString user;
        bool operator==(const UserName &) const = default;
    };

    // Where an "smb://" source URI points: only its host and path are used.
    struct Location {
        QString host;
        // The path part, percent-escapes decoded: it names the share and an optional folder.
        QString basePath;
    };

    // "DOMAIN\user" and "DOMAIN/user" split at the first separator (the rest stays the user),
    // "user@DOMAIN" at its only "@"; anything else is a user without a domain.
    static UserName splitUserName(const QString &userName);

    // The path may be typed as the NAS shows it: blanks, "#", "%" and non-ASCII letters are
    // part of the names ("%" with two hex digits is an escape). Throws
    // AppError("FormatException") for a URI that cannot be parsed, one whose scheme is
    // not "smb" (with wrongScheme as the message, so transfers can say what they were doing)
    // and one without a host.
    static Location parseSourceUri(const QString &uri, const QString &wrongScheme = wrongSchemeMessage);

    // The connection for a source: its split user name and password. Throws
    // AppError("CredentialStoreException") when a user name is set but its password could
    // not be read.
    static SmbSession openSession(const SourceEntity &source, const Location &location);

    static QCoro::Task<Listing> listDirectory(SourceEntity source, QString path);

    // The entries of a folder listed at logical path `path`, children in the server's order.
    // Names come from the server: one that would change what a path means is skipped.
    static QList<LibraryEntry> entriesOf(const SourceEntity &source, const QString &path,
                                         const QList<SmbDirEntry> &children);
};
