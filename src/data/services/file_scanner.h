#pragma once

#include "data/models/library_entry.h"
#include "data/models/source_entity.h"
#include "data/services/smb_client.h"
#include "data/services/webdav_client.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

// The one front through which the library lists a folder of any source: local folders are
// read here, SMB and WebDAV folders by their own listers.
class FileScanner {
public:
    // Lists the folder at the logical path `path` of `source`. `context` is the calling
    // screen, on which the remote listers show their error notice. Local listing failures
    // (for example access denied) reach the caller as AppError("FileSystemException").
    QCoro::Task<QList<LibraryEntry>> scan(SourceEntity source, QString path,
                                          QPointer<QWidget> context = {});

private:
    static QCoro::Task<QList<LibraryEntry>> _scanLocal(SourceEntity source, QString path);
    static QString _resolveLocalRoot(const QString &uri);
    static QString _defaultLocalRoot();
    static QString _joinLocalPath(const QString &root, const QString &path);

    WebDavClient _webDavClient;
    SmbClient _smbClient;
};
