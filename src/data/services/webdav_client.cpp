#include "data/services/webdav_client.h"

QCoro::Task<QList<LibraryEntry>> WebDavClient::listDirectory(SourceEntity, QString, QPointer<QWidget>)
{
    co_return QList<LibraryEntry>{};
}
