#pragma once

#include <QNetworkAccessManager>

// One network access manager per thread (normally the UI thread), shared by every client.
class NetworkAccess {
public:
    static QNetworkAccessManager *manager();
};
