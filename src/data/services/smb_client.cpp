#include "data/services/smb_client.h"

QCoro::Task<QList<LibraryEntry>> SmbClient::listDirectory(SourceEntity, QString, QPointer<QWidget>)
{
    co_return QList<LibraryEntry>{};
}
