#include "platform/network_access.h"

#include <QThreadStorage>

QNetworkAccessManager *NetworkAccess::manager()
{
    static QThreadStorage<QNetworkAccessManager *> managers;
    if (!managers.hasLocalData()) {
        auto *m = new QNetworkAccessManager;
        // Credentials are handed over per request; never cache them across sources.
        m->setAutoDeleteReplies(false);
        managers.setLocalData(m);
    }
    return managers.localData();
}
